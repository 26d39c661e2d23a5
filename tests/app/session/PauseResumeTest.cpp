// Pause and Resume of the recorder window on the virtual screen, the scripted wave-in device
// and the recording double of the video file library.
#include <gtest/gtest.h>

#include <QPushButton>

#include <cmath>
#include <memory>
#include <vector>

#include "app/session/RecordingGate.h"
#include "app/window/_fmMain.h"
#include "platform/screen/ScreenDevice.h"
#include "platform/screen/virtual/VirtualScreen.h"
#include "platform/ui/Dialogs.h"
#include "platform/ui/Timer.h"
#include "platform/wavein/WaveInDriver.h"
#include "platform/wavein/scripted/ScriptedWaveIn.h"
#include "tests/app/session/KovantaDouble.h"
#include "tests/app/window/WindowFixture.h"
#include "tests/support/qt/QtTestMain.h"

namespace {

constexpr double BLOCK_MS = 1152 * 1000.0 / 44100;

class PauseResume : public WindowFixture {
protected:
  std::shared_ptr<IScreenDevice> MakeScreen() override {
    Screen = std::make_shared<TVirtualScreen>(Rect(0, 0, 1280, 1024));
    Paint(0x102030);
    return Screen;
  }
  void WindowMade() override {
    Form->OnRecordingChanged = [this] { ++Changes; };
  }

  void Paint(uint32_t AColour) {
    Screen->Paint([AColour](int32_t, int32_t) { return AColour; });
  }

  // Waits for the next capture tick to have run (the screen was grabbed again).
  void WaitForTicks(int ACount) {
    const int Before = Grabs();
    ASSERT_TRUE(WaitUntil([&] { return Grabs() >= Before + ACount; }, 5000));
  }
  int Grabs() const { return static_cast<int>(Screen->GrabCount()); }

  // Delivers blocks whose bytes start from ASeed; waits until each was written.
  std::vector<std::vector<uint8_t>> Deliver(int ACount, uint8_t ASeed) {
    std::vector<std::vector<uint8_t>> Sent;
    for (int N = 0; N < ACount; ++N) {
      std::vector<uint8_t> Block(BLOCK);
      for (size_t I = 0; I < Block.size(); ++I) Block[I] = static_cast<uint8_t>(ASeed + N + I * 7);
      EXPECT_TRUE(DeliverAndWait(Block.data(), BLOCK));
      Sent.push_back(std::move(Block));
    }
    return Sent;
  }

  // Lets the pacing loop make many passes.
  void LetTheLoopRun() {
    const int Reads = KovantaDouble::Count("getVideoPTS");
    ASSERT_TRUE(WaitUntil([&] { return KovantaDouble::Count("getVideoPTS") > Reads + 50; }, 5000));
  }

  std::shared_ptr<TVirtualScreen> Screen;
  int Changes = 0;
};

// The first pixel (b, g, r) of a frame as 0xRRGGBB.
uint32_t FirstPixel(const std::vector<uint8_t>& AFrame) {
  return AFrame.size() < 3 ? 0xFFFFFFFF : static_cast<uint32_t>(AFrame[2] << 16 | AFrame[1] << 8 | AFrame[0]);
}

TEST_F(PauseResume, ThePausedSpanReachesNeitherStream) {
  // The video time stands still, so while the audio leads every pass writes a frame.
  TKovantaSettings S;
  S.VideoStep = 0;
  S.AudioBase = 1000;
  Prepare(S);
  Form->btStart->click();
  WaitForTicks(2);
  auto Sent = Deliver(2, 1);
  ASSERT_TRUE(WaitUntil([&] { return Count("writeVideoFrame") >= 5; }, 5000));

  Form->btPause->click();
  EXPECT_TRUE(Form->Paused());
  EXPECT_EQ(Form->btPause->text(), "Resume");
  const int FramesAtPause = Count("writeVideoFrame");
  const int BlocksAtPause = Count("writeAudioFrame");
  // The sound input is stopped, and kept open for the Resume: nothing the device records in
  // the paused span can arrive.
  EXPECT_FALSE(Driver->LastDevice()->Started());
  EXPECT_FALSE(Driver->LastDevice()->Closed());
  EXPECT_FALSE(Driver->LastDevice()->DeliverBlock(Sent[0].data(), BLOCK));
  Paint(0x00FF00);
  WaitForTicks(3);
  LetTheLoopRun();
  EXPECT_EQ(Count("writeVideoFrame"), FramesAtPause);
  EXPECT_EQ(Count("writeAudioFrame"), BlocksAtPause);

  Form->btPause->click();
  EXPECT_FALSE(Form->Paused());
  EXPECT_EQ(Form->btPause->text(), "Pause");
  EXPECT_TRUE(Driver->LastDevice()->Started()) << "the sound input starts again";
  EXPECT_EQ(Driver->Calls(TWaveInCall::Open).size(), 1u) << "the same input, not a new one";
  auto After = Deliver(1, 50);
  ASSERT_TRUE(WaitUntil([&] { return Count("writeVideoFrame") > FramesAtPause + 3; }, 5000));
  Form->btStop->click();

  // The audio written is exactly the blocks delivered outside the pause, in order.
  Sent.insert(Sent.end(), After.begin(), After.end());
  EXPECT_EQ(KovantaDouble::AudioBlocks(), Sent);
  // The frame written first after Resume shows the screen as it is after the pause.
  int Seen = 0;
  for (const TKovantaCall& C : KovantaDouble::Calls())
    if (C.Func == "writeVideoFrame") ++Seen;
  EXPECT_EQ(Seen, Count("writeVideoFrame"));
  EXPECT_EQ(FirstPixel(KovantaDouble::LastFrame()), 0x00FF00u);
  EXPECT_EQ(Changes, 4) << "start, pause, resume, stop";
}

// No frame written after Resume is a picture from before it: the loop waits for a capture
// tick after Resume even when the staging picture was left by a tick before the pause.
TEST_F(PauseResume, TheFirstFrameAfterResumeIsCapturedAfterIt) {
  TKovantaSettings S;
  S.VideoStep = 0;
  S.AudioBase = 1000;
  Prepare(S);
  Form->btStart->click();
  WaitForTicks(2);
  Deliver(1, 1);
  ASSERT_TRUE(WaitUntil([&] { return Count("writeVideoFrame") >= 1; }, 5000));
  Form->btPause->click();
  // No capture ticks from here on: the staging picture stays the red one from before.
  Paint(0xFF0000);
  WaitForTicks(2);
  Form->Timer->SetEnabled(false);
  ProcessEventsFor(30);
  Paint(0x0000FF);
  const int Frames = Count("writeVideoFrame");
  Form->btPause->click();
  Deliver(1, 2);
  LetTheLoopRun();
  EXPECT_EQ(Count("writeVideoFrame"), Frames) << "no tick after Resume yet, so no frame";
  Form->Timer->SetEnabled(true);
  ASSERT_TRUE(WaitUntil([&] { return Count("writeVideoFrame") > Frames; }, 5000));
  Form->btStop->click();
  EXPECT_EQ(FirstPixel(KovantaDouble::LastFrame()), 0x0000FFu);
}

struct TPtsCase {
  const char* Name;
  std::vector<int> Runs;  // blocks delivered between pauses
};

// Frames follow the audio time of the file, whatever pauses lie between the blocks: as many
// frames as a recording of the same blocks without a pause, video time never more than a
// frame behind the audio time of the block before the last.
TEST_F(PauseResume, ThePresentationTimeRelationHoldsAfterResume) {
  const TPtsCase Cases[] = {
      {"no pause", {12}},
      {"one pause", {5, 7}},
      {"two pauses", {4, 4, 4}},
      {"a pause right after Start", {0, 12}},
      {"three pauses, one empty", {3, 0, 5, 4}},
  };
  for (const TPtsCase& C : Cases) {
    SCOPED_TRACE(C.Name);
    Prepare({});
    Form->btStart->click();
    int Blocks = 0;
    for (size_t R = 0; R < C.Runs.size(); ++R) {
      if (R > 0) {
        Form->btPause->click();
        LetTheLoopRun();
        Form->btPause->click();
        WaitForTicks(1);
      }
      Deliver(C.Runs[R], static_cast<uint8_t>(R));
      Blocks += C.Runs[R];
    }
    // The last audio time the loop sees is that of the last block before it was written.
    const double Audio = (Blocks - 1) * BLOCK_MS;
    const int Expected = static_cast<int>(std::ceil((Audio - 0.8) / 100));
    ASSERT_TRUE(WaitUntil([&] { return Count("writeVideoFrame") >= Expected; }, 5000));
    LetTheLoopRun();
    EXPECT_EQ(Count("writeVideoFrame"), Expected);
    EXPECT_EQ(Count("writeAudioFrame"), Blocks);
    EXPECT_EQ(Form->Gate().FramesWritten(), Expected);
    Form->btStop->click();
  }
}

TEST_F(PauseResume, StopWhilePausedFinishesTheFile) {
  Form->btStart->click();
  Deliver(6, 3);
  Form->btPause->click();
  ASSERT_TRUE(Form->Paused());
  Form->btStop->click();
  EXPECT_FALSE(Form->Recording());
  EXPECT_FALSE(Form->Paused());
  EXPECT_EQ(KovantaDouble::OpenFiles(), 0);
  EXPECT_EQ(KovantaDouble::Calls().back().Func, "closeVideoFile");
  EXPECT_EQ(Driver->Calls(TWaveInCall::Open).size(), 1u) << "Stop does not start the sound again";
  EXPECT_FALSE(Form->btPause->isEnabled());
  EXPECT_EQ(Form->btPause->text(), "Pause");
  // The next recording starts unpaused and writes again.
  Form->btStart->click();
  EXPECT_FALSE(Form->Paused());
  Deliver(6, 4);
  ASSERT_TRUE(WaitUntil([&] { return Form->Gate().FramesWritten() >= 1; }, 5000));
  Form->btStop->click();
}

TEST_F(PauseResume, PauseWithoutARecordingDoesNothing) {
  EXPECT_FALSE(Form->btPause->isEnabled());
  Form->btPauseClick(Form.get());
  EXPECT_FALSE(Form->Paused());
  EXPECT_TRUE(Driver->Calls().empty());
  EXPECT_TRUE(KovantaDouble::Calls().empty());
  EXPECT_EQ(Changes, 0);
}

TEST_F(PauseResume, AResumeWhoseSoundInputFailsStaysPaused) {
  Form->btStart->click();
  Deliver(2, 1);
  Form->btPause->click();
  Driver->FailCall(TWaveInCall::Start, MMSYSERR_ALLOCATED);
  Form->btPause->click();
  ASSERT_EQ(Dialogs.size(), 1u);
  EXPECT_EQ(Dialogs[0].Msg, "TWaveIn.Resume: waveInStart error.");
  EXPECT_TRUE(Form->Paused());
  EXPECT_EQ(Form->btPause->text(), "Resume");
  // A second try with the input back works.
  Form->btPause->click();
  EXPECT_FALSE(Form->Paused());
  Deliver(1, 9);
  Form->btStop->click();
  EXPECT_EQ(Count("writeAudioFrame"), 3);
}

// The gate's counts and level on their own.
TEST(RecordingGate, CountsRepeatedFramesAndDropsPausedBlocks) {
  TRecordingGate G;
  G.Begin();
  // Captures and writes as they interleave: 'c' a capture, 'w' a frame written.
  const char* Steps = "wcwwccwwwcw";
  for (const char* P = Steps; *P; ++P) {
    if (*P == 'c')
      G.FrameCaptured();
    else
      G.VideoWritten();
  }
  EXPECT_EQ(G.FramesWritten(), 7);
  // Writes with no capture since the write before: the 3rd, the 5th and the 6th.
  EXPECT_EQ(G.FramesRepeated(), 3);

  const int16_t Loud[] = {100, -2000, 300, 32767};
  const int16_t Quiet[] = {5, -7};
  const int16_t Lowest[] = {-32768, 0};
  EXPECT_TRUE(G.AudioBlock(Quiet, sizeof Quiet));
  EXPECT_NEAR(TRecordingGate::PeakDb(G.TakeLevels()), 20 * std::log10(7.0 / 32768), 0.01) << "the louder channel";
  EXPECT_EQ(TRecordingGate::PeakDb(G.TakeLevels()), LEVEL_FLOOR_DB) << "taken";
  G.Pause();
  EXPECT_FALSE(G.MayWriteVideo());
  EXPECT_FALSE(G.AudioBlock(Loud, sizeof Loud));
  EXPECT_EQ(TRecordingGate::PeakDb(G.TakeLevels()), LEVEL_FLOOR_DB) << "a dropped block is not measured";
  G.Resume();
  EXPECT_FALSE(G.MayWriteVideo()) << "no fresh picture yet";
  G.FrameCaptured();
  EXPECT_TRUE(G.MayWriteVideo());
  EXPECT_TRUE(G.AudioBlock(Loud, sizeof Loud));
  EXPECT_TRUE(G.AudioBlock(Lowest, sizeof Lowest));
  EXPECT_NEAR(TRecordingGate::PeakDb(G.TakeLevels()), 0.0, 0.001);
  EXPECT_EQ(G.BlocksWritten(), 3);
  G.Begin();
  EXPECT_EQ(G.FramesWritten(), 0);
  EXPECT_EQ(G.FramesRepeated(), 0);
  EXPECT_TRUE(G.MayWriteVideo());
}

TEST(RecordingGate, PeakOfTheLoudestChannel) {
  TLevels L;
  EXPECT_EQ(TRecordingGate::PeakDb(L), LEVEL_FLOOR_DB) << "no channel";
  L.Channels = {{-30, -33}, {-6, -9}, {LEVEL_FLOOR_DB, LEVEL_FLOOR_DB}};
  EXPECT_EQ(TRecordingGate::PeakDb(L), -6);
  L.Channels = {{LEVEL_FLOOR_DB, LEVEL_FLOOR_DB}};
  EXPECT_EQ(TRecordingGate::PeakDb(L), LEVEL_FLOOR_DB);
}

}  // namespace
