/*
 * Draws a coloured frame from four borderless, click-through windows created once and then only
 * moved, recoloured, shown or hidden. Show remembers the area and the pause state it last drew,
 * and Hide leaves them in place.
 */
#include "app/desktop/RecordingOutline.h"

#include <QColor>
#include <QPalette>
#include <QWidget>

namespace {
const QColor RECORDING_COLOUR(220, 30, 30);
const QColor PAUSED_COLOUR(230, 170, 20);
}  // namespace

TRecordingOutline::TRecordingOutline() {
  for (QWidget*& S : FStrips) {
    S = new QWidget(nullptr, Qt::X11BypassWindowManagerHint | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                                 Qt::Tool | Qt::WindowTransparentForInput | Qt::WindowDoesNotAcceptFocus);
    S->setObjectName("RecordingOutline");
    S->setAttribute(Qt::WA_ShowWithoutActivating);
    S->setAutoFillBackground(true);
  }
}

TRecordingOutline::~TRecordingOutline() {
  // The strips have no parent widget, so nothing else deletes them.
  for (QWidget* S : FStrips) delete S;
}

void TRecordingOutline::Show(const QRect& AArea, bool APaused) {
  // The recorder's refresh timer calls this repeatedly, so an unchanged frame costs nothing.
  // FVisible is tested too, because after Hide the same area must be shown again.
  if (FVisible && AArea == FArea && APaused == FPaused) return;
  FArea = AArea;
  FPaused = APaused;
  const int T = THICKNESS;
  const QRect Outer = AArea.adjusted(-T, -T, T, T);
  // QRect's right() and bottom() are the last pixels inside, hence the + 1. An area at 100,100 of
  // 640x480 gets its right strip at x = 740 and its bottom one at y = 580; top and bottom are 646
  // wide and cover the corners.
  const std::array<QRect, 4> Where = {QRect(Outer.left(), Outer.top(), Outer.width(), T),
                                      QRect(Outer.left(), AArea.bottom() + 1, Outer.width(), T),
                                      QRect(Outer.left(), AArea.top(), T, AArea.height()),
                                      QRect(AArea.right() + 1, AArea.top(), T, AArea.height())};
  for (size_t I = 0; I < FStrips.size(); ++I) {
    QPalette P = FStrips[I]->palette();
    P.setColor(QPalette::Window, APaused ? PAUSED_COLOUR : RECORDING_COLOUR);
    FStrips[I]->setPalette(P);
    FStrips[I]->setGeometry(Where[I]);
    FStrips[I]->show();
  }
  FVisible = true;
}

void TRecordingOutline::Hide() {
  for (QWidget* S : FStrips) S->hide();
  FVisible = false;
}
