// The real vistrel and the files it meets: a target that is not a plain file, and recordings
// started together into one folder.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/e2e/AvDecoding.h"
#include "tests/support/e2e/AviReader.h"
#include "tests/support/e2e/E2ESupport.h"

namespace {

void RequireEnvironment() {
  ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "no DISPLAY: run the end-to-end tests inside scripts/testenv";
}

std::vector<std::string> Listing(const std::string& AFolder) {
  std::vector<std::string> Names;
  if (DIR* D = opendir(AFolder.c_str())) {
    while (dirent* E = readdir(D))
      if (E->d_name[0] != '.') Names.emplace_back(E->d_name);
    closedir(D);
  }
  std::sort(Names.begin(), Names.end());
  return Names;
}

// Runs the copied vistrel with its own config folder; stdout and stderr together.
int Vistrel(const TRecorder& ARec, const std::vector<std::string>& AArgs, std::string& AOut, int ATimeoutMs = 60000) {
  return ARec.Run(AArgs, AOut, ATimeoutMs);
}

double VideoSeconds(const std::string& APath) {
  const TDecodedFile F = ReadRecording(APath);
  return static_cast<double>(F.Frames.size()) / 10;
}

}  // namespace

// A character device or a FIFO as --output: refused at Start with what it is, status 1, and
// the node is still what it was.
TEST(OutputSafetyE2E, ADeviceOrFifoAsTargetIsRefusedAndLeftAsItWas) {
  RequireEnvironment();
  TRecorder Rec;
  const std::string Device = Rec.Folder() + "/null", Fifo = Rec.Folder() + "/fifo";
  ASSERT_EQ(mknod(Device.c_str(), S_IFCHR | 0666, makedev(1, 3)), 0) << std::strerror(errno);
  ASSERT_EQ(mkfifo(Fifo.c_str(), 0644), 0);
  const struct {
    std::string Path;
    const char* Kind;
  } Cases[] = {{Device, "a character device"}, {Fifo, "a FIFO"}};
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Path);
    std::string Out;
    EXPECT_EQ(Vistrel(Rec, {"--audio", "none", "--duration", "1", "--hidden", "--output", C.Path}, Out), 1) << Out;
    EXPECT_NE(Out.find("\"" + C.Path + "\" is " + C.Kind + ", not a regular file"), std::string::npos) << Out;
    struct stat St {};
    ASSERT_EQ(lstat(C.Path.c_str(), &St), 0);
    EXPECT_FALSE(S_ISREG(St.st_mode));
  }
}

// Two runs started together into one folder keep a file each, and so do a very short run
// and a longer one started just after it in the same second.
TEST(OutputSafetyE2E, RecordingsStartedTogetherIntoOneFolderKeepAFileEach) {
  RequireEnvironment();
  TRecorder A, B;
  const std::string Folder = A.Folder() + "/out";
  ASSERT_EQ(mkdir(Folder.c_str(), 0755), 0);
  const std::vector<std::string> Args{"--audio", "none", "--hidden", "--output-dir", Folder, "--duration"};
  auto With = [&](const char* ASeconds) {
    std::vector<std::string> V = Args;
    V.push_back(ASeconds);
    return V;
  };
  A.Launch({}, With("2"));
  B.Launch({}, With("2"));
  EXPECT_EQ(A.Wait(60000), 0);
  EXPECT_EQ(B.Wait(60000), 0);
  std::vector<std::string> Files = Listing(Folder);
  ASSERT_EQ(Files.size(), 2u);
  for (const std::string& N : Files) {
    SCOPED_TRACE(N);
    EXPECT_NEAR(VideoSeconds(Folder + "/" + N), 2.0, 0.25);
  }

  const std::string Second = A.Folder() + "/second";
  ASSERT_EQ(mkdir(Second.c_str(), 0755), 0);
  std::vector<std::string> Short = With("0.3"), Long = With("3");
  Short[4] = Long[4] = Second;
  A.Launch({}, Short);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  B.Launch({}, Long);
  EXPECT_EQ(A.Wait(60000), 0);
  EXPECT_EQ(B.Wait(60000), 0);
  Files = Listing(Second);
  ASSERT_EQ(Files.size(), 2u);
  std::vector<double> Seconds;
  for (const std::string& N : Files) Seconds.push_back(VideoSeconds(Second + "/" + N));
  std::sort(Seconds.begin(), Seconds.end());
  EXPECT_NEAR(Seconds[0], 0.3, 0.15);
  EXPECT_NEAR(Seconds[1], 3.0, 0.25);
}

// One bad saved value does not block a hidden run: it records with that key's default and
// says so once. A FIFO as the settings file blocks nothing, --help included.
TEST(SavedSettingsE2E, ABadSavedValueOrAFifoBlocksNoStart) {
  RequireEnvironment();
  TRecorder Rec;
  const std::string Config = Rec.Folder() + "/config/Vistrel";
  ASSERT_EQ(std::system(("mkdir -p '" + Config + "'").c_str()), 0);
  {
    std::ofstream Out(Config + "/Vistrel.conf");
    Out << "[recording]\nfps=100000\n";
  }
  const std::string Movie = Rec.Folder() + "/saved.avi";
  std::string Out;
  EXPECT_EQ(Vistrel(Rec, {"--audio", "none", "--duration", "1", "--hidden", "--output", Movie}, Out), 0) << Out;
  EXPECT_EQ(Out, "vistrel: warning: " + Config +
                     "/Vistrel.conf: recording/fps \"100000\" is dropped and its default taken: the frame rate 100000 "
                     "is outside 1 to 60 frames per second.\n");
  EXPECT_NEAR(VideoSeconds(Movie), 1.0, 0.25);

  ASSERT_EQ(unlink((Config + "/Vistrel.conf").c_str()), 0);
  ASSERT_EQ(mkfifo((Config + "/Vistrel.conf").c_str(), 0600), 0);
  EXPECT_EQ(Vistrel(Rec, {"--help"}, Out, 10000), 0) << "a hang ends in a time-out: " << Out;
  EXPECT_EQ(Vistrel(Rec, {"--audio", "none", "--duration", "1", "--hidden", "--output", Movie}, Out), 0) << Out;
}

// Held connections by the hundred against a recorder with few descriptors to spare do not
// end its commands: --stop still reaches it afterwards.
TEST(RemoteControlE2E, AConnectionFloodDoesNotEndTheCommands) {
  RequireEnvironment();
  TRecorder Rec;
  const std::string Movie = Rec.Folder() + "/flood.avi";
  Rec.Launch({}, {"--start", "--hidden", "--audio", "none", "--output", Movie});
  const char* Runtime = std::getenv("XDG_RUNTIME_DIR");
  const std::string Socket = std::string(Runtime ? Runtime + std::string("/vistrel")
                                                 : "/tmp/vistrel-" + std::to_string(getuid())) +
                             "/control";
  std::this_thread::sleep_for(std::chrono::seconds(3));
  int Open = 0;
  if (DIR* D = opendir(("/proc/" + std::to_string(Rec.Pid()) + "/fd").c_str())) {
    while (dirent* E = readdir(D)) Open += E->d_name[0] != '.';
    closedir(D);
  }
  ASSERT_GT(Open, 0);
  const std::string Limit = std::to_string(Open + 40);
  ASSERT_EQ(RunCommand({"prlimit", "--pid", std::to_string(Rec.Pid()), "--nofile=" + Limit + ":" + Limit}), 0);
  std::vector<int> Held;
  for (int I = 0; I < 300; ++I) {
    const int Fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un A{};
    A.sun_family = AF_UNIX;
    std::snprintf(A.sun_path, sizeof A.sun_path, "%s", Socket.c_str());
    if (connect(Fd, reinterpret_cast<sockaddr*>(&A), sizeof A) == 0)
      Held.push_back(Fd);
    else
      close(Fd);
  }
  EXPECT_GT(Held.size(), 50u) << "the flood did not reach " << Socket;
  std::this_thread::sleep_for(std::chrono::seconds(3));
  for (const int Fd : Held) close(Fd);
  std::string Out;
  EXPECT_EQ(Vistrel(Rec, {"--stop"}, Out, 20000), 0) << Out;
  EXPECT_EQ(Rec.Terminate(), 0);
  EXPECT_GT(VideoSeconds(Movie), 3.0);
}

namespace {

std::vector<std::string> Hidden(const std::string& AFolder) {
  std::vector<std::string> Names;
  if (DIR* D = opendir(AFolder.c_str())) {
    while (dirent* E = readdir(D))
      if (E->d_name[0] == '.' && std::string(E->d_name) != "." && std::string(E->d_name) != "..")
        Names.emplace_back(E->d_name);
    closedir(D);
  }
  return Names;
}

// A finished recording: its index, a duration in the header that matches its frames, every
// frame decoded, and no space kept in reserve beyond its end.
void ExpectWhole(const std::string& APath, double AMinSeconds) {
  TOpenedRecording Opened = OpenRecording(APath);
  const double Header = static_cast<double>(Opened.Format->duration) / AV_TIME_BASE;
  const TDecodedFile F = ReadRecording(APath);
  const double Seconds = static_cast<double>(F.Frames.size()) / 10;
  EXPECT_GE(Seconds, AMinSeconds);
  EXPECT_NEAR(Header, Seconds, 0.3) << "the header's duration";
  EXPECT_NEAR(F.AudioDuration(), Seconds, 0.5);
  struct stat St {};
  ASSERT_EQ(stat(APath.c_str(), &St), 0);
  EXPECT_LT(static_cast<long long>(St.st_blocks) * 512, St.st_size + (1 << 20)) << "the reserve is given back";
}

// A hidden run killed 3.5 s into its recording.
void RecordAndKill(TRecorder& ARec, const std::string& AMovie) {
  ARec.Launch({}, {"--start", "--hidden", "--audio", "none", "--output", AMovie});
  for (auto Deadline = TClock::now() + std::chrono::seconds(20); TClock::now() < Deadline;) {
    struct stat St {};
    if (stat(AMovie.c_str(), &St) == 0 && St.st_size > 0) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(3500));
  ARec.Terminate(15000, SIGKILL);
}

}  // namespace

// SIGKILL while recording: --recover finishes the file under its name, whole; the next Start
// into the folder does the same for another one, and says where it is.
TEST(RecoveryE2E, ARecordingKilledMidwayIsFinishedWhole) {
  RequireEnvironment();
  // A picture that changes every frame: each frame is a picture of its own in the file.
  TTestWindow Picture(640, 480, [](TTestWindow::TSurface& S, double T) {
    S.Fill(0, 0, 640, 480, 0x2040C0);
    S.Fill(static_cast<int32_t>(T * 100) % 600, 200, 40, 40, 0xFFFFFF);
  });
  ASSERT_NO_THROW(Picture.Start());
  TRecorder Rec;
  const std::string Movie = Rec.Folder() + "/x.avi";
  RecordAndKill(Rec, Movie);
  ASSERT_EQ(Hidden(Rec.Folder()).size(), 1u) << "the mark of the killed recording";
  std::string Out;
  ASSERT_EQ(Vistrel(Rec, {"--recover", Movie}, Out), 0) << Out;
  EXPECT_EQ(Out, "The recording that was cut off in " + Movie + " was finished; it is kept as " + Movie + ".\n");
  ExpectWhole(Movie, 2.5);
  EXPECT_TRUE(Hidden(Rec.Folder()).empty());

  const std::string Second = Rec.Folder() + "/y.avi";
  RecordAndKill(Rec, Second);
  EXPECT_EQ(Vistrel(Rec, {"--audio", "none", "--duration", "1", "--hidden", "--output", Rec.Folder() + "/z.avi"}, Out),
            0)
      << Out;
  EXPECT_EQ(Out,
            "vistrel: The recording that was cut off in " + Second + " was finished; it is kept as " + Second + ".\n");
  ExpectWhole(Second, 2.5);
  ExpectWhole(Rec.Folder() + "/z.avi", 0.8);
  EXPECT_TRUE(Hidden(Rec.Folder()).empty());
}
