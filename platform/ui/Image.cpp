#include "Image.h"

#include <QImage>
#include <QPainter>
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
  QObject::connect(FRefreshTimer, &QTimer::timeout, this, [this] { Refresh(); });
  FPicture->SetOnChange([this](TObject*) { PictureChanged(); });
  FLastRefresh.start();
}

TImage::~TImage() { FPicture->SetOnChange(nullptr); }

void TImage::SetAutoSize(bool AValue) {
  FAutoSize = AValue;
  if (FAutoSize) AdjustSize();
}

int32_t TImage::FrameIntervalMs() const {
  const QScreen* S = screen();
  const double Hz = S ? S->refreshRate() : 60.0;
  return std::max(1, static_cast<int32_t>(std::lround(1000.0 / (Hz > 1 ? Hz : 60.0))));
}

// The change itself follows this call (the caller has only just asked for the bitmap), so
// the work is done from the event loop, at the next free refresh slot.
void TImage::PictureChanged() {
  if (FRefreshPending) return;
  FRefreshPending = true;
  const int64_t Since = FLastRefresh.elapsed();
  const int32_t Interval = FrameIntervalMs();
  FRefreshTimer->start(Since >= Interval ? 0 : static_cast<int>(Interval - Since));
}

void TImage::Refresh() {
  FRefreshPending = false;
  FLastRefresh.restart();
  if (FAutoSize) AdjustSize();
  update();
}

// Reading goes through the const picture: the writable Bitmap() would count as a change and
// schedule yet another refresh.
void TImage::AdjustSize() {
  const TBitmap* B = std::as_const(*FPicture).Bitmap();
  if (width() != B->Width() || height() != B->Height()) resize(B->Width(), B->Height());
}

void TImage::paintEvent(QPaintEvent*) {
  const TBitmap* B = std::as_const(*FPicture).Bitmap();
  if (B->Empty()) return;
  const int32_t W = B->Width(), H = B->Height();
  // Read-only row access: a shared picture stays shared. It also settles pfDevice.
  const bool TopDown = B->TopDown();
  const auto* Lowest = static_cast<const uchar*>(B->ScanLine(TopDown ? 0 : H - 1));
  QImage::Format Fmt;
  int32_t Bits;
  switch (B->PixelFormat()) {
    case pf1bit: Fmt = QImage::Format_Mono; Bits = 1; break;
    case pf24bit: Fmt = QImage::Format_BGR888; Bits = 24; break;
    case pf32bit: Fmt = QImage::Format_RGB32; Bits = 32; break;
    default: return;
  }
  const qsizetype Stride = ((static_cast<qsizetype>(W) * Bits + 31) / 32) * 4;
  // Bottom-up rows read from the lowest address give the picture upside down.
  QImage Rows(Lowest, W, H, Stride, Fmt);
  if (Fmt == QImage::Format_Mono) Rows.setColorTable({qRgb(0, 0, 0), qRgb(255, 255, 255)});
  QPainter P(this);
  if (TopDown)
    P.drawImage(0, 0, Rows);
  else
    P.drawImage(0, 0, Rows.mirrored(false, true));
  ++FPaintCount;
}
