// The PulseAudio driver's inputs chosen by name, the list of sources, and inputs that come
// and go: sources unloaded and loaded again, defaults that change, a server that goes away.
// Tests that change the server use a private server of their own (TPrivatePulse).
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/rtl/Exceptions.h"
#include "platform/wavein/InputStatus.h"
#include "platform/wavein/WaveInApi.h"
#include "platform/wavein/WaveInDriver.h"
#include "platform/wavein/pulse/PulseSources.h"
#include "platform/wavein/pulse/PulseWaveIn.h"
#include "tests/support/pulse/PulseDriverTest.h"
#include "tests/support/pulse/PulseTestKit.h"

namespace {

using namespace std::chrono_literals;
using TClock = std::chrono::steady_clock;

const std::string NO_SERVER = "No sound server answers: PulseAudio (or PipeWire's PulseAudio service) is not running.";

// How the driver names a source chosen by name in its reports: its description as the
// user's sound settings show it.
std::string ShownName(const std::string& ASource) {
  for (const TPulseSourceInfo& S : ListPulseSources())
    if (S.Name == ASource) return S.Description;
  return "(no source " + ASource + ")";
}

// What the driver reported, in order.
class TReports {
public:
  TReports() {
    SetInputStateListener([this](TInputState AState, const std::string& AInput) {
      std::lock_guard L(FLock);
      FSeen.emplace_back(AState, AInput);
      FChanged.notify_all();
    });
  }
  ~TReports() { SetInputStateListener(nullptr); }
  std::vector<std::pair<TInputState, std::string>> Seen() {
    std::lock_guard L(FLock);
    return FSeen;
  }
  bool WaitCount(size_t ACount, std::chrono::milliseconds ATimeout = 5s) {
    std::unique_lock L(FLock);
    return FChanged.wait_for(L, ATimeout, [&] { return FSeen.size() >= ACount; });
  }

private:
  std::mutex FLock;
  std::condition_variable FChanged;
  std::vector<std::pair<TInputState, std::string>> FSeen;
};

// The tone share of the block that arrives next, waiting at most AWithin for one that holds
// the tone (true) or for one of digital silence (AWantTone false).
bool WaitForBlock(TRing& ARing, bool AWantTone, std::chrono::milliseconds AWithin = 4s) {
  auto Until = TClock::now() + AWithin;
  while (TClock::now() < Until) {
    size_t Before = ARing.Count();
    if (!ARing.WaitBlocks(1)) return false;
    auto Block = ARing.Samples(Before, Before + 1);
    if (AWantTone ? ToneShare(Block, 1000) > 0.9 && Rms(Block) > 3000 : Rms(Block) == 0) return true;
  }
  return false;
}

// The blocks received against the sound the clock says has passed since ASince, when
// AFirst blocks had arrived: a block is 4608 bytes, 26.1 ms.
void ExpectBlocksFollowTheClock(TRing& ARing, size_t AFirst, TClock::time_point ASince, const char* AWhen) {
  double Seconds = std::chrono::duration<double>(TClock::now() - ASince).count();
  double Expected = Seconds * 176400 / 4608;
  double Got = static_cast<double>(ARing.Count() - AFirst);
  // Generous: a busy machine delays deliveries, a stream renewed may bring its buffer along.
  EXPECT_GT(Got, Expected * 0.8 - 8) << AWhen << ": " << Seconds << " s";
  EXPECT_LT(Got, Expected * 1.2 + 8) << AWhen << ": " << Seconds << " s";
}

// The name of the source the one record stream on AServer is connected to; empty if none.
std::string RecordingSource(const TPrivatePulse& AServer) {
  std::istringstream Outputs(AServer.PactlOutput("list short source-outputs"));
  std::string Index, Source;
  if (!(Outputs >> Index >> Source)) return {};
  std::istringstream Sources(AServer.PactlOutput("list short sources"));
  for (std::string Line; std::getline(Sources, Line);) {
    std::istringstream Fields(Line);
    std::string I, Name;
    if (Fields >> I >> Name && I == Source) return Name;
  }
  return {};
}

bool WaitForRecordingSource(const TPrivatePulse& AServer, const std::string& AName,
                            std::chrono::milliseconds AWithin = 2s) {
  auto Until = TClock::now() + AWithin;
  while (RecordingSource(AServer) != AName) {
    if (TClock::now() > Until) return false;
    std::this_thread::sleep_for(50ms);
  }
  return true;
}

class PulseSources : public PulseDriverTest {};

// On a private server: PULSE_SERVER points to it for the test's own calls and players.
class PulseFollow : public PrivatePulseDriverTest {
protected:
  PulseFollow() : PrivatePulseDriverTest({"mic", "out"}, "mic.monitor", "mic") {}
};

// The names of the shared server's sources as pactl lists them.
std::vector<std::string> PactlSourceNames() {
  std::istringstream Short(ShellOutput("pactl list short sources"));
  std::vector<std::string> Names;
  for (std::string Line; std::getline(Short, Line);) {
    std::istringstream Fields(Line);
    std::string Index, Name;
    Fields >> Index >> Name;
    Names.push_back(Name);
  }
  return Names;
}

}  // namespace

TEST_F(PulseSources, TheListIsTheServersSourcesInItsOrderWithTheDefaultMarked) {
  // Other tests may load a sink on the shared server meanwhile: the list counts when pactl
  // saw the same sources before and after it.
  std::vector<TPulseSourceInfo> List;
  std::vector<std::string> Names;
  for (int Try = 0; Try < 5; ++Try) {
    Names = PactlSourceNames();
    List = ListPulseSources();
    if (PactlSourceNames() == Names) break;
  }
  ASSERT_EQ(List.size(), Names.size());
  EXPECT_EQ(waveInGetNumDevs(), List.size());
  size_t Defaults = 0;
  for (size_t I = 0; I < List.size(); ++I) {
    EXPECT_EQ(List[I].Name, Names[I]) << I;
    EXPECT_FALSE(List[I].Description.empty()) << List[I].Name;
    Defaults += List[I].IsDefault;
  }
  EXPECT_EQ(Defaults, 1u);
  auto Spk = std::find_if(List.begin(), List.end(), [](auto& S) { return S.Name == "spk.monitor"; });
  ASSERT_NE(Spk, List.end());
  EXPECT_TRUE(Spk->IsDefault);
  EXPECT_TRUE(Spk->IsMonitor);
  EXPECT_EQ(DefaultSinkMonitorName(), "spk.monitor");
}

TEST_F(PulseSources, WithoutAServerEveryQuestionRaisesOneSentence) {
  TEnvGuard Server("PULSE_SERVER", "unix:/nonexistent/vistrel-no-server");
  const std::vector<std::pair<const char*, std::function<void()>>> Calls = {
      {"ListPulseSources", [] { ListPulseSources(); }},
      {"DefaultSinkMonitorName", [] { DefaultSinkMonitorName(); }},
      {"PulseSourceDeviceID", [] { PulseSourceDeviceID("spk.monitor"); }},
  };
  for (auto& [Name, Call] : Calls) {
    try {
      Call();
      ADD_FAILURE() << Name << " succeeded without a server";
    } catch (const Exception& E) {
      EXPECT_EQ(E.Message(), NO_SERVER) << Name;
    }
  }
}

TEST_F(PulseSources, DeviceNumbersForNamesAreStableAndKnowTheirNames) {
  const int32_t Spk = PulseSourceDeviceID("spk.monitor");
  EXPECT_EQ(PulseSourceDeviceID("spk.monitor"), Spk) << "the same name gives the same number";
  EXPECT_GT(Spk, 0x10000);
  EXPECT_LE(Spk, 0x1FFFF);
  EXPECT_EQ(PulseDefaultMonitorDeviceID(), 0x10000);
  EXPECT_EQ(PulseSourceDeviceID("@DEFAULT_MONITOR@"), 0x10000);
  try {
    PulseSourceDeviceID("no-such-input");
    ADD_FAILURE() << "an unknown name got a number";
  } catch (const Exception& E) {
    EXPECT_EQ(E.Message(), "The sound server has no sound input named \"no-such-input\".");
  }
  const std::vector<std::pair<uint32_t, std::string>> Names = {
      {WAVE_MAPPER, "default"},
      {0x10000, "@DEFAULT_MONITOR@"},
      {static_cast<uint32_t>(Spk), "spk.monitor"},
      {0x1FFFF, ""},
  };
  for (auto& [Id, Name] : Names) EXPECT_EQ(PulseDeviceInputName(Id), Name) << std::hex << Id;
  // The number opens the source it names.
  TRing Ring(8, 4608);
  ASSERT_EQ(Ring.Open(static_cast<uint32_t>(Spk)), MMSYSERR_NOERROR);
  Ring.QueueAll();
  ASSERT_EQ(waveInStart(Ring.Handle()), MMSYSERR_NOERROR);
  EXPECT_TRUE(Ring.WaitBlocks(5));
  Ring.Close();
  EXPECT_EQ(Ring.Open(0x1FFFF), MMSYSERR_BADDEVICEID) << "a number never handed out";
}

TEST_F(PulseFollow, RecordsAToneFromAMonitorChosenByName) {
  TRing Ring(16, 4608);
  ASSERT_EQ(Ring.Open(static_cast<uint32_t>(PulseSourceDeviceID("out.monitor"))), MMSYSERR_NOERROR);
  Ring.QueueAll();
  ASSERT_EQ(waveInStart(Ring.Handle()), MMSYSERR_NOERROR);
  TTonePlayer Tone(1000, 6, "out");
  ASSERT_TRUE(Tone.Running());
  EXPECT_TRUE(WaitForBlock(Ring, true)) << "the tone played into \"out\" is recorded";
  Ring.Close();
}

TEST_F(PulseFollow, ANamedSourceThatGoesAwayGivesSilenceByTheClockAndResumesWhenBack) {
  std::string Module = FServer.LoadSink("usb");
  ASSERT_FALSE(Module.empty());
  const std::string Shown = ShownName("usb.monitor");
  TRing Ring(32, 4608);
  ASSERT_EQ(Ring.Open(static_cast<uint32_t>(PulseSourceDeviceID("usb.monitor"))), MMSYSERR_NOERROR);
  Ring.QueueAll();
  ASSERT_EQ(waveInStart(Ring.Handle()), MMSYSERR_NOERROR);
  ASSERT_TRUE(Ring.WaitBlocks(3));
  const size_t First = Ring.Count();
  const auto Since = TClock::now();
  std::unique_ptr<TReports> Listening;
  {
    TTonePlayer Tone(1000, 10, "usb");
    ASSERT_TRUE(WaitForBlock(Ring, true)) << "the tone comes through before the source goes";
    // A fresh null sink's monitor starts late; what is reported from here on is this test's.
    Listening = std::make_unique<TReports>();
    ASSERT_EQ(FServer.Pactl("unload-module " + Module), 0);
  }
  TReports& Reports = *Listening;
  ASSERT_TRUE(Reports.WaitCount(1)) << "the loss is reported";
  // The clock goes on while the source is gone: silence, block after block.
  std::this_thread::sleep_for(300ms);
  size_t Gone = Ring.Count();
  std::this_thread::sleep_for(1000ms);
  ASSERT_GT(Ring.Count(), Gone + 20);
  EXPECT_EQ(Rms(Ring.Samples(Gone, Ring.Count())), 0.0);
  ExpectBlocksFollowTheClock(Ring, First, Since, "while the source is gone");

  Module = FServer.LoadSink("usb");
  ASSERT_FALSE(Module.empty());
  TTonePlayer Tone(1000, 10, "usb");
  EXPECT_TRUE(WaitForBlock(Ring, true)) << "recording resumes from the source once it is back";
  ASSERT_TRUE(Reports.WaitCount(2));
  ExpectBlocksFollowTheClock(Ring, First, Since, "after the source came back");
  Ring.Close();
  FServer.Pactl("unload-module " + Module);
  const std::vector<std::pair<TInputState, std::string>> Expected = {{TInputState::isLost, Shown},
                                                                     {TInputState::isDelivering, Shown}};
  EXPECT_EQ(Reports.Seen(), Expected);
}

TEST_F(PulseFollow, TheDefaultSourceFollowsItsChangesAndItsRemoval) {
  TRing Ring(32, 4608);
  ASSERT_EQ(Ring.Open(), MMSYSERR_NOERROR);
  Ring.QueueAll();
  ASSERT_EQ(waveInStart(Ring.Handle()), MMSYSERR_NOERROR);
  // The recording begins with the source's first sound, however late that comes (a fresh
  // monitor's may come as one lump); from there on the clock holds.
  ASSERT_TRUE(Ring.WaitBlocks(1));
  std::this_thread::sleep_for(300ms);
  const size_t First = Ring.Count();
  const auto Since = TClock::now();
  TTonePlayer Tone(1000, 20, "out");
  ASSERT_TRUE(WaitForBlock(Ring, false)) << "the default, mic.monitor, is silent";
  ASSERT_EQ(FServer.Pactl("set-default-source out.monitor"), 0);
  EXPECT_TRUE(WaitForBlock(Ring, true, 2s)) << "the recording moved to the new default";
  ASSERT_EQ(FServer.Pactl("set-default-source mic.monitor"), 0);
  EXPECT_TRUE(WaitForBlock(Ring, false, 2s)) << "and back";
  // A default that disappears: the server picks another one, and the recording goes there.
  std::string Module = FServer.LoadSink("usb");
  ASSERT_FALSE(Module.empty());
  ASSERT_EQ(FServer.Pactl("set-default-source usb.monitor"), 0);
  ASSERT_TRUE(WaitForBlock(Ring, false, 2s));
  ASSERT_EQ(FServer.Pactl("set-default-source out.monitor"), 0);
  ASSERT_TRUE(WaitForBlock(Ring, true, 2s));
  ASSERT_EQ(FServer.Pactl("set-default-source usb.monitor"), 0);
  ASSERT_TRUE(WaitForBlock(Ring, false, 2s));
  ASSERT_EQ(FServer.Pactl("unload-module " + Module), 0);
  std::string NewDefault = FServer.PactlOutput("get-default-source");
  NewDefault = NewDefault.substr(0, NewDefault.find('\n'));
  if (NewDefault == "out.monitor")
    EXPECT_TRUE(WaitForBlock(Ring, true, 2s)) << "the recording moved to the server's new default";
  else
    EXPECT_TRUE(Ring.WaitBlocks(20)) << "blocks keep coming from " << NewDefault;
  ExpectBlocksFollowTheClock(Ring, First, Since, "throughout");
  Ring.Close();
}

TEST_F(PulseFollow, TheDefaultOutputsMonitorFollowsTheDefaultOutput) {
  TRing Ring(32, 4608);
  ASSERT_EQ(Ring.Open(static_cast<uint32_t>(PulseDefaultMonitorDeviceID())), MMSYSERR_NOERROR);
  Ring.QueueAll();
  ASSERT_EQ(waveInStart(Ring.Handle()), MMSYSERR_NOERROR);
  // The recording begins with the source's first sound, however late that comes (a fresh
  // monitor's may come as one lump); from there on the clock holds.
  ASSERT_TRUE(Ring.WaitBlocks(1));
  std::this_thread::sleep_for(300ms);
  const size_t First = Ring.Count();
  const auto Since = TClock::now();
  // The server moves the players to a new default output too, so where the recording is
  // is read from the server rather than heard.
  EXPECT_TRUE(WaitForRecordingSource(FServer, "mic.monitor"));
  ASSERT_EQ(FServer.Pactl("set-default-sink out"), 0);
  EXPECT_TRUE(WaitForRecordingSource(FServer, "out.monitor")) << "the recording follows the default output";
  TTonePlayer Tone(1000, 10, "out");
  EXPECT_TRUE(WaitForBlock(Ring, true)) << "and records what it plays";
  ASSERT_EQ(FServer.Pactl("set-default-sink mic"), 0);
  EXPECT_TRUE(WaitForRecordingSource(FServer, "mic.monitor"));
  ASSERT_TRUE(Ring.WaitBlocks(10));
  ExpectBlocksFollowTheClock(Ring, First, Since, "throughout");
  Ring.Close();
}

TEST_F(PulseFollow, TheServerGoingAwayGivesSilenceByTheClockThenRecordingResumes) {
  TReports Reports;
  const std::string Shown = ShownName("out.monitor");
  TRing Ring(32, 4608);
  ASSERT_EQ(Ring.Open(static_cast<uint32_t>(PulseSourceDeviceID("out.monitor"))), MMSYSERR_NOERROR);
  Ring.QueueAll();
  ASSERT_EQ(waveInStart(Ring.Handle()), MMSYSERR_NOERROR);
  ASSERT_TRUE(Ring.WaitBlocks(3));
  const size_t First = Ring.Count();
  const auto Since = TClock::now();
  FServer.Kill();
  ASSERT_TRUE(Reports.WaitCount(1)) << "the loss is reported";
  size_t Gone = Ring.Count();
  std::this_thread::sleep_for(1000ms);
  ASSERT_GT(Ring.Count(), Gone + 20) << "the clock goes on without the server";
  EXPECT_EQ(Rms(Ring.Samples(Gone, Ring.Count())), 0.0);
  ExpectBlocksFollowTheClock(Ring, First, Since, "while the server is gone");

  ASSERT_TRUE(FServer.Start());
  TTonePlayer Tone(1000, 10, "out");
  EXPECT_TRUE(WaitForBlock(Ring, true, 5s)) << "recording resumes on the new server";
  ASSERT_TRUE(Reports.WaitCount(2));
  ExpectBlocksFollowTheClock(Ring, First, Since, "after the server came back");
  Ring.Close();
  const std::vector<std::pair<TInputState, std::string>> Expected = {{TInputState::isLost, Shown},
                                                                     {TInputState::isDelivering, Shown}};
  EXPECT_EQ(Reports.Seen(), Expected);
}

TEST_F(PulseFollow, ASourceThatSendsInLargeLumpsIsRecordedWhole) {
  // A sine source of the server's own sends two-second lumps, whatever fragment is asked
  // for: no silence may stand in for it between lumps and none of its sound may be cut.
  std::string Module = FServer.PactlOutput(
      "load-module module-sine-source source_name=lumpy rate=44100 frequency=1000");
  Module = Module.substr(0, Module.find('\n'));
  ASSERT_FALSE(Module.empty());
  TRing Ring(64, 4608);
  ASSERT_EQ(Ring.Open(static_cast<uint32_t>(PulseSourceDeviceID("lumpy"))), MMSYSERR_NOERROR);
  Ring.QueueAll();
  ASSERT_EQ(waveInStart(Ring.Handle()), MMSYSERR_NOERROR);
  std::this_thread::sleep_for(5s);
  size_t Count = Ring.Count();
  Ring.Close();
  FServer.Pactl("unload-module " + Module);
  // A source like this one runs up to a lump behind the clock.
  ASSERT_GT(Count, 5 * 176400 / 4608 - 2 * 176400 / 4608);
  size_t Silent = 0;
  double Crossings = 0;
  for (size_t I = 0; I < Count; ++I) {
    auto Block = Ring.Samples(I, I + 1);
    if (Rms(Block) < 100) ++Silent;
    for (size_t J = 2; J < Block.size(); J += 2) Crossings += (Block[J] < 0) != (Block[J - 2] < 0);
  }
  EXPECT_EQ(Silent, 0u) << "of " << Count << " blocks";
  // Every sample is the sine's: 2 zero crossings per period, 1000 periods a second.
  EXPECT_NEAR(Crossings / (Count * 1152 / 44100.0), 2000.0, 60.0);
}

// The followed default lost and then changed: its return is told by the name its loss was
// told by, so the loss the user was told of ends.
TEST_F(PulseFollow, ALostDefaultIsToldBackByItsNameAfterTheDefaultChanged) {
  ASSERT_EQ(FServer.Pactl("load-module module-null-sink sink_name=usb rate=44100 channels=2 "
                          "sink_properties=device.description=USB >/dev/null"),
            0);
  TReports Reports;
  TRing Ring(32, 4608);
  ASSERT_EQ(Ring.Open(), MMSYSERR_NOERROR);
  Ring.QueueAll();
  ASSERT_EQ(waveInStart(Ring.Handle()), MMSYSERR_NOERROR);
  ASSERT_TRUE(Ring.WaitBlocks(3));
  ASSERT_EQ(FServer.Pactl("suspend-sink mic 1"), 0);
  ASSERT_TRUE(Reports.WaitCount(1, 8s)) << "the loss is reported";
  ASSERT_EQ(FServer.Pactl("set-default-source usb.monitor"), 0);
  ASSERT_TRUE(Reports.WaitCount(2, 8s)) << "the new default's sound is reported";
  Ring.Close();
  FServer.Pactl("suspend-sink mic 0");
  const std::string Lost = Reports.Seen()[0].second;
  EXPECT_EQ(Reports.Seen(), (std::vector<std::pair<TInputState, std::string>>{{TInputState::isLost, Lost},
                                                                              {TInputState::isDelivering, Lost}}));
  EXPECT_EQ(Lost, ShownName("mic.monitor") + " (default)");
}
