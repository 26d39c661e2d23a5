/*
 * Keeps the installed driver in a registry shared through TInstallRegistry, and tests a PCM format
 * field by field, failing at the first field that does not fit.
 */
#include "platform/wavein/WaveInDriver.h"

#include "platform/rtl/InstallRegistry.h"

void InstallWaveInDriver(std::shared_ptr<IWaveInDriver> ADriver) {
  TInstallRegistry<IWaveInDriver>::Install(std::move(ADriver));
}

std::shared_ptr<IWaveInDriver> InstalledWaveInDriver() { return TInstallRegistry<IWaveInDriver>::Installed(); }

MMRESULT CheckWaveInFormat(const WAVEFORMATEX& AFormat) {
  const WAVEFORMATEX& F = AFormat;
  if (F.wFormatTag != WAVE_FORMAT_PCM) return WAVERR_BADFORMAT;
  if (F.wBitsPerSample != 8 && F.wBitsPerSample != 16) return WAVERR_BADFORMAT;
  if (F.nChannels < 1 || F.nChannels > 32) return WAVERR_BADFORMAT;
  if (F.nSamplesPerSec < 1 || F.nSamplesPerSec > 384000) return WAVERR_BADFORMAT;
  // 16-bit stereo at 44100 Hz passes only with nBlockAlign 2 * 16 / 8 = 4 and nAvgBytesPerSec 4 *
  // 44100 = 176400.
  if (F.nBlockAlign != F.nChannels * F.wBitsPerSample / 8) return WAVERR_BADFORMAT;
  if (F.nAvgBytesPerSec != uint64_t{F.nBlockAlign} * F.nSamplesPerSec) return WAVERR_BADFORMAT;
  return MMSYSERR_NOERROR;
}
