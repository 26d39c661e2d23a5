// TWaveIn on the PulseAudio driver, against the private server of scripts/testenv: a
// 1 kHz tone played into the null sink comes back through the recorder.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "audio/WaveIn.h"
#include "base/QuenloBase.h"
#include "platform/wavein/WaveInDriver.h"
#include "platform/wavein/pulse/PulseWaveIn.h"
#include "tests/support/pulse/PulseDriverTest.h"
#include "tests/support/pulse/PulseTestKit.h"
#include "tests/support/ProcessMemory.h"

namespace {

using namespace std::chrono_literals;
using TClock = std::chrono::steady_clock;

// What the recorder delivered. Lock guards both vectors, which grow together, so Arrivals[I] is
// the time of Blocks[I]. The handler keeps a pointer to this object, so the tests declare it
// before the TWaveIn and it is destroyed after it.
struct TRecording {
  std::mutex Lock;
  std::condition_variable Changed;
  std::vector<TClock::time_point> Arrivals;
  std::vector<std::vector<int16_t>> Blocks;

  TDataEvent Handler() {
    // The size is in bytes and the block is kept as samples: 4608 bytes become 2304. The data is
    // copied so that a test can look at it after the handler has returned, and a null pointer
    // gives an empty block.
    return [this](TObject*, void* AData, int32_t ASize) {
      auto* S = static_cast<const int16_t*>(AData);
      std::lock_guard L(Lock);
      Arrivals.push_back(TClock::now());
      Blocks.emplace_back(S, S + (AData ? ASize / 2 : 0));
      Changed.notify_all();
    };
  }
  size_t Count() {
    std::lock_guard L(Lock);
    return Blocks.size();
  }
  // Waits for ACount blocks beyond those present at the call, not for a total. The target is fixed
  // under the lock, and the result is false when the time runs out first.
  bool WaitMore(size_t ACount, std::chrono::milliseconds ATimeout = 5s) {
    std::unique_lock L(Lock);
    size_t Target = Blocks.size() + ACount;
    return Changed.wait_for(L, ATimeout, [&] { return Blocks.size() >= Target; });
  }
};

class WaveInPulse : public PulseDriverTest {};

}  // namespace

TEST_F(WaveInPulse, RecordsAToneSteadilyInBlocksOf4608Bytes) {
  TRecording Rec;
  const long Before = ResidentKiB();
  TWaveIn W(nullptr);
  const long Idle = ResidentKiB() - Before;
  W.SetSampleRate(44100);
  W.SetChannels(2);
  W.SetBufferSize(4608);
  W.SetOnNewData(Rec.Handler());
  W.Start(-1);
  // These blocks also make sure that the search below starts past index 0, which it uses to mean
  // that no tone was found.
  ASSERT_TRUE(Rec.WaitMore(5)) << "blocks arrive once started";

  auto Played = TClock::now();
  TTonePlayer Tone(1000, 4);
  ASSERT_TRUE(Tone.Running());
  size_t ToneStart = 0;
  for (int I = 0; I < 100 && !ToneStart; ++I) {
    // Next is the index the coming block will get. WaitMore(1) makes sure it exists, even if other
    // blocks slip in between the two calls. The lock is taken only afterwards, because Count and
    // WaitMore take it themselves.
    size_t Next = Rec.Count();
    ASSERT_TRUE(Rec.WaitMore(1));
    std::lock_guard L(Rec.Lock);
    if (Rms(Rec.Blocks[Next]) > 3000) ToneStart = Next;
  }
  ASSERT_GT(ToneStart, 0u) << "the tone never reached the recording";
  // 60 blocks last about 1.6 s, which covers the 38 blocks analysed below.
  ASSERT_TRUE(Rec.WaitMore(60));
  const long Recording = ResidentKiB() - Before;
  W.Stop();
  EXPECT_FALSE(W.Active());

  // Declared after W, so the lock is released before W is destroyed; a handler still waiting for
  // it could otherwise hold up the destructor.
  std::lock_guard L(Rec.Lock);
  for (size_t I = 0; I < Rec.Blocks.size(); ++I) ASSERT_EQ(Rec.Blocks[I].size(), 2304u) << "block " << I;
  // The tone, block by block (so one hiccup of the player cannot hide it), from the block
  // after its onset on.
  std::vector<double> Shares, Others;
  // The onset block is left out since the tone may start in its middle. 1500 Hz serves as the
  // counter-check: a measure that called any loud sound a tone would fail there.
  for (size_t I = ToneStart + 1; I < ToneStart + 39; ++I) {
    Shares.push_back(ToneShare(Rec.Blocks[I], 1000));
    Others.push_back(ToneShare(Rec.Blocks[I], 1500));
  }
  std::sort(Shares.begin(), Shares.end());
  std::sort(Others.begin(), Others.end());
  // Of 38 sorted shares, index 19 is the median and index 7 the lower fifth. So at least 31 blocks
  // must have a share above 0.5, and a few bad ones are tolerated.
  EXPECT_GT(Shares[Shares.size() / 2], 0.9) << "1 kHz dominates";
  EXPECT_GT(Shares[Shares.size() / 5], 0.5);
  EXPECT_LT(Others[Others.size() / 2], 0.05) << "1.5 kHz is absent";
  // Zero crossings of the left channel over 38 blocks (0.99 s): about 2 per period.
  size_t Crossings = 0;
  int16_t Last = 0;
  // J goes in twos to stay on the left channel, and Last is carried from block to block so that a
  // crossing at a block border counts too.
  for (size_t I = ToneStart + 1; I < ToneStart + 39; ++I)
    for (size_t J = 0; J < Rec.Blocks[I].size(); J += 2) {
      int16_t S = Rec.Blocks[I][J];
      if ((S < 0) != (Last < 0)) ++Crossings;
      Last = S;
    }
  // 38 x 1152 frames are 0.993 s, so 1 kHz gives about 1985 crossings; divided by the time and by
  // 2 that is the frequency. Lost or repeated samples would shift it.
  EXPECT_NEAR(Crossings / (38 * 1152 / 44100.0) / 2, 1000.0, 30.0);

  // Steady: one block about every 26.1 ms, no lumps.
  std::vector<double> Gaps;
  for (size_t I = ToneStart + 1; I < Rec.Arrivals.size(); ++I)
    Gaps.push_back(std::chrono::duration<double, std::milli>(Rec.Arrivals[I] - Rec.Arrivals[I - 1]).count());
  double Span = std::chrono::duration<double, std::milli>(Rec.Arrivals.back() - Rec.Arrivals[ToneStart]).count();
  // The number of intervals is one less than the number of arrivals from ToneStart on. The ideal
  // is 4608 / 176400 s = 26.1 ms.
  double Mean = Span / (Rec.Arrivals.size() - 1 - ToneStart);
  std::sort(Gaps.begin(), Gaps.end());
  // Bounds with room for a busy machine, where a late wake-up delivers blocks in twos.
  EXPECT_GT(Mean, 18.0);
  EXPECT_LT(Mean, 40.0);
  EXPECT_GT(Gaps[Gaps.size() / 2], 5.0) << "blocks come one by one";
  EXPECT_LT(Gaps[Gaps.size() * 9 / 10], 150.0);
  EXPECT_LT(Gaps.back(), 1000.0);
  std::printf("block interval: mean %.2f ms, median %.1f ms, 90%% %.1f ms, max %.1f ms\n", Mean, Gaps[Gaps.size() / 2],
              Gaps[Gaps.size() * 9 / 10], Gaps.back());
  std::printf("tone reached the handler %.0f ms after the player was started\n",
              std::chrono::duration<double, std::milli>(Rec.Arrivals[ToneStart] - Played).count());
  std::printf("resident: idle recorder +%ld KiB, recording +%ld KiB\n", Idle, Recording);
}

TEST_F(WaveInPulse, StartsAndStopsRepeatedly) {
  TRecording Rec;
  TWaveIn W(nullptr);
  W.SetSampleRate(44100);
  W.SetChannels(2);
  W.SetBufferSize(4608);
  W.SetOnNewData(Rec.Handler());
  // The same recorder is used for all rounds. WaitMore counts from the blocks already there, so
  // each Start has to bring three new ones.
  for (int I = 0; I < 5; ++I) {
    SCOPED_TRACE(I);
    W.Start(-1);
    ASSERT_TRUE(Rec.WaitMore(3));
    W.Stop();
  }
  // After Stop at most the block the worker had already taken out still arrives; a busy
  // machine may take a while to run it.
  std::this_thread::sleep_for(200ms);
  // The count is taken after the first pause, so a late block is part of it and only blocks that
  // come later still fail the test.
  size_t AfterStop = Rec.Count();
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(Rec.Count(), AfterStop);
}

TEST_F(WaveInPulse, NoServerRaisesCode4Quickly) {
  const char* Old = std::getenv("PULSE_SERVER");
  // Copied because setenv may invalidate the text getenv returned. Afterwards Old only tells
  // whether the variable was set at all.
  std::string Saved = Old ? Old : "";
  setenv("PULSE_SERVER", "unix:/nonexistent/vistrel-no-server", 1);
  TWaveIn W(nullptr);
  W.SetSampleRate(44100);
  W.SetChannels(2);
  auto T0 = TClock::now();
  try {
    W.Start(-1);
    // A non-fatal failure, like the checks below, so the test always reaches the lines that
    // restore the environment for the tests after it.
    ADD_FAILURE() << "Start succeeded without a server";
  } catch (const EWaveInOpenError& E) {
    EXPECT_EQ(E.ErrorCode(), 4);
    EXPECT_EQ(E.Message(), "TWaveIn.Start: WaveOutOpen error.");
    // The reason beside it says what is wrong and how to record anyway.
    EXPECT_NE(E.Reason().find("No sound server answers"), std::string::npos) << E.Reason();
    EXPECT_NE(E.Reason().find("--audio none"), std::string::npos) << E.Reason();
  }
  EXPECT_LT(TClock::now() - T0, 5s);
  EXPECT_FALSE(W.Active());
  if (Old)
    setenv("PULSE_SERVER", Saved.c_str(), 1);
  else
    unsetenv("PULSE_SERVER");
}

namespace {

// On a private server of the test's own, with null sinks "mic" and "out".
class WaveInPulseFollow : public PrivatePulseDriverTest {
protected:
  WaveInPulseFollow() : PrivatePulseDriverTest({"mic", "out"}) {}
};

// Blocks of 4608 bytes (26.1 ms) that arrived against the clock's time since ASince.
void ExpectBlocksFollowTheClock(TRecording& ARec, size_t AFirst, TClock::time_point ASince, const char* AWhen) {
  double Seconds = std::chrono::duration<double>(TClock::now() - ASince).count();
  // 176400 bytes a second are 38.3 blocks a second. After 2 s, 76.6 are expected and anything
  // between about 53 and 100 passes; the fixed 8 leaves room when the span is short.
  double Expected = Seconds * 176400 / 4608;
  double Got = static_cast<double>(ARec.Count() - AFirst);
  EXPECT_GT(Got, Expected * 0.8 - 8) << AWhen << ": " << Seconds << " s";
  EXPECT_LT(Got, Expected * 1.2 + 8) << AWhen << ": " << Seconds << " s";
}

// Waits at most AWithin for a block whose left channel is mostly 1 kHz.
bool WaitForTone(TRecording& ARec, std::chrono::milliseconds AWithin = 4s) {
  auto Until = TClock::now() + AWithin;
  // The deadline is checked between blocks, and a recorder that delivers nothing ends the wait
  // through WaitMore's own limit. The loudness test comes first, so near-silence is turned down
  // before its tone share is computed.
  while (TClock::now() < Until) {
    size_t Next = ARec.Count();
    if (!ARec.WaitMore(1)) return false;
    std::lock_guard L(ARec.Lock);
    if (Rms(ARec.Blocks[Next]) > 3000 && ToneShare(ARec.Blocks[Next], 1000) > 0.9) return true;
  }
  return false;
}

}  // namespace

TEST_F(WaveInPulseFollow, ASourceChosenByNameIsRecordedAndTheClockHoldsWhileItIsGone) {
  // The returned text identifies the module for the unload later; it is empty when loading failed.
  std::string Module = FServer.LoadSink("usb");
  ASSERT_FALSE(Module.empty());
  TRecording Rec;
  TWaveIn W(nullptr);
  W.SetSampleRate(44100);
  W.SetChannels(2);
  W.SetBufferSize(4608);
  W.SetOnNewData(Rec.Handler());
  W.Start(PulseSourceDeviceID("usb.monitor"));
  ASSERT_TRUE(Rec.WaitMore(3));
  // Count and time are taken together as the common origin of both clock checks, so the second one
  // covers the time the source was gone as well.
  const size_t First = Rec.Count();
  const auto Since = TClock::now();
  {
    TTonePlayer Tone(1000, 10, "usb");
    ASSERT_TRUE(WaitForTone(Rec)) << "the named source's tone is recorded";
  }
  ASSERT_EQ(FServer.Pactl("unload-module " + Module), 0);
  // Lets blocks that still carry the tone arrive before Gone is taken, since every block from that
  // index on must be pure silence.
  std::this_thread::sleep_for(300ms);
  size_t Gone = Rec.Count();
  // One second should bring about 38 blocks; the check asks for more than 20.
  std::this_thread::sleep_for(1s);
  {
    std::lock_guard L(Rec.Lock);
    ASSERT_GT(Rec.Blocks.size(), Gone + 20) << "blocks keep coming while the source is gone";
    for (size_t I = Gone; I < Rec.Blocks.size(); ++I) ASSERT_EQ(Rms(Rec.Blocks[I]), 0.0) << I;
  }
  ExpectBlocksFollowTheClock(Rec, First, Since, "while the source is gone");
  // The sink returns under the same name, which is how the running recorder finds it again without
  // a new Start. Module is overwritten because the unload at the end needs the new one.
  Module = FServer.LoadSink("usb");
  ASSERT_FALSE(Module.empty());
  {
    TTonePlayer Tone(1000, 10, "usb");
    EXPECT_TRUE(WaitForTone(Rec)) << "recording resumes from the source once it is back";
  }
  ExpectBlocksFollowTheClock(Rec, First, Since, "after the source came back");
  W.Stop();
  FServer.Pactl("unload-module " + Module);
  std::lock_guard L(Rec.Lock);
  for (size_t I = 0; I < Rec.Blocks.size(); ++I) ASSERT_EQ(Rec.Blocks[I].size(), 2304u) << "block " << I;
}
