#pragma once
// The arithmetic of a mixed device, without any device: input B arrives in blocks on its own
// clock and is resampled into a bounded buffer; each block of input A takes as many frames of
// B as it has and the two are summed. A rate controller holds the buffer's low point at a
// small target fill by steering the resampler's rate in small, smooth steps (at most
// MAX_CORRECTION_PPM), so B follows A's clock without dropping or repeating samples.
//
// B starts contributing at the first block of A that finds more of it in hand than the target
// fill and a block of B, in its place: with less than the block, B's sound begins within the
// block (what is left in hand is what the controller holds from then on), with more, the
// oldest frames, from before that block, are let go. Before that, and after it ran dry (an
// underrun: B is late or gone), B is silence. A block of A that finds
// B contributing but short waits for B's share, for a bounded time: when the process was held
// up, both inputs come late together, each in a burst on its own thread, and A's burst must
// not use up B's buffer before B's burst is in. Only when that time has passed is it an
// underrun. An underrun while B is
// still delivering raises the target fill, up to MAX_TARGET_MS. Only when the buffer would pass
// its bound (A stalled while B goes on) are the oldest frames of B dropped.
//
// B's share of a block is necessarily older than A's by about one of B's blocks (it has not
// arrived yet) plus the target fill and the resampler's own delay. A is delayed by that much
// (fixed, worked out at the start), so that what happened at the same moment in both inputs
// is at the same place in the mix. Blocks still come as A delivers them.
//
// The sum is exact while |A + B| <= SOFT_CLIP_KNEE and soft-clipped above it (a tanh curve
// that meets the straight line with the same slope and never reaches past full scale).
//
// Thread-safety: PushB (B's thread) and Mix (A's thread) may run concurrently; every method
// may be called from any thread.
#include <cstddef>
#include <cstdint>
#include <memory>

inline constexpr int32_t SOFT_CLIP_KNEE = 24576;  // -2.5 dBFS
inline constexpr double MAX_CORRECTION_PPM = 5000;
// A is held back by the target (see above), and the recorder paces its pictures by the mixed
// sound: every millisecond of it is sound later against the pictures. A B only late by more
// than it makes a block of A wait for B's share rather than run dry, so it need not cover a
// loaded machine's lateness, only the controller's wobble around it.
inline constexpr double INITIAL_TARGET_MS = 5;
inline constexpr double MAX_TARGET_MS = 40;
// Room for B while A is held up: as much as the mixed device's headers keep of A's sound
// meanwhile (2 s), so that A's burst, when it comes, meets B's sound of the same time. A
// lumpy B (the monitor of an output played with a long latency) does not fill it: its device
// hands sound on at its time and holds what comes early. Only B ahead of A by more than A's
// headers can hold meets the bound; its oldest frames have no A left to be mixed with.
inline constexpr double MAX_BUFFER_MS = 2000;
inline constexpr uint32_t MAX_B_WAIT_MS = 100;

// The soft-clipped value of a sum of two 16-bit samples.
int16_t SoftClip(int32_t ASum);

struct TMixStats {
  size_t BufferedFrames = 0;  // of B, waiting to be mixed
  size_t MaxBufferedFrames = 0;
  size_t CapacityFrames = 0;  // the buffer's bound
  double CorrectionPpm = 0;   // current rate correction of B (+: stretched)
  double TargetMs = 0;
  size_t ADelayFrames = 0;    // how much A is held back to meet B
  bool BActive = false;       // B contributes (not priming)
  uint64_t PushedFrames = 0;  // B frames handed in
  uint64_t ResampledFrames = 0;
  uint64_t MixedFrames = 0;     // A frames mixed
  uint64_t UnderrunFrames = 0;  // frames of B missing after B had started
  uint64_t DroppedFrames = 0;   // oldest frames of B dropped at the bound
  uint64_t BWaits = 0;          // times a block of A waited for B's share
  bool WaitingForB = false;     // a block of A is waiting now
};

class TMixEngine {
public:
  // ABBlockFrames: the length of B's blocks; ABWaitMs: the longest a block of A waits for B's
  // share (0: never). Raises Exception when the resampler cannot be set up.
  TMixEngine(uint16_t AChannels, uint32_t ASampleRate, size_t ABBlockFrames, uint32_t ABWaitMs = MAX_B_WAIT_MS);
  ~TMixEngine();
  TMixEngine(const TMixEngine&) = delete;
  TMixEngine& operator=(const TMixEngine&) = delete;

  // AFrames frames of B (interleaved).
  void PushB(const int16_t* ASamples, size_t AFrames);
  // AOut = A + B for AFrames frames; ABUsed (may be null) gets the B frames that went in.
  // AOut may be the same buffer as AA. May wait for PushB on another thread (see above).
  void Mix(const int16_t* AA, size_t AFrames, int16_t* AOut, int16_t* ABUsed = nullptr);
  // B starts over (a new recording): buffer emptied, resampler and controller reset; a Mix
  // waiting for B goes on without it.
  void Restart();

  TMixStats Stats() const;

private:
  struct TImpl;
  std::unique_ptr<TImpl> FImpl;
};
