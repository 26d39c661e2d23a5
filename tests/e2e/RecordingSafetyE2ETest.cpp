// The real vistrel meeting the end of its world: a closed terminal, a signal while a dialog
// waits, its X server killed. Whatever happens, a recording that started is a finished file.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "tests/support/e2e/AviReader.h"
#include "tests/support/e2e/E2ESupport.h"

namespace {

constexpr int32_t W = 640, H = 480;
constexpr int32_t WINDOW_X = 660, WINDOW_Y = 40;

void RequireEnvironment() {
  ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "no DISPLAY: run the end-to-end tests inside scripts/testenv";
}

std::string ReadAll(const std::string& APath) {
  std::ifstream In(APath, std::ios::binary);
  std::stringstream S;
  S << In.rdbuf();
  return S.str();
}

// Four fields and a band that moves, so frames differ.
void Draw(TTestWindow::TSurface& S, double T) {
  S.Fill(0, 0, W, H, 0x2040C0);
  S.Fill(static_cast<int32_t>(T * 100) % (W - 40), 200, 40, 40, 0xFFFFFF);
}

// A finished AVI ends with its index; a file cut off has none, and players cannot seek in it.
void ExpectFinished(const std::string& APath, size_t AMinFrames) {
  const std::string Bytes = ReadAll(APath);
  ASSERT_FALSE(Bytes.empty()) << APath;
  EXPECT_NE(Bytes.find("idx1"), std::string::npos) << "no index in " << APath;
  TDecodedFile F;
  ASSERT_NO_THROW(F = ReadRecording(APath));
  EXPECT_GE(F.Frames.size(), AMinFrames);
  EXPECT_GE(F.AudioDuration(), static_cast<double>(AMinFrames) / 10 - 0.5);
}

// An X server of the test's own, so that killing it leaves the test environment's alone.
class TPrivateX {
public:
  TPrivateX() {
    int Fds[2];
    if (pipe(Fds) != 0) throw std::runtime_error("pipe failed");
    FPid = fork();
    if (FPid == 0) {
      close(Fds[0]);
      const std::string Fd = std::to_string(Fds[1]);
      const int Null = open("/dev/null", O_WRONLY);
      dup2(Null, 1);
      dup2(Null, 2);
      execlp("Xvfb", "Xvfb", "-displayfd", Fd.c_str(), "-screen", "0", "1280x1024x24", "-nolisten", "tcp", "-noreset",
             static_cast<char*>(nullptr));
      _exit(127);
    }
    close(Fds[1]);
    std::string Number;
    char C;
    while (read(Fds[0], &C, 1) == 1 && C != '\n') Number += C;
    close(Fds[0]);
    if (Number.empty()) throw std::runtime_error("Xvfb did not start");
    FDisplay = ":" + Number;
  }
  ~TPrivateX() { Kill(); }
  const std::string& Display() const { return FDisplay; }
  void Kill() {
    if (FPid <= 0) return;
    kill(FPid, SIGKILL);
    int S;
    waitpid(FPid, &S, 0);
    FPid = -1;
  }

private:
  pid_t FPid = -1;
  std::string FDisplay;
};

struct TEndingSignal {
  const char* Name;
  int Signal;
};

// A closed terminal (SIGHUP) ends the program like SIGTERM and SIGINT: the recording is
// finished, index included, and the exit is clean.
TEST(RecordingSafetyE2E, ASignalWhileRecordingFinishesTheFile) {
  RequireEnvironment();
  TTestWindow Picture(W, H, Draw);
  ASSERT_NO_THROW(Picture.Start());
  for (const TEndingSignal& C : {TEndingSignal{"SIGHUP", SIGHUP}, TEndingSignal{"SIGINT", SIGINT}}) {
    SCOPED_TRACE(C.Name);
    TRecorder Rec;
    Rec.Launch();
    ASSERT_NO_THROW(Rec.PlaceWindow(WINDOW_X, WINDOW_Y));
    Rec.ClickStart();
    std::this_thread::sleep_for(std::chrono::seconds(3));
    EXPECT_EQ(Rec.Terminate(15000, C.Signal), 0);
    ExpectFinished(Rec.MoviePath(), 20);
  }
}

// SIGTERM while an error dialog waits (here: Start refused because another recording holds
// Test.avi) closes the dialog and ends the program; the other recording's file is untouched.
TEST(RecordingSafetyE2E, ASignalEndsTheProgramWhileADialogWaits) {
  RequireEnvironment();
  TRecorder Rec;
  const std::string Old = "another recording's file";
  {
    std::ofstream Out(Rec.MoviePath(), std::ios::binary);
    Out << Old;
  }
  // The lock the video file library takes on the file it writes.
  const int Fd = open(Rec.MoviePath().c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(Fd, 0);
  struct flock L {};
  L.l_type = F_WRLCK;
  L.l_whence = SEEK_SET;
  ASSERT_EQ(fcntl(Fd, F_OFD_SETLK, &L), 0);
  Rec.Launch();
  ASSERT_NO_THROW(Rec.PlaceWindow(WINDOW_X, WINDOW_Y));
  Rec.ClickStart();
  std::string Out;
  const auto Deadline = TClock::now() + std::chrono::seconds(10);
  while (TClock::now() < Deadline) {
    Out.clear();
    if (RunCommand({"xdotool", "search", "--onlyvisible", "--name", "^Error"}, &Out) == 0 && !Out.empty()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ASSERT_FALSE(Out.empty()) << "the refusal was not shown";
  EXPECT_EQ(Rec.Terminate(15000, SIGTERM), 0) << "the program waited for the dialog";
  close(Fd);
  EXPECT_EQ(ReadAll(Rec.MoviePath()), Old);
}

// A second vistrel started from the same folder while the first records: its Start is
// refused, naming the first, and the first recording is finished and plays.
TEST(RecordingSafetyE2E, ASecondProgramOnTheSameFileIsRefused) {
  RequireEnvironment();
  TTestWindow Picture(W, H, Draw);
  ASSERT_NO_THROW(Picture.Start());
  TRecorder First;
  First.Launch();
  ASSERT_NO_THROW(First.PlaceWindow(WINDOW_X, WINDOW_Y));
  First.ClickStart();
  std::this_thread::sleep_for(std::chrono::seconds(3));

  const std::string Log = First.Folder() + "/second.log";
  // As TRecorder::Launch does: libxkbcommon-x11 hands Qt atom names without their NUL.
  std::string AsanOptions;
  if (const char* Asan = std::getenv("ASAN_OPTIONS"))
    AsanOptions = std::string("ASAN_OPTIONS=") + Asan + ":strict_string_checks=0";
  const pid_t Second = fork();
  if (Second == 0) {
    if (!AsanOptions.empty()) putenv(AsanOptions.data());
    const int Fd = open(Log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(Fd, STDERR_FILENO);
    const std::string Exe = First.Folder() + "/vistrel";
    execl(Exe.c_str(), Exe.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  struct TReap {
    pid_t Pid;
    int Status = -1;
    ~TReap() {
      if (Status != -1) return;
      kill(Pid, SIGKILL);
      int S;
      waitpid(Pid, &S, 0);
    }
  } Reap{Second};
  // The second window, told apart by its process.
  std::string Win;
  for (auto Deadline = TClock::now() + std::chrono::seconds(20); TClock::now() < Deadline && Win.empty();) {
    std::string Out;
    if (RunCommand({"xdotool", "search", "--all", "--onlyvisible", "--pid", std::to_string(Second), "--name",
                    "^Vistrel$"},
                   &Out) == 0)
      Win = Out.substr(0, Out.find('\n'));
    if (Win.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ASSERT_FALSE(Win.empty()) << "the second window did not appear: " << ReadAll(Log);
  RunCommand({"xdotool", "windowmove", "--sync", Win, "660", "500"});
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  ASSERT_EQ(RunCommand({"xdotool", "mousemove", "--window", Win, "45", "21", "click", "1"}), 0);
  const std::string Refusal = "vistrel: " + First.MoviePath() + " is being recorded by process " +
                              std::to_string(First.Pid()) + " (vistrel); stop that recording first.\n";
  for (auto Deadline = TClock::now() + std::chrono::seconds(10);
       TClock::now() < Deadline && ReadAll(Log).find(Refusal) == std::string::npos;)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_NE(ReadAll(Log).find(Refusal), std::string::npos) << ReadAll(Log);
  kill(Second, SIGTERM);
  int S = 0;
  for (auto Deadline = TClock::now() + std::chrono::seconds(15); TClock::now() < Deadline;) {
    if (waitpid(Second, &S, WNOHANG) == Second) {
      Reap.Status = S;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_NE(Reap.Status, -1) << "the second program did not end";

  // The first one records on, and its file is whole.
  std::this_thread::sleep_for(std::chrono::seconds(1));
  First.ClickStop();
  std::this_thread::sleep_for(std::chrono::seconds(1));
  EXPECT_EQ(First.Terminate(), 0);
  ExpectFinished(First.MoviePath(), 30);
}

// A disk that fills up mid-recording (here: a file-size limit, which the program meets as a
// failed write just like a full disk): the recording stops by itself, the program goes on,
// and the user is told what happened and how much was kept.
TEST(RecordingSafetyE2E, AFullDiskStopsTheRecordingAndSaysHowMuchWasKept) {
  RequireEnvironment();
  TTestWindow Picture(W, H, Draw);
  ASSERT_NO_THROW(Picture.Start());
  TRecorder Rec;
  const std::string Log = Rec.Folder() + "/stderr.log";
  constexpr rlim_t LIMIT = 120 * 1024;
  {
    // The limit, an ignored SIGXFSZ and the log as stderr are what vistrel inherits.
    struct rlimit Old {};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &Old), 0);
    struct rlimit Small = Old;
    Small.rlim_cur = LIMIT;
    const int LogFd = open(Log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(LogFd, 0);
    const int SavedErr = dup(STDERR_FILENO);
    const auto OldXfsz = signal(SIGXFSZ, SIG_IGN);
    setrlimit(RLIMIT_FSIZE, &Small);
    dup2(LogFd, STDERR_FILENO);
    Rec.Launch();
    dup2(SavedErr, STDERR_FILENO);
    setrlimit(RLIMIT_FSIZE, &Old);
    signal(SIGXFSZ, OldXfsz);
    close(SavedErr);
    close(LogFd);
  }
  ASSERT_NO_THROW(Rec.PlaceWindow(WINDOW_X, WINDOW_Y));
  Rec.ClickStart();
  // The library reports a full disk as such, or (older) as a failed write.
  const std::string Told = "vistrel: The recording stopped: ";
  const auto Deadline = TClock::now() + std::chrono::seconds(60);
  while (TClock::now() < Deadline && ReadAll(Log).find(Told) == std::string::npos)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  const std::string Said = ReadAll(Log);
  const size_t At = Said.find(Told);
  ASSERT_NE(At, std::string::npos) << Said;
  const std::string Line = Said.substr(At, Said.find('\n', At) - At);
  EXPECT_TRUE(Line == Told + "writing the file failed (disk full or an I/O error)." ||
              Line == Told + "the disk is full (or the file size limit was reached).")
      << Line;
  const std::string Kept = "  " + Rec.MoviePath() + " keeps what was recorded until then: ";
  EXPECT_NE(Said.find(Kept), std::string::npos) << Said;
  EXPECT_EQ(kill(Rec.Pid(), 0), 0) << "the program itself goes on";
  EXPECT_EQ(Rec.Terminate(), 0);
  EXPECT_LE(std::filesystem::file_size(Rec.MoviePath()), LIMIT);
  TDecodedFile F;
  ASSERT_NO_THROW(F = ReadRecording(Rec.MoviePath()));
  EXPECT_GT(F.Frames.size(), 0u) << "what was written before the disk filled plays";
}

// The X server going away ends the program (Qt and Xlib exit), but not before the recording
// is finished.
TEST(RecordingSafetyE2E, KillingTheXServerWhileRecordingLeavesAFinishedFile) {
  RequireEnvironment();
  TPrivateX X;
  // Everything from here on (the picture, vistrel, xdotool) talks to the private server.
  const std::string Shared = std::getenv("DISPLAY");
  setenv("DISPLAY", X.Display().c_str(), 1);
  struct TRestore {
    std::string D;
    ~TRestore() { setenv("DISPLAY", D.c_str(), 1); }
  } Restore{Shared};
  TRecorder Rec;
  {
    TTestWindow Picture(W, H, Draw);
    ASSERT_NO_THROW(Picture.Start());
    Rec.Launch();
    ASSERT_NO_THROW(Rec.PlaceWindow(WINDOW_X, WINDOW_Y));
    Rec.ClickStart();
    std::this_thread::sleep_for(std::chrono::seconds(3));
    // The picture's own connection goes first: Xlib would end this process with the server.
  }
  X.Kill();
  const int Status = Rec.Wait(20000);
  EXPECT_NE(Status, -1) << "vistrel did not end after its X server was killed";
  ExpectFinished(Rec.MoviePath(), 20);
}

}  // namespace
