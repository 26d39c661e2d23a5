// The controls around the window (status, title, countdown, stop after, the running
// recorder's socket) with the virtual screen, the scripted wave-in device and the recording
// double of the video file library.
#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QLocalServer>
#include <QPushButton>
#include <QSpinBox>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/desktop/RecorderControls.h"
#include "app/desktop/StatusBar.h"
#include "app/desktop/RemoteControl.h"
#include "app/desktop/TrayIcon.h"
#include "app/window/_fmMain.h"
#include "base/Disk.h"
#include "platform/screen/ScreenDevice.h"
#include "platform/screen/virtual/VirtualScreen.h"
#include "platform/ui/Dialogs.h"
#include "platform/wavein/InputStatus.h"
#include "platform/wavein/WaveInDriver.h"
#include "platform/wavein/scripted/ScriptedWaveIn.h"
#include "tests/app/session/KovantaDouble.h"
#include "tests/app/window/WindowFixture.h"
#include "tests/support/qt/QtTestMain.h"

namespace {

class Controls : public WindowFixture {
protected:
  void SetUp() override {
    // A runtime folder of this test's own, for the recorder's socket.
    char Template[] = "/tmp/vistrel-controls-XXXXXX";
    ASSERT_NE(mkdtemp(Template), nullptr);
    Runtime = Template;
    OldRuntime = qgetenv("XDG_RUNTIME_DIR");
    qputenv("XDG_RUNTIME_DIR", Runtime.toUtf8());
    WindowFixture::SetUp();
    Ctl = std::make_unique<TRecorderControls>(Form.get(), [this] { return Now; });
  }

  void TearDown() override {
    Ctl.reset();
    WindowFixture::TearDown();
    qputenv("XDG_RUNTIME_DIR", OldRuntime);
    QDir(Runtime).removeRecursively();
  }

  // Delivers ACount blocks of a square wave of amplitude AAmplitude.
  void Deliver(int ACount, int16_t AAmplitude) {
    for (int N = 0; N < ACount; ++N) {
      std::vector<int16_t> Block(BLOCK / 2);
      for (size_t I = 0; I < Block.size(); ++I)
        Block[I] = (I / 50) % 2 ? AAmplitude : static_cast<int16_t>(-AAmplitude);
      ASSERT_TRUE(DeliverAndWait(Block.data(), BLOCK));
    }
  }

  // Runs the client on a thread of its own while the main thread serves the socket.
  std::pair<int, std::string> Send(const QString& ACommand) {
    auto Result = std::async(std::launch::async, [ACommand] {
      const TResult R = SendRemoteCommand(ACommand, 3000);
      return std::make_pair(R ? 0 : 1, R.Error());
    });
    EXPECT_TRUE(
        WaitUntil([&] { return Result.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }, 10000));
    return Result.get();
  }

  std::string Title() const { return Form->windowTitle().toStdString(); }
  std::string Line() const { return Ctl->StatusLabel->WholeText().toStdString(); }

  QString Runtime;
  QByteArray OldRuntime;
  int64_t Now = 50000;
  std::unique_ptr<TRecorderControls> Ctl;
};

TEST_F(Controls, TitleStatusAndNoticeThroughARecording) {
  EXPECT_EQ(Title(), "Vistrel");
  EXPECT_EQ(Line(), "");
  Form->btStart->click();
  ASSERT_TRUE(Form->Recording());
  EXPECT_EQ(Title(), "\u25CF REC 00:00:00 \u2014 Vistrel");
  Now += 754000;
  Deliver(6, 16384);
  ASSERT_TRUE(WaitUntil([&] { return Title() == "\u25CF REC 00:12:34 \u2014 Vistrel"; }, 5000)) << Title();
  ASSERT_TRUE(WaitUntil([&] { return Line().find("sound -6 dB") != std::string::npos; }, 5000)) << Line();
  EXPECT_EQ(Line().rfind("Recording 00:12:34 · ", 0), 0u) << Line();
  EXPECT_EQ(Ctl->Tray().State(), TRecordingState::Recording);
  ASSERT_TRUE(WaitUntil([&] { return Form->Gate().FramesWritten() >= 1; }, 5000));
  ASSERT_TRUE(WaitUntil([&] { return Line().find(" 0 frames") == std::string::npos; }, 5000)) << Line();
  EXPECT_GT(Count("getVideoFrameCounts"), 0) << "the library's repeats are asked for while the file is open";

  Form->btPause->click();
  Now += 60000;  // paused: not counted
  EXPECT_EQ(Ctl->Tray().State(), TRecordingState::Paused);
  ASSERT_TRUE(WaitUntil([&] { return Line().rfind("Paused 00:12:34", 0) == 0; }, 5000)) << Line();
  EXPECT_NE(Line().find("sound paused"), std::string::npos);
  Form->btPause->click();
  Now += 2000;
  Ctl->ShowWarning("disk", "the disk is almost full.");
  ASSERT_TRUE(WaitUntil([&] { return Line().find("⚠ the disk is almost full.") != std::string::npos; }, 5000));

  Form->btStop->click();
  EXPECT_EQ(Title(), "Vistrel");
  EXPECT_EQ(Ctl->Tray().State(), TRecordingState::Idle);
  const std::string Path = GetExecPath() + "Test.avi";
  // The double writes no file; the size is whatever the path holds.
  const std::string Size = FormatSize(QFileInfo(QString::fromStdString(Path)).size()).toStdString();
  EXPECT_EQ(Ctl->LastNotice().toStdString(), "Saved " + Path + " · 00:12:36 · " + Size);
  EXPECT_NE(Line().find("Open folder</a>"), std::string::npos) << Line();
  EXPECT_NE(Line().find("⚠ the disk is almost full."), std::string::npos) << "warnings stay in sight";
  EXPECT_EQ(KovantaDouble::OpenFiles(), 0);
}

TEST_F(Controls, ARecordingStoppedBeforeItsFirstFrameIsNotAnnouncedAsSaved) {
  Form->btStart->click();
  ASSERT_TRUE(Form->Recording());
  Form->btStop->click();
  ASSERT_FALSE(Form->Recording());
  ASSERT_FALSE(Form->LastRecordingKept());
  EXPECT_EQ(Ctl->LastNotice().toStdString(), "Nothing was saved.");
  EXPECT_EQ(Line().find("Saved "), std::string::npos) << Line();
  EXPECT_EQ(Line().find("Open folder"), std::string::npos) << Line();
}

TEST_F(Controls, LostSoundIsAWarningInTheStatusLineUntilItComesBack) {
  Form->btStart->click();
  ASSERT_TRUE(Form->Recording());
  std::thread([] { ReportInputState(TInputState::isLost, "default"); }).join();
  ASSERT_TRUE(WaitUntil([&] { return Line().find("⚠ no sound: the sound input") != std::string::npos; }, 5000))
      << Line();
  std::thread([] { ReportInputState(TInputState::isDelivering, "default"); }).join();
  ASSERT_TRUE(WaitUntil([&] { return Line().find("no sound") == std::string::npos; }, 5000)) << Line();
  Form->btStop->click();
}

TEST_F(Controls, TheCountdownShowsOnTheButtonAndCanBeCancelled) {
  Ctl->SetStartDelay(2);
  EXPECT_EQ(Ctl->StartIn->value(), 2);
  Form->btStart->click();
  EXPECT_EQ(Form->btStart->text(), "Start (2)");
  EXPECT_EQ(Count("createVideoFile"), 0);
  ASSERT_TRUE(WaitUntil([&] { return Form->btStart->text() == "Start (1)"; }, 5000));
  EXPECT_FALSE(Form->Recording());
  ASSERT_TRUE(WaitUntil([&] { return Form->Recording(); }, 5000));
  EXPECT_EQ(Form->btStart->text(), "Start");
  EXPECT_EQ(Count("createVideoFile"), 1);
  Ctl->Stop();
  EXPECT_FALSE(Form->Recording());

  // Toggle during the countdown cancels it; Stop does too. Each cancel is told once (a run
  // without a window ends on it).
  int Cancelled = 0;
  Ctl->OnCountdownCancelled = [&] { ++Cancelled; };
  for (int Way = 0; Way < 2; ++Way) {
    Ctl->Start();
    EXPECT_EQ(Ctl->CountdownLeft(), 2);
    Way == 0 ? Ctl->Toggle() : Ctl->Stop();
    EXPECT_EQ(Ctl->CountdownLeft(), 0);
    EXPECT_EQ(Form->btStart->text(), "Start");
    EXPECT_EQ(Cancelled, Way + 1);
  }
  ProcessEventsFor(2500);
  EXPECT_EQ(Count("createVideoFile"), 1) << "a cancelled countdown starts nothing";
  // Beyond 10 seconds is refused by the box.
  Ctl->SetStartDelay(25);
  EXPECT_EQ(Ctl->StartDelay(), 10);
}

TEST_F(Controls, StopAfterCountsRecordedTimeOnly) {
  // One second of recorded sound is 38.3 blocks of 1152 frames: the 39th block reaches it.
  Ctl->SetStopAfter(1);
  Ctl->Start();
  ASSERT_TRUE(Form->Recording());
  Deliver(20, 1000);
  Form->btPause->click();
  ASSERT_TRUE(Form->Paused());
  Now += 60000;  // a long pause does not count, neither by the clock nor by the sound
  ProcessEventsFor(1200);
  EXPECT_TRUE(Form->Recording());
  EXPECT_FALSE(Ctl->StopAfterBox->isEnabled()) << "the limit is the recording's from its Start";
  Form->btPause->click();
  ASSERT_FALSE(Form->Paused());
  Deliver(18, 1000);
  ProcessEventsFor(300);
  EXPECT_TRUE(Form->Recording()) << "38 blocks: 992.7 ms recorded";
  Deliver(1, 1000);
  ASSERT_TRUE(WaitUntil([&] { return !Form->Recording(); }, 5000));
  EXPECT_EQ(Count("writeAudioFrame"), 39);
  EXPECT_EQ(KovantaDouble::OpenFiles(), 0);
  EXPECT_TRUE(Ctl->StopAfterBox->isEnabled());
}

TEST_F(Controls, CommandsFromAnotherProcessReachTheRecorder) {
  EXPECT_EQ(Send("toggle"), std::make_pair(1, std::string("no Vistrel is running for this user.")));
  TRemoteControl Remote([this](const QString& C) { return Ctl->Command(C); });
  const TResult Listening = Remote.Listen();
  ASSERT_TRUE(Listening) << Listening.Error();
  struct stat St {};
  ASSERT_EQ(stat((Runtime + "/vistrel").toUtf8().constData(), &St), 0);
  EXPECT_EQ(St.st_mode & 0777, 0700u);
  EXPECT_EQ(RemoteSocketPath(), Runtime + "/vistrel/control");

  struct TStep {
    const char* Command;
    int Rc;
    const char* Message;
    bool Recording, Paused;
  };
  const TStep Steps[] = {
      {"stop", 1, "Vistrel is not recording.", false, false},
      {"pause", 1, "Vistrel is not recording.", false, false},
      {"toggle", 0, "", true, false},
      {"pause", 0, "", true, true},
      {"pause", 0, "", true, false},
      {"pause", 0, "", true, true},
      {"stop", 0, "", false, false},
      {"toggle", 0, "", true, false},
      {"toggle", 0, "", false, false},
      {"record", 1, "\"record\" is not a command Vistrel knows.", false, false},
  };
  for (const TStep& S : Steps) {
    SCOPED_TRACE(S.Command);
    EXPECT_EQ(Send(S.Command), std::make_pair(S.Rc, std::string(S.Message)));
    EXPECT_EQ(Form->Recording(), S.Recording);
    EXPECT_EQ(Form->Paused(), S.Paused);
  }
  EXPECT_EQ(Count("createVideoFile"), 2);
  EXPECT_EQ(Count("closeVideoFile"), 2);

  // A second recorder leaves the first one's socket alone.
  TRemoteControl Second([](const QString&) { return TResult::Done(); });
  const TResult Refused = Second.Listen();
  EXPECT_FALSE(Refused);
  EXPECT_EQ(Refused.Error(), "another Vistrel is running and takes the commands.");
  EXPECT_EQ(Send("toggle").first, 0);
  EXPECT_TRUE(Form->Recording()) << "the first one still answers";
  Ctl->Stop();
}

// A socket left by a recorder that was killed is taken over; a folder open to others is
// closed first.
TEST_F(Controls, AStaleSocketIsReplacedAndTheFolderClosed) {
  const QByteArray Folder = (Runtime + "/vistrel").toUtf8();
  ASSERT_EQ(mkdir(Folder.constData(), 0755), 0);
  ASSERT_EQ(chmod(Folder.constData(), 0755), 0);
  {
    const int Fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un A{};
    A.sun_family = AF_UNIX;
    const QByteArray P = RemoteSocketPath().toUtf8();
    std::snprintf(A.sun_path, sizeof A.sun_path, "%s", P.constData());
    ASSERT_EQ(bind(Fd, reinterpret_cast<sockaddr*>(&A), sizeof A), 0);
    close(Fd);  // bound, never listening: what a killed process leaves
  }
  EXPECT_EQ(Send("stop"), std::make_pair(1, std::string("no Vistrel is running for this user.")));
  TRemoteControl Remote([this](const QString& C) { return Ctl->Command(C); });
  const TResult Listening = Remote.Listen();
  ASSERT_TRUE(Listening) << Listening.Error();
  struct stat St {};
  ASSERT_EQ(stat(Folder.constData(), &St), 0);
  EXPECT_EQ(St.st_mode & 0777, 0700u);
  EXPECT_EQ(Send("toggle").first, 0);
  EXPECT_TRUE(Form->Recording());
  EXPECT_EQ(Send("stop").first, 0);
  EXPECT_FALSE(Form->Recording());
}

// Without a tray the window is the only way back to the controls, so it is never hidden.
TEST_F(Controls, TheWindowHidesWhileRecordingOnlyWithATray) {
  Form->show();
  Ctl->SetHideWhileRecording(true);
  Ctl->Start();
  EXPECT_EQ(Form->isVisible(), !TTrayIcon::Available());
  Ctl->Stop();
  EXPECT_TRUE(Form->isVisible());
}

}  // namespace

namespace {

// More than five seconds of digital silence is a warning until sound comes in again.
TEST_F(Controls, LongSilenceIsAWarningUntilSoundComes) {
  Ctl->Start();
  Deliver(2, 1000);
  Deliver(195, 0);  // 195 blocks of 26.1 ms: 5.09 s
  ASSERT_TRUE(
      WaitUntil([&] { return Line().find("⚠ no sound has come in for more than 5 s.") != std::string::npos; }, 5000))
      << Line();
  Deliver(1, 1000);
  ASSERT_TRUE(WaitUntil([&] { return Line().find("no sound has come in") == std::string::npos; }, 5000)) << Line();
  Ctl->Stop();
}

}  // namespace
