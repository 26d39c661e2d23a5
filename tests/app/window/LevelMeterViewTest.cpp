// The level meter in the window's status row: what it shows for known sound, how often it
// moves while recording, the mix's three groups, and the silence warning, with the virtual
// screen, the scripted wave-in device (under the mixing driver where a mix is recorded) and
// the recording double of the video file library.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QLabel>
#include <QPushButton>

#include <chrono>
#include <cmath>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

#include "app/desktop/RecorderControls.h"
#include "app/desktop/StatusBar.h"
#include "app/window/LevelMeterView.h"
#include "app/window/_fmMain.h"
#include "platform/screen/ScreenDevice.h"
#include "platform/screen/virtual/VirtualScreen.h"
#include "platform/ui/Dialogs.h"
#include "platform/wavein/WaveInDriver.h"
#include "platform/wavein/mix/MixWaveIn.h"
#include "platform/wavein/scripted/ScriptedWaveIn.h"
#include "tests/app/session/KovantaDouble.h"
#include "tests/app/settings/TestSoundInputs.h"
#include "tests/app/window/WindowFixture.h"
#include "tests/support/qt/QtTestMain.h"

namespace {

constexpr size_t BLOCK_FRAMES = 1152;
constexpr size_t PERIOD = 64;  // a whole number of periods per block, with a sample at each crest
constexpr double FLOOR = LEVEL_FLOOR_DB;

// Amplitude per channel (0 = digital silence) of a sine, interleaved 16-bit.
std::vector<int16_t> SineBlock(const std::vector<double>& AAmplitudes) {
  const size_t C = AAmplitudes.size();
  std::vector<int16_t> Block(BLOCK_FRAMES * C);
  for (size_t F = 0; F < BLOCK_FRAMES; ++F)
    for (size_t Ch = 0; Ch < C; ++Ch)
      Block[F * C + Ch] = static_cast<int16_t>(
          std::lround(AAmplitudes[Ch] * std::sin(2 * std::numbers::pi * double(F % PERIOD) / PERIOD)));
  return Block;
}

// The mixing driver's numbers for the test inputs: "mix" is the default input with the monitor.
class TMixingSoundInputs : public TTestSoundInputs {
public:
  explicit TMixingSoundInputs(std::shared_ptr<TMixWaveInDriver> AMix) : FMix(std::move(AMix)) {}
  int32_t MixDeviceID(int32_t A, int32_t B) override { return FMix->MixDeviceID(A, B); }
  int32_t SilenceDeviceID() override { return TTestSoundInputs::SILENCE; }

private:
  std::shared_ptr<TMixWaveInDriver> FMix;
};

class LevelMeterView : public WindowFixture {
protected:
  void SetUp() override {
    WindowFixture::SetUp();
    Ctl = std::make_unique<TRecorderControls>(Form.get());
    Ctl->Meter->OnChanged = [this] { Shown.push_back(Ctl->Meter->Groups()); };
  }
  std::shared_ptr<IWaveInDriver> MakeWaveInDriver() override {
    Driver->SetDeviceCount(5);
    Mix = std::make_shared<TMixWaveInDriver>(Driver);
    return Mix;
  }
  std::shared_ptr<ISoundInputs> MakeSoundInputs() override { return std::make_shared<TMixingSoundInputs>(Mix); }

  void TearDown() override {
    if (Form && Form->Recording()) Ctl->Stop();
    Ctl.reset();
    WindowFixture::TearDown();
  }

  void StartWith(const std::string& AAudio) {
    TRecordSettings S;
    S.Audio = AAudio;
    Form->SetSettings(S);
    Ctl->Start();
    ASSERT_TRUE(Form->Recording());
  }

  // The scripted device the recorder (or the mixing driver) opened last for that device number.
  std::shared_ptr<TScriptedWaveInDevice> Device(uint32_t AId) {
    std::shared_ptr<TScriptedWaveInDevice> Last;
    for (auto& D : Driver->Devices())
      if (D->DeviceID() == AId) Last = D;
    return Last;
  }

  // Delivers a block on device AId and waits until the recorder has written one more block.
  void Deliver(uint32_t AId, const std::vector<double>& AAmplitudes) {
    const std::vector<int16_t> Block = SineBlock(AAmplitudes);
    const int Before = KovantaDouble::Count("writeAudioFrame");
    std::shared_ptr<TScriptedWaveInDevice> D;
    ASSERT_TRUE(WaitUntil([&] { return (D = Device(AId)) != nullptr; }, 5000));
    ASSERT_TRUE(WaitUntil([&] { return D->DeliverBlock(Block.data(), uint32_t(Block.size() * 2)); }, 5000));
    ASSERT_TRUE(WaitUntil([&] { return KovantaDouble::Count("writeAudioFrame") > Before; }, 5000));
  }

  // The first values shown since Shown held AFrom entries that measured sound frames (waits
  // for them).
  std::vector<TLevelGroup> MeasuredSince(size_t AFrom) {
    size_t I = AFrom;
    const bool Found = WaitUntil(
        [&] {
          for (; I < Shown.size(); ++I)
            if (!Shown[I].empty() && Shown[I][0].Levels.Frames > 0) return true;
          return false;
        },
        5000);
    EXPECT_TRUE(Found);
    return Found ? Shown[I] : std::vector<TLevelGroup>{};
  }

  // Waits for two more meter updates, so a tick after everything delivered so far has run.
  void SettleMeter() {
    const uint64_t From = Ctl->Meter->Updates();
    ASSERT_TRUE(WaitUntil([&] { return Ctl->Meter->Updates() >= From + 2; }, 5000));
  }

  std::string Line() const { return Ctl->StatusLabel->WholeText().toStdString(); }

  std::shared_ptr<TMixWaveInDriver> Mix;
  std::unique_ptr<TRecorderControls> Ctl;
  std::vector<std::vector<TLevelGroup>> Shown;  // every set of values the meter showed, in order
};

void ExpectChannel(const TChannelLevel& AGot, double APeak, double ARms, const char* AWhat) {
  SCOPED_TRACE(AWhat);
  if (APeak <= FLOOR)
    EXPECT_EQ(AGot.PeakDb, FLOOR);
  else
    EXPECT_NEAR(AGot.PeakDb, APeak, 0.05);
  if (ARms <= FLOOR)
    EXPECT_EQ(AGot.RmsDb, FLOOR);
  else
    EXPECT_NEAR(AGot.RmsDb, ARms, 0.05);
}

TEST(LevelMeterScale, DecibelsMapOntoTheBarAndTheTooltip) {
  struct TCase {
    double Db;
    double Fraction;
    const char* Text;
  };
  const TCase Cases[] = {{0.0, 1.0, "0.0 dB"},     {-3.0103, 0.94983, "-3.0 dB"}, {-30.0, 0.5, "-30.0 dB"},
                         {-60.0, 0.0, "-60.0 dB"}, {-90.3, 0.0, "-90.3 dB"},      {FLOOR, 0.0, "silent"},
                         {+2.0, 1.0, "2.0 dB"}};
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Db);
    EXPECT_NEAR(TLevelMeterView::ScaleFraction(C.Db), C.Fraction, 1e-4);
    EXPECT_EQ(TLevelMeterView::DbText(C.Db).toStdString(), C.Text);
  }
  EXPECT_EQ(TLevelMeterView::ScaleFraction(std::nan("")), 0.0);

  const std::vector<TLevelGroup> Groups = {
      {"Mix", TLevels{{{0.0, -3.0}, {-6.0, -9.0}}, 10, 0}},
      {"Input", TLevels{{{-12.5, -15.5}, {FLOOR, FLOOR}}, 10, 0}},
  };
  EXPECT_EQ(TLevelMeterView::ToolTipText(Groups).toStdString(),
            "Sound level, peak / RMS (dBFS)\n"
            "Mix: L 0.0 dB / -3.0 dB, R -6.0 dB / -9.0 dB\n"
            "Input: L -12.5 dB / -15.5 dB, R silent / silent");
}

// Each channel is measured on its own: a sine on one and silence on the other stay apart.
TEST_F(LevelMeterView, ShowsPeakAndRmsOfEachChannelOfWhatIsRecorded) {
  struct TCase {
    double Left, Right;  // amplitudes of the sine on each channel
    double LeftPeak, LeftRms, RightPeak, RightRms;
  };
  const TCase Cases[] = {
      {32767, 0, 0.0, -3.01, FLOOR, FLOOR},
      {0, 16384, FLOOR, FLOOR, -6.02, -9.03},
      {32767, 32767, 0.0, -3.01, 0.0, -3.01},
      {0, 0, FLOOR, FLOOR, FLOOR, FLOOR},
  };
  StartWith("default");
  for (const TCase& C : Cases) {
    SCOPED_TRACE(testing::Message() << C.Left << " / " << C.Right);
    SettleMeter();  // what came before is taken
    const size_t From = Shown.size();
    Deliver(0, {C.Left, C.Right});
    const std::vector<TLevelGroup> Groups = MeasuredSince(From);
    ASSERT_EQ(Groups.size(), 1u);
    EXPECT_EQ(Groups[0].Name.toStdString(), "Recorded");
    ASSERT_EQ(Groups[0].Levels.Channels.size(), 2u);
    EXPECT_EQ(Groups[0].Levels.Frames, BLOCK_FRAMES);
    ExpectChannel(Groups[0].Levels.Channels[0], C.LeftPeak, C.LeftRms, "left");
    ExpectChannel(Groups[0].Levels.Channels[1], C.RightPeak, C.RightRms, "right");
    EXPECT_NE(Ctl->Meter->toolTip().indexOf("Recorded: L"), -1) << Ctl->Meter->toolTip().toStdString();
  }
}

// New values at least ten times a second while recording; at the floor while paused and idle.
TEST_F(LevelMeterView, MovesTenTimesASecondWhileRecordingAndRestsAtTheFloorOtherwise) {
  StartWith("default");
  Deliver(0, {32767, 32767});
  MeasuredSince(0);
  // Over a window of at least two seconds a 100 ms timer gives about 20 updates; the 250 ms
  // status refresh alone would give 8 at most.
  const uint64_t From = Ctl->Meter->Updates();
  const auto Begin = std::chrono::steady_clock::now();
  while (std::chrono::steady_clock::now() - Begin < std::chrono::seconds(2))
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  EXPECT_GE(Ctl->Meter->Updates() - From, 12u);

  auto AllAtFloor = [&] {
    for (const TLevelGroup& G : Ctl->Meter->Groups())
      for (const TChannelLevel& C : G.Levels.Channels)
        if (C.PeakDb != FLOOR || C.RmsDb != FLOOR) return false;
    return !Ctl->Meter->Groups().empty();
  };
  Deliver(0, {32767, 32767});
  Ctl->PauseResume();
  ASSERT_TRUE(Form->Paused());
  EXPECT_TRUE(AllAtFloor()) << "paused";
  const uint64_t Paused = Ctl->Meter->Updates();
  const auto PauseBegin = std::chrono::steady_clock::now();
  while (std::chrono::steady_clock::now() - PauseBegin < std::chrono::milliseconds(400))
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  EXPECT_TRUE(AllAtFloor()) << "still paused";
  EXPECT_EQ(Ctl->Meter->Updates(), Paused) << "nothing to measure while paused";
  Ctl->PauseResume();
  const size_t Resumed = Shown.size();
  Deliver(0, {32767, 32767});
  const std::vector<TLevelGroup> After = MeasuredSince(Resumed);
  ASSERT_EQ(After.size(), 1u);
  EXPECT_NEAR(After[0].Levels.Channels[0].PeakDb, 0.0, 0.05) << "resumed";
  Ctl->Stop();
  ASSERT_FALSE(Form->Recording());
  EXPECT_TRUE(AllAtFloor()) << "idle";
}

// A mix shows the mix and each input as it goes into it, so a silent input stands out.
TEST_F(LevelMeterView, AMixShowsTheMixAndEachInput) {
  StartWith("mix");
  // The default input (A, the scripted device 0) carries a sine at -6 dBFS; the system sound
  // (B, device 2) gives nothing and so goes into the mix as silence. Each block is followed by
  // a meter update; the loudest value each group showed is kept.
  const size_t From = Shown.size();
  for (int N = 0; N < 12; ++N) Deliver(0, {16384, 16384});
  SettleMeter();
  // The loudest value each group showed, and the tooltip while A was loud.
  std::vector<std::vector<double>> Loudest(3, std::vector<double>(2, FLOOR));
  std::vector<QString> Names;
  std::string LoudTip;
  for (size_t I = From; I < Shown.size(); ++I) {
    const std::vector<TLevelGroup>& Groups = Shown[I];
    ASSERT_EQ(Groups.size(), 3u) << I;
    Names = {Groups[0].Name, Groups[1].Name, Groups[2].Name};
    for (size_t G = 0; G < 3; ++G) {
      ASSERT_EQ(Groups[G].Levels.Channels.size(), 2u) << G;
      for (size_t Ch = 0; Ch < 2; ++Ch) Loudest[G][Ch] = std::max(Loudest[G][Ch], Groups[G].Levels.Channels[Ch].PeakDb);
    }
    if (Groups[1].Levels.Channels[0].PeakDb > -6.1) LoudTip = TLevelMeterView::ToolTipText(Groups).toStdString();
  }
  ASSERT_EQ(Names.size(), 3u);
  EXPECT_EQ(Names[0].toStdString(), "Mix");
  EXPECT_EQ(Names[1].toStdString(), "Input");
  EXPECT_EQ(Names[2].toStdString(), "System sound");
  for (size_t Ch = 0; Ch < 2; ++Ch) {
    SCOPED_TRACE(Ch);
    EXPECT_NEAR(Loudest[0][Ch], -6.02, 0.1) << "the mix carries A's sound";
    EXPECT_NEAR(Loudest[1][Ch], -6.02, 0.05);
    EXPECT_EQ(Loudest[2][Ch], FLOOR);
  }
  EXPECT_NE(LoudTip.find("\nMix: L "), std::string::npos) << LoudTip;
  EXPECT_NE(LoudTip.find("\nInput: L -6.0 dB"), std::string::npos) << LoudTip;
  EXPECT_NE(LoudTip.find("\nSystem sound: L silent / silent, R silent / silent"), std::string::npos) << LoudTip;
}

// Five seconds of digital silence from a real input is a warning; a recording without a sound
// input is silent on purpose and gets none.
TEST_F(LevelMeterView, LongSilenceIsAWarningOnlyFromARealInput) {
  struct TCase {
    const char* Audio;
    uint32_t Device;
    bool Warns;
  };
  const TCase Cases[] = {{"default", 0, true},
                         {"mic", TTestSoundInputs::MIC, true},
                         {"none", TTestSoundInputs::SILENCE, false}};
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Audio);
    StartWith(C.Audio);
    Deliver(C.Device, {1000, 1000});
    for (int N = 0; N < 195; ++N) Deliver(C.Device, {0, 0});  // 195 blocks of 26.1 ms: 5.09 s
    SettleMeter();
    const bool Warned = Line().find("⚠ no sound has come in for more than 5 s.") != std::string::npos;
    EXPECT_EQ(Warned, C.Warns) << Line();
    Ctl->Stop();
    ASSERT_FALSE(Form->Recording());
  }
}

}  // namespace
