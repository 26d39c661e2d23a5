#include "platform/wavein/pulse/RecordingClock.h"

#include <algorithm>

namespace {
constexpr uint64_t USEC_PER_SEC = 1'000'000;
}

TRecordingClock::TRecordingClock(uint32_t ABytesPerSec, uint32_t ABlockAlign)
    : FBytesPerSec(ABytesPerSec), FAlign(std::max<uint32_t>(ABlockAlign, 1)) {}

void TRecordingClock::Start(uint64_t ANow) {
  FBase = ANow;
  FBytes = 0;
  ForgetOwed();
}

uint64_t TRecordingClock::Mark() const { return FBase + bytes_Usec(FBytes); }

uint64_t TRecordingClock::Silence(uint64_t ANow, bool ALate) {
  const uint64_t Now = Mark();
  if (ANow <= Now) return 0;
  const uint64_t Bytes = usec_Bytes(ANow - Now);
  if (Bytes == 0) return 0;
  FBytes += Bytes;
  if (ALate) {
    // The sound that stands behind this silence comes, if at all, after it.
    FFirstSound = 0;
    FOwed = std::min(FOwed + Bytes, usec_Bytes(OWED_LIMIT));
  }
  return Bytes;
}

TRecordingClock::TTake TRecordingClock::Take(size_t ASize, uint64_t ANow, uint64_t AAheadLimit) {
  TTake T;
  if (FOwed != 0) {
    if (FFirstSound == 0) FFirstSound = std::max<uint64_t>(ANow, 1);
    const uint64_t Until = Mark() + bytes_Usec(ASize);
    if (Until > due(ANow))
      T.GivenBack = static_cast<size_t>(std::min<uint64_t>({FOwed, ASize, usec_Bytes(Until - due(ANow))}));
    FOwed -= T.GivenBack;
  }
  const uint64_t Until = Mark() + bytes_Usec(ASize - T.GivenBack);
  if (Until > ANow + AAheadLimit)
    T.Cut = static_cast<size_t>(std::min<uint64_t>(ASize - T.GivenBack, usec_Bytes(Until - ANow - AAheadLimit)));
  FBytes += ASize - T.GivenBack - T.Cut;
  FLeftOut += T.GivenBack + T.Cut;
  return T;
}

void TRecordingClock::Settle(uint64_t ANow, uint64_t ATick) {
  // Where this read would have put the recording had nothing been left out: no further
  // than its own pace's jitter past the clock, it is new sound, unless it may still be the
  // first part of a catch-up, whose first read is any size.
  const uint64_t Whole = Mark() + bytes_Usec(FLeftOut);
  FLeftOut = 0;
  if (FOwed != 0 && FFirstSound != 0 && ANow >= FFirstSound + ATick && Whole <= due(ANow) + ATick / 2) ForgetOwed();
  if (FOwed != 0) return;
  // The server's fragment and the way here; smoothed, so one early or late delivery does
  // not move it much.
  const uint64_t Now = Mark(), Lag = ANow > Now ? std::min(ANow - Now, AHEAD_LIMIT) : 0;
  FLag = FLagKnown ? (FLag * 7 + Lag) / 8 : Lag;
  FLagKnown = true;
}

void TRecordingClock::ForgetOwed() {
  FOwed = 0;
  FFirstSound = 0;
}

uint64_t TRecordingClock::due(uint64_t ANow) const { return ANow > FLag ? ANow - FLag : 0; }

uint64_t TRecordingClock::usec_Bytes(uint64_t AUsec) const {
  return AUsec * FBytesPerSec / USEC_PER_SEC / FAlign * FAlign;
}

uint64_t TRecordingClock::bytes_Usec(uint64_t ABytes) const { return ABytes * USEC_PER_SEC / FBytesPerSec; }
