// The recorder with chosen sources, frame rates, sound inputs and outputs, on a virtual screen
// of two monitors, the scripted wave-in driver, test sound inputs and the recording double.
#include <gtest/gtest.h>

#include <QPushButton>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>

#include "app/settings/RecordSettings.h"
#include "app/settings/SoundInputs.h"
#include "app/window/_fmMain.h"
#include "platform/rtl/Exceptions.h"
#include "platform/screen/ScreenDevice.h"
#include "platform/screen/virtual/VirtualScreen.h"
#include "platform/ui/Dialogs.h"
#include "platform/ui/Image.h"
#include "platform/ui/Timer.h"
#include "platform/wavein/WaveInDriver.h"
#include "platform/wavein/scripted/ScriptedWaveIn.h"
#include "tests/app/session/KovantaDouble.h"
#include "tests/app/settings/TestSoundInputs.h"
#include "tests/app/window/WindowFixture.h"
#include "tests/support/qt/QtTestMain.h"

namespace {

namespace fs = std::filesystem;

// Never black, and different from its neighbours: padding and misplaced rows show.
uint32_t ScreenColour(int32_t X, int32_t Y) {
  return static_cast<uint32_t>((0x80 | ((X * 5 + Y) & 0x7F)) << 16 | (X & 0xFF) << 8 | (Y & 0xFF));
}

// How many pixels of a frame (top row first, b g r x) differ from AExpected(x, y).
int WrongPixels(const std::vector<uint8_t>& AFrame, int32_t AW, int32_t AH,
                const std::function<uint32_t(int32_t, int32_t)>& AExpected) {
  if (AFrame.size() != static_cast<size_t>(AW) * AH * 4) return -1;
  int Wrong = 0;
  for (int32_t Y = 0; Y < AH; ++Y)
    for (int32_t X = 0; X < AW; ++X) {
      const uint32_t C = AExpected(X, Y);
      const uint8_t* P = &AFrame[(static_cast<size_t>(Y) * AW + X) * 4];
      Wrong += P[0] != (C & 0xFF) || P[1] != ((C >> 8) & 0xFF) || P[2] != ((C >> 16) & 0xFF);
    }
  return Wrong;
}

class RecordingChoices : public WindowFixture {
protected:
  std::shared_ptr<IScreenDevice> MakeScreen() override {
    Virtual = std::make_shared<TVirtualScreen>(Rect(0, 0, 2560, 1124));
    Virtual->SetMonitors({Rect(0, 0, 1280, 1024), Rect(1280, 100, 1280 + 1023, 100 + 767)});
    Virtual->Paint(ScreenColour);
    Virtual->SetWindow(0x42, Rect(100, 50, 401, 251));
    return Virtual;
  }
  std::shared_ptr<IWaveInDriver> MakeWaveInDriver() override {
    Driver->SetDeviceCount(5);
    return Driver;
  }
  std::shared_ptr<ISoundInputs> MakeSoundInputs() override {
    Inputs = std::make_shared<TTestSoundInputs>();
    return Inputs;
  }

  void TearDown() override {
    WindowFixture::TearDown();
    std::error_code Ec;
    if (!Folder.empty()) fs::remove_all(Folder, Ec);
  }

  void Choose(const std::function<void(TRecordSettings&)>& AChange) {
    TRecordSettings S;
    AChange(S);
    Form->SetSettings(S);
  }

  const std::string& TempFolder() {
    if (Folder.empty()) {
      char Tmpl[] = "/tmp/vistrel-choices.XXXXXX";
      if (mkdtemp(Tmpl)) Folder = Tmpl;
    }
    return Folder;
  }

  void Deliver(uint8_t ASeed) {
    std::vector<uint8_t> Block(BLOCK, ASeed);
    ASSERT_TRUE(DeliverAndWait(Block.data(), BLOCK));
  }

  // Waits for grabs made after this call, so that the staging frame shows the screen as it is.
  void WaitForFreshGrabs() {
    const int32_t Grabs = Virtual->GrabCount();
    ASSERT_TRUE(WaitUntil([&] { return Virtual->GrabCount() >= Grabs + 2; }, 5000));
  }

  // Opens the gate for the next block and waits for the frame it lets out.
  std::vector<uint8_t> WriteOneFrame() {
    KovantaDouble::SetPTS(0, 1000);
    const int Before = KovantaDouble::Count("writeVideoFrame");
    Deliver(1);
    EXPECT_TRUE(WaitUntil([&] { return KovantaDouble::Count("writeVideoFrame") > Before; }, 5000));
    return KovantaDouble::LastFrame();
  }

  static TKovantaCall Created() {
    for (const TKovantaCall& C : KovantaDouble::Calls())
      if (C.Func == "createVideoFile") return C;
    return {};
  }

  std::shared_ptr<TVirtualScreen> Virtual;
  std::shared_ptr<TTestSoundInputs> Inputs;
  std::string Folder;
};

struct TSourceCase {
  const char* Name;
  const char* Source;
  std::optional<TRect> WindowAfterStart;  // where window 0x42 is moved once recording runs
  int32_t Width, Height;
  std::function<uint32_t(int32_t, int32_t)> Pixel;  // the frame's pixel (x, y)
};

TEST_F(RecordingChoices, EachSourceReachesTheLibraryWithItsSizeAndPixels) {
  const TSourceCase Cases[] = {
      {"monitor 1 at an offset, odd sizes cut to even", "monitor:1", std::nullopt, 1022, 766,
       [](int32_t X, int32_t Y) { return ScreenColour(1280 + X, 100 + Y); }},
      {"the area", "area", std::nullopt, 640, 480, [](int32_t X, int32_t Y) { return ScreenColour(X, Y); }},
      {"a window that moved", "window:0x42", Rect(600, 400, 901, 601), 300, 200,
       [](int32_t X, int32_t Y) { return ScreenColour(600 + X, 400 + Y); }},
      {"a window that grew is cut", "window:0x42", Rect(90, 40, 491, 341), 300, 200,
       [](int32_t X, int32_t Y) { return ScreenColour(90 + X, 40 + Y); }},
      {"a window that shrank is padded black", "window:0x42", Rect(100, 50, 201, 101), 300, 200,
       [](int32_t X, int32_t Y) { return X < 101 && Y < 51 ? ScreenColour(100 + X, 50 + Y) : 0u; }},
      {"a region half off the screen", "region:-100,-50,200,100", std::nullopt, 200, 100,
       [](int32_t X, int32_t Y) { return X < 100 || Y < 50 ? 0u : ScreenColour(X - 100, Y - 50); }},
  };
  for (const TSourceCase& C : Cases) {
    SCOPED_TRACE(C.Name);
    Prepare({});
    Choose([&](TRecordSettings& S) { S.Source = ParseSource(C.Source); });
    Form->btStart->click();
    ASSERT_TRUE(Form->Recording());
    if (C.WindowAfterStart) Virtual->SetWindow(0x42, *C.WindowAfterStart);
    WaitForFreshGrabs();
    const std::vector<uint8_t> Frame = WriteOneFrame();
    Form->btStop->click();
    const TKovantaCall Create = Created();
    EXPECT_EQ(Create.Args, (std::vector<int32_t>{C.Width, C.Height, 10, ScaledVideoBitrate(C.Width, C.Height, 10),
                                                 44100, 2, 64000}));
    EXPECT_EQ(WrongPixels(Frame, C.Width, C.Height, C.Pixel), 0);
  }
}

// At 30 fps the gate still lets a frame out whenever the audio leads by more than 0.8: ten
// blocks of 26.1 ms bring the audio time before the last block to 235.1 ms, past the times
// of frames 0 to 7 (0, 33.3, ... 233.3 ms).
TEST_F(RecordingChoices, TheGateAtThirtyFramesASecond) {
  TKovantaSettings D;
  D.VideoStep = 1000.0 / 30;
  Prepare(D);
  Choose([](TRecordSettings& S) { S.FrameRate = 30; });
  Form->btStart->click();
  for (uint8_t I = 0; I < 10; ++I) Deliver(I);
  const int Reads = KovantaDouble::Count("getVideoPTS");
  ASSERT_TRUE(WaitUntil([&] { return KovantaDouble::Count("getVideoPTS") > Reads + 50; }, 5000));
  EXPECT_EQ(KovantaDouble::Count("writeVideoFrame"), 8);
  Form->btStop->click();
  EXPECT_EQ(Created().Args, (std::vector<int32_t>{640, 480, 30, 912000, 44100, 2, 64000}));
}

struct TInputCase {
  const char* Audio;
  uint32_t Device;
};

// The chosen input is what the recorder opens; without sound the silence device paces the
// frames as a microphone would.
TEST_F(RecordingChoices, TheChosenSoundInputIsRecordedAndPacesTheFrames) {
  const TInputCase Cases[] = {{"default", WAVE_MAPPER},
                              {"mic", TTestSoundInputs::MIC},
                              {"none", TTestSoundInputs::SILENCE},
                              {"mix", TTestSoundInputs::MIX}};
  for (const TInputCase& C : Cases) {
    SCOPED_TRACE(C.Audio);
    Prepare({});
    Choose([&](TRecordSettings& S) { S.Audio = C.Audio; });
    Form->btStart->click();
    for (uint8_t I = 0; I < 5; ++I) Deliver(I);
    ASSERT_TRUE(WaitUntil([&] { return KovantaDouble::Count("writeVideoFrame") == 2; }, 5000));
    Form->btStop->click();
    const auto Opens = Driver->Calls(TWaveInCall::Open);
    ASSERT_EQ(Opens.size(), 1u);
    EXPECT_EQ(Opens[0].DeviceID, C.Device);
  }
}

TEST_F(RecordingChoices, ASecondStartIntoAFolderMakesASecondFileAndLeavesTheFirst) {
  const std::string Dir = TempFolder();
  Choose([&](TRecordSettings& S) {
    S.Output = okFolder;
    S.OutputPath = Dir;
  });
  Form->btStart->click();
  Deliver(1);
  Form->btStop->click();
  const std::string First = Form->RecordingPath();
  // What the library would have left there.
  std::ofstream(First) << "first recording";
  Form->btStart->click();
  Deliver(2);
  Form->btStop->click();
  const std::string Second = Form->RecordingPath();
  std::vector<std::string> Paths;
  for (const TKovantaCall& C : KovantaDouble::Calls())
    if (C.Func == "createVideoFile") Paths.push_back(C.Path);
  // Each written under a hidden name beside the file it becomes.
  const std::vector<std::string> Targets{First, Second};
  ASSERT_EQ(Paths.size(), Targets.size());
  for (size_t I = 0; I < Paths.size(); ++I) {
    EXPECT_EQ(fs::path(Paths[I]).parent_path(), fs::path(Dir));
    EXPECT_EQ(fs::path(Paths[I]).filename().string().rfind("." + fs::path(Targets[I]).filename().string() + ".", 0), 0u)
        << Paths[I];
  }
  EXPECT_NE(First, Second);
  for (const std::string& P : Targets) {
    EXPECT_EQ(fs::path(P).parent_path(), fs::path(Dir));
    EXPECT_EQ(fs::path(P).filename().string().rfind("Vistrel ", 0), 0u) << P;
    EXPECT_EQ(fs::path(P).extension(), ".avi");
  }
  std::ifstream In(First);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(In), {}), "first recording");
}

TEST_F(RecordingChoices, ARefusedChoiceShowsItsSentenceAndMakesNoFile) {
  Choose([](TRecordSettings& S) { S.Source = ParseSource("monitor:5"); });
  Form->btStart->click();
  ASSERT_EQ(Dialogs.size(), 1u);
  EXPECT_EQ(Dialogs[0].Msg, "There is no monitor 5; the screen has 2 monitors, numbered from 0.");
  EXPECT_TRUE(KovantaDouble::Calls().empty());
  EXPECT_TRUE(Driver->Calls(TWaveInCall::Open).empty());
  EXPECT_FALSE(Form->Timer->OnTimer());
  EXPECT_FALSE(Form->Recording());
  Form->btStop->click();
  EXPECT_TRUE(KovantaDouble::Calls().empty());
}

TEST_F(RecordingChoices, ChoicesStayAsTheyWereAtStartWhileRecording) {
  Choose([](TRecordSettings& S) { S.FrameRate = 20; });
  Form->btStart->click();
  Choose([](TRecordSettings& S) { S.FrameRate = 5; });
  EXPECT_EQ(Form->Settings().FrameRate, 20);
  Form->btStop->click();
  Choose([](TRecordSettings& S) { S.FrameRate = 5; });
  EXPECT_EQ(Form->Settings().FrameRate, 5);
}

// A large source grabs only while a frame may be due, and keeps the preview still while the
// window is not shown; the default area grabs and previews on every tick (as the window
// tests show).
TEST_F(RecordingChoices, ALargeSourceGrabsOnlyWhileAFrameMayBeDue) {
  Choose([](TRecordSettings& S) { S.Source = ParseSource("monitor:0"); });
  Form->btStart->click();
  WaitForFreshGrabs();
  // The video runs a second ahead of the audio: no frame is due for a long while.
  KovantaDouble::SetPTS(1000, 0);
  const int Reads = KovantaDouble::Count("getVideoPTS");
  ASSERT_TRUE(WaitUntil([&] { return KovantaDouble::Count("getVideoPTS") > Reads + 5; }, 5000));
  ProcessEventsFor(30);
  const int32_t Still = Virtual->GrabCount();
  ProcessEventsFor(150);
  EXPECT_EQ(Virtual->GrabCount(), Still);
  // Once the audio is about to reach the next frame, grabbing resumes.
  KovantaDouble::SetPTS(0, 1000);
  Deliver(1);
  ASSERT_TRUE(WaitUntil([&] { return Virtual->GrabCount() > Still + 2; }, 5000));
  Form->btStop->click();
  // Never shown: the preview still holds the blank bitmap it was made with.
  const TBitmap* Preview = std::as_const(*Form->Image->Picture()).Bitmap();
  EXPECT_EQ(Preview->Width(), SCREEN_WIDTH);
  const auto* Row = static_cast<const uint8_t*>(Preview->ScanLine(0));
  EXPECT_TRUE(std::all_of(Row, Row + SCREEN_WIDTH * 4, [](uint8_t B) { return B == 0; }));
}

TEST_F(RecordingChoices, StopAfterRunsOnceOnTheMainThreadWhenTheAudioReachesTheTime) {
  int Reached = 0;
  std::thread::id On;
  Form->SetStopAfter(100, [&] {
    ++Reached;
    On = std::this_thread::get_id();
  });
  Form->btStart->click();
  // Audio times before each block: 0, 26.1, 52.2, 78.4: the fourth block ends at 104.5 ms.
  for (uint8_t I = 0; I < 3; ++I) Deliver(I);
  ProcessEventsFor(50);
  EXPECT_EQ(Reached, 0);
  for (uint8_t I = 0; I < 3; ++I) Deliver(I);
  ASSERT_TRUE(WaitUntil([&] { return Reached > 0; }, 5000));
  ProcessEventsFor(50);
  EXPECT_EQ(Reached, 1);
  EXPECT_EQ(On, std::this_thread::get_id());
  Form->btStop->click();
}

struct TFitCase {
  const char* Name;
  int32_t SrcW, SrcH;
};

// A 4 x 3 frame from sources of other sizes: the overlap comes through top-left aligned, the
// rest is black.
TEST(BitmapFitUpsideDown, CutsOrPadsToTheFrame) {
  const TFitCase Cases[] = {
      {"same", 4, 3}, {"larger", 6, 5}, {"smaller", 2, 1}, {"wider, shorter", 7, 2}, {"empty", 0, 0}};
  for (const TFitCase& C : Cases) {
    SCOPED_TRACE(C.Name);
    TBitmap Src;
    Src.SetPixelFormat(pf32bit);
    Src.SetSize(C.SrcW, C.SrcH);
    for (int32_t Y = 0; Y < C.SrcH; ++Y) {
      auto* Row = static_cast<uint32_t*>(Src.ScanLine(Y));
      for (int32_t X = 0; X < C.SrcW; ++X) Row[X] = ScreenColour(X, Y);
    }
    TBitmap Dest;
    Dest.SetPixelFormat(pf32bit);
    Dest.SetSize(4, 3);
    std::memset(Dest.ScanLine(0), 0x77, 4 * 4);  // stale content that must go
    BitmapFitUpsideDown(&Src, &Dest);
    const auto* Lowest = static_cast<const uint8_t*>(std::as_const(Dest).ScanLine(2));
    const std::vector<uint8_t> Frame(Lowest, Lowest + 4 * 3 * 4);
    EXPECT_EQ(WrongPixels(Frame, 4, 3,
                          [&](int32_t X, int32_t Y) { return X < C.SrcW && Y < C.SrcH ? ScreenColour(X, Y) : 0u; }),
              0);
  }
  TBitmap Src, Dest;
  Dest.SetPixelFormat(pf24bit);
  Dest.SetSize(2, 2);
  Src.SetPixelFormat(pf32bit);
  Src.SetSize(2, 2);
  EXPECT_THROW(BitmapFitUpsideDown(&Src, &Dest), EAssertionFailed);
}

}  // namespace
