#pragma once
// A still picture of the whole screen laid over every monitor, on which the user clicks the
// window to record or drags the rectangle to record. Esc or the right button cancels.
// Main thread; needs a QApplication and the installed screen (and window list for windows).
#include <QImage>
#include <QWidget>

#include <functional>
#include <vector>

#include "platform/rtl/Types.h"
#include "platform/screen/WindowList.h"

class TScreenPicker : public QWidget {
public:
  enum TPickMode { pmWindow, pmRegion };
  struct TPick {
    bool Picked = false;  // false: cancelled
    HWND Window = 0;      // pmWindow: the window clicked
    TRect Rect;           // screen coordinates: the window's rectangle, or the one dragged
  };
  // Called once, after the picker has hidden itself; the picker deletes itself afterwards.
  using TPickEvent = std::function<void(const TPick& APick)>;

  TScreenPicker(TPickMode AMode, TPickEvent AOnPicked);
  // Takes the picture, covers the screen and takes the mouse and the keyboard.
  void Start();
  TPickMode Mode() const noexcept { return FMode; }
  // The screen's top-left corner: widget coordinates plus this are screen coordinates.
  TPoint Origin() const noexcept { return FOrigin; }

protected:
  void paintEvent(QPaintEvent* AEvent) override;
  void mousePressEvent(QMouseEvent* AEvent) override;
  void mouseMoveEvent(QMouseEvent* AEvent) override;
  void mouseReleaseEvent(QMouseEvent* AEvent) override;
  void keyPressEvent(QKeyEvent* AEvent) override;

private:
  TPoint get_ScreenPoint(const QMouseEvent* AEvent) const;
  void finish(const TPick& APick);

  TPickMode FMode;
  TPickEvent FOnPicked;
  TPoint FOrigin;
  QImage FPicture;
  std::vector<TTopLevelWindow> FWindows;
  HWND FHover = 0;
  bool FDragging = false;
  TPoint FFrom, FTo;
  bool FFinished = false;
};
