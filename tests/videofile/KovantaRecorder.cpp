// A recorder for the process tests: records the test picture and tone the
// way the program does, so that a test can kill it or starve it of disk.
//
// Each mode takes a container after its arguments (avi, mp4, mkv, webm; WebM at 48 000 Hz); without
// one it writes what createVideoFile writes.
//
//   kovanta_recorder realtime PATH SECONDS
//       audio paced by the clock, a frame whenever the audio time leads the
//       video time by more than 0.8 ms; prints "recording" once the file exists.
//   kovanta_recorder still PATH SECONDS
//       as "realtime", with the first picture every time: a screen that does not change.
//   kovanta_recorder limited PATH FRAMES BYTES
//       as fast as it can, with the process's file size limited to BYTES;
//       prints "first_failure=<write number> code=<code> close=<code> video_pts=<ms>
//       written=<n> repeated=<n> in_file=<n>", the frame counts as they were before the close.
//   kovanta_recorder fill PATH FRAMES
//       as "limited", with no limit of its own (for a small file system).
//   kovanta_recorder burst PATH FRAMES BYTES
//       as "limited", without waiting between frames, so that pictures wait for the encoder
//       when the limit is met; then audio until a write fails.
#include "kovanta.h"

#include "TestSignals.h"

#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

namespace {

std::string Container;              // "" for createVideoFile
int SampleRate = TEST_SAMPLE_RATE;  // WebM's Opus takes 48 000 Hz

void* Create(const char* APath, int32_t* ACode) {
  if (Container.empty())
    return createVideoFile(APath, TEST_WIDTH, TEST_HEIGHT, TEST_FPS, TEST_VIDEO_BITRATE, TEST_SAMPLE_RATE,
                           TEST_CHANNELS, TEST_AUDIO_BITRATE, ACode);
  KovantaFileSettings S{};
  S.StructSize = sizeof S;
  S.Container = Container == "mp4"    ? KOVANTA_CONTAINER_MP4
                : Container == "mkv"  ? KOVANTA_CONTAINER_MATROSKA
                : Container == "webm" ? KOVANTA_CONTAINER_WEBM
                                      : KOVANTA_CONTAINER_AVI;
  S.Width = TEST_WIDTH;
  S.Height = TEST_HEIGHT;
  S.FrameRate = TEST_FPS;
  S.VideoBitrate = TEST_VIDEO_BITRATE;
  S.SampleRate = SampleRate;
  S.Channels = TEST_CHANNELS;
  S.AudioBitrate = TEST_AUDIO_BITRATE;
  return createVideoFileEx(APath, &S, ACode);
}

int Realtime(const char* APath, double ASeconds, bool AStill = false) {
  int32_t Code = -1;
  void* H = Create(APath, &Code);
  if (Code != KOVANTA_OK) {
    std::printf("create=%d\n", Code);
    return 1;
  }
  std::printf("recording\n");
  std::fflush(stdout);
  const int PerBlock = getAudioFrameSize(H);
  const auto Start = std::chrono::steady_clock::now();
  const auto BlockTime = std::chrono::duration<double>(double(PerBlock) / SampleRate);
  std::atomic<bool> Stop{false};
  std::atomic<double> AudioPTS{0};
  std::thread Pacing([&] {
    int Frame = 0;
    while (!Stop.load()) {
      if (AudioPTS.load() - getVideoPTS(H) > 0.8) {
        const auto Picture = TestPicture(AStill ? 0 : Frame++);
        writeVideoFrame(H, Picture.data());
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  for (int64_t Block = 0; Block * BlockTime.count() < ASeconds; ++Block) {
    std::this_thread::sleep_until(
        Start + std::chrono::duration_cast<std::chrono::steady_clock::duration>(BlockTime * double(Block + 1)));
    AudioPTS = getAudioPTS(H);
    const auto Tone = ToneBlock(Block, PerBlock);
    writeAudioFrame(H, Tone.data());
  }
  Stop = true;
  Pacing.join();
  std::printf("close=%d\n", closeVideoFile(H));
  return 0;
}

int Limited(const char* APath, int AFrames, long ABytes, bool ABurst = false) {
  // Past the limit a write fails with EFBIG instead of ending the process.
  std::signal(SIGXFSZ, SIG_IGN);
  const rlimit Limit{rlim_t(ABytes), rlim_t(ABytes)};
  if (ABytes >= 0 && setrlimit(RLIMIT_FSIZE, &Limit) != 0) {
    std::printf("setrlimit failed\n");
    return 1;
  }
  int32_t Code = -1;
  void* H = Create(APath, &Code);
  if (Code != KOVANTA_OK) {
    std::printf("create=%d\n", Code);
    return 1;
  }
  const int PerBlock = getAudioFrameSize(H);
  int FirstFailure = -1;
  int32_t FailureCode = KOVANTA_OK;
  int Write = 0;
  int64_t Blocks = 0;
  auto Note = [&](int32_t R) {
    if (R != KOVANTA_OK && FirstFailure < 0) {
      FirstFailure = Write;
      FailureCode = R;
    }
    ++Write;
  };
  for (int F = 0; F < AFrames; ++F) {
    const auto Picture = TestPicture(F);
    Note(writeVideoFrame(H, Picture.data()));
    while (Blocks * PerBlock < int64_t(F + 1) * SampleRate / TEST_FPS) {
      const auto Tone = ToneBlock(Blocks++, PerBlock);
      Note(writeAudioFrame(H, Tone.data()));
    }
    // Give the encoder thread time to meet the limit while writes go on.
    if (!ABurst) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // The frames may all have been taken before the encoder met the limit.
  for (int I = 0; ABurst && FirstFailure < 0 && I < 10000; ++I) {
    const auto Tone = ToneBlock(Blocks++, PerBlock);
    Note(writeAudioFrame(H, Tone.data()));
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  const double VideoPTS = getVideoPTS(H);
  KovantaFrameCounts Counts{};
  Counts.StructSize = sizeof Counts;
  getVideoFrameCountsEx(H, &Counts);
  const int32_t Close = closeVideoFile(H);
  std::printf("first_failure=%d code=%d close=%d video_pts=%.0f written=%lld repeated=%lld in_file=%lld\n",
              FirstFailure, FailureCode, Close, VideoPTS, static_cast<long long>(Counts.Written),
              static_cast<long long>(Counts.Repeated), static_cast<long long>(Counts.InFile));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string Mode = argc > 1 ? argv[1] : "";
  const int Arguments = Mode == "limited" || Mode == "burst" ? 5 : 4;
  if (argc == Arguments + 1) Container = argv[--argc];
  if (Container == "webm") SampleRate = 48000;
  if (Mode == "realtime" && argc == 4) return Realtime(argv[2], std::atof(argv[3]));
  if (Mode == "still" && argc == 4) return Realtime(argv[2], std::atof(argv[3]), true);
  if (Mode == "limited" && argc == 5) return Limited(argv[2], std::atoi(argv[3]), std::atol(argv[4]));
  if (Mode == "fill" && argc == 4) return Limited(argv[2], std::atoi(argv[3]), -1);
  if (Mode == "burst" && argc == 5) return Limited(argv[2], std::atoi(argv[3]), std::atol(argv[4]), true);
  std::fprintf(stderr,
               "usage: kovanta_recorder realtime PATH SECONDS | limited PATH FRAMES BYTES | fill PATH FRAMES"
               " | burst PATH FRAMES BYTES"
               " [avi|mp4|mkv|webm]\n");
  return 2;
}
