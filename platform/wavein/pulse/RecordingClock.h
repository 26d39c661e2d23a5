#pragma once

#include <cstddef>
#include <cstdint>

// Where a recording stands on the clock, and how much of the sound a source delivers is
// kept so that the sound keeps its place on it. Times are the clock's microseconds.
//
// Silence written while the source is merely late is owed: sound that still arrives for
// that time, faster than its own pace, is left out by as much, so nothing after it moves.
// Such a catch-up may come in several reads, spread out as a loaded server or thread sends
// it. Sound that comes at its own pace after a pause is new and is kept: the first read
// that comes at its own pace, a tick or more after the first sound, lets go of what is
// still owed. Sound that would put the recording more than the ahead limit past the clock
// is cut.
//
// Not thread-safe; the device calls it under its loop's lock.
class TRecordingClock {
public:
  // The most the recording may run ahead of the clock, unless the device allows more.
  static constexpr uint64_t AHEAD_LIMIT = 200'000;
  // The most silence owed to a late source: a source that falls further behind than this
  // has lost that time rather than being late with it, and what it sends next is new sound.
  static constexpr uint64_t OWED_LIMIT = 2'000'000;

  // What Take left out of the head of a delivery.
  struct TTake {
    size_t GivenBack = 0;  // the late sound that owed silence already stands for
    size_t Cut = 0;        // sound that would have run too far ahead
  };

  TRecordingClock(uint32_t ABytesPerSec, uint32_t ABlockAlign);

  // Recording begins at ANow with nothing written and nothing owed.
  void Start(uint64_t ANow);
  // The clock time up to which sound (real or silence) was written.
  uint64_t Mark() const;
  // The bytes of silence that bring the recording up to ANow (whole blocks; 0 when it is
  // there already), counted as written. ALate: for a source that is late rather than known
  // to be away, so the sound it may still send for that time is owed.
  uint64_t Silence(uint64_t ANow, bool ALate);
  // A delivery of ASize bytes at ANow, one of those of a read from the server: what of its
  // head is left out; the rest is counted as written. AAheadLimit: how far past the clock
  // the recording may run.
  TTake Take(size_t ASize, uint64_t ANow, uint64_t AAheadLimit);
  // After each read: whether it came at its own pace, and how far the recording trails the
  // clock while sound flows (learnt while nothing is owed). ATick: the device's tick, one
  // fragment's time.
  void Settle(uint64_t ANow, uint64_t ATick);
  // Nothing is owed any more (the stream was renewed or stalled, the recording stopped).
  void ForgetOwed();

private:
  // Where the clock and the usual lag put the recording at ANow.
  uint64_t due(uint64_t ANow) const;
  uint64_t usec_Bytes(uint64_t AUsec) const;
  uint64_t bytes_Usec(uint64_t ABytes) const;

  const uint32_t FBytesPerSec;
  const uint32_t FAlign;
  uint64_t FBase = 0;   // the clock time recording started at
  uint64_t FBytes = 0;  // written since then, real or silence; in bytes so rounding does not add up
  uint64_t FOwed = 0;   // bytes of silence written for a late source that its sound may still stand for
  uint64_t FLag = 0;    // how far the recording trails the clock while sound flows
  bool FLagKnown = false;
  uint64_t FFirstSound = 0;  // while silence is owed: when sound first came after it, 0 before
  uint64_t FLeftOut = 0;     // bytes left out of the read under way
};
