#include "ScreenDevice.h"

#include "platform/rtl/InstallRegistry.h"

// Installed once at start (or per test) and read on every capture.
void InstallScreenDevice(std::shared_ptr<IScreenDevice> ADevice) {
  TInstallRegistry<IScreenDevice>::Install(std::move(ADevice));
}

std::shared_ptr<IScreenDevice> ScreenDevice() { return TInstallRegistry<IScreenDevice>::Installed(); }
