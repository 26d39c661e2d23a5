#include "Image.h"

#include <QImage>
#include <QPaintEvent>
#include <QPainter>
#include <QRegion>
#include <QScreen>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <utility>

#include "platform/graphics/Graphics.h"

TPicture::TPicture() : FBitmap(std::make_unique<TBitmap>()) {}

TPicture::~TPicture() = default;

TBitmap* TPicture::Bitmap() {
  if (FOnChange) FOnChange(this);
  return FBitmap.get();
}

TImage::TImage(QWidget* AParent)
    : QWidget(AParent), FPicture(std::make_unique<TPicture>()), FRefreshTimer(new QTimer(this)) {
  FRefreshTimer->setSingleShot(true);
  QObject::connect(FRefreshTimer, &QTimer::timeout, this, [this] { refresh(); });
  FPicture->SetOnChange([this](TObject*) { on_PictureChanged(); });
  FLastRefresh.start();
  // The picture covers what it is drawn over, so Qt need not fill the background first
  // (at the preview's rate that fill cost as much as drawing the picture); paintEvent fills
  // what the picture leaves uncovered itself.
  setAttribute(Qt::WA_OpaquePaintEvent);
}

TImage::~TImage() { FPicture->SetOnChange(nullptr); }

void TImage::SetAutoSize(bool AValue) {
  FAutoSize = AValue;
  if (FAutoSize) adjust_Size();
}

void TImage::SetProportional(bool AValue) {
  FProportional = AValue;
  update();
}

QRect TImage::PictureRect() const {
  const TBitmap* B = std::as_const(*FPicture).Bitmap();
  const int32_t W = B->Empty() ? 0 : B->Width(), H = B->Empty() ? 0 : B->Height();
  if (!FProportional || W == 0 || H == 0) return QRect(0, 0, W, H);
  // Scaled down to fit; a picture that fits keeps its own size, sharp.
  const QSize Fit = W <= width() && H <= height() ? QSize(W, H) : QSize(W, H).scaled(size(), Qt::KeepAspectRatio);
  return QRect((width() - Fit.width()) / 2, (height() - Fit.height()) / 2, Fit.width(), Fit.height());
}

void TImage::SetMaxFrameRate(int32_t AFps) { FMaxFrameRate = std::max(0, AFps); }

int32_t TImage::get_FrameIntervalMs() const {
  const QScreen* S = screen();
  const double Hz = S ? S->refreshRate() : 60.0;
  const int32_t Screen = std::max(1, static_cast<int32_t>(std::lround(1000.0 / (Hz > 1 ? Hz : 60.0))));
  return FMaxFrameRate > 0 ? std::max(Screen, 1000 / FMaxFrameRate) : Screen;
}

// The change itself follows this call (the caller has only just asked for the bitmap), so
// the work is done from the event loop, at the next free refresh slot.
void TImage::on_PictureChanged() {
  if (FRefreshPending) return;
  FRefreshPending = true;
  const int64_t Since = FLastRefresh.elapsed();
  const int32_t Interval = get_FrameIntervalMs();
  FRefreshTimer->start(Since >= Interval ? 0 : static_cast<int>(Interval - Since));
}

void TImage::refresh() {
  FRefreshPending = false;
  FLastRefresh.restart();
  if (FAutoSize) adjust_Size();
  update();
}

// Reading goes through the const picture: the writable Bitmap() would count as a change and
// schedule yet another refresh.
void TImage::adjust_Size() {
  const TBitmap* B = std::as_const(*FPicture).Bitmap();
  if (width() != B->Width() || height() != B->Height()) resize(B->Width(), B->Height());
}

void TImage::paintEvent(QPaintEvent* AEvent) {
  const TBitmap* B = std::as_const(*FPicture).Bitmap();
  const int32_t W = B->Empty() ? 0 : B->Width(), H = B->Empty() ? 0 : B->Height();
  QPainter P(this);
  const QRect Target = PictureRect();
  const QRegion Uncovered = QRegion(AEvent->rect()) - QRegion(Target);
  for (const QRect& R : Uncovered) P.fillRect(R, palette().brush(backgroundRole()));
  if (B->Empty()) return;
  // Read-only row access: a shared picture stays shared. It also settles pfDevice.
  const bool TopDown = B->TopDown();
  const auto* Lowest = static_cast<const uchar*>(B->ScanLine(TopDown ? 0 : H - 1));
  QImage::Format Fmt;
  int32_t Bits;
  switch (B->PixelFormat()) {
    case pf1bit:
      Fmt = QImage::Format_Mono;
      Bits = 1;
      break;
    case pf24bit:
      Fmt = QImage::Format_BGR888;
      Bits = 24;
      break;
    case pf32bit:
      Fmt = QImage::Format_RGB32;
      Bits = 32;
      break;
    default:
      // Not shown, but not left unpainted either.
      P.fillRect(Target, palette().brush(backgroundRole()));
      return;
  }
  const qsizetype Stride = ((static_cast<qsizetype>(W) * Bits + 31) / 32) * 4;
  // Bottom-up rows read from the lowest address give the picture upside down.
  QImage Rows(Lowest, W, H, Stride, Fmt);
  if (Fmt == QImage::Format_Mono) Rows.setColorTable({qRgb(0, 0, 0), qRgb(255, 255, 255)});
  if (FProportional) {
    P.setRenderHint(QPainter::SmoothPixmapTransform);
    P.drawImage(Target, TopDown ? Rows : Rows.mirrored(false, true));
  } else if (TopDown) {
    P.drawImage(0, 0, Rows);
  } else {
    P.drawImage(0, 0, Rows.mirrored(false, true));
  }
  ++FPaintCount;
}
