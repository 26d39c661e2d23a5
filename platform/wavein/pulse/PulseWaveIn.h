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
// Once open, the recording follows the clock whatever happens to the input, and keeps
// whatever the source sends: sound that comes late or in lumps is written whole, sound that
// comes ahead of the clock is held until its time, nothing is cut. While the source is
// suspended or gone, or the server is gone, silence stands in by the clock; a source that
// merely sends nothing gets silence only once the server says nothing is on its way (not
// before its first sound after a start, for up to TInputWatch::LOST_AFTER), and sound that
// still comes for that time is written after it. A source chosen by name is recorded again
// when it comes back, a server when it answers again. The stream is never corked while
// open, so a monitored output keeps the short latency asked for between a stop and a start.
// An input without real sound for TInputWatch::LOST_AFTER is reported as
// TInputState::isLost, the first real sound after it as isDelivering, each once
// (ReportInputState, on the driver's thread), named as the user knows it: the source's
// description, followed by " (default)" or " (the default output's sound)" for the
// followed defaults. An input still reported lost when a device for it starts (another
// device told it lost and was closed since; InputReportedLost) is lost for that device too: its first real sound is reported as isDelivering, under the name its
// loss was told by.
#include <cstdint>
#include <string>
#include <vector>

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
// The input's own name for a device of that number, as its clock counters carry it:
// "default" for WAVE_MAPPER, "@DEFAULT_MONITOR@" for the default output's monitor, otherwise
// the source's name; empty for a number this driver does not know. Not for the user: reports
// name the input by its description.
std::string PulseDeviceInputName(uint32_t ADeviceID);

// What a device did to keep its input with the clock.
struct TPulseClockCounters {
  std::string Input;        // as PulseDeviceInputName gives it
  uint64_t LateChecks = 0;  // the input was late and the server was asked whether sound was on its way
  uint64_t LateFills = 0;   // silence written for a quiet input that had nothing on its way
  uint64_t LateFillBytes = 0;
  uint64_t GivenBackBytes = 0;  // late sound, written after that silence, whose time it gave back
  uint64_t StallFillBytes = 0;  // silence while the source was suspended or gone, or the server gone
  uint64_t Holds = 0;           // deliveries that came ahead of the clock and were held until their time
  uint64_t HeldBytes = 0;
};
// The counters of the devices opened in this process (the latest 64), oldest first; they go
// on counting while a device is open. Any thread.
std::vector<TPulseClockCounters> PulseClockCounters();
