// The portal screen on the headless Wayland session of scripts/testenv --wayland: sway's
// output HEADLESS-1 (1920 x 1080) through xdg-desktop-portal-wlr and PipeWire.
#include "platform/screen/portal/PortalScreen.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/screen/portal/ScreenCastPortal.h"
#include "tests/support/Eventually.h"
#include "tests/support/wayland/WaylandTestSupport.h"
#include "tests/support/x11/XTestSupport.h"

namespace {

const int SCREEN_W = 1920, SCREEN_H = 1080;
// Xwayland's one window is on sway's workspace 1; workspace 2 is empty, so the output's
// background shows there.
const char* const XWAYLAND_WORKSPACE = "workspace 1";
const char* const EMPTY_WORKSPACE = "workspace 2";

// The Wayland client's picture: the pattern moved, so that it differs from the X client's.
uint32_t WaylandPixel(int AX, int AY) { return PatternPixel(AX + 13, AY + 7); }

std::vector<uint32_t> GrabPixels(IScreenDevice& AScreen, const TRect& ASource) {
  std::vector<uint32_t> Pixels(static_cast<size_t>(ASource.Width()) * ASource.Height(), 0xDEADBEEF);
  EXPECT_TRUE(AScreen.Grab(ASource, reinterpret_cast<uint8_t*>(Pixels.data()), ASource.Width() * 4));
  return Pixels;
}

template <class F>
bool Shows(IScreenDevice& AScreen, const TRect& ASource, F AExpected) {
  const std::vector<uint32_t> Pixels = GrabPixels(AScreen, ASource);
  for (int Y = 0; Y < ASource.Height(); ++Y)
    for (int X = 0; X < ASource.Width(); ++X)
      if (Pixels[static_cast<size_t>(Y) * ASource.Width() + X] != AExpected(ASource.Left + X, ASource.Top + Y))
        return false;
  return true;
}

// The first pixel that differs, for a failure's message.
template <class F>
std::string FirstDifference(IScreenDevice& AScreen, const TRect& ASource, F AExpected) {
  const std::vector<uint32_t> Pixels = GrabPixels(AScreen, ASource);
  for (int Y = 0; Y < ASource.Height(); ++Y)
    for (int X = 0; X < ASource.Width(); ++X) {
      const uint32_t Got = Pixels[static_cast<size_t>(Y) * ASource.Width() + X];
      const uint32_t Want = AExpected(ASource.Left + X, ASource.Top + Y);
      if (Got != Want)
        return "at " + std::to_string(ASource.Left + X) + "," + std::to_string(ASource.Top + Y) + ": " +
               std::to_string(Got) + " instead of " + std::to_string(Want);
    }
  return "none";
}

class PortalScreenTest : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_NE(std::getenv("VISTREL_TESTENV_WAYLAND"), nullptr) << "run inside scripts/testenv --wayland";
    const char* Choice = std::getenv("VISTREL_TEST_PORTAL_CHOICE");
    ASSERT_NE(Choice, nullptr);
    FChoiceFile = Choice;
  }
  void TearDown() override { Choose("HEADLESS-1"); }
  // What the portal's chooser answers: an output's name, anything else declines.
  void Choose(const std::string& AAnswer) { std::ofstream(FChoiceFile) << AAnswer << "\n"; }

  std::string FChoiceFile;
};

TEST_F(PortalScreenTest, TheSessionIsOneMonitorStreamAtItsPlace) {
  EXPECT_TRUE(PortalScreenWanted());
  auto Screen = CreatePortalScreen();
  EXPECT_EQ(Screen->Bounds(), Rect(0, 0, SCREEN_W, SCREEN_H));
  EXPECT_EQ(Screen->Monitors(), std::vector<TRect>{Rect(0, 0, SCREEN_W, SCREEN_H)});
  ASSERT_EQ(Screen->Sources().size(), 1u);
  EXPECT_EQ(Screen->Sources()[0].Kind, TPortalSource::Monitor);
  EXPECT_EQ(Screen->BitsPerPixel(), 32);
  TRect R = Rect(1, 2, 3, 4);
  EXPECT_FALSE(Screen->GetWindowRect(1, R));
  EXPECT_EQ(R, Rect(1, 2, 3, 4));
  TCursorState Cursor;
  Cursor.Showing = true;
  EXPECT_TRUE(Screen->GetCursorState(Cursor));
  EXPECT_FALSE(Cursor.Showing);  // the portal draws it into the picture, or leaves it out
}

TEST_F(PortalScreenTest, AWaylandClientsPictureComesBackPixelExactWholeAndAsARegion) {
  ASSERT_TRUE(SwayCommand(EMPTY_WORKSPACE));
  char Folder[] = "/tmp/vistrel-portal-test.XXXXXX";
  ASSERT_NE(mkdtemp(Folder), nullptr);
  const std::string Png = std::string(Folder) + "/picture.png";
  std::vector<uint32_t> Picture(static_cast<size_t>(SCREEN_W) * SCREEN_H);
  for (int Y = 0; Y < SCREEN_H; ++Y)
    for (int X = 0; X < SCREEN_W; ++X) Picture[static_cast<size_t>(Y) * SCREEN_W + X] = WaylandPixel(X, Y);
  WritePng(Png, SCREEN_W, SCREEN_H, Picture);
  {
    // swaybg draws the picture with wl_shm as the output's background.
    TBackgroundProgram Background({"swaybg", "-o", "HEADLESS-1", "-i", Png, "-m", "center"});
    auto Screen = CreatePortalScreen();
    const TRect Whole = Rect(0, 0, SCREEN_W, SCREEN_H);
    EXPECT_TRUE(Eventually([&] { return Shows(*Screen, Whole, WaylandPixel); }))
        << FirstDifference(*Screen, Whole, WaylandPixel);
    EXPECT_GT(Screen->FramesReceived(), 0u);
    // A region reaching past the right edge: the crop, and black outside the screen.
    const TRect Region = Rect(SCREEN_W - 300, 101, SCREEN_W + 340, 581);
    EXPECT_TRUE(Shows(*Screen, Region, [](int AX, int AY) { return AX < SCREEN_W ? WaylandPixel(AX, AY) : 0u; }));
  }
  std::remove(Png.c_str());
  rmdir(Folder);
}

TEST_F(PortalScreenTest, AnXwaylandClientsPictureComesBackPixelExact) {
  ASSERT_TRUE(SwayCommand(XWAYLAND_WORKSPACE));
  TTestDisplayPtr Display = OpenTestDisplay();
  ASSERT_TRUE(Display) << "no X display (Xwayland) at $DISPLAY";
  TTestWindow Window(Display.get(), 0, 0, SCREEN_W, SCREEN_H);
  Window.PutPicture(0, 0, SCREEN_W, SCREEN_H, PatternPicture(SCREEN_W, SCREEN_H));
  auto Screen = CreatePortalScreen();
  const TRect Whole = Rect(0, 0, SCREEN_W, SCREEN_H);
  EXPECT_TRUE(Eventually([&] { return Shows(*Screen, Whole, PatternPixel); }))
      << FirstDifference(*Screen, Whole, PatternPixel);
  const TRect Region = Rect(333, 222, 333 + 640, 222 + 480);
  EXPECT_TRUE(Shows(*Screen, Region, PatternPixel));
}

TEST_F(PortalScreenTest, AStaticScreenNeverBlocksAGrabAndKeepsTheLastPicture) {
  ASSERT_TRUE(SwayCommand(XWAYLAND_WORKSPACE));
  TTestDisplayPtr Display = OpenTestDisplay();
  ASSERT_TRUE(Display);
  TTestWindow Window(Display.get(), 0, 0, SCREEN_W, SCREEN_H);
  Window.PutPicture(0, 0, SCREEN_W, SCREEN_H, PatternPicture(SCREEN_W, SCREEN_H));
  // Let the screen settle, so that the session below starts on a screen that does not change.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  auto Screen = CreatePortalScreen();
  const TRect Source = Rect(0, 0, 320, 200);
  // Right after the start: each grab is the black of no frame yet or the whole picture.
  for (int I = 0; I < 20; ++I) {
    const std::vector<uint32_t> Pixels = GrabPixels(*Screen, Source);
    const bool Black = std::all_of(Pixels.begin(), Pixels.end(), [](uint32_t P) { return P == 0; });
    ASSERT_TRUE(Black || Shows(*Screen, Source, PatternPixel));
  }
  if (!Eventually([&] { return Shows(*Screen, Source, PatternPixel); }, 3000)) {
    // No first frame on a static screen: a change of the screen brings one.
    Window.PutPicture(0, 0, SCREEN_W, SCREEN_H, PatternPicture(SCREEN_W, SCREEN_H));
    TTestWindow Poke(Display.get(), SCREEN_W - 1, SCREEN_H - 1, 1, 1);
    ASSERT_TRUE(Eventually([&] { return Shows(*Screen, Source, PatternPixel); }));
  }
  // Nothing changes now: no frames come, and grabs keep giving the kept one.
  for (int I = 0; I < 10; ++I) {
    ASSERT_TRUE(Shows(*Screen, Source, PatternPixel));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

TEST_F(PortalScreenTest, ADeclinedChoiceIsAClearFailureAtTheStart) {
  Choose("nothing");
  try {
    TPortalScreen Screen;
    FAIL() << "the portal screen started although the choice was declined";
  } catch (const EPortalError& E) {
    EXPECT_EQ(E.Message(), "Screen recording was cancelled in the desktop's screen-sharing dialog.");
  }
}

TEST_F(PortalScreenTest, ABusWithoutTheScreenCastPortalIsAClearFailure) {
  TEmptyBus Bus;
  EXPECT_FALSE(ScreenCastPortalPresent(Bus.Address()));
  TPortalScreenOptions Options;
  Options.BusAddress = Bus.Address();
  try {
    TPortalScreen Screen(Options);
    FAIL() << "the portal screen started on a bus without the portal";
  } catch (const EPortalError& E) {
    EXPECT_EQ(E.Message().rfind("This desktop has no screen-cast portal (org.freedesktop.portal.ScreenCast", 0), 0u)
        << E.Message();
  }
}

TEST_F(PortalScreenTest, ARestoreTokenStartsTheNextSessionWithoutAskingAgain) {
  std::string Token;
  {
    auto Screen = CreatePortalScreen();
    Token = Screen->RestoreToken();
  }
  ASSERT_FALSE(Token.empty());
  // The chooser would decline now: only the token can start this session.
  Choose("nothing");
  TPortalScreenOptions Options;
  Options.RestoreToken = Token;
  auto Screen = CreatePortalScreen(Options);
  EXPECT_EQ(Screen->Monitors(), std::vector<TRect>{Rect(0, 0, SCREEN_W, SCREEN_H)});
  EXPECT_FALSE(Screen->RestoreToken().empty());
}

}  // namespace
