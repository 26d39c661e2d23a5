#include "platform/wavein/pulse/RecordingClock.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

namespace {

// 44 100 Hz, stereo, 16-bit; deliveries of one 4608-byte header each, as the recorder asks.
constexpr uint32_t RATE = 44100, FRAME_BYTES = 4, CHUNK_FRAMES = 1152;
// The device's tick: one delivery's time.
constexpr uint64_t TICK = uint64_t(CHUNK_FRAMES) * 1'000'000 / RATE;
constexpr uint64_t MS = 1000;

uint64_t FrameUsec(uint64_t AFrame) { return AFrame * 1'000'000 / RATE; }

// A source and the device's part in front of the clock, played out on a made-up timeline:
// the recording keeps, for every frame it holds, which frame of the source it is (-1 for
// silence), so where each piece of sound ended up can be checked exactly.
class TSimulation {
public:
  static constexpr int64_t SILENCE = -1;

  TSimulation() : FClock(RATE * FRAME_BYTES, FRAME_BYTES) { FClock.Start(0); }

  // The source's chunks up to AUntilFrame, as one read from the server at ANow.
  void Deliver(uint64_t ANow, uint64_t AUntilFrame) {
    FNow = std::max(FNow, ANow);
    for (; FNextFrame + CHUNK_FRAMES <= AUntilFrame; FNextFrame += CHUNK_FRAMES) {
      const TRecordingClock::TTake T = FClock.Take(CHUNK_FRAMES * FRAME_BYTES, ANow, TRecordingClock::AHEAD_LIMIT);
      GivenBack += T.GivenBack / FRAME_BYTES;
      Cut += T.Cut / FRAME_BYTES;
      for (uint64_t F = FNextFrame + (T.GivenBack + T.Cut) / FRAME_BYTES; F < FNextFrame + CHUNK_FRAMES; ++F)
        Recording.push_back(int64_t(F));
    }
    FClock.Settle(ANow, TICK);
  }
  // The source's sound up to AUntilFrame never comes (the time was lost, not delayed).
  void Lose(uint64_t AUntilFrame) { FNextFrame = AUntilFrame / CHUNK_FRAMES * CHUNK_FRAMES; }
  // The device's clock timer, the source being late: silence up to ANow.
  void Fill(uint64_t ANow) {
    FNow = std::max(FNow, ANow);
    Recording.insert(Recording.end(), FClock.Silence(ANow, true) / FRAME_BYTES, SILENCE);
  }

  uint64_t NextFrame() const { return FNextFrame; }
  uint64_t Now() const { return FNow; }

  std::vector<int64_t> Recording;
  uint64_t GivenBack = 0, Cut = 0;

private:
  TRecordingClock FClock;
  uint64_t FNextFrame = 0;
  uint64_t FNow = 0;
};

uint64_t UsecFrames(uint64_t AUsec) { return AUsec * RATE / 1'000'000; }

// Sound at its own pace up to ATo: each chunk read ALag after its last frame, every other
// one a little late, and never before what happened last.
void RunAtPace(TSimulation& ASim, uint64_t ATo, uint64_t ALag) {
  for (uint64_t K = 0;; ++K) {
    const uint64_t Frame = ASim.NextFrame() + CHUNK_FRAMES;
    const uint64_t Now = std::max(ASim.Now(), FrameUsec(Frame) + ALag + (K % 2 ? 2 * MS : 0));
    if (Now >= ATo) return;
    ASim.Deliver(Now, Frame);
  }
}

// How far from where it belongs each frame of sound after AFromPosition sits: the frame
// number minus the recording position, against what it was at AReferencePosition.
int64_t WorstShift(const std::vector<int64_t>& ARecording, size_t AReferencePosition, size_t AFromPosition) {
  const int64_t Reference = ARecording.at(AReferencePosition) - int64_t(AReferencePosition);
  int64_t Worst = 0;
  for (size_t P = AFromPosition; P < ARecording.size(); ++P)
    if (ARecording[P] != TSimulation::SILENCE)
      Worst = std::max(Worst, std::abs(ARecording[P] - int64_t(P) - Reference));
  return Worst;
}

bool InOrderWithoutRepeats(const std::vector<int64_t>& ARecording) {
  int64_t Last = -1;
  for (int64_t F : ARecording) {
    if (F == TSimulation::SILENCE) continue;
    if (F <= Last) return false;
    Last = F;
  }
  return true;
}

}  // namespace

// The source is held up for 700 ms, as a stopped server holds it up: after the usual wait
// for late sound (half a second here) the clock fills silence each tick. Then the sound of
// that time comes after all, in one read or in several more than a tick apart (a loaded
// server or thread), or never (the time was lost). Either way every frame of sound after it
// is back where the clock puts it, nothing repeats, nothing is cut, and what is left out
// is only what the silence stood for: when the sound never comes, the sound that follows at
// its own pace is kept but for the first read.
TEST(RecordingClock, SoundAfterAHoldUpIsWhereTheClockPutsIt) {
  struct TCase {
    const char* Name;
    int Reads;  // of the held-up sound; 0: it never comes
    uint64_t Apart;
    uint64_t MaxGivenBackMs;
  } Cases[] = {
      {"all at once", 1, 0, 750},
      {"in three reads, 40 ms apart", 3, 40 * MS, 750},
      {"in five reads, 30 ms apart", 5, 30 * MS, 750},
      {"never", 0, 0, 30},
  };
  const uint64_t LAG = 15 * MS, HELD_FROM = 1000 * MS, HELD_UNTIL = 1700 * MS, END = 4000 * MS;
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Name);
    TSimulation Sim;
    RunAtPace(Sim, HELD_FROM, LAG);
    const size_t Before = Sim.Recording.size() - 1;
    for (uint64_t Now = Sim.Now() + 500 * MS; Now < HELD_UNTIL; Now += TICK) Sim.Fill(Now);
    if (C.Reads == 0) {
      Sim.Lose(UsecFrames(HELD_UNTIL - LAG));
    } else {
      // Each read brings an equal share of what was held up and of what came due meanwhile.
      const uint64_t First = Sim.NextFrame(), Last = UsecFrames(HELD_UNTIL + (C.Reads - 1) * C.Apart - LAG);
      for (int I = 0; I < C.Reads; ++I) {
        const uint64_t Now = HELD_UNTIL + I * C.Apart;
        Sim.Deliver(Now, First + (Last - First) * (I + 1) / C.Reads);
      }
    }
    RunAtPace(Sim, END, LAG);

    EXPECT_TRUE(InOrderWithoutRepeats(Sim.Recording));
    EXPECT_EQ(Sim.Cut, 0u);
    EXPECT_LE(Sim.GivenBack, UsecFrames(C.MaxGivenBackMs * MS));
    // Within the jitter of the reads (2 ms) and a tick's rounding.
    EXPECT_LE(WorstShift(Sim.Recording, Before, Sim.Recording.size() - RATE), int64_t(RATE) * 5 / 1000)
        << "frames off in the last second";
    // The recording keeps the clock's length.
    EXPECT_NEAR(double(Sim.Recording.size()) / RATE, (END - LAG) / 1e6, 0.03);
  }
}

// A source that sends faster than the clock is held to the ahead limit.
TEST(RecordingClock, SoundFarAheadOfTheClockIsCutAtTheLimit) {
  TSimulation Sim;
  // Two seconds of sound at once, one second in.
  Sim.Deliver(1000 * MS, RATE * 2);
  EXPECT_NEAR(double(Sim.Recording.size()) / RATE, (1000 * MS + TRecordingClock::AHEAD_LIMIT) / 1e6,
              double(CHUNK_FRAMES) / RATE);
  EXPECT_GT(Sim.Cut, 0u);
  EXPECT_EQ(Sim.GivenBack, 0u);
  EXPECT_TRUE(InOrderWithoutRepeats(Sim.Recording));
}
