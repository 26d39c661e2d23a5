/*
 * Lists the active monitors through RandR; RandrMonitors is for a server on which HasRandrMonitors
 * returned true.
 */
#include "platform/screen/x11/X11Monitors.h"

#include <X11/extensions/Xrandr.h>

#include "platform/screen/x11/X11Display.h"
#include "platform/screen/x11/XErrorTrap.h"
#include "platform/screen/x11/XHandles.h"

bool HasRandrMonitors(Display* ADisplay) {
  int EventBase = 0;
  int ErrorBase = 0;
  int Major = 0;
  int Minor = 0;
  if (!ServerHasExtension(ADisplay, "RANDR") || !XRRQueryExtension(ADisplay, &EventBase, &ErrorBase) ||
      !XRRQueryVersion(ADisplay, &Major, &Minor))
    return false;
  // XRRGetMonitors needs 1.5: version 1.4 fails here, 1.5 and 2.0 pass.
  return Major > 1 || (Major == 1 && Minor >= 5);
}

std::vector<TRect> RandrMonitors(Display* ADisplay, Window ARoot) {
  std::vector<TRect> Result;
  TXErrorTrap T(ADisplay);
  int Count = 0;
  TMonitorsPtr List(XRRGetMonitors(ADisplay, ARoot, True, &Count));
  if (!List || T.Failed()) return Result;
  for (int I = 0; I < Count; ++I) {
    const XRRMonitorInfo& M = List.get()[I];
    // Position and size become edges: x 1920 and width 1280 give Left 1920, Right 3200.
    Result.push_back(TRect{M.x, M.y, M.x + M.width, M.y + M.height});
  }
  return Result;
}
