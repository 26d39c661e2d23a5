/*
 * Covers the screen with a frameless widget showing a still grab of it, and turns mouse input into
 * one pick: a window from a list taken at the start, or a dragged rectangle. Start() gathers the
 * picture, the windows and the origin before the widget shows; the mouse handlers then keep hover
 * or drag state in screen terms, and paintEvent subtracts the origin to draw it. Picks and cancels
 * alike end in finish(), which reports the result and frees the widget.
 */
#include "platform/ui/ScreenPicker.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>

#include <algorithm>

#include "platform/screen/ScreenDevice.h"

TScreenPicker::TScreenPicker(TPickMode AMode, TPickEvent AOnPicked)
    : QWidget(nullptr, Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::X11BypassWindowManagerHint | Qt::Tool),
      FMode(AMode),
      FOnPicked(std::move(AOnPicked)) {
  setObjectName("ScreenPicker");
  // finish() frees the widget with deleteLater(), so closing it must not delete it as well.
  setAttribute(Qt::WA_DeleteOnClose, false);
  // Qt otherwise sends move events only while a button is down, and the hover highlight in
  // pmWindow needs them without one.
  setMouseTracking(true);
  setCursor(Qt::CrossCursor);
  setFocusPolicy(Qt::StrongFocus);
}

void TScreenPicker::Start() {
  TRect Bounds = Rect(0, 0, 1, 1);
  if (auto Screen = ScreenDevice()) {
    Bounds = Screen->Bounds();
    // What the screen shows now; grabbed before this widget covers it.
    QImage Picture(Bounds.Width(), Bounds.Height(), QImage::Format_RGB32);
    Picture.fill(Qt::black);
    // FPicture stays null when the grab fails, and paintEvent then leaves the picture out.
    if (Screen->Grab(Bounds, Picture.bits(), static_cast<int32_t>(Picture.bytesPerLine()))) FPicture = Picture;
  }
  if (FMode == pmWindow)
    if (auto List = InstalledWindowList()) FWindows = List->TopLevelWindows();
  FOrigin = Point(Bounds.Left, Bounds.Top);
  setGeometry(Bounds.Left, Bounds.Top, Bounds.Width(), Bounds.Height());
  show();
  raise();
  activateWindow();
  setFocus();
  grabKeyboard();
  grabMouse(Qt::CrossCursor);
}

// With FOrigin at (-1920, 0), a widget position of (100, 50) becomes (-1820, 50) on the screen.
TPoint TScreenPicker::get_ScreenPoint(const QMouseEvent* AEvent) const {
  const QPoint P = AEvent->position().toPoint();
  return Point(P.x() + FOrigin.X, P.y() + FOrigin.Y);
}

void TScreenPicker::paintEvent(QPaintEvent*) {
  QPainter P(this);
  if (!FPicture.isNull()) P.drawImage(0, 0, FPicture);
  // Dimmed, with what would be recorded shown clear.
  P.fillRect(rect(), QColor(0, 0, 0, 90));
  TRect R;
  bool Show = false;
  if (FMode == pmRegion && FDragging) {
    // The drag may run in any direction: from (300, 200) to (100, 50) gives left 100, top 50,
    // right 300, bottom 200.
    R = Rect(std::min(FFrom.X, FTo.X), std::min(FFrom.Y, FTo.Y), std::max(FFrom.X, FTo.X), std::max(FFrom.Y, FTo.Y));
    Show = true;
  } else if (FMode == pmWindow && FHover != 0) {
    for (const TTopLevelWindow& W : FWindows)
      if (W.Handle == FHover) R = W.Bounds;
    Show = true;
  }
  if (Show) {
    const QRect Q(R.Left - FOrigin.X, R.Top - FOrigin.Y, R.Width(), R.Height());
    if (!FPicture.isNull()) P.drawImage(Q.topLeft(), FPicture, Q);
    P.setPen(QPen(QColor(255, 64, 64), 2));
    P.drawRect(Q.adjusted(-1, -1, 0, 0));
  }
  P.setPen(Qt::white);
  P.drawText(rect().adjusted(16, 16, -16, -16), Qt::AlignTop | Qt::AlignHCenter,
             FMode == pmWindow ? "Click the window to record. Esc cancels."
                               : "Drag the rectangle to record. Esc cancels.");
}

void TScreenPicker::mousePressEvent(QMouseEvent* AEvent) {
  if (AEvent->button() == Qt::RightButton) return finish({});
  if (AEvent->button() != Qt::LeftButton) return;
  const TPoint At = get_ScreenPoint(AEvent);
  if (FMode == pmWindow) {
    const HWND W = WindowAt(FWindows, At, static_cast<HWND>(winId()));
    // A click that hits no listed window leaves the picker open.
    if (W == 0) return;
    TPick Pick{true, W, {}};
    for (const TTopLevelWindow& T : FWindows)
      if (T.Handle == W) Pick.Rect = T.Bounds;
    return finish(Pick);
  }
  FDragging = true;
  FFrom = FTo = At;
  update();
}

void TScreenPicker::mouseMoveEvent(QMouseEvent* AEvent) {
  const TPoint At = get_ScreenPoint(AEvent);
  if (FMode == pmWindow) {
    const HWND W = WindowAt(FWindows, At, static_cast<HWND>(winId()));
    if (W != FHover) {
      FHover = W;
      update();
    }
  } else if (FDragging) {
    FTo = At;
    update();
  }
}

void TScreenPicker::mouseReleaseEvent(QMouseEvent* AEvent) {
  if (FMode != pmRegion || !FDragging || AEvent->button() != Qt::LeftButton) return;
  FTo = get_ScreenPoint(AEvent);
  FDragging = false;
  const TRect R = Rect(std::min(FFrom.X, FTo.X), std::min(FFrom.Y, FTo.Y), std::max(FFrom.X, FTo.X),
                       std::max(FFrom.Y, FTo.Y));
  // A click without a drag picks nothing; the user may try again.
  if (R.Width() < 2 || R.Height() < 2) return update();
  finish(TPick{true, 0, R});
}

void TScreenPicker::keyPressEvent(QKeyEvent* AEvent) {
  if (AEvent->key() == Qt::Key_Escape) return finish({});
  QWidget::keyPressEvent(AEvent);
}

// Only the first call counts. The grabs are released and the widget hidden before the callback
// runs, so a window opened from there can get the mouse and keyboard. The deletion is put off with
// deleteLater() because this runs inside one of the widget's own event handlers.
void TScreenPicker::finish(const TPick& APick) {
  if (FFinished) return;
  FFinished = true;
  releaseMouse();
  releaseKeyboard();
  hide();
  if (FOnPicked) FOnPicked(APick);
  deleteLater();
}
