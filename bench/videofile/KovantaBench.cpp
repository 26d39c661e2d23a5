// kovanta benchmarks, each against a baseline measured in the same run:
//   WriteVideoFrame  the time a caller spends in writeVideoFrame (the frame is converted into the
//                    encoder's picture there) / a plain memcpy of the frame
//   Throughput       frames per second through the library / ffmpeg's command line, same codecs and rates
//   CodecChoice      bit rate, PSNR and SSIM at 400 kbit/s: libx264 as the library uses it,
//                    MPEG-4 Part 2 with plain settings, and the library's own file
//   RealTime         640x480 at 10 fps and 1920x1080 at 30 fps through the library as fast as it
//                    takes them: video seconds per wall second (goal: at least 1.5 at 1080p30, and no
//                    repeated frames), the caller's time in writeVideoFrame / a memcpy of the frame,
//                    and PSNR-Y / SSIM-Y of the file against its source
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
#include <thread>
#include <vector>

namespace {

using TClock = std::chrono::steady_clock;
constexpr int WIDTH = 640, HEIGHT = 480, FPS = 10, SAMPLE_RATE = 44100, CHANNELS = 2;
constexpr int VIDEO_BITRATE = 400000, AUDIO_BITRATE = 64000;
constexpr std::size_t FRAME_BYTES = std::size_t(WIDTH) * HEIGHT * 4;

double Seconds(TClock::duration D) { return std::chrono::duration<double>(D).count(); }

double CpuSeconds(int AWho) {
  rusage U{};
  getrusage(AWho, &U);
  return double(U.ru_utime.tv_sec + U.ru_stime.tv_sec) + double(U.ru_utime.tv_usec + U.ru_stime.tv_usec) / 1e6;
}

struct TRun {
  int Status = -1;
  std::string Output;
  double Wall = 0;
  double Cpu = 0;  // of the child processes
};

TRun Run(const std::string& ACommand) {
  TRun R;
  const double Cpu0 = CpuSeconds(RUSAGE_CHILDREN);
  const auto T0 = TClock::now();
  FILE* P = popen((ACommand + " 2>&1").c_str(), "r");
  if (!P) return R;
  char Buffer[4096];
  while (std::size_t N = std::fread(Buffer, 1, sizeof Buffer, P)) R.Output.append(Buffer, N);
  R.Status = pclose(P);
  R.Wall = Seconds(TClock::now() - T0);
  R.Cpu = CpuSeconds(RUSAGE_CHILDREN) - Cpu0;
  return R;
}

void* CreateStandard(const std::string& APath) {
  int32_t Code = -1;
  void* H = createVideoFile(APath.c_str(), WIDTH, HEIGHT, FPS, VIDEO_BITRATE, SAMPLE_RATE, CHANNELS, AUDIO_BITRATE,
                            &Code);
  if (Code != KOVANTA_OK) throw std::runtime_error("createVideoFile failed with code " + std::to_string(Code));
  return H;
}

// A 440 Hz tone as 16-bit stereo, ASeconds long.
std::vector<int16_t> Tone(double ASeconds) {
  std::vector<int16_t> S(std::size_t(ASeconds * SAMPLE_RATE) * CHANNELS);
  for (std::size_t I = 0; I < S.size() / 2; ++I)
    S[I * 2] = S[I * 2 + 1] = int16_t(6000 * std::sin(2 * std::numbers::pi * 440.0 * double(I) / SAMPLE_RATE));
  return S;
}

// The raw frames ffmpeg reads, mapped so that the library reads the same bytes.
class TRawFrames {
public:
  TRawFrames(const std::string& APath, const std::vector<std::pair<TScreenKind, int>>& ASequence, int AWidth = WIDTH,
             int AHeight = HEIGHT)
      : FPath(APath), FFrameBytes(std::size_t(AWidth) * AHeight * 4) {
    {
      std::ofstream Out(APath, std::ios::binary);
      for (auto [Kind, Frame] : ASequence) {
        const auto P = ScreenFrame(Kind, Frame, AWidth, AHeight);
        Out.write(reinterpret_cast<const char*>(P.data()), std::streamsize(P.size()));
      }
      if (!Out) throw std::runtime_error("cannot write " + APath);
    }
    FCount = ASequence.size();
    const int Fd = open(APath.c_str(), O_RDONLY);
    FData = static_cast<uint8_t*>(mmap(nullptr, FCount * FFrameBytes, PROT_READ, MAP_PRIVATE | MAP_POPULATE, Fd, 0));
    close(Fd);
    if (FData == MAP_FAILED) throw std::runtime_error("cannot map " + APath);
  }
  ~TRawFrames() { munmap(FData, FCount * FFrameBytes); }
  const uint8_t* Frame(std::size_t I) const { return FData + I * FFrameBytes; }
  std::size_t FrameBytes() const { return FFrameBytes; }
  std::size_t Count() const { return FCount; }
  const std::string& Path() const { return FPath; }

private:
  std::string FPath;
  std::size_t FFrameBytes;
  std::size_t FCount = 0;
  uint8_t* FData = nullptr;
};

void WriteRawAudio(const std::string& APath, const std::vector<int16_t>& ASamples) {
  std::ofstream Out(APath, std::ios::binary);
  Out.write(reinterpret_cast<const char*>(ASamples.data()), std::streamsize(ASamples.size() * 2));
}

std::string RawVideoInput(const std::string& APath, int AWidth = WIDTH, int AHeight = HEIGHT, int AFps = FPS) {
  return "-f rawvideo -pix_fmt bgr0 -s " + std::to_string(AWidth) + "x" + std::to_string(AHeight) + " -r " +
         std::to_string(AFps) + " -i '" + APath + "'";
}

// Encodes the frames and the tone through the library as fast as it takes them.
double EncodeWithLibrary(const std::string& APath, const TRawFrames& AFrames, const std::vector<int16_t>& ATone,
                         double* ACpu) {
  const double Cpu0 = CpuSeconds(RUSAGE_SELF);
  const auto T0 = TClock::now();
  void* H = CreateStandard(APath);
  const int PerBlock = getAudioFrameSize(H);
  std::size_t Sample = 0;
  for (std::size_t F = 0; F < AFrames.Count(); ++F) {
    writeVideoFrame(H, AFrames.Frame(F));
    const std::size_t Until = (F + 1) * SAMPLE_RATE / FPS;
    while (Sample < Until && (Sample + PerBlock) * CHANNELS <= ATone.size()) {
      writeAudioFrame(H, ATone.data() + Sample * CHANNELS);
      Sample += std::size_t(PerBlock);
    }
  }
  if (int32_t R = closeVideoFile(H); R != KOVANTA_OK) throw std::runtime_error("closeVideoFile failed");
  if (ACpu) *ACpu = CpuSeconds(RUSAGE_SELF) - Cpu0;
  return Seconds(TClock::now() - T0);
}

double Median(std::vector<double> V) {
  std::sort(V.begin(), V.end());
  return V.empty() ? 0 : V[V.size() / 2];
}

// ---------------------------------------------------------------------------

// Each round: one writeVideoFrame and one memcpy of the same frame into one
// of four buffers, with pauses in between so that the encoder keeps up, as
// it does at 10 frames per second.
void BM_WriteVideoFrame(benchmark::State& State) {
  // 0: the plain recording; 1: Full HD at 30 fps, with pauses a frame's time long.
  const bool FullHd = State.range(0) == 1;
  const int W = FullHd ? 1920 : WIDTH, Ht = FullHd ? 1080 : HEIGHT, Fps = FullHd ? 30 : FPS;
  const auto Pause = std::chrono::milliseconds(FullHd ? 17 : 6);
  const std::size_t Bytes = std::size_t(W) * Ht * 4;
  TTempFolder Folder;
  int32_t Code = -1;
  void* H = createVideoFile(Folder.File("write.avi").c_str(), W, Ht, Fps, FullHd ? 8100000 : VIDEO_BITRATE, SAMPLE_RATE,
                            CHANNELS, AUDIO_BITRATE, &Code);
  if (Code != KOVANTA_OK) {
    State.SkipWithError("createVideoFile failed");
    return;
  }
  std::vector<std::vector<uint8_t>> Sources;
  for (int I = 0; I < 4; ++I) Sources.push_back(ScreenFrame(TScreenKind::Document, I, W, Ht));
  std::vector<std::vector<uint8_t>> Copies(4, std::vector<uint8_t>(Bytes, 1));
  std::vector<double> Write, Copy;
  std::size_t I = 0;
  for (auto _ : State) {
    const uint8_t* Source = Sources[I % 4].data();
    const auto T0 = TClock::now();
    benchmark::DoNotOptimize(writeVideoFrame(H, Source));
    const auto T1 = TClock::now();
    std::this_thread::sleep_for(Pause);
    const auto T2 = TClock::now();
    std::memcpy(Copies[I % 4].data(), Source, Bytes);
    benchmark::ClobberMemory();
    const auto T3 = TClock::now();
    std::this_thread::sleep_for(Pause);
    Write.push_back(Seconds(T1 - T0));
    Copy.push_back(Seconds(T3 - T2));
    State.SetIterationTime(Seconds(T1 - T0));
    ++I;
  }
  int64_t Written = 0, Repeated = 0;
  getVideoFrameCounts(H, &Written, &Repeated);
  closeVideoFile(H);
  const double Wr = Median(Write), C = Median(Copy);
  State.counters["write_us"] = Wr * 1e6;
  State.counters["memcpy_us"] = C * 1e6;
  State.counters["ratio"] = C > 0 ? Wr / C : 0;  // goal: at most 12 (a conversion, no copy besides)
  State.counters["write_max_us"] = *std::max_element(Write.begin(), Write.end()) * 1e6;
  State.counters["repeated"] = double(Repeated);
}
BENCHMARK(BM_WriteVideoFrame)
    ->ArgName("full_hd")
    ->Arg(0)
    ->Arg(1)
    ->UseManualTime()
    ->Iterations(300)
    ->Unit(benchmark::kMicrosecond);

// 200 frames (20 s at 10 fps) of scrolling text with their sound.
void BM_Throughput(benchmark::State& State) {
  TTempFolder Folder;
  std::vector<std::pair<TScreenKind, int>> Sequence;
  for (int F = 0; F < 100; ++F) Sequence.push_back({TScreenKind::Document, F});
  for (int F = 0; F < 100; ++F) Sequence.push_back({TScreenKind::Terminal, F});
  const TRawFrames Frames(Folder.File("frames.raw"), Sequence);
  const auto Sound = Tone(double(Frames.Count()) / FPS);
  WriteRawAudio(Folder.File("audio.raw"), Sound);
  const std::string Cli = "ffmpeg -hide_banner -nostats -loglevel error -y " + RawVideoInput(Frames.Path()) +
                          " -f s16le -ar 44100 -ac 2 -i '" + Folder.File("audio.raw") +
                          "' -c:v libx264 -preset veryfast -tune zerolatency -threads 1 -bf 0 -g 100 -b:v 400k"
                          " -c:a libmp3lame -b:a 64k -f avi '" +
                          Folder.File("cli.avi") + "'";
  double LibraryFps = 0, CliFps = 0, LibraryCpu = 0, CliCpu = 0;
  for (auto _ : State) {
    double Cpu = 0;
    const double Library = EncodeWithLibrary(Folder.File("library.avi"), Frames, Sound, &Cpu);
    const TRun Command = Run(Cli);
    if (Command.Status != 0) {
      State.SkipWithError(("ffmpeg failed: " + Command.Output).c_str());
      break;
    }
    State.SetIterationTime(Library);
    // The best round of each: on a shared machine the slow rounds measure the neighbours.
    LibraryFps = std::max(LibraryFps, double(Frames.Count()) / Library);
    CliFps = std::max(CliFps, double(Frames.Count()) / Command.Wall);
    LibraryCpu = LibraryCpu > 0 ? std::min(LibraryCpu, Cpu / double(Frames.Count())) : Cpu / double(Frames.Count());
    CliCpu = CliCpu > 0 ? std::min(CliCpu, Command.Cpu / double(Frames.Count())) : Command.Cpu / double(Frames.Count());
  }
  State.counters["library_fps"] = LibraryFps;
  State.counters["x_realtime"] = LibraryFps / FPS;  // goal: at least 20
  State.counters["ffmpeg_fps"] = CliFps;
  State.counters["library_vs_ffmpeg"] = CliFps > 0 ? LibraryFps / CliFps : 0;
  State.counters["library_cpu_ms_frame"] = LibraryCpu * 1e3;
  State.counters["ffmpeg_cpu_ms_frame"] = CliCpu * 1e3;
}
BENCHMARK(BM_Throughput)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

// The number that follows the last AKey in AText, 0 if there is none.
double NumberAfter(const std::string& AText, const std::string& AKey) {
  const std::size_t At = AText.rfind(AKey);
  return At == std::string::npos ? 0 : std::atof(AText.c_str() + At + AKey.size());
}

struct TQuality {
  double Kbps = 0, PsnrY = 0, SsimY = 0;
};

// Video bit rate from the packet sizes, PSNR and SSIM of the luma against the source frames.
TQuality Measure(const std::string& AFile, const TRawFrames& AFrames, int AWidth = WIDTH, int AHeight = HEIGHT,
                 int AFps = FPS) {
  TQuality Q;
  const TRun Sizes = Run("ffprobe -v error -select_streams v:0 -show_entries packet=size -of csv=p=0 '" + AFile + "'");
  double Bytes = 0;
  for (std::size_t Pos = 0; Pos < Sizes.Output.size();) {
    const std::size_t End = Sizes.Output.find('\n', Pos);
    Bytes += std::atof(Sizes.Output.substr(Pos, End - Pos).c_str());
    if (End == std::string::npos) break;
    Pos = End + 1;
  }
  Q.Kbps = Bytes * 8 / (double(AFrames.Count()) / AFps) / 1000;
  const TRun Compare = Run("ffmpeg -hide_banner -nostats -i '" + AFile + "' " +
                           RawVideoInput(AFrames.Path(), AWidth, AHeight, AFps) +
                           " -lavfi \"[0:v]format=yuv420p,split[d1][d2];[1:v]format=yuv420p,split[r1][r2];"
                           "[d1][r1]psnr;[d2][r2]ssim\" -f null -");
  Q.PsnrY = NumberAfter(Compare.Output, "PSNR y:");
  Q.SsimY = NumberAfter(Compare.Output, "SSIM Y:");
  return Q;
}

// 100 frames (10 s) of one kind of screen content at 400 kbit/s.
void BM_CodecChoice(benchmark::State& State) {
  const auto Kind = TScreenKind(State.range(0));
  TTempFolder Folder;
  std::vector<std::pair<TScreenKind, int>> Sequence;
  for (int F = 0; F < 100; ++F) Sequence.push_back({Kind, F});
  const TRawFrames Frames(Folder.File("frames.raw"), Sequence);
  const std::string Base = "ffmpeg -hide_banner -nostats -loglevel error -y " + RawVideoInput(Frames.Path()) + " -an ";
  const std::string H264 = Folder.File("h264.avi"), Mpeg4 = Folder.File("mpeg4.avi"), Library = Folder.File("lib.avi");
  for (auto _ : State) {
    const TRun X264 = Run(Base + "-c:v libx264 -preset veryfast -tune zerolatency -threads 1 -bf 0 -g 100 -b:v 400k '" +
                          H264 + "'");
    const TRun Part2 = Run(Base + "-c:v mpeg4 -b:v 400k '" + Mpeg4 + "'");
    if (X264.Status != 0 || Part2.Status != 0) {
      State.SkipWithError(("ffmpeg failed: " + X264.Output + Part2.Output).c_str());
      break;
    }
    EncodeWithLibrary(Library, Frames, Tone(double(Frames.Count()) / FPS), nullptr);
    const TQuality A = Measure(H264, Frames), B = Measure(Mpeg4, Frames), C = Measure(Library, Frames);
    State.SetIterationTime(X264.Wall);
    State.counters["h264_kbps"] = A.Kbps;
    State.counters["h264_psnr_y"] = A.PsnrY;
    State.counters["h264_ssim_y"] = A.SsimY;
    State.counters["h264_cpu_ms_frame"] = X264.Cpu * 1e3 / double(Frames.Count());
    State.counters["mpeg4_kbps"] = B.Kbps;
    State.counters["mpeg4_psnr_y"] = B.PsnrY;
    State.counters["mpeg4_ssim_y"] = B.SsimY;
    State.counters["library_kbps"] = C.Kbps;
    State.counters["library_psnr_y"] = C.PsnrY;
    State.counters["library_ssim_y"] = C.SsimY;
  }
}
BENCHMARK(BM_CodecChoice)
    ->ArgName("terminal")
    ->Arg(int(TScreenKind::Document))
    ->Arg(int(TScreenKind::Terminal))
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

struct TRealTimeCase {
  int Width, Height, Fps, VideoBitrate;
};
// The plain recording, and Full HD at the same bits per pixel and second.
constexpr TRealTimeCase REAL_TIME_CASES[] = {{640, 480, 10, 400000}, {1920, 1080, 30, 8100000}};

// 60 frames of scrolling text (half document, half terminal) with their sound.
void BM_RealTime(benchmark::State& State) {
  const TRealTimeCase C = REAL_TIME_CASES[State.range(0)];
  TTempFolder Folder;
  std::vector<std::pair<TScreenKind, int>> Sequence;
  for (int F = 0; F < 30; ++F) Sequence.push_back({TScreenKind::Document, F});
  for (int F = 0; F < 30; ++F) Sequence.push_back({TScreenKind::Terminal, F});
  const TRawFrames Frames(Folder.File("frames.raw"), Sequence, C.Width, C.Height);
  const double Seconds0 = double(Frames.Count()) / C.Fps;
  const auto Sound = Tone(Seconds0 + 1);
  std::vector<uint8_t> Copy(Frames.FrameBytes(), 1);
  const std::string Path = Folder.File("realtime.avi");
  double Best = 0, Cpu = 0;
  std::vector<double> Write, Memcpy;
  int64_t Written = 0, Repeated = 0;
  for (auto _ : State) {
    const double Cpu0 = CpuSeconds(RUSAGE_SELF);
    const auto T0 = TClock::now();
    int32_t Code = -1;
    void* H = createVideoFile(Path.c_str(), C.Width, C.Height, C.Fps, C.VideoBitrate, SAMPLE_RATE, CHANNELS,
                              AUDIO_BITRATE, &Code);
    if (Code != KOVANTA_OK) {
      State.SkipWithError("createVideoFile failed");
      break;
    }
    const int PerBlock = getAudioFrameSize(H);
    std::size_t Sample = 0;
    for (std::size_t F = 0; F < Frames.Count(); ++F) {
      const auto W0 = TClock::now();
      writeVideoFrame(H, Frames.Frame(F));
      const auto W1 = TClock::now();
      std::memcpy(Copy.data(), Frames.Frame(F), Frames.FrameBytes());
      benchmark::ClobberMemory();
      Write.push_back(Seconds(W1 - W0));
      Memcpy.push_back(Seconds(TClock::now() - W1));
      const std::size_t Until = (F + 1) * SAMPLE_RATE / std::size_t(C.Fps);
      for (; Sample < Until; Sample += std::size_t(PerBlock)) writeAudioFrame(H, Sound.data() + Sample * CHANNELS);
    }
    getVideoFrameCounts(H, &Written, &Repeated);
    if (closeVideoFile(H) != KOVANTA_OK) {
      State.SkipWithError("closeVideoFile failed");
      break;
    }
    const double Wall = Seconds(TClock::now() - T0);
    State.SetIterationTime(Wall);
    Best = std::max(Best, Seconds0 / Wall);
    Cpu = CpuSeconds(RUSAGE_SELF) - Cpu0;
  }
  const TQuality Q = Measure(Path, Frames, C.Width, C.Height, C.Fps);
  const double W = Median(Write), M = Median(Memcpy);
  State.counters["x_realtime"] = Best;
  State.counters["repeated"] = double(Repeated);
  State.counters["written"] = double(Written);
  State.counters["cpu_ms_frame"] = Cpu * 1e3 / double(Frames.Count());
  State.counters["write_us"] = W * 1e6;
  State.counters["memcpy_us"] = M * 1e6;
  State.counters["write_vs_memcpy"] = M > 0 ? W / M : 0;
  State.counters["kbps"] = Q.Kbps;
  State.counters["psnr_y"] = Q.PsnrY;
  State.counters["ssim_y"] = Q.SsimY;
}
BENCHMARK(BM_RealTime)
    ->ArgName("full_hd")
    ->Arg(0)
    ->Arg(1)
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
