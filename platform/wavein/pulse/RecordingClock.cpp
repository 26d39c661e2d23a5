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
  FShift = 0;
  FHeld = 0;
  FFloorFrom = ANow;
  FHeldFloor = 0;
  ForgetOwed();
}

void TRecordingClock::FirstSound(uint64_t ANow, uint64_t ASoundUsec) {
  if (FBytes != 0 || FHeld != 0 || ANow < FBase + ASoundUsec) return;
  FBase = ANow - ASoundUsec;
}

uint64_t TRecordingClock::Mark() const { return FBase + bytes_Usec(FBytes - FShift); }

uint64_t TRecordingClock::Silence(uint64_t ANow, bool AOwed) {
  const uint64_t Now = Mark();
  if (FHeld != 0 || ANow <= Now) return 0;
  const uint64_t Bytes = usec_Bytes(ANow - Now);
  if (Bytes == 0) return 0;
  FBytes += Bytes;
  if (AOwed) FOwed = std::min(FOwed + Bytes, usec_Bytes(OWED_LIMIT));
  return Bytes;
}

TRecordingClock::TTake TRecordingClock::Take(size_t ASize, uint64_t ANow, uint64_t AAheadLimit) {
  TTake T;
  // Before this delivery adds to it: the hold at its lowest, just ahead of a lump.
  T.Early = static_cast<size_t>(follow_Drift(ANow));
  if (FOwed != 0) {
    // What of this delivery reaches past where the clock puts the recording is sound the
    // owed silence stood for: its time is given back (the recording's start moves back by
    // as much), so that sound is written now rather than held as early.
    const uint64_t Until = Mark() + bytes_Usec(FHeld + ASize);
    if (Until > due(ANow))
      T.GivenBack = static_cast<size_t>(std::min<uint64_t>({FOwed, ASize, usec_Bytes(Until - due(ANow))}));
    FOwed -= T.GivenBack;
    move_Base(T.GivenBack);
  }
  if (FHeld != 0) {
    // Behind what waits already, in order.
    T.Hold = ASize;
  } else {
    const uint64_t Until = Mark() + bytes_Usec(ASize), Limit = ANow + AAheadLimit;
    if (Until > Limit) T.Hold = static_cast<size_t>(std::min<uint64_t>(ASize, usec_Bytes(Until - Limit)));
  }
  // Beyond the hold limit sound is not kept waiting: the source runs on a clock of its own,
  // and the recording follows it by as much.
  const uint64_t MaxHeld = usec_Bytes(HOLD_LIMIT);
  if (FHeld + T.Hold > MaxHeld) {
    const uint64_t Over = FHeld + T.Hold - MaxHeld, FromHeld = std::min(Over, FHeld);
    T.Early += static_cast<size_t>(FromHeld);
    FHeld -= FromHeld;
    FBytes += FromHeld;
    T.Hold -= static_cast<size_t>(Over - FromHeld);
    move_Base(Over);
  }
  T.Write = ASize - T.Hold;
  FBytes += T.Write;
  FHeld += T.Hold;
  return T;
}

void TRecordingClock::move_Base(uint64_t ABytes) { FShift += ABytes; }

size_t TRecordingClock::Release(uint64_t ANow, uint64_t AAheadLimit) {
  uint64_t Bytes = 0;
  const uint64_t Limit = ANow + AAheadLimit, Now = Mark();
  if (FHeld != 0 && Limit > Now) {
    Bytes = std::min(FHeld, usec_Bytes(Limit - Now));
    FHeld -= Bytes;
    FBytes += Bytes;
  }
  return static_cast<size_t>(Bytes + follow_Drift(ANow));
}

uint64_t TRecordingClock::follow_Drift(uint64_t ANow) {
  FHeldFloor = std::min(FHeldFloor, FHeld);
  if (ANow < FFloorFrom + DRIFT_WINDOW) return 0;
  const uint64_t Bytes = FHeldFloor / FAlign * FAlign;
  FHeld -= Bytes;
  FBytes += Bytes;
  move_Base(Bytes);
  FFloorFrom = ANow;
  FHeldFloor = FHeld;
  return Bytes;
}

size_t TRecordingClock::ReleaseAll() {
  const uint64_t Bytes = FHeld;
  FHeld = 0;
  FBytes += Bytes;
  FHeldFloor = 0;
  return static_cast<size_t>(Bytes);
}

void TRecordingClock::Settle(uint64_t ANow) {
  if (FOwed != 0 || FHeld != 0) return;
  // The server's fragment and the way here; smoothed, so one early or late delivery does
  // not move it much.
  const uint64_t Now = Mark(), Lag = ANow > Now ? std::min(ANow - Now, AHEAD_LIMIT) : 0;
  FLag = FLagKnown ? (FLag * 7 + Lag) / 8 : Lag;
  FLagKnown = true;
}

void TRecordingClock::ForgetOwed() { FOwed = 0; }

uint64_t TRecordingClock::due(uint64_t ANow) const { return ANow > FLag ? ANow - FLag : 0; }

uint64_t TRecordingClock::usec_Bytes(uint64_t AUsec) const {
  return AUsec * FBytesPerSec / USEC_PER_SEC / FAlign * FAlign;
}

uint64_t TRecordingClock::bytes_Usec(uint64_t ABytes) const { return ABytes * USEC_PER_SEC / FBytesPerSec; }
