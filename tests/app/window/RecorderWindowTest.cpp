// The recorder window on the virtual screen, the scripted wave-in device and the recording
// double of the video file library, with Qt offscreen.
#include <gtest/gtest.h>

#include <QPushButton>
#include <QScrollArea>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <thread>

#include "app/settings/RecordSettings.h"
#include "app/window/_fmMain.h"
#include "audio/WaveIn.h"
#include "base/Disk.h"
#include "platform/rtl/Exceptions.h"
#include "platform/screen/ScreenDevice.h"
#include "platform/screen/virtual/VirtualScreen.h"
#include "platform/ui/Dialogs.h"
#include "platform/ui/Image.h"
#include "platform/ui/Timer.h"
#include "platform/wavein/WaveInDriver.h"
#include "platform/wavein/scripted/ScriptedWaveIn.h"
#include "tests/app/session/KovantaDouble.h"
#include "tests/app/window/WindowFixture.h"
#include "tests/support/files/TempFolder.h"
#include "tests/support/qt/QtTestMain.h"

namespace {

// Screen colour 0x00RRGGBB at (X, Y): every pixel of the recorded area differs from its
// neighbours, the area's top-left pixel is red and its bottom-left pixel blue.
uint32_t ColourAt(int32_t X, int32_t Y) {
  if (X == 0 && Y == 0) return 0xFF0000;
  if (X == 0 && Y == SCREEN_HEIGHT - 1) return 0x0000FF;
  return static_cast<uint32_t>(((X * 7 + Y * 3) & 0xFF) << 16 | (X & 0xFF) << 8 | (Y & 0x7F));
}

// The virtual screen, made to raise from Grab on demand (a capture tick that fails).
class TFaultyScreen : public IScreenDevice {
public:
  explicit TFaultyScreen(std::shared_ptr<TVirtualScreen> AScreen) : FScreen(std::move(AScreen)) {}
  std::atomic<bool> Raise{false};
  std::atomic<int> Grabs{0};
  TRect Bounds() const override { return FScreen->Bounds(); }
  int32_t BitsPerPixel() const override { return FScreen->BitsPerPixel(); }
  std::vector<TRect> Monitors() const override { return FScreen->Monitors(); }
  bool Grab(const TRect& ASource, uint8_t* ADest, int32_t ADestStride) override {
    ++Grabs;
    if (Raise) throw Exception("the screen cannot be read");
    return FScreen->Grab(ASource, ADest, ADestStride);
  }
  bool GetWindowRect(HWND AWindow, TRect& ARect) override { return FScreen->GetWindowRect(AWindow, ARect); }
  bool GetCursorState(TCursorState& AState) override { return FScreen->GetCursorState(AState); }
  bool GetCursorPicture(uint32_t AHandle, TCursorPicture& APicture) override {
    return FScreen->GetCursorPicture(AHandle, APicture);
  }

private:
  std::shared_ptr<TVirtualScreen> FScreen;
};

class RecorderWindow : public WindowFixture {
protected:
  std::shared_ptr<IScreenDevice> MakeScreen() override {
    auto Virtual = std::make_shared<TVirtualScreen>(Rect(0, 0, 1280, 1024));
    Virtual->Paint([](int32_t X, int32_t Y) { return ColourAt(X, Y); });
    Screen = std::make_shared<TFaultyScreen>(Virtual);
    return Screen;
  }
  void WindowMade() override {
    // Each case records into a folder of its own: cases run side by side.
    Output = std::make_unique<TTempFolder>();
    RecordTo(Output->File("Test.avi"));
  }

  void ClickStart() { Form->btStart->click(); }
  void ClickStop() { Form->btStop->click(); }

  // The recorder belongs to the window's recording session.
  TWaveIn* Recorder() const {
    TRecordingSession& S = Form->Session();
    for (int I = 0; I < S.ComponentCount(); ++I)
      if (auto* W = dynamic_cast<TWaveIn*>(S.Components(I))) return W;
    return nullptr;
  }

  // Delivers one block whose bytes start from ASeed; waits until the window has written it.
  std::vector<uint8_t> Deliver(uint8_t ASeed) {
    std::vector<uint8_t> Block(BLOCK);
    for (size_t I = 0; I < Block.size(); ++I) Block[I] = static_cast<uint8_t>(ASeed + I * 13);
    EXPECT_TRUE(DeliverAndWait(Block.data(), BLOCK));
    return Block;
  }

  std::shared_ptr<TFaultyScreen> Screen;
  std::unique_ptr<TTempFolder> Output;
};

TEST_F(RecorderWindow, TheFormAsDescribed) {
  EXPECT_EQ(Form->windowTitle(), "Vistrel");
  EXPECT_EQ(Form->size(), QSize(800, 600));
  EXPECT_EQ(Form->btStart->text(), "Start");
  EXPECT_EQ(Form->btStart->geometry(), QRect(8, 9, 75, 25));
  EXPECT_EQ(Form->btStop->text(), "Stop");
  EXPECT_EQ(Form->btStop->geometry(), QRect(89, 9, 75, 25));
  EXPECT_EQ(Form->Timer->Interval(), 10u);
  EXPECT_TRUE(Form->Timer->Enabled());
  EXPECT_FALSE(Form->Timer->OnTimer());
  const TBitmap* Preview = std::as_const(*Form->Image->Picture()).Bitmap();
  EXPECT_EQ(Preview->PixelFormat(), pf32bit);
  EXPECT_EQ(Preview->Width(), SCREEN_WIDTH);
  EXPECT_EQ(Preview->Height(), SCREEN_HEIGHT);
  Form->show();
  ASSERT_TRUE(WaitUntil([&] { return Form->Image->size() == QSize(640, 480); }, 5000));
  EXPECT_EQ(Form->Panel1->geometry(), QRect(0, 0, 800, 41));
  EXPECT_EQ(Form->ScrollBox1->geometry(), QRect(0, 41, 800, 559));
}

TEST_F(RecorderWindow, NothingIsCapturedOrCalledBeforeStart) {
  Form->show();
  ProcessEventsFor(150);
  EXPECT_EQ(Screen->Grabs, 0);
  EXPECT_TRUE(KovantaDouble::Calls().empty());
  EXPECT_TRUE(Driver->Calls(TWaveInCall::Open).empty());
  // The preview shows the blank bitmap it was made with.
  const TBitmap* Preview = std::as_const(*Form->Image->Picture()).Bitmap();
  const auto* Row = static_cast<const uint8_t*>(Preview->ScanLine(0));
  EXPECT_TRUE(std::all_of(Row, Row + SCREEN_WIDTH * 4, [](uint8_t B) { return B == 0; }));
}

TEST_F(RecorderWindow, ARecordingCallsTheLibraryInOrderOnItsThreads) {
  const auto Main = std::this_thread::get_id();
  ClickStart();
  ASSERT_TRUE(WaitUntil([&] { return Screen->Grabs >= 3 && Count("getVideoPTS") > 0; }, 5000));
  // Five blocks of 26.1 ms: the audio reaches 104.5 ms, so frames 0 and 1 (0 and 100 ms) go out.
  for (uint8_t I = 0; I < 5; ++I) Deliver(I);
  ASSERT_TRUE(WaitUntil([&] { return Count("writeVideoFrame") == 2; }, 5000));
  ProcessEventsFor(100);
  EXPECT_EQ(Count("writeVideoFrame"), 2);
  ClickStop();
  const int GrabsAtStop = Screen->Grabs;
  ProcessEventsFor(100);
  EXPECT_EQ(Screen->Grabs, GrabsAtStop) << "no capture after Stop";

  const std::vector<TKovantaCall> Calls = KovantaDouble::Calls();
  ASSERT_GE(Calls.size(), 4u);
  EXPECT_EQ(Calls.front().Func, "createVideoFile");
  // Written under a hidden name next to Test.avi, put in place as Test.avi.
  const std::string Temp = Calls.front().Path;
  EXPECT_EQ(ExtractFilePath(Temp), Output->Path() + "/");
  EXPECT_EQ(Temp.substr(Output->Path().size() + 1, 10), ".Test.avi.");
  EXPECT_EQ(Temp.substr(Temp.size() - 5), ".part");
  EXPECT_FALSE(FileExists(Temp));
  EXPECT_TRUE(FileExists(Output->File("Test.avi")));
  EXPECT_EQ(Calls.front().Args, (std::vector<int32_t>{640, 480, 10, 400000, 44100, 2, 64000}));
  EXPECT_EQ(Calls.front().Thread, Main);
  EXPECT_EQ(Calls[1].Func, "getAudioFrameSize");
  EXPECT_EQ(Calls[1].Thread, Main);
  EXPECT_EQ(Calls.back().Func, "closeVideoFile");
  EXPECT_EQ(Calls.back().Thread, Main);
  void* Handle = Calls.front().Handle;
  // Per thread: audio pairs on the recorder's thread, video reads each followed by at most one
  // write on the repeater's thread, all with the one handle.
  std::map<std::thread::id, std::vector<std::string>> ByThread;
  for (size_t I = 2; I + 1 < Calls.size(); ++I) {
    EXPECT_EQ(Calls[I].Handle, Handle);
    EXPECT_NE(Calls[I].Thread, Main) << Calls[I].Func;
    ByThread[Calls[I].Thread].push_back(Calls[I].Func);
  }
  ASSERT_EQ(ByThread.size(), 2u);
  int AudioPairs = 0, VideoWrites = 0;
  for (const auto& [Thread, Funcs] : ByThread) {
    if (Funcs.front() == "getAudioPTS") {
      ASSERT_EQ(Funcs.size() % 2, 0u);
      for (size_t I = 0; I < Funcs.size(); I += 2) {
        EXPECT_EQ(Funcs[I], "getAudioPTS");
        EXPECT_EQ(Funcs[I + 1], "writeAudioFrame");
        ++AudioPairs;
      }
    } else {
      for (size_t I = 0; I < Funcs.size(); ++I) {
        if (Funcs[I] == "writeVideoFrame") {
          ++VideoWrites;
          EXPECT_TRUE(I > 0 && Funcs[I - 1] == "getVideoPTS");
        } else {
          EXPECT_EQ(Funcs[I], "getVideoPTS");
        }
      }
    }
  }
  EXPECT_EQ(AudioPairs, 5);
  EXPECT_EQ(VideoWrites, 2);
  EXPECT_EQ(KovantaDouble::OpenFiles(), 0);

  // The recorder was set up for the library's audio frames.
  const auto Opens = Driver->Calls(TWaveInCall::Open);
  ASSERT_EQ(Opens.size(), 1u);
  EXPECT_EQ(Opens[0].DeviceID, WAVE_MAPPER);
  EXPECT_EQ(Opens[0].Format.nSamplesPerSec, 44100u);
  EXPECT_EQ(Opens[0].Format.nChannels, 2u);
  EXPECT_EQ(Opens[0].Format.wBitsPerSample, 16u);
  for (const auto& P : Driver->Calls(TWaveInCall::Prepare)) EXPECT_EQ(P.BufferLength, static_cast<uint32_t>(BLOCK));
}

struct TGateCase {
  const char* Name;
  bool DeliverBlock;
  double Audio;  // what getAudioPTS reports for the block
  double Video;  // what getVideoPTS reports before any frame
  int Frames;
};

// The gate writes a frame only when the audio leads by more than 0.8, and then one: the
// frame moves the video time on by 100.
TEST_F(RecorderWindow, TheGateWritesAFrameOnlyWhenAudioLeadsByMoreThan08) {
  const TGateCase Cases[] = {
      {"right after Start", false, 0, 0, 0},
      {"audio 1.0, video 0.5", true, 1.0, 0.5, 0},
      {"audio 1.5, video 0.5", true, 1.5, 0.5, 1},
      {"audio 0.5, video 1.0", true, 0.5, 1.0, 0},
  };
  for (const TGateCase& C : Cases) {
    SCOPED_TRACE(C.Name);
    TKovantaSettings S;
    S.AudioBase = C.Audio;
    S.AudioStep = 0;
    S.VideoBase = C.Video;
    Prepare(S);
    ClickStart();
    if (C.DeliverBlock) Deliver(1);
    // Many passes of the loop (one a millisecond or so) with the same times.
    const int Reads = Count("getVideoPTS");
    ASSERT_TRUE(WaitUntil([&] { return Count("getVideoPTS") > Reads + 50; }, 5000));
    EXPECT_EQ(Count("writeVideoFrame"), C.Frames);
    ClickStop();
  }
}

// The frame handed to the library is the captured area right way up, top row first.
TEST_F(RecorderWindow, AFrameIsTheCapturedAreaRightWayUp) {
  ClickStart();
  ASSERT_TRUE(WaitUntil([&] { return Screen->Grabs >= 3; }, 5000));
  KovantaDouble::SetPTS(0, 1000);
  Deliver(0);
  ASSERT_TRUE(WaitUntil([&] { return Count("writeVideoFrame") >= 1; }, 5000));
  ClickStop();
  const std::vector<uint8_t> Frame = KovantaDouble::LastFrame();
  ASSERT_EQ(Frame.size(), 1228800u);
  // Red top-left, blue at the start of the last row (b, g, r, x).
  EXPECT_EQ(Frame[0], 0);
  EXPECT_EQ(Frame[1], 0);
  EXPECT_EQ(Frame[2], 255);
  const size_t LastRow = static_cast<size_t>(SCREEN_HEIGHT - 1) * SCREEN_WIDTH * 4;
  EXPECT_EQ(Frame[LastRow], 255);
  EXPECT_EQ(Frame[LastRow + 1], 0);
  EXPECT_EQ(Frame[LastRow + 2], 0);
  int Wrong = 0;
  for (int32_t Y = 0; Y < SCREEN_HEIGHT; ++Y)
    for (int32_t X = 0; X < SCREEN_WIDTH; ++X) {
      const uint32_t C = ColourAt(X, Y);
      const uint8_t* P = &Frame[(static_cast<size_t>(Y) * SCREEN_WIDTH + X) * 4];
      Wrong += P[0] != (C & 0xFF) || P[1] != ((C >> 8) & 0xFF) || P[2] != ((C >> 16) & 0xFF);
    }
  EXPECT_EQ(Wrong, 0);
  // The preview shows the same capture.
  const TBitmap* Preview = std::as_const(*Form->Image->Picture()).Bitmap();
  const auto* Top = static_cast<const uint8_t*>(Preview->ScanLine(0));
  EXPECT_EQ(Top[2], 255);
}

TEST_F(RecorderWindow, EachBlockReachesWriteAudioFrameOnceWithItsAddress) {
  TWaveIn* W = Recorder();
  ASSERT_NE(W, nullptr);
  std::mutex Lock;
  std::vector<const void*> Handed;
  TDataEvent Window = W->OnNewData();
  W->SetOnNewData([&, Window](TObject* Sender, void* AData, int32_t ASize) {
    {
      std::lock_guard L(Lock);
      Handed.push_back(AData);
    }
    Window(Sender, AData, ASize);
  });
  ClickStart();
  std::vector<std::vector<uint8_t>> Sent;
  for (uint8_t I = 0; I < 3; ++I) Sent.push_back(Deliver(static_cast<uint8_t>(10 * I)));
  ClickStop();
  std::vector<const void*> Written;
  for (const TKovantaCall& C : KovantaDouble::Calls())
    if (C.Func == "writeAudioFrame") Written.push_back(C.Data);
  std::lock_guard L(Lock);
  EXPECT_EQ(Written, Handed);
  EXPECT_EQ(KovantaDouble::AudioBlocks(), Sent);
}

TEST_F(RecorderWindow, AFileThatCannotBeCreatedShowsTheMessageAndStartsNothing) {
  TKovantaSettings S;
  S.CreateError = 1;
  Prepare(S);
  ClickStart();
  ASSERT_EQ(Dialogs.size(), 1u);
  EXPECT_EQ(Dialogs[0].Msg, "파일 생성 중 에러 발생!");
  EXPECT_EQ(Dialogs[0].DlgType, mtError);
  EXPECT_EQ(Dialogs[0].Buttons, TMsgDlgButtons{mbOK});
  ProcessEventsFor(150);
  EXPECT_EQ(Screen->Grabs, 0);
  EXPECT_FALSE(Form->Timer->OnTimer());
  EXPECT_TRUE(Driver->Calls(TWaveInCall::Open).empty());
  ClickStop();
  // Only the create reached the library: no frame size, no loop, no close of a nil handle.
  const auto Calls = KovantaDouble::Calls();
  ASSERT_EQ(Calls.size(), 1u);
  EXPECT_EQ(Calls[0].Func, "createVideoFile");
}

// A Start that fails at the audio device closes the file it made at once: the window is idle
// again, and a new Start is a new recording.
TEST_F(RecorderWindow, WithoutAnInputDeviceTheRecordersMessageShowsAndTheWindowIsIdle) {
  Driver->SetDeviceCount(0);
  Driver->FailCall(TWaveInCall::Open, MMSYSERR_BADDEVICEID);
  ClickStart();
  ASSERT_EQ(Dialogs.size(), 1u);
  EXPECT_EQ(Dialogs[0].Msg, "TWaveIn.Start: WaveOutOpen error.");
  EXPECT_EQ(KovantaDouble::OpenFiles(), 0);
  EXPECT_EQ(Count("closeVideoFile"), 1);
  ProcessEventsFor(150);
  EXPECT_EQ(Screen->Grabs, 0);
  EXPECT_EQ(Count("getVideoPTS"), 0);
  ClickStop();
  EXPECT_EQ(Count("closeVideoFile"), 1);
  ClickStart();
  EXPECT_EQ(Count("createVideoFile"), 2);
  ClickStop();
  EXPECT_EQ(Count("closeVideoFile"), 2);
  EXPECT_EQ(KovantaDouble::OpenFiles(), 0);
}

// The recorder's own line stays as it is; where the driver knows why (no sound server), the
// dialog says it beside the line, and what to do about it.
TEST_F(RecorderWindow, AnInputThatDoesNotOpenIsToldWithTheDriversReason) {
  struct TCase {
    const char* Name;
    MMRESULT Result;
    const char* Reason;
  };
  const TCase Cases[] = {
      {"no sound server", MMSYSERR_NODRIVER, NO_SOUND_SERVER_REASON},
      {"a device that is gone", MMSYSERR_BADDEVICEID, ""},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Name);
    Dialogs.clear();
    Driver->FailCall(TWaveInCall::Open, C.Result);
    ClickStart();
    ASSERT_EQ(Dialogs.size(), 1u);
    const std::string Shown = Dialogs[0].Msg + (Dialogs[0].Detail.empty() ? "" : "\n" + Dialogs[0].Detail);
    EXPECT_EQ(Shown, std::string("TWaveIn.Start: WaveOutOpen error.") + (*C.Reason ? "\n" : "") + C.Reason);
    EXPECT_EQ(Dialogs[0].DlgType, mtError);
    EXPECT_FALSE(Form->Recording());
    EXPECT_EQ(KovantaDouble::OpenFiles(), 0);
  }
}

// The block length is 4 x the library's frame size; a frame size outside what the recorder
// takes must meet the recorder's own refusal, never a wrapped-around length.
TEST_F(RecorderWindow, AFrameSizeTheRecorderCannotTakeEndsStartWithItsMessage) {
  for (int32_t FrameSize : {0, 262145, 0x40000001}) {
    SCOPED_TRACE(FrameSize);
    TKovantaSettings S;
    S.AudioFrameSize = FrameSize;
    Prepare(S);
    ClickStart();
    ASSERT_EQ(Dialogs.size(), 1u);
    EXPECT_EQ(Dialogs[0].Msg, "TWaveIn.SetBufferSize: BufferSize가 제한 범위를 넘었습니다.");
    EXPECT_TRUE(Driver->Calls(TWaveInCall::Open).empty());
    EXPECT_FALSE(Form->Timer->OnTimer());
    ClickStop();
    EXPECT_EQ(KovantaDouble::OpenFiles(), 0);
  }
}

// A new recording starts from zero: the last recording's audio time must not open the gate.
TEST_F(RecorderWindow, ASecondRecordingStartsWithBothTimesAtZero) {
  KovantaDouble::SetPTS(0, 1000);
  ClickStart();
  Deliver(1);
  ASSERT_TRUE(WaitUntil([&] { return Count("writeVideoFrame") > 0; }, 5000));
  ClickStop();
  KovantaDouble::SetPTS(0, 0);
  const int Written = Count("writeVideoFrame");
  ClickStart();
  const int Reads = Count("getVideoPTS");
  ASSERT_TRUE(WaitUntil([&] { return Count("getVideoPTS") > Reads + 50; }, 5000));
  EXPECT_EQ(Count("writeVideoFrame"), Written);
  ClickStop();
}

TEST_F(RecorderWindow, StartTwiceAndStopTwice) {
  ClickStart();
  ClickStart();
  Deliver(1);
  EXPECT_EQ(Count("createVideoFile"), 1);
  EXPECT_TRUE(Dialogs.empty());
  ClickStop();
  ClickStop();
  EXPECT_EQ(Count("closeVideoFile"), 1);
  // And a new recording after that, into a new file.
  ClickStart();
  ASSERT_TRUE(WaitUntil([&] { return Screen->Grabs > 0; }, 5000));
  Deliver(2);
  ClickStop();
  const auto Calls = KovantaDouble::Calls();
  std::vector<void*> Created;
  for (const auto& C : Calls)
    if (C.Func == "createVideoFile") Created.push_back(C.Handle);
  ASSERT_EQ(Created.size(), 2u);
  EXPECT_NE(Created[0], Created[1]);
  EXPECT_EQ(Count("closeVideoFile"), 2);
  EXPECT_EQ(KovantaDouble::OpenFiles(), 0);
}

// However the window goes away during a recording, the file is finished last, on the main
// thread, and nothing reaches the library afterwards.
TEST_F(RecorderWindow, ClosingTheWindowWhileRecordingFinishesTheFile) {
  for (bool ByClose : {true, false}) {
    SCOPED_TRACE(ByClose ? "closed" : "destroyed");
    Prepare({});
    Form->show();
    ClickStart();
    ASSERT_TRUE(WaitUntil([&] { return Screen->Grabs >= 2; }, 5000));
    KovantaDouble::SetPTS(0, 500);
    Deliver(1);
    ASSERT_TRUE(WaitUntil([&] { return Count("writeVideoFrame") > 0; }, 5000));
    auto Device = Driver->LastDevice();
    if (ByClose) {
      Form->close();
      ProcessEventsFor(20);
      EXPECT_EQ(Count("closeVideoFile"), 1);
    }
    Form.reset();
    EXPECT_EQ(Count("closeVideoFile"), 1);
    EXPECT_EQ(KovantaDouble::OpenFiles(), 0);
    EXPECT_TRUE(Device->Closed());
    const auto Calls = KovantaDouble::Calls();
    EXPECT_EQ(Calls.back().Func, "closeVideoFile");
    EXPECT_EQ(Calls.back().Thread, std::this_thread::get_id());
  }
}

TEST_F(RecorderWindow, ATickThatRaisesIsReportedAndTicksGoOn) {
  ClickStart();
  ASSERT_TRUE(WaitUntil([&] { return Screen->Grabs >= 2; }, 5000));
  Screen->Raise = true;
  ASSERT_TRUE(WaitUntil([&] { return !Dialogs.empty(); }, 5000));
  Screen->Raise = false;
  const int Grabs = Screen->Grabs;
  ASSERT_TRUE(WaitUntil([&] { return Screen->Grabs >= Grabs + 3; }, 5000));
  EXPECT_EQ(Dialogs[0].Msg, "the screen cannot be read");
  // Frames still go out: the frame lock was not left held.
  KovantaDouble::SetPTS(0, 1000);
  Deliver(3);
  ASSERT_TRUE(WaitUntil([&] { return Count("writeVideoFrame") > 0; }, 5000));
  ClickStop();
}

TEST(BitmapUpsideDown, TurnsTheRowsOver) {
  const int32_t W = 3, H = 4;
  std::vector<uint8_t> Source(static_cast<size_t>(W) * H * 4);
  for (size_t I = 0; I < Source.size(); ++I) Source[I] = static_cast<uint8_t>(I);
  TBitmap Dest;
  Dest.SetPixelFormat(pf32bit);
  Dest.SetSize(W, H);
  BitmapUpsideDown(Source.data(), &Dest);
  // Source line k (lowest address first) becomes row k counted from the top; rows are stored
  // bottom-up, so read from its lowest address the destination holds the source's lines in
  // reverse order.
  const auto* Lowest = static_cast<const uint8_t*>(std::as_const(Dest).ScanLine(H - 1));
  for (int32_t K = 0; K < H; ++K) {
    EXPECT_EQ(std::memcmp(std::as_const(Dest).ScanLine(K), &Source[static_cast<size_t>(K) * W * 4], W * 4), 0) << K;
    EXPECT_EQ(std::memcmp(Lowest + static_cast<size_t>(K) * W * 4, &Source[static_cast<size_t>(H - 1 - K) * W * 4],
                          W * 4),
              0)
        << K;
  }
}

TEST(BitmapUpsideDown, AnEmptyDestinationCopiesNothing) {
  TBitmap Dest;
  Dest.SetPixelFormat(pf32bit);
  Dest.SetSize(640, 0);
  EXPECT_NO_THROW(BitmapUpsideDown(nullptr, &Dest));
}

TEST(BitmapUpsideDown, RefusesADestinationThatIsNot32Bit) {
  for (TPixelFormat F : {pf24bit, pf1bit}) {
    TBitmap Dest;
    Dest.SetPixelFormat(F);
    Dest.SetSize(4, 2);
    std::memset(Dest.ScanLine(0), 0x5A, 4);
    const std::vector<uint8_t> Source(64, 0xFF);
    try {
      BitmapUpsideDown(Source.data(), &Dest);
      ADD_FAILURE() << "no assertion";
    } catch (const EAssertionFailed& E) {
      EXPECT_EQ(E.Text(), "ABitmap.PixelFormat <> PIXEL_FORMAT");
      EXPECT_EQ(E.FileName(), "_fmMain");
      EXPECT_EQ(E.Line(), 145);
    }
    EXPECT_EQ(static_cast<const uint8_t*>(std::as_const(Dest).ScanLine(0))[0], 0x5A) << "nothing copied";
  }
}

}  // namespace
