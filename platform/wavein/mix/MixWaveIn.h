#pragma once
// A wave-in driver that wraps another one (the program installs
// TMixWaveInDriver(std::make_shared<TPulseWaveInDriver>())) and adds two kinds of device:
//
// - Mixed devices (MixDeviceID): record inner devices A and B at once into the one format
//   asked for. A is the pacing clock: a block is handed on each time A hands one back, so
//   the recorder's timing is A's. B runs on its own clock and is resampled continuously to
//   A's (libswresample with small, smooth rate corrections that hold a short buffer of B
//   at its target fill), so neither input ever loses or repeats a sample; B's buffer is
//   bounded (2 s). A's sound is held back by a fixed ~15 ms (one 10 ms block of B, the
//   5 ms target, the resampler's delay) so that both line up; the recorder's pictures follow
//   the mixed sound, so that hold-back is how much later than A's own the mix is against
//   them, and is kept short. While B has nothing (not
//   started yet, gone, failed to open) B contributes silence. A block of A that finds B's
//   share not yet in waits for it, up to 100 ms: after the process was held up both inputs
//   come late together, and B's burst is then only just behind A's. The sum is exact
//   up to -2.5 dBFS and soft-clipped above (tanh knee), so loud inputs never wrap around.
//   Only 16-bit PCM can be mixed; an 8-bit format is refused with WAVERR_BADFORMAT.
// - The silence device (SilenceDeviceID): digital silence in the asked format at the
//   wall-clock rate, for recordings without a sound input.
//
// Every other device number goes to the inner driver unchanged, and the device it opens is
// handed out as it is. Both new kinds keep the interface's semantics (headers filled in
// queue order, WHDR_DONE before WIM_DATA, stop and reset hand back headers, unpreparing a
// queued header and closing with queued headers fail). Nothing in the sound server's
// configuration is changed.
//
// Device numbers: 0..0xFFFF and 0x10000..0x1FFFF belong to the inner driver, WAVE_MAPPER is
// its default; 0x20000..0x2FFFF are mixed devices, 0x30000 is the silence device.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/wavein/WaveInDriver.h"
#include "platform/wavein/mix/MixEngine.h"

inline constexpr int32_t MIX_DEVICE_FIRST = 0x20000;
inline constexpr int32_t MIX_DEVICE_LAST = 0x2FFFF;
inline constexpr int32_t SILENCE_DEVICE_ID = 0x30000;

// Thread-safety: any thread, concurrently.
class TMixWaveInDriver : public IWaveInDriver {
public:
  explicit TMixWaveInDriver(std::shared_ptr<IWaveInDriver> AInner);
  ~TMixWaveInDriver() override;

  // The inner driver's count: mixed and silence devices are not in the list.
  uint32_t GetNumDevs() override;
  MMRESULT Open(HWAVEIN AHandle, uint32_t ADeviceID, const WAVEFORMATEX& AFormat, WAVEINPROC ACallback,
                uintptr_t AInstance, std::shared_ptr<IWaveInDevice>& ADevice) override;

  // The device number that records inner devices A and B mixed (the same pair gives the same
  // number). A and B are inner numbers (WAVE_MAPPER, i.e. -1, included); raises Exception for a
  // number of this driver's own or when all 65 536 mixed numbers are taken.
  int32_t MixDeviceID(int32_t ADeviceA, int32_t ADeviceB);
  int32_t SilenceDeviceID() const { return SILENCE_DEVICE_ID; }

  const std::shared_ptr<IWaveInDriver>& Inner() const { return FInner; }

private:
  std::shared_ptr<IWaveInDriver> FInner;
  std::mutex FLock;
  std::vector<std::pair<int32_t, int32_t>> FPairs;  // index + MIX_DEVICE_FIRST is the number
};

// The same, on the installed driver; raise Exception when the installed driver is not a
// mixing one (or none is installed).
int32_t MixDeviceID(int32_t ADeviceA, int32_t ADeviceB);
int32_t SilenceDeviceID();

// The mixer's figures of the mixed device closed last (for benchmarks and diagnostics); all
// zero before one was closed.
TMixStats LastMixStats();

// What each input puts into the mix, just before the sum: AInput 0 is A, 1 is B (already on
// A's clock; zeros while B has nothing). 16-bit interleaved, AChannels per frame. Called on
// the thread that delivers A's blocks, for every mixed device that is recording; it must be
// short and must not call wave-in functions or SetMixInputTap.
using TMixInputTap =
    std::function<void(int AInput, const int16_t* ASamples, size_t AFrames, uint16_t AChannels, uint32_t ASampleRate)>;
// One tap for the process; nullptr removes it. Once this returns the previous tap is not
// called any more.
void SetMixInputTap(TMixInputTap ATap);
