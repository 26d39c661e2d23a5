// Each container and quality level of kovanta against FFmpeg's command line
// writing the same container with the same codecs and settings, on the same
// screen content, in one run:
//   Containers      CPU seconds and bytes per minute of recording, the library's / ffmpeg's
//   UnchangedFrame  what an unchanged 1920 x 1080 frame costs the caller: the comparison with
//                   the frame before (memcmp of the whole frame), against a memcpy of the frame
#include "kovanta.h"

#include "ScreenContent.h"
#include "tests/support/files/TempFolder.h"

#include <benchmark/benchmark.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <numbers>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using TClock = std::chrono::steady_clock;
constexpr int WIDTH = 1280, HEIGHT = 720, FPS = 30, CHANNELS = 2, THREADS = 3;
constexpr int FRAMES = 150;  // 5 s
constexpr int VIDEO_BITRATE = 2000000, AUDIO_BITRATE = 96000;

// User plus system time in seconds. AWho selects this process with all its threads, or its
// children.
double CpuSeconds(int AWho) {
  rusage U{};
  getrusage(AWho, &U);
  return double(U.ru_utime.tv_sec + U.ru_stime.tv_sec) + double(U.ru_utime.tv_usec + U.ru_stime.tv_usec) / 1e6;
}

// ffmpeg's CPU (children) and exit status.
int RunCommand(const std::string& ACommand, double& ACpu) {
  // RUSAGE_CHILDREN counts a child once it has ended and been waited for. std::system waits, so
  // the second reading includes all of ffmpeg's time.
  const double Cpu0 = CpuSeconds(RUSAGE_CHILDREN);
  const int Status = std::system((ACommand + " >/dev/null 2>&1").c_str());
  ACpu = CpuSeconds(RUSAGE_CHILDREN) - Cpu0;
  return Status;
}

// A file that cannot be read counts as 0 bytes, which BM_Containers tests before it divides.
double FileBytes(const std::string& APath) {
  struct stat S;
  return ::stat(APath.c_str(), &S) == 0 ? double(S.st_size) : 0;
}

// One recording described twice: the constants are for the library, the Cli strings for ffmpeg.
// Both halves have to ask for the same codec and container, or the ratios compare different work.
struct TCase {
  const char* Name;
  int32_t Container;
  int32_t AudioCodec;
  int32_t SampleRate;
  int32_t Crf;  // -1: the bit rate
  const char* Extension;
  const char* CliAudio;
  const char* CliContainer;
};

const TCase CASES[] = {
    {"avi_bitrate", KOVANTA_CONTAINER_AVI, KOVANTA_AUDIO_MP3, 44100, -1, ".avi", "-c:a libmp3lame", "-f avi"},
    {"mp4_bitrate", KOVANTA_CONTAINER_MP4, KOVANTA_AUDIO_AAC, 44100, -1, ".mp4", "-c:a aac",
     "-f mp4 -movflags frag_keyframe+empty_moov+default_base_moof -frag_duration 1000000"},
    {"mp4_low", KOVANTA_CONTAINER_MP4, KOVANTA_AUDIO_AAC, 44100, KOVANTA_CRF_LOW, ".mp4", "-c:a aac",
     "-f mp4 -movflags frag_keyframe+empty_moov+default_base_moof -frag_duration 1000000"},
    {"mp4_medium", KOVANTA_CONTAINER_MP4, KOVANTA_AUDIO_AAC, 44100, KOVANTA_CRF_MEDIUM, ".mp4", "-c:a aac",
     "-f mp4 -movflags frag_keyframe+empty_moov+default_base_moof -frag_duration 1000000"},
    {"mp4_high", KOVANTA_CONTAINER_MP4, KOVANTA_AUDIO_AAC, 44100, KOVANTA_CRF_HIGH, ".mp4", "-c:a aac",
     "-f mp4 -movflags frag_keyframe+empty_moov+default_base_moof -frag_duration 1000000"},
    {"mp4_near_lossless", KOVANTA_CONTAINER_MP4, KOVANTA_AUDIO_AAC, 44100, KOVANTA_CRF_NEAR_LOSSLESS, ".mp4",
     "-c:a aac", "-f mp4 -movflags frag_keyframe+empty_moov+default_base_moof -frag_duration 1000000"},
    {"mkv_aac_bitrate", KOVANTA_CONTAINER_MATROSKA, KOVANTA_AUDIO_AAC, 44100, -1, ".mkv", "-c:a aac",
     "-f matroska -cluster_time_limit 1000"},
    {"mkv_opus_medium", KOVANTA_CONTAINER_MATROSKA, KOVANTA_AUDIO_OPUS, 48000, KOVANTA_CRF_MEDIUM, ".mkv",
     "-c:a libopus", "-f matroska -cluster_time_limit 1000"},
    {"webm_vp9_bitrate", KOVANTA_CONTAINER_WEBM, KOVANTA_AUDIO_OPUS, 48000, -1, ".webm", "-c:a libopus",
     "-f webm -cluster_time_limit 1000"},
};

// The frames, on disk for ffmpeg and mapped for the library: the same bytes.
class TRawFrames {
public:
  TRawFrames(const std::string& APath, bool AStill) : FPath(APath) {
    {
      // The inner block closes the stream, so all bytes are in the file before it is mapped.
      std::ofstream Out(APath, std::ios::binary);
      for (int F = 0; F < FRAMES; ++F) {
        // Still: a page that changes twice a second (a blinking cursor's rhythm).
        const int Shown = AStill ? F / (FPS / 2) : F;
        // The first 75 frames are a document, the rest a terminal. On the still page F / 15 picks
        // the picture: frames 0 to 14 show number 0, frames 15 to 29 number 1, up to number 9.
        const auto P = ScreenFrame(F < FRAMES / 2 ? TScreenKind::Document : TScreenKind::Terminal, Shown, WIDTH,
                                   HEIGHT);
        Out.write(reinterpret_cast<const char*>(P.data()), std::streamsize(P.size()));
      }
    }
    const int Fd = open(APath.c_str(), O_RDONLY);
    // MAP_POPULATE reads the pages in now, so that loading them is not charged to the library's
    // CPU time later. The mapping outlives the descriptor closed below.
    FData = static_cast<uint8_t*>(mmap(nullptr, Bytes(), PROT_READ, MAP_PRIVATE | MAP_POPULATE, Fd, 0));
    close(Fd);
    if (FData == MAP_FAILED) throw std::runtime_error("cannot map " + APath);
  }
  ~TRawFrames() { munmap(FData, Bytes()); }
  const uint8_t* Frame(int I) const { return FData + std::size_t(I) * WIDTH * HEIGHT * 4; }
  const std::string& Path() const { return FPath; }

private:
  std::size_t Bytes() const { return std::size_t(FRAMES) * WIDTH * HEIGHT * 4; }
  std::string FPath;
  uint8_t* FData = nullptr;
};

// One second longer than the video, so the last blocks, which may reach past the final frame,
// still find samples. At 44100 Hz that is 6 x 44100 x 2 = 529 200 values, left and right alike.
std::vector<int16_t> Tone(int ASampleRate) {
  std::vector<int16_t> S(std::size_t(FRAMES / FPS + 1) * ASampleRate * CHANNELS);
  for (std::size_t I = 0; I < S.size() / 2; ++I)
    S[I * 2] = S[I * 2 + 1] = int16_t(6000 * std::sin(2 * std::numbers::pi * 440.0 * double(I) / ASampleRate));
  return S;
}

double RecordWithLibrary(const TCase& C, const std::string& APath, const TRawFrames& AFrames,
                         const std::vector<int16_t>& ATone) {
  // Read before the file is created and again after it is closed, so setup and the final flush
  // count, as they do for ffmpeg's whole process.
  const double Cpu0 = CpuSeconds(RUSAGE_SELF);
  KovantaFileSettings S{};
  S.StructSize = sizeof S;
  S.Container = C.Container;
  S.Width = WIDTH;
  S.Height = HEIGHT;
  S.FrameRate = FPS;
  // A Crf of -1 selects the bit rate mode; the field itself is then raised to 0 below.
  S.QualityMode = C.Crf < 0 ? KOVANTA_QUALITY_BITRATE : KOVANTA_QUALITY_CONSTANT;
  S.VideoBitrate = VIDEO_BITRATE;
  S.Crf = std::max(C.Crf, 0);
  // The same 8 000 000 that CliCommand passes as -maxrate.
  S.MaxVideoBitrate = 4 * VIDEO_BITRATE;
  S.SampleRate = C.SampleRate;
  S.Channels = CHANNELS;
  S.AudioCodec = C.AudioCodec;
  S.AudioBitrate = AUDIO_BITRATE;
  S.ThreadLimit = THREADS;
  int32_t Code = -1;
  void* H = createVideoFileEx(APath.c_str(), &S, &Code);
  if (!H) throw std::runtime_error("createVideoFileEx failed with code " + std::to_string(Code));
  const int PerBlock = getAudioFrameSize(H);
  std::size_t Sample = 0;
  for (int F = 0; F < FRAMES; ++F) {
    writeVideoFrame(H, AFrames.Frame(F));
    // Sound due by the end of frame F, in samples per channel. Working from F + 1 rather than
    // adding up keeps rounding from piling up. At 44100 Hz the first limit is 1470: blocks of 1024
    // would bring Sample to 2048, and the next frame, with limit 2940, would need just one more.
    const std::size_t Until = std::size_t(F + 1) * C.SampleRate / FPS;
    // The second condition keeps a whole block inside the tone.
    while (Sample < Until && (Sample + PerBlock) * CHANNELS <= ATone.size()) {
      writeAudioFrame(H, ATone.data() + Sample * CHANNELS);
      Sample += std::size_t(PerBlock);
    }
  }
  if (closeVideoFile(H) != KOVANTA_OK) throw std::runtime_error("closeVideoFile failed");
  return CpuSeconds(RUSAGE_SELF) - Cpu0;
}

std::string CliCommand(const TCase& C, const TRawFrames& AFrames, const std::string& AAudio, const std::string& AOut) {
  const bool Vp9 = C.Container == KOVANTA_CONTAINER_WEBM;
  // A key frame interval of 300 is longer than the 150 frames recorded.
  std::string Video = (Vp9 ? "-c:v libvpx-vp9 -deadline realtime -cpu-used 8 -lag-in-frames 0 -row-mt 1 -threads "
                           : "-c:v libx264 -preset veryfast -tune zerolatency -bf 0 -threads ") +
                      std::to_string(THREADS) + " -g " + std::to_string(FPS * 10);
  if (C.Crf < 0)
    Video += " -b:v " + std::to_string(VIDEO_BITRATE);
  else
    Video += " -crf " + std::to_string(C.Crf) + " -maxrate " + std::to_string(4 * VIDEO_BITRATE) + " -bufsize " +
             std::to_string(4 * VIDEO_BITRATE);
  // The option -t 5 cuts off the tone's extra second. Paths stand in single quotes for the shell,
  // so they must not contain one.
  return "ffmpeg -hide_banner -nostats -loglevel error -y -f rawvideo -pix_fmt bgr0 -s " + std::to_string(WIDTH) + "x" +
         std::to_string(HEIGHT) + " -r " + std::to_string(FPS) + " -i '" + AFrames.Path() + "' -f s16le -ar " +
         std::to_string(C.SampleRate) + " -ac 2 -i '" + AAudio + "' -t " + std::to_string(FRAMES / FPS) + " " + Video +
         " " + C.CliAudio + " -b:a " + std::to_string(AUDIO_BITRATE) + " " + C.CliContainer + " '" + AOut + "'";
}

// Range 0: the case; range 1: 1 for the still page.
void BM_Containers(benchmark::State& State) {
  const TCase& C = CASES[State.range(0)];
  const bool Still = State.range(1) == 1;
  TTempFolder Folder;
  const TRawFrames Frames(Folder.File("frames.raw"), Still);
  const auto Sound = Tone(C.SampleRate);
  const std::string Audio = Folder.File("audio.raw");
  // The temporary stream closes at the end of this statement, before ffmpeg opens the file.
  std::ofstream(Audio, std::ios::binary)
      .write(reinterpret_cast<const char*>(Sound.data()), std::streamsize(Sound.size() * 2));
  const std::string Own = Folder.File(std::string("library") + C.Extension);
  const std::string Theirs = Folder.File(std::string("ffmpeg") + C.Extension);
  const std::string Command = CliCommand(C, Frames, Audio, Theirs);
  // The least of the rounds: on a shared machine the slow rounds measure the neighbours.
  double LibraryCpu = 1e9, CliCpu = 1e9;
  for (auto _ : State) {
    // The reported time covers the library's recording alone; ffmpeg runs after it has been set.
    const auto T0 = TClock::now();
    LibraryCpu = std::min(LibraryCpu, RecordWithLibrary(C, Own, Frames, Sound));
    State.SetIterationTime(std::chrono::duration<double>(TClock::now() - T0).count());
    double Cpu = 0;
    if (RunCommand(Command, Cpu) != 0) {
      State.SkipWithError(("ffmpeg failed: " + Command).c_str());
      return;
    }
    CliCpu = std::min(CliCpu, Cpu);
  }
  // Scales 5 s of recording to a minute: 60 x 30 / 150 = 12.
  const double PerMinute = 60.0 * FPS / FRAMES;
  State.SetLabel(std::string(C.Name) + (Still ? " still" : " moving"));
  State.counters["library_cpu_s_min"] = LibraryCpu * PerMinute;
  State.counters["ffmpeg_cpu_s_min"] = CliCpu * PerMinute;
  State.counters["cpu_ratio"] = CliCpu > 0 ? LibraryCpu / CliCpu : 0;
  // Sizes come from the files as the last round left them, while the CPU figures are each side's
  // lowest round.
  State.counters["library_MB_min"] = FileBytes(Own) * PerMinute / 1e6;
  State.counters["ffmpeg_MB_min"] = FileBytes(Theirs) * PerMinute / 1e6;
  State.counters["bytes_ratio"] = FileBytes(Theirs) > 0 ? FileBytes(Own) / FileBytes(Theirs) : 0;
}
// Every case runs with moving content; cases 3 (mp4_medium) and 0 (avi_bitrate) run again with the
// still page. These are positions in CASES, so reordering that table changes what they select.
BENCHMARK(BM_Containers)
    ->ArgsProduct({benchmark::CreateDenseRange(0, int(std::size(CASES)) - 1, 1), {0}})
    ->Args({3, 1})
    ->Args({0, 1})
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

// The check an unchanged frame costs: memcmp of two equal 1080p frames (the
// whole frame is read), beside a memcpy of one.
void BM_UnchangedFrame(benchmark::State& State) {
  const std::size_t Bytes = std::size_t(1920) * 1080 * 4;
  auto A = ScreenFrame(TScreenKind::Document, 0, 1920, 1080);
  // B equals A, so memcmp finds no early difference to stop at. Copy is filled beforehand, which
  // keeps first-touch page faults out of the memcpy time.
  std::vector<uint8_t> B(A), Copy(Bytes);
  std::vector<double> Compare, Move;
  for (auto _ : State) {
    const auto T0 = TClock::now();
    benchmark::DoNotOptimize(std::memcmp(A.data(), B.data(), Bytes));
    const auto T1 = TClock::now();
    std::memcpy(Copy.data(), A.data(), Bytes);
    // Makes the compiler treat the copied bytes as used, so the memcpy is not dropped.
    benchmark::ClobberMemory();
    const auto T2 = TClock::now();
    Compare.push_back(std::chrono::duration<double>(T1 - T0).count());
    Move.push_back(std::chrono::duration<double>(T2 - T1).count());
    State.SetIterationTime(std::chrono::duration<double>(T1 - T0).count());
  }
  std::sort(Compare.begin(), Compare.end());
  std::sort(Move.begin(), Move.end());
  // The median, so a few interrupted rounds do not shift it: element 100 of the 200 sorted times.
  State.counters["memcmp_us"] = Compare[Compare.size() / 2] * 1e6;
  State.counters["memcpy_us"] = Move[Move.size() / 2] * 1e6;
  State.counters["ratio"] = Compare[Compare.size() / 2] / Move[Move.size() / 2];
}
BENCHMARK(BM_UnchangedFrame)->UseManualTime()->Iterations(200)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
