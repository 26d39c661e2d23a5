// What a recording does to the files it meets, and what the user is told when it goes wrong:
// the window on the virtual screen, the scripted wave-in device and the recording double.
#include <gtest/gtest.h>

#include <QPushButton>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/session/PendingOutput.h"
#include "app/settings/RecordSettings.h"
#include "app/window/UserNotice.h"
#include "app/window/_fmMain.h"
#include "base/Disk.h"
#include "platform/rtl/Exceptions.h"
#include "platform/screen/ScreenDevice.h"
#include "platform/screen/virtual/VirtualScreen.h"
#include "platform/ui/Dialogs.h"
#include "platform/ui/Timer.h"
#include "platform/wavein/InputStatus.h"
#include "platform/wavein/WaveInDriver.h"
#include "platform/wavein/scripted/ScriptedWaveIn.h"
#include "tests/app/session/KovantaDouble.h"
#include "tests/app/window/WindowFixture.h"
#include "tests/support/files/TempFolder.h"
#include "tests/support/qt/QtTestMain.h"

namespace {

const std::string OLD = "the last recording, kept";

std::string ReadAll(const std::string& APath) {
  std::ifstream In(APath, std::ios::binary);
  std::stringstream S;
  S << In.rdbuf();
  return S.str();
}

void WriteAll(const std::string& APath, const std::string& AText) {
  std::ofstream Out(APath, std::ios::binary | std::ios::trunc);
  Out << AText;
}

std::vector<std::string> Listing(const std::string& AFolder) {
  std::vector<std::string> Names;
  if (DIR* D = opendir(AFolder.c_str())) {
    while (dirent* E = readdir(D))
      if (std::string(E->d_name) != "." && std::string(E->d_name) != "..") Names.emplace_back(E->d_name);
    closedir(D);
  }
  std::sort(Names.begin(), Names.end());
  return Names;
}

// A second process that holds a recording's lock on a file, as the library does on the file
// it writes, until destroyed.
class TLockHolder {
public:
  explicit TLockHolder(const std::string& APath) {
    int Ready[2], Quit[2];
    if (pipe(Ready) != 0 || pipe(Quit) != 0) throw std::runtime_error("pipe failed");
    FPid = fork();
    if (FPid == 0) {
      // Only plain system calls in the child of a threaded process.
      close(Ready[0]);
      close(Quit[1]);
      const int Fd = open(APath.c_str(), O_RDWR | O_CREAT, 0644);
      struct flock L {};
      L.l_type = F_WRLCK;
      L.l_whence = SEEK_SET;
      const char Ok = Fd >= 0 && fcntl(Fd, F_OFD_SETLK, &L) == 0 ? 'y' : 'n';
      [[maybe_unused]] ssize_t N = write(Ready[1], &Ok, 1);
      char C;
      N = read(Quit[0], &C, 1);
      _exit(0);
    }
    close(Ready[1]);
    close(Quit[0]);
    FQuit = Quit[1];
    char Ok = 'n';
    const bool Got = read(Ready[0], &Ok, 1) == 1;
    close(Ready[0]);
    if (!Got || Ok != 'y') throw std::runtime_error("the holder could not lock " + APath);
  }
  ~TLockHolder() {
    close(FQuit);
    int S;
    waitpid(FPid, &S, 0);
  }
  pid_t Pid() const { return FPid; }

private:
  pid_t FPid = -1;
  int FQuit = -1;
};

// The holder is a fork of this test, so it goes by this process's own name.
std::string HolderName(pid_t APid) {
  std::ifstream Comm("/proc/self/comm");
  std::string Name;
  std::getline(Comm, Name);
  return "process " + std::to_string(APid) + " (" + Name + ")";
}

TEST(PendingOutput, TheTemporaryNameIsHiddenInTheSameFolderAndFreshEachTime) {
  TTempFolder F;
  TPendingOutput A(F.File("Test.avi")), B(F.File("Test.avi"));
  EXPECT_EQ(ExtractFilePath(A.TempPath()), F.Path() + "/");
  EXPECT_EQ(A.TempPath().substr(F.Path().size() + 1, 10), ".Test.avi.");
  EXPECT_NE(A.TempPath(), B.TempPath());
  EXPECT_EQ(Listing(F.Path()), std::vector<std::string>{}) << "nothing is created before the library does";
}

TEST(PendingOutput, CommitReplacesTheTargetAndDestructionRemovesAnUncommittedFile) {
  TTempFolder F;
  const std::string Target = F.File("Test.avi");
  WriteAll(Target, OLD);
  std::string Kept;
  {
    TPendingOutput O(Target);
    WriteAll(O.TempPath(), "new");
    Kept = O.TempPath();
  }
  EXPECT_EQ(ReadAll(Target), OLD);
  EXPECT_FALSE(FileExists(Kept));
  {
    TPendingOutput O(Target);
    WriteAll(O.TempPath(), "new");
    O.Commit();
    EXPECT_TRUE(O.Committed());
    O.Commit();  // once only
  }
  EXPECT_EQ(ReadAll(Target), "new");
  EXPECT_EQ(Listing(F.Path()), std::vector<std::string>{"Test.avi"});
}

TEST(PendingOutput, TheHolderOfALockedFileIsNamed) {
  TTempFolder F;
  const std::string Target = F.File("Test.avi");
  EXPECT_FALSE(RecordingHolderOf(Target)) << "missing file";
  WriteAll(Target, OLD);
  EXPECT_FALSE(RecordingHolderOf(Target)) << "unlocked file";
  {
    TLockHolder Holder(Target);
    EXPECT_EQ(RecordingHolderOf(Target), HolderName(Holder.Pid()));
    try {
      TPendingOutput O(Target);
      ADD_FAILURE() << "a held target was taken";
    } catch (const Exception& E) {
      EXPECT_EQ(E.Message(),
                Target + " is being recorded by " + HolderName(Holder.Pid()) + "; stop that recording first.");
    }
  }
  EXPECT_FALSE(RecordingHolderOf(Target)) << "the lock goes with its process";
}

TEST(PendingOutput, ACommitOverAHeldTargetIsRefusedAndKeepsTheTemporaryFile) {
  TTempFolder F;
  const std::string Target = F.File("Test.avi");
  TPendingOutput O(Target);
  WriteAll(O.TempPath(), "new");
  TLockHolder Holder(Target);
  try {
    O.Commit();
    ADD_FAILURE() << "committed over a held file";
  } catch (const Exception& E) {
    EXPECT_EQ(E.Message(),
              Target + " is being recorded by " + HolderName(Holder.Pid()) + "; this recording was not kept.");
  }
  EXPECT_FALSE(O.Committed());
  EXPECT_EQ(ReadAll(O.TempPath()), "new");
  EXPECT_EQ(ReadAll(Target), "");
}

// What a killed recording left before its first frame is cleared away by the next one; the
// files of a live process, and other names, are not.
TEST(PendingOutput, TemporaryFilesOfEndedProcessesAreRemoved) {
  TTempFolder F;
  const pid_t Ended = fork();
  if (Ended == 0) _exit(0);
  int S;
  waitpid(Ended, &S, 0);
  const std::string Stale = ".Test.avi." + std::to_string(Ended) + ".0badf00d.part";
  const std::string Live = ".Test.avi." + std::to_string(getppid()) + ".0badf00d.part";
  const std::string Other = ".Other.avi." + std::to_string(Ended) + ".0badf00d.part";
  for (const std::string& N : {Stale, Live, Other, std::string("Test.avi")}) WriteAll(F.File(N), "x");
  TPendingOutput O(F.File("Test.avi"));
  std::vector<std::string> Expected{Live, Other, "Test.avi"};
  std::sort(Expected.begin(), Expected.end());
  EXPECT_EQ(Listing(F.Path()), Expected);
}

TEST(PendingOutput, TheReasonACreateFailsIsTheSystemsOwn) {
  TTempFolder F;
  TPendingOutput Missing(F.File("no-such-folder/Test.avi"));
  EXPECT_EQ(Missing.CreateFailureReason(), "No such file or directory");
  TPendingOutput Fine(F.File("Test.avi"));
  EXPECT_EQ(Fine.CreateFailureReason(), "");
  EXPECT_EQ(Listing(F.Path()), std::vector<std::string>{}) << "the probe leaves nothing behind";
}

// What the user is told goes to stderr as well, for a run nobody watches; with a hook set
// (a run from the command line), the hook alone reports it, so nothing is said twice.
TEST(TellUser, StderrGetsTheMessageAndItsDetail) {
  SetMessageDlgHook(nullptr);
  testing::internal::CaptureStderr();
  TellUser("The recording stopped.", "Test.avi keeps 3 frames.", mtError, TTell::Notice);
  // Qt may add its own lines after it.
  EXPECT_EQ(
      testing::internal::GetCapturedStderr().rfind("vistrel: The recording stopped.\n  Test.avi keeps 3 frames.\n", 0),
      0u);
  CloseOpenDialogs();

  std::vector<TMessageDlgRecord> Seen;
  SetMessageDlgHook([&](const TMessageDlgRecord& R) {
    Seen.push_back(R);
    return mrOk;
  });
  testing::internal::CaptureStderr();
  TellUser("told by the hook", "", mtWarning, TTell::Notice);
  TellUser("the display is gone", "", mtError, TTell::StderrOnly);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "vistrel: the display is gone\n");
  SetMessageDlgHook(nullptr);
  ASSERT_EQ(Seen.size(), 1u);
  EXPECT_EQ(Seen[0].Msg, "told by the hook");
  EXPECT_FALSE(Seen[0].Modal);
}

class RecordingSafety : public WindowFixture {
protected:
  void WindowMade() override {
    // Each case records into a folder of its own: cases run side by side.
    Folder = std::make_unique<TTempFolder>();
    RecordTo(Folder->File("Test.avi"));
  }

  std::string Target() const { return Folder->File("Test.avi"); }
  std::string TempPath() const {
    for (const TKovantaCall& C : KovantaDouble::Calls())
      if (C.Func == "createVideoFile") return C.Path;
    return "";
  }

  // Hands one block to the window and waits until the library has had it.
  void Deliver() {
    std::vector<uint8_t> Block(BLOCK, 7);
    ASSERT_TRUE(DeliverAndWait(Block.data(), BLOCK));
  }

  // A recording whose first frame is written at once.
  void StartWithFrames() {
    KovantaDouble::SetPTS(0, 1000);
    Form->btStart->click();
    Deliver();
    ASSERT_TRUE(WaitUntil([&] { return KovantaDouble::Count("writeVideoFrame") > 0; }, 5000));
  }

  std::vector<TMessageDlgRecord> Notices() const {
    std::vector<TMessageDlgRecord> N;
    for (const auto& D : Dialogs)
      if (!D.Modal) N.push_back(D);
    return N;
  }

  bool Idle() const { return KovantaDouble::OpenFiles() == 0 && !Form->Timer->OnTimer(); }

  std::unique_ptr<TTempFolder> Folder;
};

TEST_F(RecordingSafety, TheOldFileIsReplacedOnlyOnceTheFirstFrameIsWritten) {
  WriteAll(Target(), OLD);
  Form->btStart->click();
  const std::string Temp = TempPath();
  ASSERT_NE(Temp, Target());
  EXPECT_TRUE(FileExists(Temp));
  // Sound arrives but the gate has not opened: still the old recording under the name.
  Deliver();
  ProcessEventsFor(100);
  ASSERT_EQ(KovantaDouble::Count("writeVideoFrame"), 0);
  EXPECT_EQ(ReadAll(Target()), OLD);
  KovantaDouble::SetPTS(0, 1000);
  Deliver();
  ASSERT_TRUE(WaitUntil([&] { return !FileExists(Temp); }, 5000)) << "put in place on a tick after the first frame";
  EXPECT_NE(ReadAll(Target()), OLD);
  Form->btStop->click();
  EXPECT_EQ(ReadAll(Target()).rfind("frames=", 0), 0u) << ReadAll(Target());
  EXPECT_EQ(Listing(Folder->Path()), std::vector<std::string>{"Test.avi"});
  EXPECT_TRUE(Dialogs.empty());
}

struct TFailedStart {
  const char* Name;
  int32_t FrameSize;
  TWaveInCall FailingCall;  // TWaveInCall::Close: none fails
  const char* Message;
};

// However Start fails after the file was made, the old recording stays, nothing else is left
// in the folder, and the window is idle: Stop does nothing and a new Start starts anew.
TEST_F(RecordingSafety, AFailedStartLeavesTheOldFileAndAnIdleWindow) {
  const TFailedStart Cases[] = {
      {"no input device", 1152, TWaveInCall::Open, "TWaveIn.Start: WaveOutOpen error."},
      {"a block length the recorder refuses", 0, TWaveInCall::Close,
       "TWaveIn.SetBufferSize: BufferSize가 제한 범위를 넘었습니다."},
      {"the device does not start", 1152, TWaveInCall::Start, "TWaveIn.Start: waveInStart error."},
  };
  for (const TFailedStart& C : Cases) {
    SCOPED_TRACE(C.Name);
    TKovantaSettings S;
    S.AudioFrameSize = C.FrameSize;
    Prepare(S);
    WriteAll(Target(), OLD);
    if (C.FailingCall != TWaveInCall::Close) Driver->FailCall(C.FailingCall, MMSYSERR_ERROR);
    Form->btStart->click();
    ASSERT_EQ(Dialogs.size(), 1u);
    EXPECT_EQ(Dialogs[0].Msg, C.Message);
    EXPECT_TRUE(Idle());
    EXPECT_EQ(KovantaDouble::Count("closeVideoFile"), 1);
    EXPECT_EQ(ReadAll(Target()), OLD);
    EXPECT_EQ(Listing(Folder->Path()), std::vector<std::string>{"Test.avi"});
    Form->btStop->click();
    EXPECT_EQ(KovantaDouble::Count("closeVideoFile"), 1);
    ProcessEventsFor(30);
    EXPECT_EQ(Dialogs.size(), 1u) << "a failed Start tells once";
  }
}

TEST_F(RecordingSafety, StopBeforeTheFirstFrameKeepsTheOldFileAndSaysNothingWasRecorded) {
  for (bool WithOldFile : {true, false}) {
    SCOPED_TRACE(WithOldFile ? "an old file" : "no old file");
    Prepare({});
    if (WithOldFile) WriteAll(Target(), OLD);
    Form->btStart->click();
    Form->btStop->click();
    EXPECT_TRUE(Idle());
    EXPECT_EQ(Listing(Folder->Path()), WithOldFile ? std::vector<std::string>{"Test.avi"} : std::vector<std::string>{});
    if (WithOldFile) {
      EXPECT_EQ(ReadAll(Target()), OLD);
    }
    const auto N = Notices();
    ASSERT_EQ(N.size(), 1u);
    EXPECT_EQ(N[0].Msg, "Nothing was recorded: the recording was stopped before its first frame.");
    EXPECT_EQ(N[0].Detail, Target() + " was left as it was.");
    EXPECT_EQ(N[0].DlgType, mtWarning);
  }
}

TEST_F(RecordingSafety, AFrameWrittenJustBeforeStopStillCounts) {
  WriteAll(Target(), OLD);
  KovantaDouble::SetPTS(0, 1000);
  Form->btStart->click();
  // No events are processed from here to Stop, so no tick can put the file in place first.
  std::vector<uint8_t> Block(BLOCK, 7);
  ASSERT_TRUE(Driver->LastDevice()->DeliverBlock(Block.data(), BLOCK));
  ASSERT_TRUE(KovantaDouble::WaitFor(
      [](const std::vector<TKovantaCall>& C) {
        return std::any_of(C.begin(), C.end(), [](const TKovantaCall& K) { return K.Func == "writeVideoFrame"; });
      },
      5000));
  EXPECT_TRUE(FileExists(TempPath()));
  Form->btStop->click();
  EXPECT_EQ(ReadAll(Target()).rfind("frames=", 0), 0u);
  EXPECT_EQ(Listing(Folder->Path()), std::vector<std::string>{"Test.avi"});
  EXPECT_TRUE(Notices().empty());
}

struct TWriteFailure {
  const char* Name;
  int32_t FailAfterWrites;  // successful writes (audio + video) before the disk is full
  bool Kept;                // whether a frame went out before
};

// The first failed write stops the recording by itself; the file is finished with what it
// has and the user is told what happened and how much was kept.
TEST_F(RecordingSafety, AWriteErrorStopsTheRecordingAndTellsHowMuchWasKept) {
  const TWriteFailure Cases[] = {
      {"after the first frames", 6, true},
      {"at the first block", 0, false},
  };
  // The sentence for each code the library may report.
  EXPECT_EQ(KovantaErrorText(9), "the disk is full (or the file size limit was reached)");
  EXPECT_EQ(KovantaErrorText(42), "error code 42");
  for (const TWriteFailure& C : Cases) {
    SCOPED_TRACE(C.Name);
    TKovantaSettings S;
    S.FailAfterWrites = C.FailAfterWrites;
    Prepare(S);
    WriteAll(Target(), OLD);
    KovantaDouble::SetPTS(0, 1000);
    Form->btStart->click();
    // Blocks until one meets the full disk (or the frames did).
    std::vector<uint8_t> Block(BLOCK, 7);
    for (int I = 0; I < 8 && KovantaDouble::OpenFiles() == 1; ++I) {
      const int Before = KovantaDouble::Count("writeAudioFrame");
      if (!Driver->LastDevice()->DeliverBlock(Block.data(), BLOCK)) break;
      WaitUntil([&] { return KovantaDouble::Count("writeAudioFrame") > Before || KovantaDouble::OpenFiles() == 0; },
                5000);
      // Room for the pacing loop to write the frame this block lets out.
      ProcessEventsFor(20);
    }
    const bool Stopped = WaitUntil([&] { return KovantaDouble::OpenFiles() == 0; }, 5000);
    ASSERT_TRUE(Stopped) << "the recording did not stop by itself";
    EXPECT_TRUE(Idle());
    EXPECT_EQ(KovantaDouble::Calls().back().Func, "closeVideoFile");
    const auto N = Notices();
    ASSERT_EQ(N.size(), 1u);
    EXPECT_EQ(Listing(Folder->Path()), std::vector<std::string>{"Test.avi"});
    if (C.Kept) {
      const std::string File = ReadAll(Target());
      ASSERT_EQ(File.rfind("frames=", 0), 0u);
      const int Frames = std::stoi(File.substr(7));
      EXPECT_GT(Frames, 0);
      char Kept[64];
      std::snprintf(Kept, sizeof Kept, "%d frames (%.1f s of video)", Frames, Frames / 10.0);
      EXPECT_EQ(N[0].Msg, "The recording stopped: writing the file failed (disk full or an I/O error).");
      EXPECT_EQ(N[0].Detail, Target() + " keeps what was recorded until then: " + Kept + ".");
      EXPECT_EQ(N[0].DlgType, mtError);
    } else {
      EXPECT_EQ(ReadAll(Target()), OLD);
      EXPECT_EQ(N[0].Msg,
                "The recording stopped before its first frame: writing the file failed (disk full or an I/O error).");
      EXPECT_EQ(N[0].Detail, Target() + " was left as it was.");
      EXPECT_EQ(N[0].DlgType, mtError);
    }
    // Stop afterwards has nothing to do.
    Form->btStop->click();
    EXPECT_EQ(KovantaDouble::Count("closeVideoFile"), 1);
  }
}

struct TCreateFailure {
  const char* Name;
  int32_t Code;  // what the library reports
  const char* Reason;
};

TEST_F(RecordingSafety, AFileThatCannotBeCreatedShowsThePathAndTheReason) {
  const TCreateFailure Cases[] = {
      {"the library cannot create it", 1, "the file cannot be created"},
      {"no encoder", 3, "an encoder (libx264, libmp3lame) or the AVI writer is missing"},
  };
  for (const TCreateFailure& C : Cases) {
    SCOPED_TRACE(C.Name);
    TKovantaSettings S;
    S.CreateError = C.Code;
    Prepare(S);
    const std::string Expected = Target();
    Form->btStart->click();
    ASSERT_EQ(Dialogs.size(), 1u);
    EXPECT_EQ(Dialogs[0].Msg, "파일 생성 중 에러 발생!");
    EXPECT_EQ(Dialogs[0].Detail, Expected + ": " + C.Reason);
    EXPECT_EQ(Dialogs[0].DlgType, mtError);
    EXPECT_TRUE(Dialogs[0].Modal);
    EXPECT_TRUE(Idle());
    EXPECT_EQ(Listing(Folder->Path()), std::vector<std::string>{});
  }
}

TEST_F(RecordingSafety, AStartOntoAFileAnotherRecordingHoldsIsRefused) {
  WriteAll(Target(), OLD);
  TLockHolder Holder(Target());
  Form->btStart->click();
  ASSERT_EQ(Dialogs.size(), 1u);
  EXPECT_EQ(Dialogs[0].Msg,
            Target() + " is being recorded by " + HolderName(Holder.Pid()) + "; stop that recording first.");
  EXPECT_EQ(Dialogs[0].DlgType, mtError);
  EXPECT_EQ(KovantaDouble::Count("createVideoFile"), 0);
  EXPECT_TRUE(Idle());
  EXPECT_EQ(ReadAll(Target()), OLD);
}

// Another recording took the name after this one started: this one stops and goes, the other
// one's file stays.
TEST_F(RecordingSafety, ARecordingThatFindsItsNameTakenAtItsFirstFrameStops) {
  Form->btStart->click();
  const std::string Temp = TempPath();
  WriteAll(Target(), OLD);
  TLockHolder Holder(Target());
  KovantaDouble::SetPTS(0, 1000);
  Deliver();
  ASSERT_TRUE(WaitUntil([&] { return KovantaDouble::OpenFiles() == 0; }, 5000));
  EXPECT_TRUE(Idle());
  EXPECT_EQ(ReadAll(Target()), OLD);
  EXPECT_FALSE(FileExists(Temp));
  const auto N = Notices();
  ASSERT_EQ(N.size(), 1u);
  EXPECT_EQ(N[0].Msg,
            Target() + " is being recorded by " + HolderName(Holder.Pid()) + "; this recording was not kept.");
  EXPECT_EQ(N[0].DlgType, mtError);
}

TEST_F(RecordingSafety, SoundLostAndBackAreTold) {
  Form->btStart->click();
  // From a driver's own thread, as the drivers report; twice, told once.
  std::thread([] {
    ReportInputState(TInputState::isLost, "default");
    ReportInputState(TInputState::isLost, "default");
  }).join();
  ASSERT_TRUE(WaitUntil([&] { return Notices().size() == 1; }, 5000));
  ProcessEventsFor(30);
  std::thread([] { ReportInputState(TInputState::isDelivering, "default"); }).join();
  ASSERT_TRUE(WaitUntil([&] { return Notices().size() == 2; }, 5000));
  const auto N = Notices();
  EXPECT_EQ(N[0].Msg, "No sound: the sound input \"default\" stopped delivering sound.");
  EXPECT_EQ(N[0].Detail, "The recording goes on with silence until the sound comes back.");
  EXPECT_EQ(N[0].DlgType, mtWarning);
  EXPECT_EQ(N[1].Msg, "The sound is back: the sound input \"default\" delivers sound again.");
  EXPECT_EQ(N[1].DlgType, mtInformation);
  EXPECT_EQ(KovantaDouble::OpenFiles(), 1) << "the recording goes on";
  Form->btStop->click();
}

// A mix and A+B report each input on its own: the second input's loss is told although the
// first is lost already, and each comes back in its own words, once.
TEST_F(RecordingSafety, EachInputIsLostAndBackOnItsOwn) {
  Form->btStart->click();
  std::thread([] {
    ReportInputState(TInputState::isLost, "A");
    ReportInputState(TInputState::isLost, "B");
    ReportInputState(TInputState::isLost, "A");
    ReportInputState(TInputState::isDelivering, "A");
    ReportInputState(TInputState::isDelivering, "A");
    ReportInputState(TInputState::isDelivering, "B");
    ReportInputState(TInputState::isDelivering, "C");  // never lost: nothing to tell
  }).join();
  ASSERT_TRUE(WaitUntil([&] { return Notices().size() >= 4; }, 5000));
  ProcessEventsFor(30);
  std::vector<std::string> Msgs;
  for (const auto& N : Notices()) Msgs.push_back(N.Msg);
  EXPECT_EQ(Msgs, (std::vector<std::string>{"No sound: the sound input \"A\" stopped delivering sound.",
                                            "No sound: the sound input \"B\" stopped delivering sound.",
                                            "The sound is back: the sound input \"A\" delivers sound again.",
                                            "The sound is back: the sound input \"B\" delivers sound again."}));
  Form->btStop->click();
}

// Each recording's devices watch their inputs anew: an input lost in one recording and
// lost again in the next is told in both.
TEST_F(RecordingSafety, AnInputLostInTheLastRecordingIsToldAgainInTheNext) {
  const auto Losses = [&] {
    std::vector<std::string> L;
    for (const auto& N : Notices())
      if (N.Msg.rfind("No sound:", 0) == 0) L.push_back(N.Msg);
    return L;
  };
  for (size_t Round = 1; Round <= 2; ++Round) {
    SCOPED_TRACE(Round);
    Form->btStart->click();
    std::thread([] { ReportInputState(TInputState::isLost, "A"); }).join();
    ASSERT_TRUE(WaitUntil([&] { return Losses().size() == Round; }, 5000));
    Form->btStop->click();
    ProcessEventsFor(30);
  }
  EXPECT_EQ(Losses(), std::vector<std::string>(2, "No sound: the sound input \"A\" stopped delivering sound."));
}

TEST_F(RecordingSafety, NoWordFromTheInputsAfterTheWindowIsGone) {
  Form.reset();
  std::thread([] { ReportInputState(TInputState::isLost, "default"); }).join();
  ProcessEventsFor(50);
  EXPECT_TRUE(Dialogs.empty());
}

}  // namespace
