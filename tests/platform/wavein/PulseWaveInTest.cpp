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

#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <sstream>

#include "platform/wavein/WaveInApi.h"
#include "platform/wavein/WaveInDriver.h"
#include "platform/wavein/pulse/PulseWaveIn.h"
#include "tests/support/pulse/PulseDriverTest.h"
#include "tests/support/pulse/PulseTestKit.h"

namespace {

using namespace std::chrono_literals;
using TClock = std::chrono::steady_clock;

class PulseWaveIn : public PulseDriverTest {};

// Tests that suspend or add sinks run on a server of their own, so that tests recording
// from the shared server meanwhile are not disturbed.
class PulseWaveInPrivate : public PrivatePulseDriverTest {
protected:
  PulseWaveInPrivate() : PrivatePulseDriverTest({"spk"}, "spk.monitor") {}
};

// A recording in a process of its own (pulse_record_helper), which the test may stop and
// continue by its PID; killed when destroyed if it is still running.
class TRecorderProcess {
public:
  TRecorderProcess(const std::string& ADevice, double ASeconds) {
    char Name[] = "/tmp/vistrel-rec-XXXXXX";
    int Fd = mkstemp(Name);
    if (Fd >= 0) close(Fd);
    FOut = Name;
    std::vector<std::string> Args = {PULSE_RECORD_HELPER, ADevice, std::to_string(ASeconds), FOut};
    std::vector<char*> Argv;
    for (auto& A : Args) Argv.push_back(A.data());
    Argv.push_back(nullptr);
    if (posix_spawn(&FPid, Args[0].c_str(), nullptr, nullptr, Argv.data(), environ) != 0) FPid = -1;
  }
  ~TRecorderProcess() {
    if (FPid > 0) {
      kill(FPid, SIGKILL);
      kill(FPid, SIGCONT);
      int Status;
      waitpid(FPid, &Status, 0);
    }
    unlink(FOut.c_str());
    unlink((FOut + ".started").c_str());
  }
  bool WaitStarted(std::chrono::milliseconds ATimeout) {
    for (auto Until = TClock::now() + ATimeout; TClock::now() < Until; std::this_thread::sleep_for(20ms))
      if (access((FOut + ".started").c_str(), F_OK) == 0) return true;
    return false;
  }
  void Pause() { kill(FPid, SIGSTOP); }
  void Continue() { kill(FPid, SIGCONT); }
  // Waits for the end of the recording; its exit status.
  int Finish() {
    int Status = 0;
    if (FPid <= 0 || waitpid(FPid, &Status, 0) != FPid) return -1;
    FPid = -1;
    return WIFEXITED(Status) ? WEXITSTATUS(Status) : -1;
  }
  std::vector<int16_t> Samples() const {
    std::ifstream In(FOut, std::ios::binary);
    std::string Bytes((std::istreambuf_iterator<char>(In)), std::istreambuf_iterator<char>());
    std::vector<int16_t> S(Bytes.size() / 2);
    std::copy(Bytes.data(), Bytes.data() + S.size() * 2, reinterpret_cast<char*>(S.data()));
    return S;
  }
  bool Running() const { return FPid > 0; }

private:
  pid_t FPid = -1;
  std::string FOut;
};

// Where the clicks of a recording under test sit against those of a reference recording of
// the same sound that started earlier: each click's offset from where the others put it.
struct TClickMatch {
  size_t Clicks = 0;       // in the tested recording, less those cut by its start or end
  size_t InReference = 0;  // in the reference over the same stretch
  int64_t Worst = 0;       // the largest offset, in frames
  std::string Offsets;     // every offset in ms, for the message
};

TClickMatch MatchClicks(const std::vector<int16_t>& ATested, const std::vector<int16_t>& AReference) {
  TClickMatch M;
  std::vector<size_t> T = ClickFrames(ATested), R = ClickFrames(AReference);
  // A click cut in two by the start or the end of a recording is no mark.
  const size_t Edge = 44100 / 10, Frames = ATested.size() / 2;
  T.erase(std::remove_if(T.begin(), T.end(), [&](size_t F) { return F < Edge || F + Edge > Frames; }), T.end());
  M.Clicks = T.size();
  if (T.empty() || R.empty()) return M;
  auto Nearest = [&](int64_t AFrame) {
    int64_t Best = R.front();
    for (size_t F : R)
      if (std::abs(int64_t(F) - AFrame) < std::abs(Best - AFrame)) Best = int64_t(F);
    return Best;
  };
  // The reference started earlier by an unknown time: the shift that lines up the most clicks.
  const int64_t Tolerance = 44100 * 5 / 1000;
  int64_t Shift = 0;
  size_t BestLined = 0;
  for (size_t TF : T)
    for (size_t RF : R) {
      const int64_t Candidate = int64_t(RF) - int64_t(TF);
      size_t Lined = 0;
      for (size_t F : T) Lined += std::abs(Nearest(int64_t(F) + Candidate) - (int64_t(F) + Candidate)) <= Tolerance;
      if (Lined > BestLined) BestLined = Lined, Shift = Candidate;
    }
  std::ostringstream Offsets;
  for (size_t F : T) {
    const int64_t Off = Nearest(int64_t(F) + Shift) - (int64_t(F) + Shift);
    Offsets << Off * 1000.0 / 44100 << " ";
    M.Worst = std::max(M.Worst, std::abs(Off));
  }
  M.Offsets = Offsets.str();
  const int64_t From = int64_t(T.front()) + Shift - int64_t(Edge), To = int64_t(T.back()) + Shift + int64_t(Edge);
  M.InReference = size_t(
      std::count_if(R.begin(), R.end(), [&](size_t F) { return int64_t(F) >= From && int64_t(F) <= To; }));
  return M;
}

// What the devices of this process did to keep their input with the clock, in ms, for a
// failure's message.
std::string ClockCounts() {
  std::ostringstream S;
  for (const TPulseClockCounters& C : PulseClockCounters())
    S << "\n  " << C.Input << ": late fills " << C.LateFillBytes * 1000 / (44100 * 4) << " ms, given back "
      << C.GivenBackBytes * 1000 / (44100 * 4) << " ms, held " << C.HeldBytes * 1000 / (44100 * 4) << " ms";
  return S.str();
}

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

TEST_F(PulseWaveInPrivate, SoundThatIsOnlyLateKeepsItsPlaceAndIsRecordedWhole) {
  // Two recordings of one source, one of them in a process that is stopped now and then for
  // longer than the driver waits for a late source, as a loaded machine stops it. The server
  // keeps its sound meanwhile, so both must hold the same clicks at the same distances:
  // silence standing in for that time would move everything after it.
  TRawPlayer Clicks(ClickTrain(40), "spk");
  ASSERT_TRUE(Clicks.Running());
  std::this_thread::sleep_for(300ms);
  TRing Ring(64, 4608);
  ASSERT_EQ(Ring.Open(), MMSYSERR_NOERROR);
  Ring.QueueAll();
  ASSERT_EQ(waveInStart(Ring.Handle()), MMSYSERR_NOERROR);
  // A fresh server's monitor starts late; the stopped recording begins once sound flows.
  for (auto Until = TClock::now() + 5s; TClock::now() < Until && ClickFrames(Ring.Samples(0, Ring.Count())).empty();)
    Ring.WaitBlocks(1);
  TRecorderProcess Stopped("-1", 11);
  ASSERT_TRUE(Stopped.Running());
  ASSERT_TRUE(Stopped.WaitStarted(10s));
  std::this_thread::sleep_for(1500ms);
  // Whether the driver's timer or its sound comes first after a stop is up to its loop, so
  // the process is stopped several times.
  for (int I = 0; I < 6; ++I) {
    Stopped.Pause();
    std::this_thread::sleep_for(600ms);
    Stopped.Continue();
    std::this_thread::sleep_for(900ms);
  }
  ASSERT_EQ(Stopped.Finish(), 0);
  Ring.Close();

  const TClickMatch M = MatchClicks(Stopped.Samples(), Ring.Samples(0, Ring.Count()));
  ASSERT_GE(M.Clicks, 5u) << "clicks in the stopped process's recording";
  // Within what the driver's guess of its usual lag may miss by when a late answer races
  // the sound; silence standing in would move clicks by hundreds of milliseconds.
  EXPECT_LE(M.Worst, 44100 * 10 / 1000) << "ms of each click against the steady recording: " << M.Offsets;
  // And nothing of the late sound is lost: every click in the steady recording over the
  // same stretch is there.
  EXPECT_EQ(M.InReference, M.Clicks) << "ms of each click against the steady recording: " << M.Offsets;
}

TEST_F(PulseWaveInPrivate, SoundFromAServerThatWasHeldUpKeepsItsPlace) {
  // The server itself is held up now and then for longer than the driver waits, as a loaded
  // machine holds it up: silence stands in meanwhile, and the sound the server then sends
  // all at once gives that time back. The clicks stay where an independent reader of the
  // same source has them; silence that took no time back would move everything after it.
  TRawPlayer Clicks(ClickTrain(40), "spk");
  ASSERT_TRUE(Clicks.Running());
  TRawRecorder Reference("spk.monitor");
  ASSERT_TRUE(Reference.Running());
  std::this_thread::sleep_for(300ms);
  TRing Ring(64, 4608);
  ASSERT_EQ(Ring.Open(), MMSYSERR_NOERROR);
  Ring.QueueAll();
  ASSERT_EQ(waveInStart(Ring.Handle()), MMSYSERR_NOERROR);
  for (auto Until = TClock::now() + 5s; TClock::now() < Until && ClickFrames(Ring.Samples(0, Ring.Count())).empty();)
    Ring.WaitBlocks(1);
  std::this_thread::sleep_for(1500ms);
  for (int I = 0; I < 3; ++I) {
    FServer.Pause();
    std::this_thread::sleep_for(700ms);
    FServer.Continue();
    std::this_thread::sleep_for(1300ms);
  }
  Ring.Close();
  const TClickMatch M = MatchClicks(Ring.Samples(0, Ring.Count()), Reference.Finish());
  ASSERT_GE(M.Clicks, 5u) << "clicks in the recording";
  // The lag the recording usually has when sound arrives is what the give-back guesses
  // with; it varies by a few milliseconds from block to block.
  EXPECT_LE(M.Worst, 44100 * 20 / 1000) << "ms of each click against the independent reader: " << M.Offsets
                                        << ClockCounts();
}
