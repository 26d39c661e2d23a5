// The real vistrel on the headless Wayland session of scripts/testenv --wayland: the screen
// through the desktop's ScreenCast portal (chosen by itself there), the sound through
// PipeWire's PulseAudio server.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/e2e/AviReader.h"
#include "tests/support/e2e/E2ESupport.h"
#include "tests/support/wayland/WaylandTestSupport.h"

namespace {

namespace fs = std::filesystem;

const int SCREEN_W = 1920, SCREEN_H = 1080;
const int BLOCK = 160;  // the picture's squares: flat enough for the codec to keep them exact

// Squares of eight colours, so that a crop or a shift of the picture shows.
uint32_t SquareColor(int AX, int AY) {
  static const uint32_t Colors[] = {0xE02020, 0x20C040, 0x2040E0, 0xF0F0F0, 0x101010, 0xE0E020, 0x20D0D0, 0xC020C0};
  return Colors[(AX / BLOCK + 3 * (AY / BLOCK)) % 8];
}

class PortalE2E : public ::testing::Test {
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
  // The copied vistrel with its own settings; stdout and stderr together.
  static int Vistrel(const TRecorder& ARec, const std::vector<std::string>& AArgs, std::string& AOut) {
    return ARec.Run(AArgs, AOut, 60000);
  }
  std::string FChoiceFile;
};

// A hidden --duration run in a Wayland session records through the portal by itself: the
// screen's picture (a Wayland client's, swaybg) as it is, within the codec, with the sound,
// picture and sound as long as each other; the portal's token is kept for the next run.
TEST_F(PortalE2E, AHiddenRunRecordsTheScreenThroughThePortalWithTheSound) {
  ASSERT_TRUE(SwayCommand("workspace 2"));
  TRecorder Rec;
  const std::string Png = Rec.Folder() + "/picture.png";
  std::vector<uint32_t> Picture(static_cast<size_t>(SCREEN_W) * SCREEN_H);
  for (int Y = 0; Y < SCREEN_H; ++Y)
    for (int X = 0; X < SCREEN_W; ++X) Picture[static_cast<size_t>(Y) * SCREEN_W + X] = SquareColor(X, Y);
  WritePng(Png, SCREEN_W, SCREEN_H, Picture);
  TBackgroundProgram Background({"swaybg", "-o", "HEADLESS-1", "-i", Png, "-m", "center"});
  TTestSound Tone(
      [](double ASeconds, float* AChunk, int32_t AFrames) {
        for (int32_t I = 0; I < AFrames; ++I)
          AChunk[2 * I] = AChunk[2 * I + 1] =
              static_cast<float>(0.3 * std::sin(2 * M_PI * 1000 * (ASeconds + static_cast<double>(I) / 44100)));
      },
      300);
  ASSERT_NO_THROW(Tone.Start());

  const std::string Movie = Rec.Folder() + "/portal.avi";
  std::string Out;
  ASSERT_EQ(Vistrel(Rec, {"--duration", "3", "--hidden", "--output", Movie}, Out), 0) << Out;
  const TDecodedFile F = ReadRecording(Movie);
  EXPECT_EQ(F.Width, 640);
  EXPECT_EQ(F.Height, 480);
  ASSERT_GE(F.Frames.size(), 25u);
  EXPECT_NEAR(F.AudioDuration(), 3.0, 0.3);
  EXPECT_NEAR(static_cast<double>(F.Frames.size()) / F.FrameRate, F.AudioDuration(), 0.25)
      << "picture and sound of one length";
  // The last frame shows the squares at their place: the middle of each within the codec's
  // error (edges blur at 400 kbit/s).
  const TDecodedFrame& Last = F.Frames.back();
  int Checked = 0;
  for (int Y = BLOCK / 2; Y < 480; Y += BLOCK)
    for (int X = BLOCK / 2; X < 640; X += BLOCK) {
      const uint8_t* P = F.Pixel(Last, X, Y);
      const uint32_t Want = SquareColor(X, Y);
      SCOPED_TRACE(std::to_string(X) + "," + std::to_string(Y));
      EXPECT_NEAR(P[2], (Want >> 16) & 0xFF, 12);
      EXPECT_NEAR(P[1], (Want >> 8) & 0xFF, 12);
      EXPECT_NEAR(P[0], Want & 0xFF, 12);
      ++Checked;
    }
  EXPECT_EQ(Checked, 12);
  // The tone came through: its power well above silence over the last second.
  const size_t N = F.Samples.size() / 2;
  ASSERT_GT(N, 44100u);
  EXPECT_GT(TonePower(F.Samples, 2, N - 44100, N, 1000, F.SampleRate), 0.01);

  // The token the portal gave is kept: the next run is not asked again (the chooser would now
  // decline).
  Choose("nobody");
  ASSERT_EQ(Vistrel(Rec, {"--duration", "1", "--hidden", "--output", Rec.Folder() + "/again.avi"}, Out), 0) << Out;
  EXPECT_GT(ReadRecording(Rec.Folder() + "/again.avi").Frames.size(), 0u);
}

// A refused or cancelled portal dialog ends a hidden run at Start with its sentence and
// status 1, and leaves no file behind.
TEST_F(PortalE2E, ARefusedPortalIsAClearFailureAtStart) {
  TRecorder Rec;
  Choose("nobody");
  const std::string Movie = Rec.Folder() + "/refused.avi";
  std::string Out;
  EXPECT_EQ(Vistrel(Rec, {"--duration", "2", "--hidden", "--output", Movie}, Out), 1) << Out;
  EXPECT_NE(Out.find("vistrel: Screen recording was cancelled in the desktop's screen-sharing dialog."),
            std::string::npos)
      << Out;
  for (const fs::directory_entry& E : fs::directory_iterator(Rec.Folder()))
    EXPECT_TRUE(E.path().filename() == "vistrel" || E.path().filename() == "libkovanta.so" ||
                E.path().filename() == "config")
        << E.path();
  // --list-sources says the same.
  EXPECT_EQ(Vistrel(Rec, {"--list-sources"}, Out), 1);
  EXPECT_NE(Out.find("cancelled"), std::string::npos) << Out;
}

TEST_F(PortalE2E, ListSourcesSaysWhatThePortalOffersAndX11CanBeChosen) {
  TRecorder Rec;
  std::string Out;
  ASSERT_EQ(Vistrel(Rec, {"--list-sources"}, Out), 0) << Out;
  EXPECT_NE(Out.find("monitor:0\t1920x1080+0+0\ta monitor the desktop's portal offers\n"), std::string::npos)
      << Out;
  ASSERT_EQ(Vistrel(Rec, {"--backend", "x11", "--list-sources"}, Out), 0) << Out;
  EXPECT_EQ(Out.find("portal"), std::string::npos) << Out;
}

}  // namespace
