#pragma once
// Whether one input is lost, as a state rather than an event: lost only after it sent no
// real sound for LOST_AFTER while recording, back at the first real sound after it was
// told lost; each told once. Times are any steady clock's microseconds. Not thread-safe:
// one device's thread (or lock) drives it.
#include <cstdint>
#include <optional>

#include "platform/wavein/InputStatus.h"

class TInputWatch {
public:
  // Long enough for a source that sends in lumps (a monitor of an output playing with the
  // largest latency a sound server allows by default, 2 s, hands its sound on in lumps up to
  // that far apart, and a source being switched or waking up takes a moment), short enough
  // that a user hears of an unplugged input while there is still time to act.
  static constexpr uint64_t LOST_AFTER = 2'500'000;

  // Recording (re)starts at ANow: the absence is counted from here; an input told lost stays
  // lost until it sends. ALost: it was told lost before this watch began (by the device the
  // recorder closed at a pause, say), and is lost until it sends as well.
  void Start(uint64_t ANow, bool ALost = false);
  // Recording pauses or stops: no absence is counted meanwhile.
  void Stop();
  // Real sound came at ANow: isDelivering when the input was told lost (to be told now).
  std::optional<TInputState> Sound(uint64_t ANow);
  // At ANow, with no sound since the last: isLost once the absence passed LOST_AFTER.
  std::optional<TInputState> Check(uint64_t ANow);
  // When Check would tell it lost (0 when it will not: told already, or not recording).
  uint64_t LostAt() const;
  bool Lost() const { return FLost; }

private:
  bool FRecording = false;
  bool FLost = false;
  uint64_t FLastSound = 0;
};
