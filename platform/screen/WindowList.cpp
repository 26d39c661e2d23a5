#include "platform/screen/WindowList.h"

#include <mutex>

namespace {

struct TInstalled {
  std::mutex Lock;
  std::shared_ptr<IWindowList> List;
};

TInstalled& Installed() {
  static TInstalled I;
  return I;
}

}  // namespace

void InstallWindowList(std::shared_ptr<IWindowList> AList) {
  std::lock_guard L(Installed().Lock);
  Installed().List = std::move(AList);
}

std::shared_ptr<IWindowList> InstalledWindowList() {
  std::lock_guard L(Installed().Lock);
  return Installed().List;
}

HWND WindowAt(const std::vector<TTopLevelWindow>& AWindows, const TPoint& APoint, HWND AExcept) {
  for (const TTopLevelWindow& W : AWindows) {
    if (W.Handle == AExcept) continue;
    const TRect& R = W.Bounds;
    if (APoint.X >= R.Left && APoint.X < R.Right && APoint.Y >= R.Top && APoint.Y < R.Bottom) return W.Handle;
  }
  return 0;
}
