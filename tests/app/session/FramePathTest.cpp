// The frame path from the screen to the library when the screen writes the capture in place
// (as the X11 screen does into its shared segments): the picture arrives right way up, and a
// frame written while the next grab runs is always one whole picture: the test holds each side
// where a race would show until the other side has had its turn.
#include <gtest/gtest.h>

#include <QPushButton>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <iterator>
#include <mutex>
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

using namespace std::chrono_literals;

// Three pictures that differ from each other in every pixel; the area's top-left is red in the
// first. Shown by turns, one per grab, so that a grab never writes the picture a buffer of a
// pair held before it.
uint32_t First(int32_t X, int32_t Y) {
  if (X == 0 && Y == 0) return 0xFF0000;
  if (X == 0 && Y == SCREEN_HEIGHT - 1) return 0x0000FF;
  return static_cast<uint32_t>(((X * 5 + Y) & 0x7F) << 16 | (X & 0xFF) << 8 | (Y & 0xFF));
}
uint32_t Second(int32_t X, int32_t Y) { return First(X, Y) ^ 0x00808080u; }
uint32_t Third(int32_t X, int32_t Y) { return First(X, Y) ^ 0x00404040u; }
using TColour = uint32_t (*)(int32_t, int32_t);
constexpr TColour PICTURES[] = {First, Second, Third};

// A frame of AWidth x AHeight of the picture as the library must get it: the area's top row
// first, b, g, r, x.
std::vector<uint8_t> FrameOf(TColour AColour, int32_t AWidth = SCREEN_WIDTH, int32_t AHeight = SCREEN_HEIGHT) {
  std::vector<uint8_t> F(static_cast<size_t>(AWidth) * AHeight * 4);
  for (int32_t Y = 0; Y < AHeight; ++Y)
    for (int32_t X = 0; X < AWidth; ++X) {
      const uint32_t C = AColour(X, Y);
      uint8_t* P = &F[(static_cast<size_t>(Y) * AWidth + X) * 4];
      P[0] = static_cast<uint8_t>(C);
      P[1] = static_cast<uint8_t>(C >> 8);
      P[2] = static_cast<uint8_t>(C >> 16);
    }
  return F;
}

// Whether the ABytes at AFrame show APicture in their blue, green and red bytes.
bool Shows(const uint8_t* AFrame, size_t ABytes, const std::vector<uint8_t>& APicture) {
  if (ABytes != APicture.size()) return false;
  for (size_t I = 0; I < ABytes; I += 4)
    if (std::memcmp(&AFrame[I], &APicture[I], 3) != 0) return false;
  return true;
}
bool Shows(const std::vector<uint8_t>& AFrame, const std::vector<uint8_t>& APicture) {
  return Shows(AFrame.data(), AFrame.size(), APicture);
}

// Holds one side of the frame path where a race between the grab and the library's read would
// show, and lets it go once the other side has had its turn:
// - a grab halfway through writing its picture, until the library has been handed a frame
//   (and has read it) meanwhile;
// - a frame handed to the library, before it is read, until two more grabs have reached
//   their half (the frame lock holds the flip of the first back; without it the flip and a
//   second grab would write where the library reads), or at most FRAME_HOLD.
// The frames the library is handed while a hold lasts must each be one whole picture, and
// a held frame must not change before it is read.
class TRaceHold {
public:
  static constexpr auto GRAB_HOLD = 5s;  // only a broken frame path writes no frame meanwhile
  static constexpr auto FRAME_HOLD = 500ms;

  explicit TRaceHold(int32_t AWidth, int32_t AHeight) {
    for (TColour C : PICTURES) FPictures.push_back(FrameOf(C, AWidth, AHeight));
  }

  void HoldGrabs(int AHowMany) {
    std::scoped_lock L(FLock);
    FGrabsToHold = AHowMany;
  }
  void HoldFrames(int AHowMany) {
    std::scoped_lock L(FLock);
    FFramesToHold = AHowMany;
  }
  bool Done() {
    std::scoped_lock L(FLock);
    return FGrabsToHold == 0 && FFramesToHold == 0 && !FGrabHeld && !FFrameHeld;
  }

  // On the capturing (main) thread, with the grab's first rows written.
  void GrabHalfWritten() {
    std::unique_lock L(FLock);
    ++FHalfGrabs;
    FChanged.notify_all();
    if (FFrameHeld) {
      // The grab the held frame waits for: it is read now, while this grab is half done.
      if (FHalfGrabs >= FHeldUntil) FChanged.wait_for(L, GRAB_HOLD, [&] { return !FFrameHeld; });
      return;
    }
    if (FGrabsToHold == 0) return;
    --FGrabsToHold;
    // Two frames handed in: the first of them has been read by the time the second comes.
    const int Until = FFramesHandedIn + 2;
    FGrabHeld = true;
    if (FChanged.wait_for(L, GRAB_HOLD, [&] { return FFramesHandedIn >= Until; }))
      ++FGrabsHeld;
    else
      FFailures.push_back("no frame was written while a grab was held");
    FGrabHeld = false;
  }

  // On the library's writing thread, with the frame handed in, before the library reads it.
  void FrameHandedIn(const void* AFrame, size_t ABytes) {
    const auto* Frame = static_cast<const uint8_t*>(AFrame);
    std::unique_lock L(FLock);
    ++FFramesHandedIn;
    FChanged.notify_all();
    if (FGrabHeld) check_Whole(Frame, ABytes, "while a grab was held");
    if (FFramesToHold == 0 || FFrameHeld) return;
    --FFramesToHold;
    const std::vector<uint8_t> Before(Frame, Frame + ABytes);
    check_Whole(Frame, ABytes, "before it was held");
    FFrameHeld = true;
    FHeldUntil = FHalfGrabs + 2;
    FChanged.wait_for(L, FRAME_HOLD, [&] { return FHalfGrabs >= FHeldUntil; });
    if (std::memcmp(Before.data(), Frame, ABytes) != 0)
      FFailures.push_back("a frame handed to the library changed before it was read");
    check_Whole(Frame, ABytes, "after it was held");
    ++FFramesHeld;
    FFrameHeld = false;
    FChanged.notify_all();
  }

  std::vector<std::string> Failures() {
    std::scoped_lock L(FLock);
    return FFailures;
  }
  int GrabsHeld() {
    std::scoped_lock L(FLock);
    return FGrabsHeld;
  }
  int FramesHeld() {
    std::scoped_lock L(FLock);
    return FFramesHeld;
  }
  // Frames checked whole, by picture.
  std::vector<int> Seen() {
    std::scoped_lock L(FLock);
    return FSeen;
  }

private:
  void check_Whole(const uint8_t* AFrame, size_t ABytes, const char* AWhen) {
    for (size_t I = 0; I < FPictures.size(); ++I)
      if (Shows(AFrame, ABytes, FPictures[I])) {
        ++FSeen[I];
        return;
      }
    FFailures.push_back(std::string("a frame handed to the library ") + AWhen + " is not one whole picture");
  }

  std::mutex FLock;
  std::condition_variable FChanged;
  std::vector<std::vector<uint8_t>> FPictures;
  int FGrabsToHold = 0, FFramesToHold = 0;
  bool FGrabHeld = false, FFrameHeld = false;
  int FHalfGrabs = 0, FFramesHandedIn = 0;
  int FHeldUntil = 0;  // the half grabs the held frame waits for
  int FGrabsHeld = 0, FFramesHeld = 0;
  std::vector<int> FSeen = std::vector<int>(std::size(PICTURES), 0);
  std::vector<std::string> FFailures;
};

// A screen that hands out grab buffers and shows its pictures by turns, one per grab. A grab
// into a buffer writes the top half of the rows, tells the hold, then writes the rest.
class TAlternatingScreen : public IScreenDevice {
public:
  TAlternatingScreen() {
    for (size_t I = 0; I < std::size(PICTURES); ++I) {
      FPictures[I] = std::make_shared<TVirtualScreen>(Rect(0, 0, 1280, 1024));
      FPictures[I]->Paint(PICTURES[I]);
    }
    FPictures[0]->SetOffersGrabBuffers(true);
  }
  std::atomic<int> Grabs{0};
  std::atomic<bool> Alternate{true};
  std::shared_ptr<TRaceHold> Hold;  // set while no recording runs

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
    TVirtualScreen& Picture = Next();
    const int32_t Middle = ASource.Top + ASource.Height() / 2;
    uint8_t* Rows = ABuffer.Data();
    const int32_t Stride = ABuffer.Stride();
    const bool Top = Picture.Grab(Rect(ASource.Left, ASource.Top, ASource.Right, Middle), Rows, Stride);
    if (Hold) Hold->GrabHalfWritten();
    const bool Bottom = Picture.Grab(Rect(ASource.Left, Middle, ASource.Right, ASource.Bottom),
                                     Rows + static_cast<ptrdiff_t>(Middle - ASource.Top) * Stride, Stride);
    return Top && Bottom;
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
    return *FPictures[Alternate ? N % std::size(PICTURES) : 0];
  }
  std::shared_ptr<TVirtualScreen> FPictures[std::size(PICTURES)];
  std::atomic<int> FInPlace{0};
};

class FramePath : public WindowFixture {
protected:
  // The window is made by Start, with the double set up for the case.
  void SetUp() override {}
  void TearDown() override {
    WindowFixture::TearDown();
    Screen->Hold = nullptr;
  }
  std::shared_ptr<IScreenDevice> MakeScreen() override { return Screen; }
  void Start(const TRecordSettings& ASettings = {}) {
    Prepare();
    Form->SetSettings(ASettings);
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
  Start();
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

struct TFramePathCase {
  const char* Name;
  const char* Source;  // "" for the plain area
  int32_t Width, Height;
};

// The plain area is grabbed on every tick and shared with the staging bitmap; a whole
// monitor is grabbed once a frame and copied into it.
TEST_F(FramePath, AFrameWrittenWhileTheNextGrabRunsIsOneWholePicture) {
  const TFramePathCase Cases[] = {
      {"the plain area", "", SCREEN_WIDTH, SCREEN_HEIGHT},
      {"a whole monitor", "monitor:0", 1280, 1024},
  };
  for (const TFramePathCase& C : Cases) {
    SCOPED_TRACE(C.Name);
    auto Hold = std::make_shared<TRaceHold>(C.Width, C.Height);
    Screen->Hold = Hold;
    TRecordSettings Settings;
    if (*C.Source) Settings.Source = ParseSource(C.Source);
    Start(Settings);
    KovantaDouble::SetVideoWriteHook(
        [Hold](const void* AFrame, size_t ABytes) { Hold->FrameHandedIn(AFrame, ABytes); });
    // The staging bitmap holds a grabbed picture before the holds begin: its black is right
    // only before the first tick.
    const std::vector<uint8_t> Blank(static_cast<size_t>(C.Width) * C.Height * 4, 0);
    ASSERT_TRUE(WaitUntil(
        [&] {
          const std::vector<uint8_t> Frame = KovantaDouble::LastFrame();
          return Frame.size() == Blank.size() && !Shows(Frame, Blank);
        },
        5000));
    // Enough grabs that each buffer of a pair is held with each picture written into it.
    Hold->HoldGrabs(6);
    ASSERT_TRUE(WaitUntil([&] { return Hold->Done(); }, 60000));
    Hold->HoldFrames(2);
    ASSERT_TRUE(WaitUntil([&] { return Hold->Done(); }, 60000));
    Form->btStop->click();
    EXPECT_EQ(Hold->Failures(), std::vector<std::string>{});
    EXPECT_EQ(Hold->GrabsHeld(), 6);
    EXPECT_EQ(Hold->FramesHeld(), 2);
    const std::vector<int> Seen = Hold->Seen();
    EXPECT_GE(std::count_if(Seen.begin(), Seen.end(), [](int N) { return N > 0; }), 2) << "the pictures did not change";
    EXPECT_GT(Screen->InPlace(), 0);
    Screen->Hold = nullptr;
  }
}

}  // namespace
