#pragma once
// The top-level windows and the monitors' names, for choosing what to record. The program
// installs the X11 list; tests install their own.
#include <memory>
#include <string>
#include <vector>

#include "platform/rtl/Types.h"
#include "platform/screen/ScreenDevice.h"

struct TTopLevelWindow {
  HWND Handle = 0;    // what GetWindowRect and the window source take
  TRect Bounds;       // outer rectangle in screen coordinates
  std::string Title;  // "" when the window has none
};

// Thread-safety: main thread.
class IWindowList {
public:
  virtual ~IWindowList() = default;
  // The windows that can be seen, the top-most first.
  virtual std::vector<TTopLevelWindow> TopLevelWindows() = 0;
  // The monitors' names in the order of IScreenDevice::Monitors; "" where unknown.
  virtual std::vector<std::string> MonitorNames() = 0;
};

// nullptr uninstalls; without one there is no window to list.
void InstallWindowList(std::shared_ptr<IWindowList> AList);
std::shared_ptr<IWindowList> InstalledWindowList();

// The top-most of AWindows (top-most first) whose rectangle holds APoint, leaving out
// AExcept; 0 when none does.
HWND WindowAt(const std::vector<TTopLevelWindow>& AWindows, const TPoint& APoint, HWND AExcept = 0);
