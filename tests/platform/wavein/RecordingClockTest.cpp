#include "platform/wavein/pulse/RecordingClock.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/wavein/InputWatch.h"

namespace {

// 44 100 Hz, stereo, 16-bit; deliveries of one 4608-byte header each, as the recorder asks.
constexpr uint32_t RATE = 44100, FRAME_BYTES = 4, CHUNK_FRAMES = 1152;
// The device's tick: one delivery's time.
constexpr uint64_t TICK = uint64_t(CHUNK_FRAMES) * 1'000'000 / RATE;
constexpr uint64_t MS = 1000;

uint64_t FrameUsec(uint64_t AFrame) { return AFrame * 1'000'000 / RATE; }

// A source and the device's part in front of the clock, played out on a made-up timeline:
// the recording keeps, for every frame it holds, which frame of the source it is (-1 for
// silence) and the clock time it was written at, so where each piece of sound ended up can
// be checked exactly. The device's rule is played too: silence stands in while the source
// is gone, or when it sent nothing for QUIET_AFTER and the server said as much after as
// long again (owed, then), but not before the first sound until the source would be told
// lost; and the input is told lost and back by its TInputWatch.
class TSimulation {
public:
  static constexpr int64_t SILENCE = -1;

  TSimulation() : FClock(RATE * FRAME_BYTES, FRAME_BYTES) {
    FClock.Start(0);
    FWatch.Start(0);
  }

  // The source's chunks up to AUntilFrame, as one read from the server at ANow.
  void Deliver(uint64_t ANow, uint64_t AUntilFrame) {
    FNow = std::max(FNow, ANow);
    for (; FNextFrame + CHUNK_FRAMES <= AUntilFrame; FNextFrame += CHUNK_FRAMES) {
      const TRecordingClock::TTake T = FClock.Take(CHUNK_FRAMES * FRAME_BYTES, FNow, TRecordingClock::AHEAD_LIMIT);
      GivenBack += T.GivenBack / FRAME_BYTES;
      write_Held(T.Early / FRAME_BYTES);
      for (uint64_t F = FNextFrame; F < FNextFrame + T.Write / FRAME_BYTES; ++F) put(int64_t(F));
      for (uint64_t F = FNextFrame + T.Write / FRAME_BYTES; F < FNextFrame + CHUNK_FRAMES; ++F) FHeld.push_back(F);
      Delivered += CHUNK_FRAMES;
    }
    write_Held(FClock.Release(FNow, TRecordingClock::AHEAD_LIMIT) / FRAME_BYTES);
    FClock.Settle(FNow);
    FLastSound = FNow;
    FHeard = true;
    note(FWatch.Sound(FNow));
  }
  // The source's sound up to AUntilFrame never comes (the time was lost, not delayed).
  void Lose(uint64_t AUntilFrame) { FNextFrame = AUntilFrame / CHUNK_FRAMES * CHUNK_FRAMES; }
  // The device's clock timer at ANow; AGone: the source is known not to send.
  void Tick(uint64_t ANow, bool AGone = false) {
    FNow = std::max(FNow, ANow);
    // Held sound let out now is sound the recording got now.
    if (write_Held(FClock.Release(FNow, TRecordingClock::AHEAD_LIMIT) / FRAME_BYTES)) FLastSound = FNow;
    const uint64_t Wait = FHeard ? 2 * TRecordingClock::QUIET_AFTER : TInputWatch::LOST_AFTER;
    if (AGone || FNow >= FLastSound + Wait) {
      const uint64_t Frames = FClock.Silence(FNow, !AGone) / FRAME_BYTES;
      for (uint64_t I = 0; I < Frames; ++I) put(SILENCE);
    }
    note(FWatch.Check(FNow));
  }
  // The recording stops: what is held is written now.
  void Stop() { write_Held(FClock.ReleaseAll() / FRAME_BYTES); }
  // Ticks every TICK from the last moment up to ATo.
  void TickUntil(uint64_t ATo, bool AGone = false) {
    for (uint64_t Now = FNow + TICK; Now < ATo; Now += TICK) Tick(Now, AGone);
  }

  uint64_t NextFrame() const { return FNextFrame; }
  uint64_t Now() const { return FNow; }
  uint64_t Held() const { return FClock.Held(); }

  std::vector<int64_t> Recording;
  std::vector<uint64_t> WrittenAt;  // per frame of the recording
  std::vector<TInputState> Told;
  uint64_t GivenBack = 0, Delivered = 0;

private:
  void put(int64_t AFrame) {
    Recording.push_back(AFrame);
    WrittenAt.push_back(FNow);
  }
  bool write_Held(uint64_t AFrames) {
    for (uint64_t I = 0; I < AFrames; ++I) put(int64_t(FHeld[I]));
    FHeld.erase(FHeld.begin(), FHeld.begin() + std::ptrdiff_t(AFrames));
    return AFrames != 0;
  }
  void note(std::optional<TInputState> AState) {
    if (AState) Told.push_back(*AState);
  }

  TRecordingClock FClock;
  TInputWatch FWatch;
  std::vector<uint64_t> FHeld;
  uint64_t FNextFrame = 0;
  uint64_t FNow = 0;
  uint64_t FLastSound = 0;
  bool FHeard = false;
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

// Every frame the source delivered is in the recording once, in order.
bool EveryFrameOnceInOrder(const TSimulation& ASim) {
  int64_t Last = -1;
  uint64_t Sound = 0;
  for (int64_t F : ASim.Recording) {
    if (F == TSimulation::SILENCE) continue;
    if (F <= Last) return false;
    Last = F;
    ++Sound;
  }
  return Sound == ASim.Delivered;
}

// The most silence in one stretch of the recording, in frames.
uint64_t LongestSilence(const std::vector<int64_t>& ARecording) {
  uint64_t Run = 0, Worst = 0;
  for (int64_t F : ARecording) {
    Run = F == TSimulation::SILENCE ? Run + 1 : 0;
    Worst = std::max(Worst, Run);
  }
  return Worst;
}

}  // namespace

// Sources as they come: in lumps late (a source of a large fixed fragment sends each lump
// after its time), in lumps early (a monitor of an output rendering far ahead), starting
// late, stalling mid-way, and one really removed for a while. Whatever they send is in the
// recording once, in order (silence that stood in for a late source moves it on rather than
// taking its place); sound that came early is written no sooner than its time and with no
// silence; and only the removal is told, lost once and back once.
TEST(RecordingClock, WhateverASourceSendsIsKeptAtItsTimeAndOnlyARemovalIsTold) {
  constexpr uint64_t LAG = 15 * MS, END = 9000 * MS;
  struct TCase {
    const char* Name;
    std::function<void(TSimulation&)> Play;
    bool Removed;
  } Cases[] = {
      {"lumps of 2 s, each after its time",
       [](TSimulation& S) {
         for (uint64_t T = 2000 * MS; T <= END; T += 2000 * MS) {
           S.TickUntil(T);
           S.Deliver(T, UsecFrames(T));
         }
       },
       false},
      {"lumps of 2 s, each before its time (no silence)",
       [](TSimulation& S) {
         uint64_t T = 0;
         for (; T + 2000 * MS <= END; T += 2000 * MS) {
           S.TickUntil(T);
           S.Deliver(T + 5 * MS, UsecFrames(T + 2000 * MS));
         }
         S.TickUntil(T);
       },
       false},
      {"starts 1.5 s late (no silence)",
       [](TSimulation& S) {
         S.TickUntil(1500 * MS);
         S.Deliver(1500 * MS, UsecFrames(1500 * MS));
         RunAtPace(S, END, LAG);
       },
       false},
      {"stalls 600 ms mid-way",
       [](TSimulation& S) {
         RunAtPace(S, 3000 * MS, LAG);
         S.TickUntil(3600 * MS);
         S.Deliver(3600 * MS, UsecFrames(3600 * MS - LAG));
         RunAtPace(S, END, LAG);
       },
       false},
      {"removed for 3 s",
       [](TSimulation& S) {
         RunAtPace(S, 2000 * MS, LAG);
         S.TickUntil(5000 * MS, true);
         S.Lose(UsecFrames(5000 * MS));
         RunAtPace(S, END, LAG);
       },
       true},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Name);
    TSimulation Sim;
    C.Play(Sim);
    EXPECT_TRUE(EveryFrameOnceInOrder(Sim));
    for (size_t P = 0; P < Sim.Recording.size(); ++P) {
      if (Sim.Recording[P] == TSimulation::SILENCE) continue;
      ASSERT_GE(Sim.WrittenAt[P] + TRecordingClock::AHEAD_LIMIT, FrameUsec(uint64_t(Sim.Recording[P])))
          << "frame " << Sim.Recording[P] << " written before its time";
    }
    if (C.Removed) {
      EXPECT_EQ(Sim.Told, (std::vector<TInputState>{TInputState::isLost, TInputState::isDelivering}));
      // Silence stood in for the removal, by the clock.
      EXPECT_NEAR(double(LongestSilence(Sim.Recording)) / RATE, 3.0, 0.05);
    } else {
      EXPECT_TRUE(Sim.Told.empty());
    }
    if (std::string(C.Name).find("no silence") != std::string::npos) {
      EXPECT_EQ(LongestSilence(Sim.Recording), 0u);
    }
    EXPECT_EQ(Sim.Held(), 0u);
  }
}

// After silence stood in for a source quiet too long, its sound comes after all: in one
// read, in several a little apart, or with its first read at its own pace and the rest in
// a burst (a loaded server). Every frame is kept, none is held back as early (the silence
// gave its time back), and afterwards sound flows at its own pace behind the clock again.
TEST(RecordingClock, LateSoundAfterOwedSilenceIsKeptWholeAndGivesTheTimeBack) {
  struct TCase {
    const char* Name;
    std::vector<uint64_t> Apart;  // of the reads of the held-up sound after the first
    bool FirstAtPace;
  } Cases[] = {
      {"all at once", {}, false},
      {"in three reads, 40 ms apart", {40 * MS, 40 * MS}, false},
      {"one read at its own pace, then a burst", {30 * MS}, true},
  };
  const uint64_t LAG = 15 * MS, HELD_FROM = 1000 * MS, HELD_UNTIL = HELD_FROM + 3000 * MS, END = 7000 * MS;
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Name);
    TSimulation Sim;
    RunAtPace(Sim, HELD_FROM, LAG);
    Sim.TickUntil(HELD_UNTIL);
    ASSERT_GT(Sim.Recording.size(), UsecFrames(HELD_UNTIL) - RATE / 10) << "silence stood in by the clock";
    const uint64_t First = Sim.NextFrame(), Last = UsecFrames(HELD_UNTIL - LAG);
    uint64_t Now = HELD_UNTIL;
    if (C.FirstAtPace) Sim.Deliver(Now, First + CHUNK_FRAMES);
    const size_t Reads = C.Apart.size() + 1;
    for (size_t I = 0; I < Reads; ++I) {
      if (I > 0) Now += C.Apart[I - 1];
      Sim.Deliver(Now, Sim.NextFrame() + (Last + UsecFrames(Now - HELD_UNTIL) - Sim.NextFrame()) / (Reads - I));
      EXPECT_EQ(Sim.Held(), 0u) << "read " << I;
    }
    RunAtPace(Sim, END, LAG);
    EXPECT_TRUE(EveryFrameOnceInOrder(Sim));
    EXPECT_EQ(Sim.Held(), 0u);
    EXPECT_GT(Sim.GivenBack, UsecFrames(2500 * MS));
    // The recording is as long as the clock plus the silence whose time was given back.
    EXPECT_NEAR(double(Sim.Recording.size() - Sim.GivenBack) / RATE, (END - LAG) / 1e6, 0.03);
  }
}

// A source that sends far ahead of the clock is held, not cut, and let out as its time comes.
TEST(RecordingClock, SoundFarAheadOfTheClockIsHeldUntilItsTime) {
  TSimulation Sim;
  // Two seconds of sound at once, one second in.
  Sim.Deliver(1000 * MS, RATE * 2);
  EXPECT_NEAR(double(Sim.Recording.size()) / RATE, (1000 * MS + TRecordingClock::AHEAD_LIMIT) / 1e6,
              double(CHUNK_FRAMES) / RATE);
  EXPECT_GT(Sim.Held(), 0u);
  Sim.TickUntil(2000 * MS);
  EXPECT_EQ(Sim.Held(), 0u);
  EXPECT_TRUE(EveryFrameOnceInOrder(Sim));
  EXPECT_EQ(Sim.GivenBack, 0u);
}

// A source whose own clock runs fast (2 % here, far more than a sound card's few hundred parts
// per million, so that a minute shows what hours would): once it is further ahead than the clock
// lets it run, what it sends is held; that hold must not grow with the minutes (the pictures
// are paced by the sound written, and would fall behind as much), whether the source sends
// at its pace or in lumps far ahead. Every frame is kept, in order, and no silence is added.
TEST(RecordingClock, ASourceOnAFasterClockIsFollowedNotHeldBackMoreAndMore) {
  constexpr double FAST = 1.02;
  constexpr uint64_t LAG = 15 * MS, END = 60'000 * MS, LUMP = 2000 * MS;
  // The source's frames up to its own time at clock time AT.
  const auto SourceFrames = [](uint64_t AT) { return UsecFrames(uint64_t(double(AT) * FAST)); };
  struct TCase {
    const char* Name;
    std::function<void(TSimulation&, std::vector<std::pair<uint64_t, uint64_t>>&)> Play;
  } Cases[] = {
      {"at its pace",
       [&](TSimulation& S, std::vector<std::pair<uint64_t, uint64_t>>& AHeldBefore) {
         for (uint64_t T = TICK; T < END; T += TICK) {
           AHeldBefore.emplace_back(T, S.Held());
           S.Deliver(T + LAG, SourceFrames(T));
         }
       }},
      {"in lumps of 2 s before their time",
       [&](TSimulation& S, std::vector<std::pair<uint64_t, uint64_t>>& AHeldBefore) {
         for (uint64_t T = 0; T + LUMP <= END; T += LUMP) {
           S.TickUntil(T);
           AHeldBefore.emplace_back(T, S.Held());
           S.Deliver(T + 5 * MS, SourceFrames(T + LUMP));
         }
       }},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Name);
    TSimulation Sim;
    std::vector<std::pair<uint64_t, uint64_t>> HeldBefore;  // clock time, bytes held just before a delivery
    C.Play(Sim, HeldBefore);
    Sim.Stop();
    EXPECT_TRUE(EveryFrameOnceInOrder(Sim));
    EXPECT_EQ(LongestSilence(Sim.Recording), 0u);
    // By the end the source is 1.2 s ahead; held at its lowest it stays within what two
    // stretches of DRIFT_WINDOW (and a lump) add: what was held through one is let out at its
    // end, and as much has come meanwhile.
    const double Bound =
        (2.0 * double(TRecordingClock::DRIFT_WINDOW) + double(LUMP)) * (FAST - 1) + 2.0 * double(TICK);
    uint64_t Worst = 0;
    for (const auto& [At, Held] : HeldBefore)
      if (At >= END / 2) Worst = std::max(Worst, Held);
    EXPECT_LE(double(Worst) / (RATE * FRAME_BYTES) * 1e6, Bound) << "bytes held " << Worst;
  }
}
