#include "platform/wavein/WaveInDriver.h"

#include <mutex>

namespace {

struct TInstalled {
  std::mutex Lock;
  std::shared_ptr<IWaveInDriver> Driver;
};

// Never destroyed: a device may still be closed while static objects go away at exit.
TInstalled& Installed() {
  static auto* I = new TInstalled;
  return *I;
}

}  // namespace

void InstallWaveInDriver(std::shared_ptr<IWaveInDriver> ADriver) {
  std::lock_guard L(Installed().Lock);
  Installed().Driver = std::move(ADriver);
}

std::shared_ptr<IWaveInDriver> InstalledWaveInDriver() {
  std::lock_guard L(Installed().Lock);
  return Installed().Driver;
}

MMRESULT CheckWaveInFormat(const WAVEFORMATEX& AFormat) {
  const WAVEFORMATEX& F = AFormat;
  if (F.wFormatTag != WAVE_FORMAT_PCM) return WAVERR_BADFORMAT;
  if (F.wBitsPerSample != 8 && F.wBitsPerSample != 16) return WAVERR_BADFORMAT;
  if (F.nChannels < 1 || F.nChannels > 32) return WAVERR_BADFORMAT;
  if (F.nSamplesPerSec < 1 || F.nSamplesPerSec > 384000) return WAVERR_BADFORMAT;
  if (F.nBlockAlign != F.nChannels * F.wBitsPerSample / 8) return WAVERR_BADFORMAT;
  if (F.nAvgBytesPerSec != uint64_t{F.nBlockAlign} * F.nSamplesPerSec) return WAVERR_BADFORMAT;
  return MMSYSERR_NOERROR;
}
