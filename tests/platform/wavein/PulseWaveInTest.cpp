// The PulseAudio driver against the private server of scripts/testenv (null sink "spk",
// whose monitor is the default source).
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <sys/socket.h>
#include <sys/un.h>

#include "platform/wavein/WaveInApi.h"
#include "platform/wavein/WaveInDriver.h"
#include "platform/wavein/pulse/PulseWaveIn.h"
#include "tests/support/pulse/PulseTestKit.h"

namespace {

using namespace std::chrono_literals;
using TClock = std::chrono::steady_clock;

class PulseWaveIn : public ::testing::Test {
protected:
  void SetUp() override {
    RequireTestEnv();
    InstallWaveInDriver(std::make_shared<TPulseWaveInDriver>());
  }
  void TearDown() override { InstallWaveInDriver(nullptr); }
};

// Tests that suspend or add sinks run on a server of their own, so that tests recording
// from the shared server meanwhile are not disturbed.
class PulseWaveInPrivate : public PulseWaveIn {
protected:
  void SetUp() override {
    PulseWaveIn::SetUp();
    ASSERT_EQ(FServer.Pactl("info >/dev/null 2>&1"), 0) << "the private sound server did not start";
    ASSERT_EQ(FServer.Pactl("set-default-source spk.monitor"), 0);
  }
  TPrivatePulse FServer{{"spk"}};
  TEnvGuard FEnv{"PULSE_SERVER", FServer.Server().c_str()};
};

}  // namespace

TEST_F(PulseWaveIn, DevicesAreTheSourcesOfTheServer) {
  int Sources = 0;
  for (const std::string& Line : {ShellOutput("pactl list short sources")})
    Sources = static_cast<int>(std::count(Line.begin(), Line.end(), '\n'));
  ASSERT_GE(Sources, 1);
  EXPECT_EQ(waveInGetNumDevs(), static_cast<uint32_t>(Sources));
  TRing Ring(2, 4608);
  EXPECT_EQ(Ring.Open(static_cast<uint32_t>(Sources)), MMSYSERR_BADDEVICEID);
  ASSERT_EQ(Ring.Open(0), MMSYSERR_NOERROR);
  Ring.Close();
}

TEST_F(PulseWaveIn, NoServerFailsOpenQuicklyWithNoDriver) {
  TEnvGuard Server("PULSE_SERVER", "unix:/nonexistent/vistrel-no-server");
  auto T0 = TClock::now();
  EXPECT_EQ(waveInGetNumDevs(), 0u);
  TRing Ring(2, 4608);
  EXPECT_EQ(Ring.Open(), MMSYSERR_NODRIVER);
  EXPECT_LT(TClock::now() - T0, 5s);
}

TEST_F(PulseWaveIn, AServerThatNeverAnswersFailsOpenWithinTheTimeOut) {
  // A socket that takes connections and never speaks.
  std::string Path = "/tmp/vistrel-mute-" + std::to_string(getpid());
  int Fd = socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(Fd, 0);
  sockaddr_un Addr{};
  Addr.sun_family = AF_UNIX;
  std::snprintf(Addr.sun_path, sizeof Addr.sun_path, "%s", Path.c_str());
  unlink(Path.c_str());
  ASSERT_EQ(bind(Fd, reinterpret_cast<sockaddr*>(&Addr), sizeof Addr), 0);
  ASSERT_EQ(listen(Fd, 4), 0);
  {
    TEnvGuard Server("PULSE_SERVER", ("unix:" + Path).c_str());
    auto T0 = TClock::now();
    TRing Ring(2, 4608);
    EXPECT_EQ(Ring.Open(), MMSYSERR_NODRIVER);
    EXPECT_LT(TClock::now() - T0, 8s);
  }
  close(Fd);
  unlink(Path.c_str());
}

TEST_F(PulseWaveIn, RecordsAToneInBlocksOfOneHeaderEach) {
  TRing Ring(16, 4608);
  ASSERT_EQ(Ring.Open(), MMSYSERR_NOERROR);
  Ring.QueueAll();
  ASSERT_EQ(waveInStart(Ring.Handle()), MMSYSERR_NOERROR);
  ASSERT_TRUE(Ring.WaitBlocks(5)) << "blocks arrive once started";
  auto Played = TClock::now();
  TTonePlayer Tone(1000, 4);
  ASSERT_TRUE(Tone.Running());
  // Wait for the tone to reach the recording, then take a second of it.
  size_t ToneStart = 0;
  for (int I = 0; I < 100 && !ToneStart; ++I) {
    size_t Before = Ring.Count();
    ASSERT_TRUE(Ring.WaitBlocks(1));
    if (Rms(Ring.Samples(Before, Before + 1)) > 3000) ToneStart = Before + 1;
  }
  ASSERT_GT(ToneStart, 0u) << "the tone never reached the recording";
  std::printf("tone heard %.0f ms after the player was started\n",
              std::chrono::duration<double, std::milli>(Ring.Arrivals()[ToneStart - 1] - Played).count());
  ASSERT_TRUE(Ring.WaitBlocks(40));
  // Block by block, so that a hiccup of the player does not hide the tone in the rest.
  std::vector<double> Shares, Others;
  for (size_t I = ToneStart; I < ToneStart + 38; ++I) {
    auto Block = Ring.Samples(I, I + 1);
    Shares.push_back(ToneShare(Block, 1000));
    Others.push_back(ToneShare(Block, 1500));
  }
  std::sort(Shares.begin(), Shares.end());
  std::sort(Others.begin(), Others.end());
  EXPECT_GT(Shares[Shares.size() / 2], 0.9) << "1 kHz dominates the recording";
  EXPECT_GT(Shares[Shares.size() / 5], 0.5);
  EXPECT_LT(Others[Others.size() / 2], 0.05) << "and 1.5 kHz is absent";
  auto Sizes = Ring.Sizes();
  Ring.Close();

  for (size_t I = 0; I < Sizes.size(); ++I) ASSERT_EQ(Sizes[I], 4608u) << I;
  auto Arrivals = Ring.Arrivals();
  std::vector<double> Gaps;
  for (size_t I = ToneStart + 1; I < ToneStart + 38; ++I)
    Gaps.push_back(std::chrono::duration<double, std::milli>(Arrivals[I] - Arrivals[I - 1]).count());
  std::sort(Gaps.begin(), Gaps.end());
  double Median = Gaps[Gaps.size() / 2];
  // 4608 bytes are 26.1 ms of sound; blocks come one by one, not in lumps. The bounds
  // leave room for a busy machine: a late wake-up delivers two blocks at once.
  EXPECT_GT(Median, 5.0);
  EXPECT_LT(Median, 60.0);
  EXPECT_LT(Gaps.back(), 1000.0);
  std::printf("block interval: median %.1f ms, min %.1f ms, max %.1f ms\n", Median, Gaps.front(), Gaps.back());
}

TEST_F(PulseWaveIn, StopHandsBackThePartlyFilledHeaderAndStartGoesOn) {
  // Headers far longer than a fragment: after a short recording the first is partly filled.
  TRing Ring(4, 176400);
  ASSERT_EQ(Ring.Open(), MMSYSERR_NOERROR);
  Ring.QueueAll();
  ASSERT_EQ(waveInStart(Ring.Handle()), MMSYSERR_NOERROR);
  std::this_thread::sleep_for(300ms);
  ASSERT_EQ(waveInStop(Ring.Handle()), MMSYSERR_NOERROR);
  auto Sizes = Ring.Sizes();
  ASSERT_EQ(Sizes.size(), 1u);
  EXPECT_GT(Sizes[0], 0u);
  EXPECT_LT(Sizes[0], 176400u);
  EXPECT_EQ(Sizes[0] % 4, 0u);
  ASSERT_EQ(waveInStart(Ring.Handle()), MMSYSERR_NOERROR);
  EXPECT_TRUE(Ring.WaitBlocks(1, 5s)) << "a full second arrives after the restart";
  Ring.Close();
}

TEST_F(PulseWaveInPrivate, ASuspendedSourceIsRecordedAsSilenceAtTheClockRate) {
  TRing Ring(16, 4608);
  ASSERT_EQ(Ring.Open(), MMSYSERR_NOERROR);
  Ring.QueueAll();
  ASSERT_EQ(waveInStart(Ring.Handle()), MMSYSERR_NOERROR);
  ASSERT_TRUE(Ring.WaitBlocks(5));
  ASSERT_EQ(FServer.Pactl("suspend-sink spk 1"), 0);
  std::this_thread::sleep_for(200ms);
  size_t Before = Ring.Count();
  auto T0 = TClock::now();
  std::this_thread::sleep_for(1000ms);
  size_t During = Ring.Count() - Before;
  double Seconds = std::chrono::duration<double>(TClock::now() - T0).count();
  ASSERT_EQ(FServer.Pactl("suspend-sink spk 0"), 0);
  // A block is 26.1 ms (38 a second); the clock keeps them coming while the source sleeps.
  // Measured against the time that really passed, which a busy machine stretches.
  const double Expected = Seconds * 176400 / 4608;
  EXPECT_GE(During, static_cast<size_t>(Expected * 0.65));
  EXPECT_LE(During, static_cast<size_t>(Expected * 1.35) + 1);
  EXPECT_EQ(Rms(Ring.Samples(Before, Before + During)), 0.0);
  EXPECT_TRUE(Ring.WaitBlocks(10)) << "recording goes on after the source wakes";
  Ring.Close();
}

TEST_F(PulseWaveInPrivate, ASourceSuspendedBeforeTheOpenIsRecordedAsSilence) {
  ASSERT_EQ(FServer.Pactl("suspend-sink spk 1"), 0);
  TRing Ring(16, 4608);
  MMRESULT Opened = Ring.Open();
  if (Opened == MMSYSERR_NOERROR) {
    Ring.QueueAll();
    EXPECT_EQ(waveInStart(Ring.Handle()), MMSYSERR_NOERROR);
    // About 38 blocks a second; the clock keeps them coming although the source sleeps.
    EXPECT_TRUE(Ring.WaitBlocks(10, 3s)) << "blocks come while the source is suspended";
    EXPECT_EQ(Rms(Ring.Samples(0, 10)), 0.0);
  }
  ASSERT_EQ(FServer.Pactl("suspend-sink spk 0"), 0);
  ASSERT_EQ(Opened, MMSYSERR_NOERROR);
  EXPECT_TRUE(Ring.WaitBlocks(10)) << "recording goes on after the source wakes";
  Ring.Close();
}

TEST_F(PulseWaveInPrivate, AStreamMovedToAnotherSourceGoesOn) {
  std::string Module = FServer.PactlOutput("load-module module-null-sink sink_name=spk2 rate=44100 channels=2");
  ASSERT_FALSE(Module.empty());
  Module = Module.substr(0, Module.find('\n'));
  TRing Ring(16, 4608);
  ASSERT_EQ(Ring.Open(), MMSYSERR_NOERROR);
  Ring.QueueAll();
  ASSERT_EQ(waveInStart(Ring.Handle()), MMSYSERR_NOERROR);
  ASSERT_TRUE(Ring.WaitBlocks(5));
  std::string Outputs = FServer.PactlOutput("list short source-outputs | cut -f1");
  ASSERT_FALSE(Outputs.empty());
  std::string Index = Outputs.substr(0, Outputs.find('\n'));
  ASSERT_EQ(FServer.Pactl("move-source-output " + Index + " spk2.monitor"), 0);
  EXPECT_TRUE(Ring.WaitBlocks(20)) << "blocks keep coming after the move";
  // The source it moved to goes away: the stream ends, the clock goes on.
  ASSERT_EQ(FServer.Pactl("unload-module " + Module), 0);
  std::this_thread::sleep_for(200ms);
  EXPECT_TRUE(Ring.WaitBlocks(20)) << "blocks keep coming after the source is gone";
  Ring.Close();
}
