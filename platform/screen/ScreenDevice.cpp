#include "ScreenDevice.h"

#include <mutex>

namespace {
// Installed once at start (or per test) and read on every capture: a short lock keeps the
// hand-over safe from any thread without a global that could be torn.
std::mutex GDeviceLock;
std::shared_ptr<IScreenDevice> GDevice;
}  // namespace

void InstallScreenDevice(std::shared_ptr<IScreenDevice> ADevice) {
  std::shared_ptr<IScreenDevice> Old;
  {
    std::scoped_lock L(GDeviceLock);
    Old = std::move(GDevice);
    GDevice = std::move(ADevice);
  }
  // The previous device goes out of scope here, outside the lock.
}

std::shared_ptr<IScreenDevice> ScreenDevice() {
  std::scoped_lock L(GDeviceLock);
  return GDevice;
}
