#pragma once
// The wave-in driver on a PulseAudio server (libpulse, threaded main loop).
// Device numbers: 0 .. GetNumDevs() - 1 are the server's sources in the order the server
// lists them (recorded by the name the number had at the open); WAVE_MAPPER is the default
// source, followed when the default changes; numbers from PulseSourceDeviceID name a source,
// PulseDefaultMonitorDeviceID the monitor of the default output (followed as well). Each
// open device has its own connection and one record stream whose fragment is the first
// queued header's length, so a block arrives about every buffer-length of sound. Without a
// server, opening fails with MMSYSERR_NODRIVER within a few seconds; without the source (or
// with an unknown device number), with MMSYSERR_BADDEVICEID.
// Once open, the recorded length follows the clock whatever happens to the input: while
// the source is suspended or gone, or the server is gone, silence stands in; a source
// chosen by name is recorded again when it comes back, a server when it answers again. A
// stretch without real sound is reported as TInputState::isLost, the first real sound
// after it as isDelivering (ReportInputState, on the driver's thread, with the name that
// PulseDeviceInputName gives).
#include <cstdint>
#include <string>

#include "platform/wavein/WaveInDriver.h"

class TPulseWaveInDriver : public IWaveInDriver {
public:
  uint32_t GetNumDevs() override;
  MMRESULT Open(HWAVEIN AHandle, uint32_t ADeviceID, const WAVEFORMATEX& AFormat, WAVEINPROC ACallback,
                uintptr_t AInstance, std::shared_ptr<IWaveInDevice>& ADevice) override;
};

// The device numbers this driver hands out for inputs chosen by name.
inline constexpr uint32_t PULSE_NAMED_DEVICE_FIRST = 0x10000;
inline constexpr uint32_t PULSE_NAMED_DEVICE_LAST = 0x1FFFF;

// A device number that records the source named AName, the same number for the same name
// for the life of the process (whatever the server's order). The source must exist now:
// raises Exception "The sound server has no sound input named \"X\"." otherwise, and
// Exception with a sentence when no server answers. Any thread.
int32_t PulseSourceDeviceID(const std::string& AName);
// The device number that records the monitor of the server's default output (the sound
// the computer plays), following the default output when it changes. Needs no server.
int32_t PulseDefaultMonitorDeviceID();
// The input name a device of that number reports in ReportInputState: "default" for
// WAVE_MAPPER, "@DEFAULT_MONITOR@" for the default output's monitor, otherwise the
// source's name; empty for a number this driver does not know.
std::string PulseDeviceInputName(uint32_t ADeviceID);
