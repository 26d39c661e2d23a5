#pragma once
// A thin frame on the screen around the area being recorded, so a person sees what the video
// gets. It is four strips just outside the area, override-redirect (no window manager
// decorates, moves or lists them) and transparent for input; lying outside the area, they are
// never in the video. Main-thread object.
#include <QRect>

#include <array>
#include <memory>

class QWidget;

class TRecordingOutline {
public:
  static constexpr int THICKNESS = 3;  // pixels, outside the area

  TRecordingOutline();
  ~TRecordingOutline();
  TRecordingOutline(const TRecordingOutline&) = delete;
  TRecordingOutline& operator=(const TRecordingOutline&) = delete;

  // Shows the frame around AArea (screen coordinates); APaused draws it in the pause colour.
  void Show(const QRect& AArea, bool APaused);
  void Hide();
  bool Visible() const { return FVisible; }
  const QRect& Area() const { return FArea; }
  // The strips, top, bottom, left, right.
  const std::array<QWidget*, 4>& Strips() const { return FStrips; }

private:
  std::array<QWidget*, 4> FStrips{};
  QRect FArea;
  bool FVisible = false;
  bool FPaused = false;
};
