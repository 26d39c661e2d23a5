#pragma once
// The baseline: a bare MIT-SHM (or plain) read of a root-window area on the test's own
// X connection, with nothing around it.
#include <memory>
#include <string>

class TBareGrab {
public:
  // Raises std::runtime_error when the display or MIT-SHM is not there.
  TBareGrab(int AWidth, int AHeight);
  ~TBareGrab();
  TBareGrab(const TBareGrab&) = delete;
  TBareGrab& operator=(const TBareGrab&) = delete;
  // One XShmGetImage of the area at (0, 0); false when it failed.
  bool ShmGrab();
  // One XGetImage of the same area, freed again; false when it failed.
  bool PlainGrab();
  // One XFixesGetCursorImage, freed again; false when there was none.
  bool CursorImage();
  // Puts the pointer at (AX, AY) so that a capture with cursor has one to draw.
  void WarpPointer(int AX, int AY);

private:
  struct TImpl;
  std::unique_ptr<TImpl> FImpl;
};
