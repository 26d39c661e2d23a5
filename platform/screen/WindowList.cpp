/*
 * Keeps the installed window list and finds the window under a point by taking the first match in
 * list order.
 */
#include "platform/screen/WindowList.h"

#include "platform/rtl/InstallRegistry.h"

void InstallWindowList(std::shared_ptr<IWindowList> AList) { TInstallRegistry<IWindowList>::Install(std::move(AList)); }

std::shared_ptr<IWindowList> InstalledWindowList() { return TInstallRegistry<IWindowList>::Installed(); }

HWND WindowAt(const std::vector<TTopLevelWindow>& AWindows, const TPoint& APoint, HWND AExcept) {
  for (const TTopLevelWindow& W : AWindows) {
    if (W.Handle == AExcept) continue;
    const TRect& R = W.Bounds;
    // Right and Bottom are exclusive: a window from 0 to 100 holds X 99, not 100.
    if (APoint.X >= R.Left && APoint.X < R.Right && APoint.Y >= R.Top && APoint.Y < R.Bottom) return W.Handle;
  }
  return 0;
}
