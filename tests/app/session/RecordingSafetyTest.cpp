// What a recording does to the files it meets, and what the user is told when it goes wrong:
// the window on the virtual screen, the scripted wave-in device and the recording double.
#include <gtest/gtest.h>

#include <QPushButton>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <functional>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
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

// The rename would turn whatever the target is into a plain file: a device, a FIFO, a socket
// or a folder (or a link to one) is refused with a sentence saying what it is, and neither it
// nor its folder is touched.
TEST(PendingOutput, ATargetThatIsNotARegularFileIsRefusedAndLeftAlone) {
  TTempFolder F;
  struct TCase {
    const char* Name;
    std::function<int(const std::string&)> Make;
    const char* Kind;
  };
  const TCase Cases[] = {
      {"fifo", [](const std::string& P) { return mkfifo(P.c_str(), 0644); }, "a FIFO"},
      {"null", [](const std::string& P) { return mknod(P.c_str(), S_IFCHR | 0666, makedev(1, 3)); },
       "a character device"},
      {"loop", [](const std::string& P) { return mknod(P.c_str(), S_IFBLK | 0600, makedev(7, 200)); },
       "a block device"},
      {"socket",
       [](const std::string& P) {
         const int Fd = socket(AF_UNIX, SOCK_STREAM, 0);
         sockaddr_un A{};
         A.sun_family = AF_UNIX;
         std::snprintf(A.sun_path, sizeof A.sun_path, "%s", P.c_str());
         const int R = bind(Fd, reinterpret_cast<sockaddr*>(&A), sizeof A);
         close(Fd);
         return R;
       },
       "a socket"},
      {"folder", [](const std::string& P) { return mkdir(P.c_str(), 0755); }, "a folder"},
      {"link", [&F](const std::string& P) { return symlink(F.File("fifo").c_str(), P.c_str()); },
       "a symbolic link to a FIFO"},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Name);
    ASSERT_EQ(C.Make(F.File(C.Name)), 0) << std::strerror(errno);
  }
  const std::vector<std::string> Before = Listing(F.Path());
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Name);
    const std::string Target = F.File(C.Name);
    struct stat Was {};
    ASSERT_EQ(lstat(Target.c_str(), &Was), 0);
    try {
      TPendingOutput O(Target);
      ADD_FAILURE() << "taken as a target";
    } catch (const Exception& E) {
      EXPECT_EQ(E.Message(), "\"" + Target + "\" is " + C.Kind +
                                 ", not a regular file; give the name of a new or an existing regular file.");
    }
    struct stat Is {};
    ASSERT_EQ(lstat(Target.c_str(), &Is), 0);
    EXPECT_EQ(Is.st_ino, Was.st_ino);
    EXPECT_EQ(Is.st_mode, Was.st_mode);
  }
  EXPECT_EQ(Listing(F.Path()), Before) << "nothing made beside them";
}

// A file made read-only is one somebody wants kept; root, who could write it anyway, too.
TEST(PendingOutput, AWriteProtectedFileIsRefusedAndKept) {
  TTempFolder F;
  const std::string Target = F.File("kept.avi");
  WriteAll(Target, OLD);
  ASSERT_EQ(chmod(Target.c_str(), 0444), 0);
  try {
    TPendingOutput O(Target);
    ADD_FAILURE() << "a write-protected file was taken";
  } catch (const Exception& E) {
    EXPECT_EQ(E.Message(), "\"" + Target +
                               "\" is write-protected: this user may not replace it; give another output file or make "
                               "it writable.");
  }
  EXPECT_EQ(ReadAll(Target), OLD);
  EXPECT_EQ(Listing(F.Path()), std::vector<std::string>{"kept.avi"});
  ASSERT_EQ(chmod(Target.c_str(), 0644), 0);
  EXPECT_NO_THROW(TPendingOutput{Target}) << "writable again";
}

// A dated name is claimed when it is picked: two recordings of the same second get a name
// each, both names exist from the start (empty, locked), each commit keeps its own file, and
// an uncommitted claim leaves nothing behind.
TEST(PendingOutput, ADatedNameIsClaimedWhenItIsPicked) {
  TTempFolder F;
  const std::time_t Now = std::time(nullptr);
  const std::string First = DateTimeFileName(F.Path(), Now, nullptr);
  const std::string Second = First.substr(0, First.size() - 4) + " (2).avi";
  const std::string Third = First.substr(0, First.size() - 4) + " (3).avi";
  {
    TPendingOutput A(F.Path(), Now), B(F.Path(), Now);
    EXPECT_EQ(A.Target(), First);
    EXPECT_EQ(B.Target(), Second);
    EXPECT_EQ(FileSize(First), 0);
    EXPECT_EQ(FileSize(Second), 0);
    EXPECT_TRUE(RecordingHolderOf(First)) << "held while it is recorded";
    try {
      TPendingOutput Aimed(First);
      ADD_FAILURE() << "a claimed name was taken as a target";
    } catch (const Exception&) {
    }
    {
      TPendingOutput C(F.Path(), Now);
      EXPECT_EQ(C.Target(), Third);
    }
    EXPECT_FALSE(FileExists(Third)) << "a claim that was not used is given back";
    WriteAll(B.TempPath(), "second");
    B.Commit();
    WriteAll(A.TempPath(), "first");
    A.Commit();
  }
  EXPECT_EQ(ReadAll(First), "first");
  EXPECT_EQ(ReadAll(Second), "second");
  EXPECT_FALSE(RecordingHolderOf(First));
  const std::string Name = First.substr(F.Path().size() + 1);
  EXPECT_EQ(Listing(F.Path()), (std::vector<std::string>{Name.substr(0, Name.size() - 4) + " (2).avi", Name}));
}

// Another process picks the same second's name while this one holds it: it takes the next.
TEST(PendingOutput, AClaimHoldsAgainstAnotherProcess) {
  TTempFolder F;
  const std::time_t Now = std::time(nullptr);
  TPendingOutput Mine(F.Path(), Now);
  int Fds[2];
  ASSERT_EQ(pipe(Fds), 0);
  const pid_t Child = fork();
  if (Child == 0) {
    close(Fds[0]);
    std::string Name;
    try {
      TPendingOutput Theirs(F.Path(), Now);
      Name = Theirs.Target();
      WriteAll(Theirs.TempPath(), "theirs");
      Theirs.Commit();
    } catch (...) {
    }
    [[maybe_unused]] ssize_t N = write(Fds[1], Name.data(), Name.size());
    _exit(0);
  }
  close(Fds[1]);
  std::string Theirs;
  char Buf[512];
  for (ssize_t N; (N = read(Fds[0], Buf, sizeof Buf)) > 0;) Theirs.append(Buf, static_cast<size_t>(N));
  close(Fds[0]);
  int S;
  waitpid(Child, &S, 0);
  EXPECT_EQ(Theirs, Mine.Target().substr(0, Mine.Target().size() - 4) + " (2).avi");
  WriteAll(Mine.TempPath(), "mine");
  Mine.Commit();
  EXPECT_EQ(ReadAll(Mine.Target()), "mine");
  EXPECT_EQ(ReadAll(Theirs), "theirs");
}

// A process that has ended, for the hidden names of a recording it left.
pid_t EndedProcess() {
  const pid_t P = fork();
  if (P == 0) _exit(0);
  int S;
  waitpid(P, &S, 0);
  return P;
}

// What a recording killed after its first frame leaves: the file under its target's name,
// cut off ("cut:" is what the recording double reads as a recording), and the hidden mark
// linked to it. Recovery finishes it in place, gives back the mark and says where it is.
TEST(PendingOutput, ARecordingCutOffUnderItsNameIsFinishedInPlace) {
  TTempFolder F;
  const std::string Target = F.File("x.avi");
  const std::string Mark = F.File(".x.avi." + std::to_string(EndedProcess()) + ".0badf00d.recording");
  WriteAll(Target, "cut:frames");
  ASSERT_EQ(link(Target.c_str(), Mark.c_str()), 0);
  KovantaDouble::Reset();
  const std::vector<std::string> Said = RecoverInterrupted(F.Path());
  EXPECT_EQ(Said, std::vector<std::string>{"The recording that was cut off in " + Target +
                                           " was finished; it is kept as " + Target + "."});
  EXPECT_EQ(ReadAll(Target), "recovered cut:frames");
  EXPECT_EQ(Listing(F.Path()), std::vector<std::string>{"x.avi"}) << "the mark is gone, and the cut-off copy";
  EXPECT_TRUE(RecoverInterrupted(F.Path()).empty()) << "once only";
}

// Killed before the target took the name (or before its first frame): the hidden file is
// finished under the target's name when that is free, else beside it as "(recovered)"; the
// old file is left as it was. One with nothing readable is removed without a word, and so is
// the empty claim of its dated name.
TEST(PendingOutput, ARecordingCutOffUnderItsHiddenNameIsKeptWithoutReplacingAnything) {
  TTempFolder F;
  const std::string Dead = std::to_string(EndedProcess());
  KovantaDouble::Reset();
  WriteAll(F.File("old.avi"), OLD);
  WriteAll(F.File(".old.avi." + Dead + ".00000001.part"), "cut:one");
  WriteAll(F.File(".old.avi." + Dead + ".00000002.part"), "cut:two");
  WriteAll(F.File(".new.avi." + Dead + ".00000003.part"), "cut:three");
  WriteAll(F.File(".nothing.avi." + Dead + ".00000004.part"), "");
  WriteAll(F.File("Vistrel 2026-12-19 03-00-00.avi"), "");
  WriteAll(F.File(".Vistrel 2026-12-19 03-00-00.avi." + Dead + ".00000005.part"), "no picture yet");
  std::vector<std::string> Said = RecoverInterrupted(F.Path());
  std::sort(Said.begin(), Said.end());
  std::vector<std::string> Expected{
      "A recording to " + F.File("new.avi") + " that was cut off was finished and kept as " + F.File("new.avi") + ".",
      "A recording to " + F.File("old.avi") + " that was cut off was finished and kept as " +
          F.File("old (recovered 2).avi") + ".",
      "A recording to " + F.File("old.avi") + " that was cut off was finished and kept as " +
          F.File("old (recovered).avi") + "."};
  EXPECT_EQ(Said, Expected);
  EXPECT_EQ(ReadAll(F.File("old.avi")), OLD);
  EXPECT_EQ(ReadAll(F.File("new.avi")), "recovered cut:three");
  const std::string One = ReadAll(F.File("old (recovered).avi")), Two = ReadAll(F.File("old (recovered 2).avi"));
  EXPECT_EQ(std::set<std::string>({One, Two}), std::set<std::string>({"recovered cut:one", "recovered cut:two"}));
  EXPECT_EQ(Listing(F.Path()),
            (std::vector<std::string>{"new.avi", "old (recovered 2).avi", "old (recovered).avi", "old.avi"}));
}

// A recording of a live process, or a file still held, is nobody's to recover.
TEST(PendingOutput, ARecordingThatGoesOnIsLeftAlone) {
  TTempFolder F;
  const std::string Live = F.File(".x.avi." + std::to_string(getppid()) + ".00000001.part");
  const std::string Held = F.File(".y.avi." + std::to_string(EndedProcess()) + ".00000002.part");
  WriteAll(Live, "cut:live");
  WriteAll(Held, "cut:held");
  TLockHolder Holder(Held);
  KovantaDouble::Reset();
  EXPECT_TRUE(RecoverInterrupted(F.Path()).empty());
  EXPECT_EQ(KovantaDouble::Count("recoverVideoFile"), 0);
  EXPECT_EQ(ReadAll(Live), "cut:live");
  EXPECT_EQ(ReadAll(Held), "cut:held");
}

// --recover FILE: a file the library can read is finished beside itself and left as it is;
// a hidden one of a killed run as the next Start would; what cannot be done says why.
TEST(PendingOutput, RecoveringAFileByName) {
  TTempFolder F;
  KovantaDouble::Reset();
  const std::string Cut = F.File("cut.avi");
  WriteAll(Cut, "cut:by hand");
  EXPECT_EQ(RecoverRecording(Cut), "The recording in " + Cut + " was finished and kept as " +
                                       F.File("cut (recovered).avi") + "; " + Cut + " is left as it was.");
  EXPECT_EQ(ReadAll(F.File("cut (recovered).avi")), "recovered cut:by hand");
  EXPECT_EQ(ReadAll(Cut), "cut:by hand");
  EXPECT_NE(RecoverRecording(Cut).find(F.File("cut (recovered 2).avi")), std::string::npos);

  const std::string Mark = F.File(".marked.avi." + std::to_string(EndedProcess()) + ".0badf00d.recording");
  WriteAll(F.File("marked.avi"), "cut:marked");
  ASSERT_EQ(link(F.File("marked.avi").c_str(), Mark.c_str()), 0);
  EXPECT_EQ(RecoverRecording(F.File("marked.avi")), "The recording that was cut off in " + F.File("marked.avi") +
                                                        " was finished; it is kept as " + F.File("marked.avi") + ".");
  EXPECT_EQ(ReadAll(F.File("marked.avi")), "recovered cut:marked");
  EXPECT_FALSE(FileExists(Mark));

  const std::string Fifo = F.File("fifo");
  ASSERT_EQ(mkfifo(Fifo.c_str(), 0644), 0);
  struct TRefusal {
    std::string Path, Message;
  };
  WriteAll(F.File("text.avi"), "no recording");
  const TRefusal Refusals[] = {
      {F.File("missing.avi"), "The recording " + F.File("missing.avi") + " cannot be read: No such file or directory."},
      {Fifo, "\"" + Fifo + "\" is a FIFO, not a recording."},
      {F.File("text.avi"), F.File("text.avi") + " holds no recording that can be read."},
  };
  for (const TRefusal& R : Refusals) {
    SCOPED_TRACE(R.Path);
    try {
      RecoverRecording(R.Path);
      ADD_FAILURE() << "recovered";
    } catch (const Exception& E) {
      EXPECT_EQ(E.Message(), R.Message);
    }
  }
  EXPECT_FALSE(FileExists(F.File("text (recovered).avi")));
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
  int32_t Lost = 0;         // frames taken that were still waiting for the encoder then
};

// The first failed write stops the recording by itself; the file is finished with what it
// has and the user is told what happened and how much was kept: the frames in the file, not
// the frames the library took.
TEST_F(RecordingSafety, AWriteErrorStopsTheRecordingAndTellsHowMuchWasKept) {
  const TWriteFailure Cases[] = {
      {"after the first frames", 6, true},
      {"after the first frames, two of them still waiting for the encoder", 6, true, 2},
      {"at the first block", 0, false},
  };
  // The sentence for each code the library may report.
  EXPECT_EQ(KovantaErrorText(9), "the disk is full (or the file size limit was reached)");
  EXPECT_EQ(KovantaErrorText(42), "error code 42");
  for (const TWriteFailure& C : Cases) {
    SCOPED_TRACE(C.Name);
    TKovantaSettings S;
    S.FailAfterWrites = C.FailAfterWrites;
    S.FramesLostAtFailure = C.Lost;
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

// The disk filled only while the file was being finished: how many frames it keeps is not
// known before the close, and no count is made up.
TEST_F(RecordingSafety, AFailureWhileFinishingTellsNoFrameCount) {
  TKovantaSettings S;
  S.CloseErrorCode = 9;  // KOVANTA_E_DISK_FULL
  Prepare(S);
  KovantaDouble::SetPTS(0, 1000);
  Form->btStart->click();
  std::vector<uint8_t> Block(BLOCK, 7);
  ASSERT_TRUE(Driver->LastDevice()->DeliverBlock(Block.data(), BLOCK));
  ASSERT_TRUE(WaitUntil([&] { return KovantaDouble::Count("writeVideoFrame") > 0; }, 5000));
  Form->btStop->click();
  EXPECT_EQ(KovantaDouble::Calls().back().Func, "closeVideoFile");
  EXPECT_EQ(KovantaDouble::Count("getVideoFrameCountsEx"), 0) << "a call beyond the plain recording's";
  const auto N = Notices();
  ASSERT_EQ(N.size(), 1u);
  EXPECT_EQ(N[0].Msg, "The recording stopped: the disk is full (or the file size limit was reached).");
  EXPECT_EQ(N[0].Detail, Target() + " keeps what was recorded until then.");
  EXPECT_EQ(ReadAll(Target()).rfind("frames=", 0), 0u);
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

// The next Start into the folder finishes what a killed recording left there, and says where
// it is; the new recording goes on as usual.
TEST_F(RecordingSafety, TheNextStartFinishesACutOffRecordingAndSaysWhere) {
  WriteAll(Target(), "cut:killed");
  const std::string Mark = Folder->File(".Test.avi." + std::to_string(EndedProcess()) + ".0badf00d.recording");
  ASSERT_EQ(link(Target().c_str(), Mark.c_str()), 0);
  WriteAll(Folder->File(".Other.avi." + std::to_string(EndedProcess()) + ".00000001.part"), "cut:other");
  Form->btStart->click();
  ASSERT_TRUE(Form->Recording());
  std::vector<std::string> Said;
  for (const auto& N : Notices()) Said.push_back(N.Msg);
  std::sort(Said.begin(), Said.end());
  // The one cut off in the file this Start is about to replace is kept beside it.
  const std::string Beside = Folder->File("Test (recovered).avi");
  EXPECT_EQ(Said, (std::vector<std::string>{"A recording to " + Folder->File("Other.avi") +
                                                " that was cut off was finished and kept as " +
                                                Folder->File("Other.avi") + ".",
                                            "The recording that was cut off in " + Target() +
                                                " was finished; it is kept as " + Beside + "."}));
  EXPECT_EQ(ReadAll(Beside), "recovered cut:killed");
  EXPECT_EQ(ReadAll(Target()), "cut:killed") << "replaced only at this recording's first frame";
  Form->btStop->click();
  EXPECT_EQ(ReadAll(Beside), "recovered cut:killed");
}

TEST_F(RecordingSafety, SoundLostAndBackAreTold) {
  std::vector<std::pair<std::string, std::string>> Warnings;
  Form->OnWarning = [&](const std::string& AKey, const std::string& AText) {
    if (AKey == "sound") Warnings.emplace_back(AKey, AText);
  };
  Form->btStart->click();
  // From a driver's own thread, as the drivers report; twice, told once.
  std::thread([] {
    ReportInputState(TInputState::isLost, "default");
    ReportInputState(TInputState::isLost, "default");
  }).join();
  ASSERT_TRUE(WaitUntil([&] { return Warnings.size() == 1; }, 5000));
  ProcessEventsFor(30);
  std::thread([] { ReportInputState(TInputState::isDelivering, "default"); }).join();
  ASSERT_TRUE(WaitUntil([&] { return Warnings.size() == 2; }, 5000));
  EXPECT_EQ(Warnings[0].second, "no sound: the sound input \"default\" stopped delivering sound.");
  EXPECT_EQ(Warnings[1].second, "") << "back: the warning is over";
  // A state in the status line and the tray, never a box over the screen being recorded.
  EXPECT_TRUE(Notices().empty());
  EXPECT_EQ(KovantaDouble::OpenFiles(), 1) << "the recording goes on";
  Form->btStop->click();
}

// A mix and A+B report each input on its own: the second input's loss is told although the
// first is lost already, and each comes back in its own words, once.
TEST_F(RecordingSafety, EachInputIsLostAndBackOnItsOwn) {
  std::vector<std::string> Said;  // the status line's sound warning, each time it changes
  Form->OnWarning = [&](const std::string& AKey, const std::string& AText) {
    if (AKey == "sound") Said.push_back(AText);
  };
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
  ASSERT_TRUE(WaitUntil([&] { return Said.size() >= 4; }, 5000));
  ProcessEventsFor(30);
  EXPECT_EQ(Said, (std::vector<std::string>{
                      "no sound: the sound input \"A\" stopped delivering sound.",
                      "no sound: the sound input \"A\", the sound input \"B\" stopped delivering sound.",
                      "no sound: the sound input \"B\" stopped delivering sound.", ""}));
  EXPECT_TRUE(Notices().empty()) << "no box over the screen being recorded";
  Form->btStop->click();
}

// Each recording's devices watch their inputs anew: an input lost in one recording and
// lost again in the next is told in both.
TEST_F(RecordingSafety, AnInputLostInTheLastRecordingIsToldAgainInTheNext) {
  std::vector<std::string> Losses;
  Form->OnWarning = [&](const std::string& AKey, const std::string& AText) {
    if (AKey == "sound" && !AText.empty()) Losses.push_back(AText);
  };
  for (size_t Round = 1; Round <= 2; ++Round) {
    SCOPED_TRACE(Round);
    Form->btStart->click();
    std::thread([] { ReportInputState(TInputState::isLost, "A"); }).join();
    ASSERT_TRUE(WaitUntil([&] { return Losses.size() == Round; }, 5000));
    Form->btStop->click();
    ProcessEventsFor(30);
  }
  EXPECT_EQ(Losses, std::vector<std::string>(2, "no sound: the sound input \"A\" stopped delivering sound."));
}

TEST_F(RecordingSafety, NoWordFromTheInputsAfterTheWindowIsGone) {
  Form.reset();
  std::thread([] { ReportInputState(TInputState::isLost, "default"); }).join();
  ProcessEventsFor(50);
  EXPECT_TRUE(Dialogs.empty());
}

}  // namespace
