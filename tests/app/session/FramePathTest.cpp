// The frame path from the screen to the library when the screen writes the capture in place
// (as the X11 screen does into its shared segments): the picture arrives right way up, and a
// frame written while the next grab runs is always one whole picture.
#include <gtest/gtest.h>

#include <QPushButton>

#include <atomic>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "app/window/_fmMain.h"
#include "platform/screen/ScreenDevice.h"
#include "platform/screen/virtual/VirtualScreen.h"
#include "platform/ui/Dialogs.h"
#include "platform/wavein/WaveInDriver.h"
#include "platform/wavein/scripted/ScriptedWaveIn.h"
#include "tests/app/session/KovantaDouble.h"
#include "tests/app/window/WindowFixture.h"
#include "tests/support/qt/QtTestMain.h"

namespace {

// Two pictures that differ in every pixel; the area's top-left is red in the first.
uint32_t First(int32_t X, int32_t Y) {
  if (X == 0 && Y == 0) return 0xFF0000;
  if (X == 0 && Y == SCREEN_HEIGHT - 1) return 0x0000FF;
  return static_cast<uint32_t>(((X * 5 + Y) & 0x7F) << 16 | (X & 0xFF) << 8 | (Y & 0xFF));
}
uint32_t Second(int32_t X, int32_t Y) { return First(X, Y) ^ 0x00808080u; }

// The frame as the library must get it: the area's top row first, b, g, r, x.
std::vector<uint8_t> FrameOf(uint32_t (*AColour)(int32_t, int32_t)) {
  std::vector<uint8_t> F(static_cast<size_t>(SCREEN_WIDTH) * SCREEN_HEIGHT * 4);
  for (int32_t Y = 0; Y < SCREEN_HEIGHT; ++Y)
    for (int32_t X = 0; X < SCREEN_WIDTH; ++X) {
      const uint32_t C = AColour(X, Y);
      uint8_t* P = &F[(static_cast<size_t>(Y) * SCREEN_WIDTH + X) * 4];
      P[0] = static_cast<uint8_t>(C);
      P[1] = static_cast<uint8_t>(C >> 8);
      P[2] = static_cast<uint8_t>(C >> 16);
    }
  return F;
}

// Whether AFrame shows APicture in its blue, green and red bytes.
bool Shows(const std::vector<uint8_t>& AFrame, const std::vector<uint8_t>& APicture) {
  if (AFrame.size() != APicture.size()) return false;
  for (size_t I = 0; I < AFrame.size(); I += 4)
    if (std::memcmp(&AFrame[I], &APicture[I], 3) != 0) return false;
  return true;
}

// A screen that hands out grab buffers and shows its two pictures by turns, one per grab.
class TAlternatingScreen : public IScreenDevice {
public:
  TAlternatingScreen() {
    for (int I = 0; I < 2; ++I) {
      FPictures[I] = std::make_shared<TVirtualScreen>(Rect(0, 0, 1280, 1024));
      FPictures[I]->Paint(I == 0 ? First : Second);
    }
    FPictures[0]->SetOffersGrabBuffers(true);
  }
  std::atomic<int> Grabs{0};
  std::atomic<bool> Alternate{true};

  TRect Bounds() const override { return FPictures[0]->Bounds(); }
  int32_t BitsPerPixel() const override { return 32; }
  std::vector<TRect> Monitors() const override { return FPictures[0]->Monitors(); }
  bool Grab(const TRect& ASource, uint8_t* ADest, int32_t ADestStride) override {
    return Next().Grab(ASource, ADest, ADestStride);
  }
  std::unique_ptr<IGrabBuffer> NewGrabBuffer(int32_t AWidth, int32_t AHeight) override {
    return FPictures[0]->NewGrabBuffer(AWidth, AHeight);
  }
  bool OwnsGrabBuffer(const IGrabBuffer& ABuffer) const override { return FPictures[0]->OwnsGrabBuffer(ABuffer); }
  bool GrabInto(const TRect& ASource, IGrabBuffer& ABuffer) override {
    ++FInPlace;
    return Next().Grab(ASource, ABuffer.Data(), ABuffer.Stride());
  }
  bool GetWindowRect(HWND AWindow, TRect& ARect) override { return FPictures[0]->GetWindowRect(AWindow, ARect); }
  bool GetCursorState(TCursorState& AState) override { return FPictures[0]->GetCursorState(AState); }
  bool GetCursorPicture(uint32_t AHandle, TCursorPicture& APicture) override {
    return FPictures[0]->GetCursorPicture(AHandle, APicture);
  }
  int InPlace() const { return FInPlace; }

private:
  TVirtualScreen& Next() {
    const int N = Grabs++;
    return *FPictures[Alternate ? N % 2 : 0];
  }
  std::shared_ptr<TVirtualScreen> FPictures[2];
  std::atomic<int> FInPlace{0};
};

class FramePath : public WindowFixture {
protected:
  // The window is made by Start, with the double set up for the case.
  void SetUp() override {}
  std::shared_ptr<IScreenDevice> MakeScreen() override { return Screen; }
  void Start(const TKovantaSettings& ASettings) {
    Prepare(ASettings);
    Form->btStart->click();
    // One block puts the audio far ahead, so every turn of the pacing loop writes a frame.
    KovantaDouble::SetPTS(0, 1e9);
    std::vector<uint8_t> Block(BLOCK, 0);
    auto Device = Driver->LastDevice();
    ASSERT_TRUE(Device && Device->DeliverBlock(Block.data(), BLOCK));
  }

  std::shared_ptr<TAlternatingScreen> Screen = std::make_shared<TAlternatingScreen>();
};

TEST_F(FramePath, AnInPlaceCaptureReachesTheLibraryRightWayUp) {
  Screen->Alternate = false;
  Start({});
  ASSERT_TRUE(WaitUntil([&] { return Screen->Grabs >= 3 && KovantaDouble::Count("writeVideoFrame") >= 3; }, 5000));
  Form->btStop->click();
  EXPECT_GT(Screen->InPlace(), 0) << "the ticks grabbed into the screen's buffers";
  const std::vector<uint8_t> Frame = KovantaDouble::LastFrame();
  ASSERT_EQ(Frame.size(), 1228800u);
  // Red top-left, blue at the start of the last row (b, g, r, x).
  EXPECT_EQ(Frame[2], 255);
  EXPECT_EQ(Frame[static_cast<size_t>(SCREEN_HEIGHT - 1) * SCREEN_WIDTH * 4], 255);
  EXPECT_TRUE(Shows(Frame, FrameOf(First)));
}

TEST_F(FramePath, AFrameWrittenWhileTheNextGrabRunsIsOneWholePicture) {
  // A slow library read keeps the frame lock held across the next ticks' grabs.
  TKovantaSettings Slow;
  Slow.WriteVideoDelayMs = 3;
  Start(Slow);
  const std::vector<uint8_t> Pictures[2] = {FrameOf(First), FrameOf(Second)};
  const std::vector<uint8_t> Blank(Pictures[0].size(), 0);
  int Seen[2] = {0, 0};
  int Torn = 0;
  int Samples = 0;
  const int GrabsBefore = Screen->Grabs;
  // Sampled between event-loop turns, so the ticks go on meanwhile.
  WaitUntil(
      [&] {
        const std::vector<uint8_t> Frame = KovantaDouble::LastFrame();
        if (!Frame.empty()) {
          ++Samples;
          if (Shows(Frame, Pictures[0]))
            ++Seen[0];
          else if (Shows(Frame, Pictures[1]))
            ++Seen[1];
          else if (Seen[0] + Seen[1] > 0 || !Shows(Frame, Blank))
            ++Torn;  // the staging bitmap's black is right only before the first tick
        }
        return Screen->Grabs - GrabsBefore >= 40 && Seen[0] > 0 && Seen[1] > 0;
      },
      20000);
  Form->btStop->click();
  EXPECT_EQ(Torn, 0) << "of " << Samples << " frames sampled";
  EXPECT_GT(Seen[0], 0);
  EXPECT_GT(Seen[1], 0);
  EXPECT_GT(Screen->InPlace(), 0);
}

}  // namespace
