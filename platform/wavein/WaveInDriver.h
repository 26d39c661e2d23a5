#pragma once
// The seam behind the wave-in functions: a driver opens devices, a device serves one
// handle. The program installs the PulseAudio driver; tests install the scripted one.
#include <cstdint>
#include <memory>

#include "platform/wavein/WaveInApi.h"

// One open device. The dispatcher calls these with the handle already checked; after a
// successful Close no other call comes. Thread-safety: any thread, concurrently.
class IWaveInDevice {
public:
  virtual ~IWaveInDevice() = default;
  // The handle is now known to callers: WIM_OPEN may be sent.
  virtual void Opened() = 0;
  virtual MMRESULT PrepareHeader(WAVEHDR* pwh, uint32_t cbwh) = 0;
  virtual MMRESULT UnprepareHeader(WAVEHDR* pwh, uint32_t cbwh) = 0;
  virtual MMRESULT AddBuffer(WAVEHDR* pwh, uint32_t cbwh) = 0;
  virtual MMRESULT Start() = 0;
  virtual MMRESULT Stop() = 0;
  virtual MMRESULT Reset() = 0;
  virtual MMRESULT Close() = 0;
};

class IWaveInDriver {
public:
  virtual ~IWaveInDriver() = default;
  virtual uint32_t GetNumDevs() = 0;
  // AHandle is the value callbacks will receive. On success ADevice is set; the format has
  // already passed CheckWaveInFormat.
  virtual MMRESULT Open(HWAVEIN AHandle, uint32_t ADeviceID, const WAVEFORMATEX& AFormat, WAVEINPROC ACallback,
                        uintptr_t AInstance, std::shared_ptr<IWaveInDevice>& ADevice) = 0;
};

// Devices opened before keep the driver that opened them. nullptr uninstalls.
void InstallWaveInDriver(std::shared_ptr<IWaveInDriver> ADriver);
std::shared_ptr<IWaveInDriver> InstalledWaveInDriver();

// MMSYSERR_NOERROR for a consistent 8- or 16-bit PCM format of 1 to 32 channels at 1 Hz to
// 384 kHz, WAVERR_BADFORMAT for anything else.
MMRESULT CheckWaveInFormat(const WAVEFORMATEX& AFormat);
