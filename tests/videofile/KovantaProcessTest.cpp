// A recorder process that is killed, or that runs out of file space, leaves
// a file FFmpeg's reader still decodes.
#include "DecodedFile.h"
#include "tests/support/files/TempFolder.h"
#include "TestSignals.h"
#include "kovanta.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cerrno>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

using namespace std::chrono_literals;

// The child recorder with its standard output on a pipe.
class TRecorderProcess {
public:
  explicit TRecorderProcess(const std::vector<std::string>& AArgs) {
    int Pipe[2];
    if (pipe(Pipe) != 0) return;
    posix_spawn_file_actions_t Actions;
    posix_spawn_file_actions_init(&Actions);
    posix_spawn_file_actions_adddup2(&Actions, Pipe[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&Actions, Pipe[0]);
    std::vector<std::string> Args{KOVANTA_RECORDER};
    Args.insert(Args.end(), AArgs.begin(), AArgs.end());
    std::vector<char*> Argv;
    for (auto& A : Args) Argv.push_back(A.data());
    Argv.push_back(nullptr);
    if (posix_spawn(&FPid, KOVANTA_RECORDER, &Actions, nullptr, Argv.data(), environ) != 0) FPid = -1;
    posix_spawn_file_actions_destroy(&Actions);
    close(Pipe[1]);
    FOut = Pipe[0];
  }
  ~TRecorderProcess() {
    if (FPid > 0) {
      kill(FPid, SIGKILL);
      Wait();
    }
    if (FOut >= 0) close(FOut);
  }
  TRecorderProcess(const TRecorderProcess&) = delete;
  TRecorderProcess& operator=(const TRecorderProcess&) = delete;

  bool Started() const { return FPid > 0; }

  // One line of the child's output, or "" when none came in time.
  std::string ReadLine(std::chrono::milliseconds ATimeout) {
    const auto Deadline = std::chrono::steady_clock::now() + ATimeout;
    for (;;) {
      if (auto End = FBuffer.find('\n'); End != std::string::npos) {
        std::string Line = FBuffer.substr(0, End);
        FBuffer.erase(0, End + 1);
        return Line;
      }
      const auto Left = std::chrono::duration_cast<std::chrono::milliseconds>(Deadline -
                                                                              std::chrono::steady_clock::now());
      if (Left.count() <= 0) return "";
      pollfd P{FOut, POLLIN, 0};
      if (poll(&P, 1, int(Left.count())) <= 0) continue;
      char Chunk[256];
      const ssize_t N = read(FOut, Chunk, sizeof Chunk);
      if (N <= 0) return "";
      FBuffer.append(Chunk, std::size_t(N));
    }
  }

  void Kill() { kill(FPid, SIGKILL); }

  int Wait() {
    int Status = 0;
    if (FPid > 0 && waitpid(FPid, &Status, 0) == FPid) FPid = -1;
    return Status;
  }

private:
  pid_t FPid = -1;
  int FOut = -1;
  std::string FBuffer;
};

// Frames that do not match their source picture, but for the last one: the
// packet that was being written when the process was cut off may be partial.
int CountBadFrames(const std::string& APath, TDecodedFile& AOut) {
  std::vector<std::size_t> Bad;
  AOut = DecodeFile(APath, false, [&](std::size_t I, double, const uint8_t* Pixels) {
    if (PsnrLuma(TestPicture(int(I)).data(), Pixels, TEST_WIDTH, TEST_HEIGHT) < 35) Bad.push_back(I);
  });
  if (!Bad.empty() && Bad.back() + 1 == AOut.Frames.size()) Bad.pop_back();
  return int(Bad.size());
}

struct TFillResult {
  int FirstFailure = -1, Code = -1, Close = -1;
  double VideoPTS = -1;
  // The library's frame counts once the limit was met, before the close.
  long long Written = -1, Repeated = -1, InFile = -1;
};

// The frames the library says reached the file are those a reader finds: the file ends with
// the last of them, every one is a picture of its own unless the encoder was behind, and
// none of the frames handed in after them is there.
void ExpectTheFilesFrameCount(const TFillResult& R, const TDecodedFile& D) {
  ASSERT_FALSE(D.Frames.empty());
  EXPECT_EQ(std::lround(D.Frames.back().Time * TEST_FPS) + 1, R.InFile) << "the file ends elsewhere";
  if (R.Repeated == 0) {
    EXPECT_EQ(static_cast<long long>(D.Frames.size()), R.InFile);
  }
  EXPECT_LE(R.InFile, R.Written + R.Repeated);
}

// A file that was finished after its disk filled: it holds its index, its
// header declares the duration of what it holds, every frame matches its
// source, and a seek near the end lands there.
void ExpectFinishedFile(const std::string& APath, std::size_t AMinFrames, const TFillResult& ACounts) {
  TDecodedFile D;
  const int Bad = CountBadFrames(APath, D);
  ASSERT_TRUE(D.Opened) << D.Error;
  EXPECT_TRUE(FileContains(APath, "idx1")) << "no index";
  EXPECT_EQ(D.DecodeErrors, 0);
  ASSERT_GE(D.Frames.size(), AMinFrames) << "what was written before the disk filled is gone";
  EXPECT_EQ(Bad, 0);
  EXPECT_NEAR(D.VideoDuration, double(D.Frames.size()) / TEST_FPS, 0.15);
  EXPECT_NEAR(D.VideoDuration * TEST_FPS, double(ACounts.InFile), 1e-6) << "the header declares other frames";
  ExpectTheFilesFrameCount(ACounts, D);
  EXPECT_GE(D.DecodedAudioSeconds(), 0.5);
  for (std::size_t I = 0; I < D.Frames.size(); ++I) ASSERT_NEAR(D.Frames[I].Time, double(I) / TEST_FPS, 1e-6);
  const double Last = D.Frames.back().Time;
  const double Landed = SeekAndDecode(APath, Last);
  EXPECT_GE(Landed, 0) << "no frame after a seek to " << Last << " s";
  EXPECT_LE(Landed, Last + 1e-6);
}

TEST(KovantaProcess, KilledRecorderLeavesADecodableFile) {
  TTempFolder Folder;
  const std::string Path = Folder.File("Test.avi");
  TRecorderProcess Child({"realtime", Path, "60"});
  ASSERT_TRUE(Child.Started());
  ASSERT_EQ(Child.ReadLine(30s), "recording");
  std::this_thread::sleep_for(3s);
  Child.Kill();
  const int Status = Child.Wait();
  ASSERT_TRUE(WIFSIGNALED(Status));
  EXPECT_EQ(WTERMSIG(Status), SIGKILL);

  TDecodedFile D;
  const int Bad = CountBadFrames(Path, D);
  ASSERT_TRUE(D.Opened) << D.Error;
  EXPECT_EQ(D.FormatName, "avi");
  EXPECT_GE(D.Frames.size(), 20u) << "less than 2 s of video";
  // Fatal: the tone check below reads the first 1.1 s of the samples.
  ASSERT_GE(D.DecodedAudioSeconds(), 2.0) << "less than 2 s of audio";
  EXPECT_LE(D.DecodeErrors, 2) << "only a packet cut off by the kill may fail";
  EXPECT_EQ(Bad, 0);
  for (std::size_t I = 0; I < D.Frames.size(); ++I) ASSERT_NEAR(D.Frames[I].Time, double(I) / TEST_FPS, 1e-6);
  const double Tone = TonePower(D.Samples.data() + std::size_t(TEST_SAMPLE_RATE / 10) * 2, TEST_SAMPLE_RATE, 0,
                                TEST_SAMPLE_RATE, 440);
  EXPECT_NEAR(std::sqrt(Tone), 4000, 400);
}

// Runs the recorder in a fast mode that meets the end of the room, and reads its result line.
TFillResult RunUntilFull(const std::vector<std::string>& AArgs) {
  TFillResult R;
  TRecorderProcess Child(AArgs);
  EXPECT_TRUE(Child.Started());
  const std::string Result = Child.ReadLine(120s);
  const int Status = Child.Wait();
  EXPECT_TRUE(WIFEXITED(Status)) << "the recorder died: " << Result;
  EXPECT_EQ(WEXITSTATUS(Status), 0) << Result;
  EXPECT_EQ(std::sscanf(Result.c_str(),
                        "first_failure=%d code=%d close=%d video_pts=%lf written=%lld repeated=%lld in_file=%lld",
                        &R.FirstFailure, &R.Code, &R.Close, &R.VideoPTS, &R.Written, &R.Repeated, &R.InFile),
            7)
      << Result;
  return R;
}

// A tmpfs of a given size mounted on a folder, unmounted at the end.
class TSmallDisk {
public:
  TSmallDisk(const std::string& APath, long ABytes) : FPath(APath) {
    ::mkdir(APath.c_str(), 0755);
    const std::string Options = "size=" + std::to_string(ABytes);
    if (::mount("kovanta-test", APath.c_str(), "tmpfs", 0, Options.c_str()) == 0)
      FMounted = true;
    else
      FError = std::strerror(errno);
  }
  ~TSmallDisk() {
    if (FMounted) ::umount2(FPath.c_str(), MNT_DETACH);
  }
  TSmallDisk(const TSmallDisk&) = delete;
  TSmallDisk& operator=(const TSmallDisk&) = delete;
  bool Mounted() const { return FMounted; }
  const std::string& Error() const { return FError; }

private:
  std::string FPath;
  bool FMounted = false;
  std::string FError;
};

// The file may grow to 64 KB (about three seconds of this recording). The
// limit is met like a full disk: the recorder goes on, and the file is
// finished with what fits, index included.
TEST(KovantaProcess, FileSizeLimitStopsWritingButNotTheRecorder) {
  TTempFolder Folder;
  const std::string Path = Folder.File("Test.avi");
  constexpr long kLimit = 64 * 1024;
  const TFillResult R = RunUntilFull({"limited", Path, "60", std::to_string(kLimit)});
  EXPECT_GT(R.FirstFailure, 0) << "writes failed from the start";
  EXPECT_EQ(R.Code, KOVANTA_E_DISK_FULL);
  EXPECT_EQ(R.Close, KOVANTA_E_DISK_FULL);
  EXPECT_DOUBLE_EQ(R.VideoPTS, 6000.0) << "the timeline stopped with the disk";
  EXPECT_LE(FileSize(Path), kLimit);
  ExpectFinishedFile(Path, 10, R);
}

// Frames handed in faster than the encoder takes them wait for it; those still waiting when
// the limit is met never reach the file, and the library does not count them as in it.
TEST(KovantaProcess, FramesStillWaitingWhenTheLimitIsMetAreNotCountedAsInTheFile) {
  TTempFolder Folder;
  const std::string Path = Folder.File("Test.avi");
  constexpr long kLimit = 64 * 1024;
  const TFillResult R = RunUntilFull({"burst", Path, "60", std::to_string(kLimit)});
  EXPECT_EQ(R.Code, KOVANTA_E_DISK_FULL);
  EXPECT_EQ(R.Close, KOVANTA_E_DISK_FULL);
  EXPECT_LT(R.InFile, R.Written + R.Repeated) << "no frame was waiting when the limit was met";
  EXPECT_LE(FileSize(Path), kLimit);
  // The encoder may have been behind: pictures are checked by their time, not their order.
  TDecodedFile D = DecodeFile(Path, true);
  ASSERT_TRUE(D.Opened) << D.Error;
  EXPECT_EQ(D.DecodeErrors, 0);
  EXPECT_NEAR(D.VideoDuration * TEST_FPS, double(R.InFile), 1e-6) << "the header declares other frames";
  ExpectTheFilesFrameCount(R, D);
  for (const TDecodedFrame& F : D.Frames) {
    const int Frame = int(std::lround(F.Time * TEST_FPS));
    EXPECT_GT(PsnrLuma(TestPicture(Frame).data(), F.Pixels.data(), TEST_WIDTH, TEST_HEIGHT), 35.0) << "frame " << Frame;
  }
}

// A real file system that fills up during the recording (about ten
// seconds of this recording fit on it).
TEST(KovantaProcess, FullDiskStopsWritingAndTheFileIsFinished) {
  TTempFolder Folder;
  constexpr long kDisk = 512 * 1024;
  TSmallDisk Disk(Folder.File("disk"), kDisk);
  if (!Disk.Mounted()) GTEST_SKIP() << "cannot mount a small file system here: " << Disk.Error();
  const std::string Path = Folder.File("disk/Test.avi");
  const TFillResult R = RunUntilFull({"fill", Path, "300"});
  EXPECT_GT(R.FirstFailure, 0) << "writes failed from the start";
  EXPECT_EQ(R.Code, KOVANTA_E_DISK_FULL);
  EXPECT_EQ(R.Close, KOVANTA_E_DISK_FULL);
  EXPECT_DOUBLE_EQ(R.VideoPTS, 30000.0) << "the timeline stopped with the disk";
  EXPECT_LE(FileSize(Path), kDisk);
  ExpectFinishedFile(Path, 50, R);
  // The room kept for the index is given back.
  struct stat S;
  ASSERT_EQ(::stat(Path.c_str(), &S), 0);
  EXPECT_LE(S.st_blocks * 512, S.st_size + 64 * 1024);
}

// A file another recording holds is refused and left as it is: the other
// recording plays to its end, and once it is closed the path is free again.
TEST(KovantaProcess, FileHeldByAnotherProcessIsRefusedAndUntouched) {
  TTempFolder Folder;
  const std::string Path = Folder.File("Test.avi");
  TRecorderProcess Child({"realtime", Path, "3"});
  ASSERT_TRUE(Child.Started());
  ASSERT_EQ(Child.ReadLine(30s), "recording");
  std::this_thread::sleep_for(1s);
  const long long Before = FileSize(Path);
  int32_t Code = KOVANTA_OK;
  EXPECT_EQ(createVideoFile(Path.c_str(), TEST_WIDTH, TEST_HEIGHT, TEST_FPS, TEST_VIDEO_BITRATE, TEST_SAMPLE_RATE,
                            TEST_CHANNELS, TEST_AUDIO_BITRATE, &Code),
            nullptr);
  EXPECT_EQ(Code, KOVANTA_E_CREATE_FILE);
  EXPECT_GE(FileSize(Path), Before) << "the refused create emptied the file";
  EXPECT_EQ(Child.ReadLine(60s), "close=0");
  const int Status = Child.Wait();
  ASSERT_TRUE(WIFEXITED(Status));

  TDecodedFile D;
  const int Bad = CountBadFrames(Path, D);
  ASSERT_TRUE(D.Opened) << D.Error;
  EXPECT_GE(D.Frames.size(), 25u);
  EXPECT_EQ(Bad, 0);
  EXPECT_NEAR(D.VideoDuration, double(D.Frames.size()) / TEST_FPS, 0.15);
  EXPECT_GE(D.DecodedAudioSeconds(), 2.5);

  void* H = createVideoFile(Path.c_str(), TEST_WIDTH, TEST_HEIGHT, TEST_FPS, TEST_VIDEO_BITRATE, TEST_SAMPLE_RATE,
                            TEST_CHANNELS, TEST_AUDIO_BITRATE, &Code);
  EXPECT_EQ(Code, KOVANTA_OK) << "the path stayed locked after its recording ended";
  EXPECT_EQ(closeVideoFile(H), KOVANTA_OK);
}

// A still screen's frames after its last encoded picture are repeats that a killed AVI
// holds as empty chunks, which readers skip: the recovered picture still lasts as long as
// the sound.
TEST(KovantaProcess, KilledStillRecordingIsRecoveredAsLongAsItsSound) {
  TTempFolder Folder;
  const std::string Path = Folder.File("Still.avi");
  TRecorderProcess Child({"still", Path, "60"});
  ASSERT_TRUE(Child.Started());
  ASSERT_EQ(Child.ReadLine(30s), "recording");
  std::this_thread::sleep_for(3500ms);
  Child.Kill();
  ASSERT_TRUE(WIFSIGNALED(Child.Wait()));

  const std::string Recovered = Folder.File("Recovered.avi");
  ASSERT_EQ(recoverVideoFile(Path.c_str(), Recovered.c_str()), KOVANTA_OK);
  TDecodedFile R;
  CountBadFrames(Recovered, R);
  ASSERT_TRUE(R.Opened) << R.Error;
  EXPECT_EQ(R.DecodeErrors, 0);
  // A cluster or a fragment reaches the disk at least every second.
  ASSERT_GE(R.DecodedAudioSeconds(), 0.9);
  // Paced by the sound: longer than it by at most the last picture's frame (and Opus's
  // pre-skip, which readers drop), short of it by less than a frame or two.
  EXPECT_LE(R.VideoDuration, R.DecodedAudioSeconds() + 1.0 / TEST_FPS + 0.02);
  EXPECT_GE(R.VideoDuration, R.DecodedAudioSeconds() - 0.25) << "the still picture's time was lost";
}

// ---------------------------------------------------------------------------
// The same in every container: killed, the file plays up to about the kill
// and recoverVideoFile finishes it; out of room, the file is finished.

struct TProcessCase {
  const char* Name;
  const char* IndexMark;
  int SampleRate;
};

void PrintTo(const TProcessCase& C, std::ostream* AOut) { *AOut << C.Name; }

class KovantaProcessContainers : public ::testing::TestWithParam<TProcessCase> {};

// Pictures in their places and matching their sources (but for one cut off by the kill).
void ExpectPicturesInPlace(const TDecodedFile& D, int ABad) {
  EXPECT_EQ(ABad, 0);
  for (std::size_t I = 0; I < D.Frames.size(); ++I) ASSERT_NEAR(D.Frames[I].Time, double(I) / TEST_FPS, 1e-3);
}

TEST_P(KovantaProcessContainers, KilledRecorderPlaysUpToTheKillAndIsRecovered) {
  const TProcessCase C = GetParam();
  TTempFolder Folder;
  const std::string Path = Folder.File(std::string("Test.") + C.Name);
  TRecorderProcess Child({"realtime", Path, "60", C.Name});
  ASSERT_TRUE(Child.Started());
  ASSERT_EQ(Child.ReadLine(30s), "recording");
  std::this_thread::sleep_for(3500ms);
  Child.Kill();
  const int Status = Child.Wait();
  ASSERT_TRUE(WIFSIGNALED(Status));

  TDecodedFile D;
  const int Bad = CountBadFrames(Path, D);
  ASSERT_TRUE(D.Opened) << D.Error;
  // A fragment or a cluster reaches the disk at least every second.
  EXPECT_GE(D.Frames.size(), 20u) << "less than 2 s of video";
  EXPECT_GE(D.DecodedAudioSeconds(), 1.5) << "less than 1.5 s of audio";
  ExpectPicturesInPlace(D, Bad);

  const std::string Recovered = Folder.File(std::string("Recovered.") + C.Name);
  ASSERT_EQ(recoverVideoFile(Path.c_str(), Recovered.c_str()), KOVANTA_OK);
  TDecodedFile R;
  const int RecoveredBad = CountBadFrames(Recovered, R);
  ASSERT_TRUE(R.Opened) << R.Error;
  EXPECT_EQ(R.DecodeErrors, 0);
  EXPECT_TRUE(FileContains(Recovered, C.IndexMark)) << "no index";
  EXPECT_GE(R.Frames.size() + 1, D.Frames.size()) << "pictures recorded before the kill were lost";
  ExpectPicturesInPlace(R, RecoveredBad);
  EXPECT_NEAR(R.VideoDuration, double(R.Frames.size()) / TEST_FPS, 0.11) << "the duration is not that of the pictures";
  EXPECT_GE(R.DecodedAudioSeconds(), 1.5);
  // The tone of TestSignals, made for 44 100 Hz, at the file's rate.
  const double Tone = TonePower(R.Samples.data() + std::size_t(C.SampleRate / 10) * 2, std::size_t(C.SampleRate), 0,
                                C.SampleRate, 440.0 * C.SampleRate / TEST_SAMPLE_RATE);
  EXPECT_NEAR(std::sqrt(Tone), 4000, 400);
  const double Last = R.Frames.back().Time;
  const double Landed = SeekAndDecode(Recovered, Last);
  EXPECT_GE(Landed, 0);
  EXPECT_LE(Landed, Last + 1e-3);
}

TEST_P(KovantaProcessContainers, FileSizeLimitStopsWritingAndTheFileIsFinished) {
  const TProcessCase C = GetParam();
  TTempFolder Folder;
  const std::string Path = Folder.File(std::string("Test.") + C.Name);
  constexpr long kLimit = 64 * 1024;
  const TFillResult R = RunUntilFull({"limited", Path, "60", std::to_string(kLimit), C.Name});
  EXPECT_GT(R.FirstFailure, 0) << "writes failed from the start";
  EXPECT_EQ(R.Code, KOVANTA_E_DISK_FULL);
  EXPECT_EQ(R.Close, KOVANTA_E_DISK_FULL);
  EXPECT_DOUBLE_EQ(R.VideoPTS, 6000.0) << "the timeline stopped with the disk";
  EXPECT_LE(FileSize(Path), kLimit);
  TDecodedFile D;
  const int Bad = CountBadFrames(Path, D);
  ASSERT_TRUE(D.Opened) << D.Error;
  EXPECT_TRUE(FileContains(Path, C.IndexMark)) << "no index";
  EXPECT_EQ(D.DecodeErrors, 0);
  ASSERT_GE(D.Frames.size(), 10u) << "what was written before the disk filled is gone";
  ExpectPicturesInPlace(D, Bad);
  ExpectTheFilesFrameCount(R, D);
  EXPECT_NEAR(D.VideoDuration, double(D.Frames.size()) / TEST_FPS, 0.15);
  const double Last = D.Frames.back().Time;
  const double Landed = SeekAndDecode(Path, Last);
  EXPECT_GE(Landed, 0);
  EXPECT_LE(Landed, Last + 1e-3);
}

INSTANTIATE_TEST_SUITE_P(Formats, KovantaProcessContainers,
                         ::testing::Values(TProcessCase{"avi", "idx1", TEST_SAMPLE_RATE},
                                           TProcessCase{"mp4", "mfra", TEST_SAMPLE_RATE},
                                           TProcessCase{"mkv", "\x1C\x53\xBB\x6B", TEST_SAMPLE_RATE},
                                           TProcessCase{"webm", "\x1C\x53\xBB\x6B", 48000}),
                         [](const auto& I) { return std::string(I.param.Name); });

}  // namespace
