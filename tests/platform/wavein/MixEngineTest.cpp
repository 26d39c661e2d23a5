// The mixing arithmetic on its own: B on a clock of its own followed to A's over simulated
// minutes, the bounded buffer, B's start, loss and return, the sum and its soft clipping.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <ostream>
#include <thread>
#include <vector>

#include "platform/wavein/mix/MixEngine.h"
#include "tests/support/Eventually.h"

namespace {

constexpr uint32_t RATE = 44100;
constexpr size_t A_BLOCK = 1152;  // the recorder's block: one MP3 frame
constexpr size_t B_BLOCK = 441;   // B's 10 ms blocks
constexpr int16_t CLICK = 20000;
constexpr double CLICK_EVERY_S = 10;
constexpr double PI = 3.14159265358979323846;

// A: a click on the left channel every CLICK_EVERY_S seconds of real time, else silence.
// B: a quiet 440 Hz sine on the left, and on the right a click at the same real times,
// counted in B's own samples. So on the mix's right channel only B's clicks show, and the left
// channel is B's sine (broken only at A's clicks), whose smoothness shows a lost or repeated
// sample.
struct TSimulation {
  double BRate;  // B's samples per second of A's clock
  size_t Minutes;
  TMixEngine Engine{2, RATE, B_BLOCK};
  std::vector<int16_t> Out;  // the whole mix
  uint64_t BSent = 0;
  uint64_t ASent = 0;
  size_t MaxBuffered = 0;

  static bool IsClick(uint64_t ASample, double ARate) {
    const double T = ASample / ARate;
    const uint64_t K = uint64_t(std::llround(T / CLICK_EVERY_S));
    return K > 0 && uint64_t(std::llround(K * CLICK_EVERY_S * ARate)) == ASample;
  }

  void SendB(size_t AFrames) {
    std::vector<int16_t> B(AFrames * 2);
    for (size_t I = 0; I < AFrames; ++I) {
      const uint64_t N = BSent + I;
      B[2 * I] = int16_t(std::lround(3000 * std::sin(2 * PI * 440 * N / BRate)));
      B[2 * I + 1] = IsClick(N, BRate) ? CLICK : 0;
    }
    BSent += AFrames;
    Engine.PushB(B.data(), AFrames);
  }

  void SendA(size_t AFrames) {
    std::vector<int16_t> A(AFrames * 2, 0), M(AFrames * 2);
    for (size_t I = 0; I < AFrames; ++I)
      if (IsClick(ASent + I, RATE)) A[2 * I] = CLICK;
    ASent += AFrames;
    Engine.Mix(A.data(), AFrames, M.data());
    Out.insert(Out.end(), M.begin(), M.end());
    MaxBuffered = std::max(MaxBuffered, Engine.Stats().BufferedFrames);
  }

  // Both inputs deliver their blocks when their clocks say a block is full, in time order.
  void Run() {
    const double End = Minutes * 60.0;
    uint64_t NextA = 1, NextB = 1;  // block numbers
    for (;;) {
      const double TA = NextA * double(A_BLOCK) / RATE, TB = NextB * double(B_BLOCK) / BRate;
      if (std::min(TA, TB) > End) break;
      if (TB <= TA) {
        SendB(B_BLOCK);
        ++NextB;
      } else {
        SendA(A_BLOCK);
        ++NextA;
      }
    }
  }

  // Frame of the strongest sample on AChannel within ±AWindow frames of AAround.
  size_t PeakNear(size_t AAround, int AChannel, size_t AWindow) const {
    size_t Best = AAround;
    int Max = -1;
    const size_t Frames = Out.size() / 2;
    for (size_t F = AAround > AWindow ? AAround - AWindow : 0; F < std::min(Frames, AAround + AWindow); ++F) {
      int V = std::abs(int(Out[2 * F + AChannel]));
      if (V > Max) {
        Max = V;
        Best = F;
      }
    }
    return Best;
  }
};

// A's clicks sit on the left channel too; the smoothness check steps over them.
bool SimulatedClickNear(size_t AFrame, size_t ADelay) {
  const size_t Every = size_t(CLICK_EVERY_S * RATE);
  const size_t Off = (AFrame + Every - ADelay % Every) % Every;
  return Off <= 2 || Every - Off <= 2;
}

struct TDriftCase {
  const char* Name;
  double BRate;
};

void PrintTo(const TDriftCase& ACase, std::ostream* AOut) { *AOut << ACase.Name << " at " << ACase.BRate << " Hz"; }

class MixEngineDrift : public ::testing::TestWithParam<TDriftCase> {};

TEST_P(MixEngineDrift, ClicksStayTogetherForTenMinutesWithoutGapOrRepeat) {
  TSimulation S;
  S.BRate = GetParam().BRate;
  S.Minutes = 10;
  S.Run();
  const TMixStats St = S.Engine.Stats();

  // Every click pair, from the first minute on, within 5 ms; and the offset does not wander.
  const size_t Window = RATE / 10;
  double First = 0, Last = 0;
  int Pairs = 0;
  for (double T = CLICK_EVERY_S; T < S.Minutes * 60.0 - 1; T += CLICK_EVERY_S) {
    const size_t At = size_t(std::llround(T * RATE));
    const size_t PA = S.PeakNear(At, 0, Window), PB = S.PeakNear(At, 1, Window);
    ASSERT_EQ(PA, At + St.ADelayFrames) << "A's click is where A put it, held back by the fixed delay";
    ASSERT_GT(std::abs(int(S.Out[2 * PB + 1])), CLICK / 2) << "B's click at " << T << " s is in the mix";
    const double OffsetMs = (double(PB) - double(PA)) * 1000.0 / RATE;
    if (T >= 60) {
      EXPECT_LE(std::abs(OffsetMs), 5.0) << "at " << T << " s";
      if (Pairs == 0) First = OffsetMs;
      Last = OffsetMs;
      if (T == 590)
        std::printf("%s: offset %.2f ms, correction %.1f ppm\n", GetParam().Name, OffsetMs, St.CorrectionPpm);
      ++Pairs;
    }
  }
  EXPECT_GT(Pairs, 50);
  EXPECT_LE(std::abs(Last - First), 1.0) << "the offset wandered from " << First << " ms to " << Last << " ms";

  // No frame of B lost or repeated: once B has started, every resampled frame went into the
  // mix or is still waiting, and B never ran dry.
  EXPECT_EQ(St.UnderrunFrames, 0u);
  EXPECT_EQ(St.DroppedFrames, 0u);
  EXPECT_TRUE(St.BActive);

  // Over the whole run the resampler turned B's samples into A's by B's rate difference
  // (the correction at any one moment wobbles around it by design).
  const double Expected = (RATE / S.BRate - 1) * 1e6;
  const double Applied = (double(St.ResampledFrames) / double(St.PushedFrames) - 1) * 1e6;
  EXPECT_NEAR(Applied, Expected, 50) << "ppm";
  EXPECT_NEAR(St.CorrectionPpm, Expected, 400) << "ppm";

  // Bounded: never more than A's block, B's block and the largest target in hand.
  EXPECT_LE(S.MaxBuffered, A_BLOCK + B_BLOCK + size_t(RATE * MAX_TARGET_MS / 1000));

  // B's sine stays smooth: a lost, repeated or zeroed sample would make a step far above the
  // sine's own second difference (3000 * (2 pi 440 / 44100)^2 = 12).
  const size_t Frames = S.Out.size() / 2;
  size_t Start = 0;
  for (size_t F = 0; F < Frames; ++F)
    if (S.Out[2 * F] != 0) {
      Start = F + 64;  // past the resampler's own start
      break;
    }
  ASSERT_GT(Start, 64u);
  int Worst = 0;
  size_t WorstAt = 0;
  for (size_t F = Start + 1; F + 1 < Frames; ++F) {
    if (SimulatedClickNear(F, St.ADelayFrames)) continue;
    const int D2 = std::abs(S.Out[2 * (F + 1)] - 2 * S.Out[2 * F] + S.Out[2 * (F - 1)]);
    if (D2 > Worst) {
      Worst = D2;
      WorstAt = F;
    }
  }
  EXPECT_LE(Worst, 40) << "at frame " << WorstAt;
}

INSTANTIATE_TEST_SUITE_P(Rates, MixEngineDrift,
                         ::testing::Values(TDriftCase{"Same", 44100}, TDriftCase{"BFaster", 44144},
                                           TDriftCase{"BSlower", 44056}, TDriftCase{"BFarFaster", 44232.3}),
                         [](const auto& AInfo) { return std::string(AInfo.param.Name); });

// --- the sum

struct TClipCase {
  int32_t Sum;
  int16_t Expected;  // -1: only the bounds below are checked
};

TEST(MixSoftClip, ExactUpToTheKneeBoundedAbove) {
  const TClipCase Cases[] = {{0, 0},
                             {1, 1},
                             {-1, -1},
                             {12345, 12345},
                             {-20000, -20000},
                             {SOFT_CLIP_KNEE, SOFT_CLIP_KNEE},
                             {-SOFT_CLIP_KNEE, -SOFT_CLIP_KNEE},
                             {SOFT_CLIP_KNEE + 1, SOFT_CLIP_KNEE + 1}};
  for (const auto& C : Cases) EXPECT_EQ(SoftClip(C.Sum), C.Expected) << C.Sum;
  // Two full-scale inputs: close to full scale, never past it, sign kept (no wrap-around).
  EXPECT_GE(SoftClip(32767 + 32767), 32700);
  EXPECT_LE(SoftClip(32767 + 32767), 32767);
  EXPECT_LE(SoftClip(-32768 - 32768), -32700);
  EXPECT_GE(SoftClip(-32768 - 32768), -32767);
  EXPECT_LT(SoftClip(32767), 32767) << "full scale alone is above the knee, so it is already bent";
  EXPECT_GT(SoftClip(32767), SOFT_CLIP_KNEE);
}

TEST(MixSoftClip, MonotonicOddAndNeverSteeperThanTheSum) {
  int Previous = SoftClip(-65536);
  for (int32_t X = -65535; X <= 65534; ++X) {
    const int Y = SoftClip(X);
    ASSERT_GE(Y, Previous) << X;
    ASSERT_LE(Y - Previous, 1) << X;
    ASSERT_EQ(SoftClip(-X), -Y) << X;
    Previous = Y;
  }
}

// Both inputs on one clock, blocks as the recorder and the mixer use them.
struct TSteady {
  explicit TSteady(uint32_t ABWaitMs = MAX_B_WAIT_MS) : Engine(2, RATE, B_BLOCK, ABWaitMs) {}
  TMixEngine Engine;
  std::vector<int16_t> A, Out, BUsed;  // all of A sent, all of the mix, all of B that went in
  uint64_t BSent = 0, ASent = 0;
  std::function<int16_t(uint64_t, int)> BSample = [](uint64_t, int) { return int16_t(0); };
  std::function<int16_t(uint64_t, int)> ASample = [](uint64_t, int) { return int16_t(0); };

  uint64_t BTime = 0, ATime = 0;  // each input's clock, in frames, whether it delivers or not

  // ASeconds more of both clocks, in the order their blocks fall due; an input that does not
  // deliver lets its time pass without a block.
  void Run(double ASeconds, bool ABDelivers = true, bool AADelivers = true) {
    const uint64_t End = std::max(ATime, BTime) + uint64_t(ASeconds * RATE);
    for (;;) {
      const uint64_t NextB = BTime + B_BLOCK, NextA = ATime + A_BLOCK;
      if (std::min(NextA, NextB) > End) break;
      if (NextB <= NextA) {
        BTime = NextB;
        if (ABDelivers) SendB();
      } else {
        ATime = NextA;
        if (AADelivers) SendA();
      }
    }
  }
  void SendB() {
    std::vector<int16_t> B(B_BLOCK * 2);
    for (size_t I = 0; I < B_BLOCK; ++I)
      for (int C = 0; C < 2; ++C) B[2 * I + C] = BSample(BSent + I, C);
    Engine.PushB(B.data(), B_BLOCK);
    BSent += B_BLOCK;
  }
  void SendA() {
    std::vector<int16_t> Block(A_BLOCK * 2), M(A_BLOCK * 2), U(A_BLOCK * 2);
    for (size_t I = 0; I < A_BLOCK; ++I)
      for (int C = 0; C < 2; ++C) Block[2 * I + C] = ASample(ASent + I, C);
    Engine.Mix(Block.data(), A_BLOCK, M.data(), U.data());
    A.insert(A.end(), Block.begin(), Block.end());
    Out.insert(Out.end(), M.begin(), M.end());
    BUsed.insert(BUsed.end(), U.begin(), U.end());
    ASent += A_BLOCK;
  }
};

TEST(MixEngineSum, MixIsTheClippedSumOfHeldBackAAndTheBThatWentIn) {
  struct TCase {
    const char* Name;
    int16_t ALevel, BLevel;
  } Cases[] = {{"Quiet", 9000, 5000}, {"Loud", 30000, 30000}, {"LoudNegative", -30000, -30000}};
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Name);
    TSteady S;
    // A: a square wave of ALevel, different on the two channels; B: a constant BLevel.
    S.ASample = [&](uint64_t N, int Ch) { return int16_t(((N / (50 + 20 * Ch)) % 2) ? C.ALevel : C.ALevel / 3); };
    S.BSample = [&](uint64_t, int) { return C.BLevel; };
    S.Run(3);
    const size_t Delay = S.Engine.Stats().ADelayFrames;
    ASSERT_GT(Delay, 0u);
    size_t Checked = 0, BSettled = 0;
    for (size_t I = 0; I < S.Out.size(); ++I) {
      const int32_t HeldA = I >= Delay * 2 ? S.A[I - Delay * 2] : 0;
      ASSERT_EQ(S.Out[I], SoftClip(HeldA + S.BUsed[I])) << "sample " << I;
      if (std::abs(S.BUsed[I] - C.BLevel) <= 2 + std::abs(C.BLevel) / 4000) ++BSettled;
      ++Checked;
    }
    // B's constant comes through the resampler (to within its filter's precision, about one
    // part in 10 000) for most of the run.
    EXPECT_GT(BSettled, Checked * 8 / 10);
    const int Extreme = C.BLevel > 0 ? *std::max_element(S.Out.begin(), S.Out.end())
                                     : *std::min_element(S.Out.begin(), S.Out.end());
    EXPECT_EQ(Extreme > 0, C.BLevel > 0) << "no wrap-around";
  }
}

// --- B's start, loss and return; the bound

// Both inputs deliver from the first moment, each on its own pace: the mix has sound from
// A's hold-back on, and B's sound is in it from the first block, at its place, whether the
// first block of A finds one block of B in hand or more; A's sound alone (a quiet B) or B's
// (a quiet microphone) starts the mix as early.
TEST(MixEngineInputs, BothInputsDeliveringStartTheMixWithTheirSound) {
  struct TCase {
    const char* Name;
    double BLeadS;  // B's clock started this much before A's
  } Cases[] = {{"Together", 0}, {"BOneBlockAhead", 0.01}, {"BAhead", 0.3}};
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Name);
    TSteady S;
    S.BSample = [](uint64_t, int) { return int16_t(4000); };
    S.ASample = [](uint64_t, int) { return int16_t(0); };  // a quiet microphone
    if (C.BLeadS > 0) S.Run(C.BLeadS, true, false);
    S.ATime = S.BTime - S.BTime % A_BLOCK;  // A starts now, as the device starts it after B
    S.Run(1);
    const size_t Delay = S.Engine.Stats().ADelayFrames;
    size_t FirstB = S.Out.size() / 2;
    for (size_t F = 0; F < S.Out.size() / 2; ++F)
      if (S.Out[2 * F] != 0) {
        FirstB = F;
        break;
      }
    // B started with A (or before it): its sound belongs from where A's is, the hold-back on,
    // give or take half a block of B for where its blocks fall.
    EXPECT_LE(FirstB, Delay + B_BLOCK / 2 + 64) << "frames of silence at the start";
    EXPECT_LT(FirstB, A_BLOCK) << "B is in the first block";
    EXPECT_EQ(S.Engine.Stats().UnderrunFrames, 0u);
    for (size_t F = FirstB + 64; F < S.Out.size() / 2; ++F) ASSERT_NEAR(S.Out[2 * F], 4000, 8) << F;
  }
}

TEST(MixEngineInputs, BGoneGivesSilenceForBAndBComesBackWithoutTouchingA) {
  TSteady S;
  S.ASample = [](uint64_t N, int) { return int16_t(N % 7 == 0 ? 1000 : 0); };
  S.BSample = [](uint64_t, int) { return int16_t(4000); };
  S.Run(5);
  EXPECT_TRUE(S.Engine.Stats().BActive);
  const size_t GoneAt = S.Out.size() / 2;
  S.Run(4, false);  // B stops delivering
  const TMixStats Gone = S.Engine.Stats();
  EXPECT_FALSE(Gone.BActive);
  EXPECT_GT(Gone.UnderrunFrames, 0u);
  EXPECT_EQ(Gone.DroppedFrames, 0u);
  // After what B had in hand, B is silence; A goes on unchanged all the time.
  const size_t Drained = GoneAt + A_BLOCK + size_t(RATE * MAX_TARGET_MS / 1000) + B_BLOCK;
  for (size_t F = Drained; F < S.Out.size() / 2; ++F) ASSERT_EQ(S.BUsed[2 * F], 0) << F;
  const size_t BackAt = S.Out.size() / 2;
  S.Run(4);  // B is back
  EXPECT_TRUE(S.Engine.Stats().BActive);
  size_t FirstB = 0;
  for (size_t F = BackAt; F < S.Out.size() / 2 && !FirstB; ++F)
    if (S.BUsed[2 * F] != 0) FirstB = F;
  ASSERT_GT(FirstB, 0u) << "B contributes again";
  EXPECT_LE(FirstB - BackAt, 3 * A_BLOCK) << "within a few blocks of its return";
  const size_t Delay = S.Engine.Stats().ADelayFrames;
  for (size_t I = Delay * 2; I < S.Out.size(); ++I) ASSERT_EQ(S.Out[I], SoftClip(S.A[I - Delay * 2] + S.BUsed[I]));
}

TEST(MixEngineInputs, BufferStaysInItsBoundWhileAStalls) {
  TSteady S;
  S.BSample = [](uint64_t N, int) { return int16_t(N & 0x3FF); };
  S.Run(2);
  S.Run(3, true, false);  // A stops delivering, B goes on for 3 s
  const TMixStats St = S.Engine.Stats();
  EXPECT_EQ(St.CapacityFrames, size_t(RATE * MAX_BUFFER_MS / 1000));
  EXPECT_LE(St.BufferedFrames, St.CapacityFrames);
  EXPECT_LE(St.MaxBufferedFrames, St.CapacityFrames);
  EXPECT_GE(St.DroppedFrames, uint64_t((2.9 - MAX_BUFFER_MS / 1000) * RATE))
      << "what did not fit is dropped, oldest first";
  // The newest frames are what is kept: the next mix starts right after the dropped ones.
  S.Run(0.2);
  EXPECT_TRUE(S.Engine.Stats().BActive);
}

// The process held up for 600 ms: neither input delivers, then each delivers what it owes in
// one burst on its own thread, A's first. Waiting for B's burst keeps every sample of B in
// place; not waiting leaves a hole of silence where A's burst used up B's buffer.
TEST(MixEngineInputs, BothInputsHeldUpTogetherKeepEverySampleOfBWhenABlockWaitsForB) {
  struct TCase {
    const char* Name;
    uint32_t WaitMs;  // long enough never to run out on a slow machine
    bool Whole;
  } Cases[] = {{"Waiting", 60000, true}, {"NotWaiting", 0, false}};
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Name);
    TSteady S(C.WaitMs);
    S.BSample = [](uint64_t N, int Ch) {
      return int16_t(Ch == 0 ? std::lround(3000 * std::sin(2 * PI * 440 * double(N) / RATE)) : 0);
    };
    S.Run(3);
    ASSERT_TRUE(S.Engine.Stats().BActive);
    const uint64_t Underruns = S.Engine.Stats().UnderrunFrames;
    const size_t HeldFrom = S.Out.size() / 2;
    const uint64_t A0 = S.ATime, B0 = S.BTime;
    S.Run(0.6, false, false);
    const size_t ABlocks = (S.ATime - A0) / A_BLOCK, BBlocks = (S.BTime - B0) / B_BLOCK;
    std::thread ABurst([&] {
      for (size_t I = 0; I < ABlocks; ++I) S.SendA();
    });
    if (C.WaitMs > 0)
      ASSERT_TRUE(Eventually([&] { return S.Engine.Stats().WaitingForB; }));
    else
      ABurst.join();
    for (size_t I = 0; I < BBlocks; ++I) S.SendB();
    if (ABurst.joinable()) ABurst.join();
    S.Run(1);
    const TMixStats St = S.Engine.Stats();
    EXPECT_EQ(St.DroppedFrames, 0u);
    // B's sine never rests at zero for 1 ms while it plays; a hole of silence does.
    size_t LongestZeros = 0, Zeros = 0;
    for (size_t F = HeldFrom; F < S.BUsed.size() / 2; ++F) {
      Zeros = S.BUsed[2 * F] == 0 ? Zeros + 1 : 0;
      LongestZeros = std::max(LongestZeros, Zeros);
    }
    if (C.Whole) {
      EXPECT_EQ(St.UnderrunFrames, Underruns);
      EXPECT_GT(St.BWaits, 0u);
      EXPECT_LT(LongestZeros, RATE / 1000);
    } else {
      EXPECT_GT(St.UnderrunFrames, Underruns);
      EXPECT_GE(LongestZeros, RATE / 100);
    }
  }
}

TEST(MixEngineInputs, RestartLetsABlockWaitingForBGoOn) {
  TSteady S(60000);
  S.BSample = [](uint64_t, int) { return int16_t(100); };
  S.Run(2);
  ASSERT_TRUE(S.Engine.Stats().BActive);
  std::thread A([&] {
    for (int I = 0; I < 20; ++I) S.SendA();  // far more than B has in hand
  });
  ASSERT_TRUE(Eventually([&] { return S.Engine.Stats().WaitingForB; }));
  S.Engine.Restart();
  A.join();  // returns long before the wait would run out
  EXPECT_FALSE(S.Engine.Stats().BActive);
}

TEST(MixEngineInputs, RestartEmptiesTheBufferAndWaitsForBAgain) {
  TSteady S;
  S.BSample = [](uint64_t, int) { return int16_t(100); };
  S.Run(2);
  ASSERT_TRUE(S.Engine.Stats().BActive);
  S.Engine.Restart();
  const TMixStats St = S.Engine.Stats();
  EXPECT_EQ(St.BufferedFrames, 0u);
  EXPECT_FALSE(St.BActive);
  EXPECT_DOUBLE_EQ(St.TargetMs, INITIAL_TARGET_MS);
}

}  // namespace
