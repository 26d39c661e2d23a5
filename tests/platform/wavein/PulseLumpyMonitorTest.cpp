// A desktop's lumpy monitor on a server of the test's own: an output that nothing else keeps
// ticking, fed by a player with a desktop player's latency (2 s), renders far ahead and
// hands its monitor's sound on in lumps. Recorded through the default input and through a
// mix (the default input and the computer's sound), the recording starts with its sound and
// nothing is told; an output that falls silent and is suspended for 5 s is told lost once
// and back once, per input, by the names the user knows.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/wavein/InputStatus.h"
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

// The longest stretch of digital silence (both channels under 50), in ms.
double LongestSilenceMs(const std::vector<int16_t>& AStereo) {
  size_t Run = 0, Worst = 0;
  for (size_t I = 0; I + 1 < AStereo.size(); I += 2) {
    Run = std::abs(AStereo[I]) < 50 && std::abs(AStereo[I + 1]) < 50 ? Run + 1 : 0;
    Worst = std::max(Worst, Run);
  }
  return Worst * 1000.0 / 44100;
}

class PulseLumpyMonitor : public PrivatePulseDriverTest {
protected:
  PulseLumpyMonitor() : PrivatePulseDriverTest({"spk"}) {}
  void SetUp() override {
    PrivatePulseDriverTest::SetUp();
    // Loaded by hand: no player of silence keeps this one ticking.
    ASSERT_EQ(FServer.Pactl("load-module module-null-sink sink_name=out rate=44100 channels=2 >/dev/null"), 0);
    ASSERT_EQ(FServer.Pactl("set-default-sink out"), 0);
    ASSERT_EQ(FServer.Pactl("set-default-source out.monitor"), 0);
    InstallWaveInDriver(std::make_shared<TMixWaveInDriver>(std::make_shared<TPulseWaveInDriver>()));
  }

  struct TInput {
    const char* Name;
    uint32_t Device;
    size_t Inputs;  // told about separately
  };
  std::vector<TInput> Inputs() {
    return {{"the default input", WAVE_MAPPER, 1},
            {"a mix of the default input and the computer's sound",
             uint32_t(MixDeviceID(-1, PulseDefaultMonitorDeviceID())), 2}};
  }
};

TEST_F(PulseLumpyMonitor, ALongLatencyPlayerStartsTheRecordingWithItsSoundAndNothingIsTold) {
  TRawPlayer Tone(SineTone(440, 30), "out", 2000);
  ASSERT_TRUE(Tone.Running());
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
    if (I.Inputs == 2) {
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
    auto Tone = std::make_unique<TRawPlayer>(SineTone(440, 30), "out", 2000);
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
    Tone = std::make_unique<TRawPlayer>(SineTone(440, 30), "out", 2000);
    for (auto Until = std::chrono::steady_clock::now() + 5s; std::chrono::steady_clock::now() < Until;) {
      const auto Seen = Told.Seen();
      size_t Back = 0;
      for (const auto& [Name, States] : Seen) Back += States.size() >= 2;
      if (Back >= I.Inputs) break;
      std::this_thread::sleep_for(50ms);
    }
    std::this_thread::sleep_for(500ms);
    Ring.Close();
    const auto Seen = Told.Seen();
    EXPECT_EQ(Seen.size(), I.Inputs);
    for (const auto& [Name, States] : Seen) {
      EXPECT_EQ(States, (std::vector<TInputState>{TInputState::isLost, TInputState::isDelivering})) << Name;
      EXPECT_EQ(Name.find('@'), std::string::npos) << "no internal name: " << Name;
      EXPECT_NE(Name.find("Null Output"), std::string::npos) << "the output's description: " << Name;
    }
  }
}

}  // namespace
