#pragma once
// The wave-in driver on a PulseAudio server (libpulse, threaded main loop).
// Devices are the server's sources in the order the server lists them; WAVE_MAPPER is the
// default source. Each open device has its own connection and one record stream whose
// fragment is the first queued header's length, so a block arrives about every
// buffer-length of sound. Without a server, opening fails with MMSYSERR_NODRIVER within a
// few seconds; without a source (or with a device number past the list), with
// MMSYSERR_BADDEVICEID. Gaps the server reports, and times when the source is suspended or
// gone, are recorded as silence so that the recorded length follows the clock.
#include "platform/wavein/WaveInDriver.h"

class TPulseWaveInDriver : public IWaveInDriver {
public:
  uint32_t GetNumDevs() override;
  MMRESULT Open(HWAVEIN AHandle, uint32_t ADeviceID, const WAVEFORMATEX& AFormat, WAVEINPROC ACallback,
                uintptr_t AInstance, std::shared_ptr<IWaveInDevice>& ADevice) override;
};
