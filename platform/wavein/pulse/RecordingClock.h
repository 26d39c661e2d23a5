#pragma once

#include <cstddef>
#include <cstdint>

// Where a recording stands on the clock, and when the sound a source delivers is written so
// that it keeps its time. Times are the clock's microseconds. No sound a source delivers is
// ever left out: sound that comes late is written as it comes, and sound that comes ahead
// of the clock (a source that renders in lumps before their time) is held and written as
// its time comes.
//
// Silence is written only when the device says so: for a source that is gone, or one that
// sent nothing for a while with nothing on its way. Silence written for a source that was merely quiet is
// owed: sound that still arrives for that time is written whole after it, and the time the
// silence took is given back, so that the recording's place on the clock moves on by as
// much and that sound is not held back as early. A source that stalls or is renewed owes
// nothing.
//
// Not thread-safe; the device calls it under its loop's lock.
class TRecordingClock {
public:
  // How long a device waits for a source that sends nothing before it asks the server and,
  // with nothing on its way, lets owed silence stand in.
  static constexpr uint64_t QUIET_AFTER = 250'000;
  // How far past the clock the recording may run before sound is held back, unless the
  // device allows more.
  static constexpr uint64_t AHEAD_LIMIT = 200'000;
  // The most silence owed to a quiet source.
  static constexpr uint64_t OWED_LIMIT = 4'000'000;
  // The most sound held back: a source further ahead than this runs on a faster clock, and
  // what it sends beyond it is written at once rather than kept waiting.
  static constexpr uint64_t HOLD_LIMIT = 4'000'000;
  // Sound held all this while without ever running out is a source whose own clock runs a
  // little fast (every sound card's does, by up to a few hundred parts per million), not one
  // that sends in lumps: lumps come at most 2 s apart (the largest latency a sound server
  // grants by default) and what they hold is let out before the next. The least held over
  // such a stretch is written at once and the recording follows the source by as much;
  // held on, it would grow with every minute and hold the pictures paced by the sound back.
  static constexpr uint64_t DRIFT_WINDOW = 10'000'000;

  // How a delivery is written: first Early bytes of what was held, then the first Write
  // bytes of the delivery now, the rest (Hold) after whatever is held still, as Release
  // lets it out.
  struct TTake {
    size_t Early = 0;
    size_t Write = 0;
    size_t Hold = 0;
    size_t GivenBack = 0;  // bytes of owed silence this delivery stood for
  };

  TRecordingClock(uint32_t ABytesPerSec, uint32_t ABlockAlign);

  // Recording begins at ANow with nothing written, held or owed.
  void Start(uint64_t ANow);
  // The source's first sound came at ANow, ASoundUsec long: while nothing was written yet,
  // the recording begins where that sound began (not before the start), so a source that
  // starts late owes nothing for the time before it.
  void FirstSound(uint64_t ANow, uint64_t ASoundUsec);
  // The clock time up to which sound (real or silence) was written, given back time included.
  uint64_t Mark() const;
  // The bytes of silence that bring the recording up to ANow (whole blocks; 0 when it is
  // there already or sound is held), counted as written. AOwed: for a source that was
  // quiet rather than known to be away, so the sound it may still send for that time is owed.
  uint64_t Silence(uint64_t ANow, bool AOwed);
  // A delivery of ASize bytes at ANow. AAheadLimit: how far past the clock the recording
  // may run before sound is held.
  TTake Take(size_t ASize, uint64_t ANow, uint64_t AAheadLimit);
  // Of the held sound, the bytes whose time has come by ANow (taken from the head), counted
  // as written.
  size_t Release(uint64_t ANow, uint64_t AAheadLimit);
  uint64_t Held() const { return FHeld; }
  // After each read: how far the recording trails the clock while sound flows (learnt while
  // nothing is owed or held), smoothed.
  void Settle(uint64_t ANow);
  // Nothing is owed any more (the stream was renewed or stalled, the recording stopped).
  void ForgetOwed();
  // Held sound is written now whatever its time (the recording stops); its bytes.
  size_t ReleaseAll();

private:
  // Where the clock and the usual lag put the recording at ANow.
  uint64_t due(uint64_t ANow) const;
  // Notes what is held now; at the end of a DRIFT_WINDOW, the bytes held all through it,
  // taken out of the hold, counted as written and the recording's start moved by as much.
  uint64_t follow_Drift(uint64_t ANow);
  // The recording's start moves back by ABytes' time: so much more of it is not early.
  // ABytes are counted in FBytes by the caller.
  void move_Base(uint64_t ABytes);
  uint64_t usec_Bytes(uint64_t AUsec) const;
  uint64_t bytes_Usec(uint64_t ABytes) const;

  const uint32_t FBytesPerSec;
  const uint32_t FAlign;
  uint64_t FBase = 0;   // the clock time recording started at
  uint64_t FBytes = 0;  // written since then, real or silence; in bytes so rounding does not add up
  uint64_t FShift = 0;  // of those, the bytes whose time was given back (the start moved back by it)
  uint64_t FOwed = 0;   // bytes of silence written for a quiet source that its sound may still stand for
  uint64_t FHeld = 0;   // bytes delivered ahead of the clock and not yet written
  uint64_t FLag = 0;    // how far the recording trails the clock while sound flows
  bool FLagKnown = false;
  uint64_t FFloorFrom = 0;  // the clock time the current DRIFT_WINDOW began at
  uint64_t FHeldFloor = 0;  // the least held since then
};
