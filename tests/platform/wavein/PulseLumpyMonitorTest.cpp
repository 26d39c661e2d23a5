// A desktop's lumpy monitor on a server of the test's own: an output that nothing else keeps
// ticking, fed by a player with a desktop player's latency (2 s), renders far ahead and
// hands its monitor's sound on in lumps. Recorded through the default input, through a mix
// (the default input and the computer's sound) and through two inputs chosen by name (two
// such outputs' monitors), the recording starts and resumes with its sound and nothing is
// told; an output that falls silent and is suspended for 5 s is told lost once and back once,
// per input, by the names the user knows, also when it comes back just after a resume.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/wavein/InputStatus.h"
#include "platform/wavein/InputWatch.h"
#include "platform/wavein/WaveInApi.h"
#include "platform/wavein/WaveInDriver.h"
#include "platform/wavein/mix/MixWaveIn.h"
#include "platform/wavein/pulse/PulseWaveIn.h"
#include "tests/support/pulse/PulseDriverTest.h"
#include "tests/support/pulse/PulseTestKit.h"

namespace {

using namespace std::chrono_literals;

// What was told, per input, in order.
class TTold {
public:
  TTold() {
    SetInputStateListener([this](TInputState AState, const std::string& AInput) {
      std::lock_guard L(FLock);
      FSeen[AInput].push_back(AState);
    });
  }
  ~TTold() { SetInputStateListener(nullptr); }
  std::map<std::string, std::vector<TInputState>> Seen() {
    std::lock_guard L(FLock);
    return FSeen;
  }

private:
  std::mutex FLock;
  std::map<std::string, std::vector<TInputState>> FSeen;
};

// What each input of a mixed device put into the mix, per part of the recording (before and
// after a pause).
class TInputShares {
public:
  TInputShares() {
    SetMixInputTap([this](int AInput, const int16_t* ASamples, size_t AFrames, uint16_t AChannels, uint32_t) {
      std::lock_guard L(FLock);
      auto& To = FShares[FPart][AInput];
      To.insert(To.end(), ASamples, ASamples + AFrames * AChannels);
    });
  }
  ~TInputShares() { SetMixInputTap(nullptr); }
  // What comes from now on belongs to the next part.
  void NextPart() {
    std::lock_guard L(FLock);
    ++FPart;
  }
  std::vector<int16_t> Share(int APart, int AInput) {
    std::lock_guard L(FLock);
    return FShares[APart][AInput];
  }

private:
  std::mutex FLock;
  int FPart = 0;
  std::map<int, std::map<int, std::vector<int16_t>>> FShares;
};

// The longest stretch of digital silence (both channels under 50), in ms.
double LongestSilenceMs(const std::vector<int16_t>& AStereo) {
  size_t Run = 0, Worst = 0;
  for (size_t I = 0; I + 1 < AStereo.size(); I += 2) {
    Run = std::abs(AStereo[I]) < 50 && std::abs(AStereo[I + 1]) < 50 ? Run + 1 : 0;
    Worst = std::max(Worst, Run);
  }
  return Worst * 1000.0 / 44100;
}

// How long the samples begin silent, in ms, and the samples from their first sound on.
double LeadingSilenceMs(const std::vector<int16_t>& AStereo) {
  size_t F = 0;
  while (2 * F + 1 < AStereo.size() && std::abs(AStereo[2 * F]) < 50 && std::abs(AStereo[2 * F + 1]) < 50) ++F;
  return F * 1000.0 / 44100;
}
std::vector<int16_t> FromFirstSound(const std::vector<int16_t>& AStereo) {
  const size_t F = static_cast<size_t>(LeadingSilenceMs(AStereo) * 44100 / 1000 + 0.5);
  return std::vector<int16_t>(AStereo.begin() + static_cast<std::ptrdiff_t>(std::min(2 * F, AStereo.size())),
                              AStereo.end());
}

class PulseLumpyMonitor : public PrivatePulseDriverTest {
protected:
  PulseLumpyMonitor() : PrivatePulseDriverTest({"spk"}) {}
  void SetUp() override {
    PrivatePulseDriverTest::SetUp();
    // Loaded by hand: no player of silence keeps this one ticking.
    ASSERT_EQ(FServer.Pactl("load-module module-null-sink sink_name=out rate=44100 channels=2 >/dev/null"), 0);
    ASSERT_EQ(FServer.Pactl("set-default-sink out"), 0);
    // The server moves the streams of the old default output to the new one: the player of
    // silence goes back to its own, or it would keep this one ticking.
    ASSERT_EQ(Shell("for I in $(pactl -s " + FServer.Server() + " list short sink-inputs | cut -f1); do pactl -s " +
                    FServer.Server() + " move-sink-input $I spk || exit 1; done"),
              0);
    ASSERT_EQ(FServer.Pactl("set-default-source out.monitor"), 0);
    // A second such output, for two inputs chosen by name.
    ASSERT_EQ(FServer.Pactl("load-module module-null-sink sink_name=out2 rate=44100 channels=2 "
                            "sink_properties=device.description=Second >/dev/null"),
              0);
    FSecond = Play("out2", 660);
    InstallWaveInDriver(std::make_shared<TMixWaveInDriver>(std::make_shared<TPulseWaveInDriver>()));
  }

  struct TInput {
    const char* Name;
    uint32_t Device;
    bool Mixed;
    size_t OnOut;  // its inputs that record "out", each told about separately
  };
  std::vector<TInput> Inputs() {
    return {{"the default input", WAVE_MAPPER, false, 1},
            {"a mix of the default input and the computer's sound",
             uint32_t(MixDeviceID(-1, PulseDefaultMonitorDeviceID())), true, 2},
            {"two inputs chosen by name",
             uint32_t(MixDeviceID(PulseSourceDeviceID("out.monitor"), PulseSourceDeviceID("out2.monitor"))), true, 1}};
  }

  // Both outputs play, each with a desktop player's latency.
  static std::unique_ptr<TRawPlayer> Play(const char* ASink, double AFrequency = 440) {
    return std::make_unique<TRawPlayer>(SineTone(AFrequency, 90), ASink, 2000);
  }
  std::unique_ptr<TRawPlayer> FSecond;

  // Waits until every one of AInputs inputs was told AStates, each in that order at least.
  static bool WaitTold(TTold& ATold, size_t AInputs, size_t AStates) {
    for (auto Until = std::chrono::steady_clock::now() + 10s; std::chrono::steady_clock::now() < Until;) {
      const auto Seen = ATold.Seen();
      size_t Done = 0;
      for (const auto& [Name, States] : Seen) Done += States.size() >= AStates;
      if (Done >= AInputs) return true;
      std::this_thread::sleep_for(50ms);
    }
    return false;
  }
};

// How a recording pauses: the interface's own stop and start of one device (as the recorder
// does it), or the device closed at the pause and another opened at the resume.
enum class TPause { StopAndStart, CloseAndOpen };

TEST_F(PulseLumpyMonitor, ALongLatencyPlayerStartsTheRecordingWithItsSoundAndNothingIsTold) {
  auto Tone = Play("out");
  ASSERT_TRUE(Tone->Running() && FSecond->Running());
  std::this_thread::sleep_for(1500ms);
  for (const TInput& I : Inputs()) {
    SCOPED_TRACE(I.Name);
    TTold Told;
    TRing Ring(64, 4608);
    ASSERT_EQ(Ring.Open(I.Device), MMSYSERR_NOERROR);
    Ring.QueueAll();
    ASSERT_EQ(waveInStart(Ring.Handle()), MMSYSERR_NOERROR);
    std::this_thread::sleep_for(3s);
    Ring.Close();
    const auto Samples = Ring.Samples(0, Ring.Count());
    ASSERT_GT(Samples.size(), 44100u * 2) << "a second of sound at least";
    EXPECT_LE(LongestSilenceMs(Samples), 50.0);
    EXPECT_TRUE(Told.Seen().empty());
    if (I.Mixed) {
      // The monitor's lumps reach the mixer at their time, not as lumps: nothing of B meets
      // the bound of its buffer, and B never runs dry once it has started.
      const TMixStats St = LastMixStats();
      EXPECT_GT(St.PushedFrames, 44100u);
      EXPECT_EQ(St.DroppedFrames, 0u);
      EXPECT_EQ(St.UnderrunFrames, 0u);
    }
  }
}

TEST_F(PulseLumpyMonitor, AnOutputSuspendedForFiveSecondsIsToldLostOnceAndBackOncePerInput) {
  for (const TInput& I : Inputs()) {
    SCOPED_TRACE(I.Name);
    auto Tone = Play("out");
    TTold Told;
    TRing Ring(64, 4608);
    ASSERT_EQ(Ring.Open(I.Device), MMSYSERR_NOERROR);
    Ring.QueueAll();
    ASSERT_EQ(waveInStart(Ring.Handle()), MMSYSERR_NOERROR);
    ASSERT_TRUE(Ring.WaitBlocks(20));
    // The tone stops and the idle output is suspended, as a desktop's server suspends it.
    Tone.reset();
    ASSERT_EQ(FServer.Pactl("suspend-sink out 1"), 0);
    std::this_thread::sleep_for(5s);
    ASSERT_EQ(FServer.Pactl("suspend-sink out 0"), 0);
    Tone = Play("out");
    WaitTold(Told, I.OnOut, 2);
    std::this_thread::sleep_for(500ms);
    Ring.Close();
    const auto Seen = Told.Seen();
    EXPECT_EQ(Seen.size(), I.OnOut) << "only the inputs on the suspended output";
    for (const auto& [Name, States] : Seen) {
      EXPECT_EQ(States, (std::vector<TInputState>{TInputState::isLost, TInputState::isDelivering})) << Name;
      EXPECT_EQ(Name.find('@'), std::string::npos) << "no internal name: " << Name;
      EXPECT_NE(Name.find("Null Output"), std::string::npos) << "the output's description: " << Name;
    }
  }
}

TEST_F(PulseLumpyMonitor, ALongLatencyPlayerResumesTheRecordingWithItsSoundAndNothingIsTold) {
  auto Tone = Play("out");
  ASSERT_TRUE(Tone->Running() && FSecond->Running());
  std::this_thread::sleep_for(1500ms);
  // Blocks of 4608 bytes are 26 ms of sound.
  constexpr size_t BEFORE = 40, AFTER = 96;
  for (const TInput& I : Inputs())
    for (const TPause Pause : {TPause::StopAndStart, TPause::CloseAndOpen}) {
      SCOPED_TRACE(std::string(I.Name) +
                   (Pause == TPause::StopAndStart ? ", stopped and started" : ", closed and opened anew"));
      TTold Told;
      TInputShares Shares;
      std::vector<std::unique_ptr<TRing>> Rings;
      Rings.push_back(std::make_unique<TRing>(64, 4608));
      ASSERT_EQ(Rings.back()->Open(I.Device), MMSYSERR_NOERROR);
      Rings.back()->QueueAll();
      ASSERT_EQ(waveInStart(Rings.back()->Handle()), MMSYSERR_NOERROR);
      ASSERT_TRUE(Rings.back()->WaitBlocks(BEFORE, 10s));
      if (Pause == TPause::StopAndStart) {
        ASSERT_EQ(waveInStop(Rings.back()->Handle()), MMSYSERR_NOERROR);
      } else {
        Rings.back()->Close();
      }
      const size_t Paused = Rings.back()->Count();
      Shares.NextPart();
      std::this_thread::sleep_for(1s);
      if (Pause == TPause::StopAndStart) {
        ASSERT_EQ(waveInStart(Rings.back()->Handle()), MMSYSERR_NOERROR);
      } else {
        Rings.push_back(std::make_unique<TRing>(64, 4608));
        ASSERT_EQ(Rings.back()->Open(I.Device), MMSYSERR_NOERROR);
        Rings.back()->QueueAll();
        ASSERT_EQ(waveInStart(Rings.back()->Handle()), MMSYSERR_NOERROR);
      }
      ASSERT_TRUE(Rings.back()->WaitBlocks(AFTER, 10s));
      Rings.back()->Close();
      const auto Before = Rings.front()->Samples(0, Paused);
      const auto After = Pause == TPause::StopAndStart ? Rings.back()->Samples(Paused, Rings.back()->Count())
                                                       : Rings.back()->Samples(0, Rings.back()->Count());
      ASSERT_GE(After.size(), AFTER * 4608 / 2);
      EXPECT_LE(LongestSilenceMs(Before), 50.0) << "at the start";
      EXPECT_LE(LongestSilenceMs(After), 50.0) << "after the resume";
      // Each input of a mix: nothing lost once its sound flows. A stream that stayed open over
      // the pause kept its output's short latency, so its sound is there soon; a stream
      // opened anew starts with its output's next lump, as at a start (another reader of the
      // same output gets that first lump no sooner), and the other input's share is silent
      // until then.
      if (I.Mixed)
        for (int Input = 0; Input < 2; ++Input) {
          SCOPED_TRACE(Input == 0 ? "A's share" : "B's share");
          const auto Started = Shares.Share(0, Input), Resumed = Shares.Share(1, Input);
          EXPECT_LE(LongestSilenceMs(FromFirstSound(Started)), 50.0) << "from its first sound at the start";
          EXPECT_GT(Resumed.size(), 44100u * 2) << "two seconds of sound at least";
          EXPECT_LE(LongestSilenceMs(FromFirstSound(Resumed)), 50.0) << "from its first sound after the resume";
          // Its share begins at the first block of A that finds enough of it in hand, which
          // depends on how both threads are scheduled, but not at its output's next lump.
          if (Pause == TPause::StopAndStart) {
            EXPECT_LE(LeadingSilenceMs(Resumed), double(MAX_B_WAIT_MS))
                << "its sound is there at once after the resume";
          }
          std::printf("%s: silent for %.0f ms at the start and %.0f ms after the resume\n", Input == 0 ? "A" : "B",
                      LeadingSilenceMs(Started), LeadingSilenceMs(Resumed));
        }
      EXPECT_TRUE(Told.Seen().empty());
    }
}

// A device closed at a pause and another opened at the resume: an input lost before the
// pause is told back at its first sound after the resume, however soon it comes.
TEST_F(PulseLumpyMonitor, AnInputLostBeforeAPauseIsToldBackOnceJustAfterTheResume) {
  for (const TInput& I : Inputs()) {
    SCOPED_TRACE(I.Name);
    auto Tone = Play("out");
    TTold Told;
    auto Ring = std::make_unique<TRing>(64, 4608);
    ASSERT_EQ(Ring->Open(I.Device), MMSYSERR_NOERROR);
    Ring->QueueAll();
    ASSERT_EQ(waveInStart(Ring->Handle()), MMSYSERR_NOERROR);
    ASSERT_TRUE(Ring->WaitBlocks(20));
    Tone.reset();
    ASSERT_EQ(FServer.Pactl("suspend-sink out 1"), 0);
    ASSERT_TRUE(WaitTold(Told, I.OnOut, 1)) << "told lost";
    Ring->Close();
    // The output plays again while the recording is paused, and the recording resumes.
    ASSERT_EQ(FServer.Pactl("suspend-sink out 0"), 0);
    Tone = Play("out");
    Ring = std::make_unique<TRing>(64, 4608);
    ASSERT_EQ(Ring->Open(I.Device), MMSYSERR_NOERROR);
    Ring->QueueAll();
    const auto Resumed = std::chrono::steady_clock::now();
    ASSERT_EQ(waveInStart(Ring->Handle()), MMSYSERR_NOERROR);
    EXPECT_TRUE(WaitTold(Told, I.OnOut, 2)) << "told back";
    const auto BackAfter = std::chrono::steady_clock::now() - Resumed;
    ASSERT_TRUE(Ring->WaitBlocks(20));
    Ring->Close();
    const auto Seen = Told.Seen();
    EXPECT_EQ(Seen.size(), I.OnOut);
    for (const auto& [Name, States] : Seen)
      EXPECT_EQ(States, (std::vector<TInputState>{TInputState::isLost, TInputState::isDelivering})) << Name;
    EXPECT_LT(BackAfter, std::chrono::milliseconds(TInputWatch::LOST_AFTER / 1000))
        << "back at its first sound, not after an absence of its own";
  }
}

}  // namespace
