#pragma once
// The screen as the components see it: the monitor list, window rectangles and the cursor.
// All of it is read from the installed ScreenDevice(); without one there is no monitor,
// no window and no cursor.
#include <cstdint>

#include "platform/rtl/Types.h"
#include "platform/screen/ScreenDevice.h"

// One monitor's full bounds in screen coordinates.
class TMonitor {
public:
  TMonitor() = default;
  TMonitor(int32_t AMonitorNum, const TRect& ABounds) : FMonitorNum(AMonitorNum), FBounds(ABounds) {}
  int32_t MonitorNum() const noexcept { return FMonitorNum; }
  int32_t Left() const noexcept { return FBounds.Left; }
  int32_t Top() const noexcept { return FBounds.Top; }
  int32_t Width() const noexcept { return FBounds.Width(); }
  int32_t Height() const noexcept { return FBounds.Height(); }
  const TRect& BoundsRect() const noexcept { return FBounds; }

private:
  int32_t FMonitorNum = 0;
  TRect FBounds;
};

// The monitor list, in the order the system lists the monitors. Each call asks the device,
// so a change of the monitor layout shows at once.
class TScreen {
public:
  int32_t MonitorCount() const;
  // Raises EListError outside 0 .. MonitorCount() - 1.
  TMonitor Monitors(int32_t AIndex) const;
};

// The process's one screen object.
extern TScreen* const Screen;

using HCURSOR = uint32_t;  // the cursor picture's handle (TCursorState::Handle)

constexpr uint32_t CURSOR_SHOWING = 0x00000001;

struct CURSORINFO {
  uint32_t cbSize = 0;  // must be sizeof(CURSORINFO), 20
  uint32_t flags = 0;
  HCURSOR hCursor = 0;
  TPoint ptScreenPos;
};
static_assert(sizeof(CURSORINFO) == 20, "CURSORINFO keeps its 20-byte layout");

// False when cbSize is not 20, or without a screen, or when the cursor cannot be read.
bool GetCursorInfo(CURSORINFO& pci);

// The window's outer rectangle in screen coordinates; false for 0, an unknown window or
// no screen (ARect is then unchanged).
bool GetWindowRect(HWND AWindow, TRect& ARect);
