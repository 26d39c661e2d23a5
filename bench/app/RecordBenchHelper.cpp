// Helper of bench/app/record-bench.
//   record_bench_helper show SECONDS [WIDTH HEIGHT]
//       a moving picture (640 x 480 unless given) at the screen's top-left, flashed white with a
//       click into the sink "spk" every ~2 s
//   record_bench_helper measure FILE
//       frames (video chunks, empty ones included), pictures decoded, audio length and the
//       flash/click offsets of FILE; reads the file as a stream, so big recordings fit
//   record_bench_helper threads PID OUT
//       samples the CPU time of each thread of PID until PID ends and writes
//       "TID NAME SECONDS" lines to OUT, the last figure seen for each thread
#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include "tests/support/e2e/AvDecoding.h"
#include "tests/support/e2e/E2ESupport.h"
#include "videofile/AvHandles.h"

namespace {

// The flash is read here, above the moving squares.
constexpr int32_t ProbeX = 100, ProbeY = 100;
constexpr int32_t Square = 60;

std::vector<double> ClickTimes(double ASeconds) {
  std::vector<double> T;
  for (double C = 2.0; C < ASeconds - 1.0; C += 2.15) T.push_back(C);
  return T;
}

int Show(double ASeconds, int32_t W, int32_t H) {
  std::mutex Lock;
  std::vector<TClock::time_point> Flashes;
  const TClock::time_point T0 = TClock::now();
  // One square on the 640 x 480 picture, one more every 200 rows of a taller one, each
  // faster than the one above: some movement for the encoders besides the flashes.
  std::vector<int32_t> Rows;
  for (int32_t Y = 300; Y + Square <= H; Y += 200) Rows.push_back(Y);
  std::vector<int32_t> Drawn(Rows.size(), -1);
  int Pass = 0;
  bool WasLit = false;
  TTestWindow Picture(W, H, [&](TTestWindow::TSurface& S, double T) {
    const auto Now = T0 + std::chrono::duration_cast<TClock::duration>(std::chrono::duration<double>(T));
    bool Lit = false;
    {
      std::lock_guard L(Lock);
      for (const auto& At : Flashes) Lit |= Now >= At && Now < At + std::chrono::milliseconds(300);
    }
    // Only what changed is painted, so that the X server's work for the picture stays small
    // next to its work for the recorders; all of it now and then, in case of exposures.
    const bool Whole = Pass++ % 200 == 0 || Lit != WasLit;
    WasLit = Lit;
    if (Whole) {
      S.Fill(0, 0, W, H, Lit ? 0xFFFFFF : 0x202020);
      std::fill(Drawn.begin(), Drawn.end(), -1);
    }
    if (Lit) return;
    for (size_t K = 0; K < Rows.size(); ++K) {
      const int32_t X = static_cast<int32_t>(T * 120 * static_cast<double>(K + 1)) % (W - Square);
      if (X == Drawn[K]) continue;
      if (Drawn[K] >= 0) S.Fill(Drawn[K], Rows[K], Square, Square, 0x202020);
      S.Fill(X, Rows[K], Square, Square, 0xFF8000);
      Drawn[K] = X;
    }
  });
  const std::vector<double> Clicks = ClickTimes(ASeconds);
  TTestSound* SoundPtr = nullptr;
  TTestSound Sound([&](double AStart, float* AChunk, int32_t AFrames) {
    const double End = AStart + static_cast<double>(AFrames) / 44100;
    for (int32_t I = 0; I < AFrames; ++I) {
      const double T = AStart + static_cast<double>(I) / 44100;
      float V = 0;
      for (double C : Clicks)
        if (T >= C && T < C + 0.02) V = static_cast<float>(0.7 * std::sin(2 * M_PI * 3000 * (T - C)));
      AChunk[2 * I] = AChunk[2 * I + 1] = V;
    }
    for (double C : Clicks)
      if (C >= AStart && C < End) {
        const double Ahead = SoundPtr->Latency() + (C - AStart);
        std::lock_guard L(Lock);
        Flashes.push_back(TClock::now() +
                          std::chrono::duration_cast<TClock::duration>(std::chrono::duration<double>(Ahead)));
      }
  });
  SoundPtr = &Sound;
  try {
    Picture.Start();
    Sound.Start();
  } catch (const std::exception& E) {
    std::cerr << "record_bench_helper: " << E.what() << "\n";
    return 1;
  }
  std::this_thread::sleep_for(std::chrono::duration<double>(ASeconds));
  return 0;
}

// ---- measure ------------------------------------------------------------------------------

struct TMeasured {
  int64_t Chunks = 0;       // video chunks read, empty ones included: the file's frames
  int64_t EmptyChunks = 0;  // frames that repeat the picture before
  int64_t Pictures = 0;     // pictures decoded
  double FrameRate = 0;
  int32_t SampleRate = 0;
  double AudioStart = 0;
  std::vector<double> FlashTimes;
  std::vector<float> Sound;  // the first channel
};

TMeasured ReadStream(const std::string& APath) {
  TMeasured M;
  TOpenedRecording File = OpenRecording(APath);
  M.FrameRate = av_q2d(File.Video->r_frame_rate);
  M.SampleRate = File.Audio->codecpar->sample_rate;
  bool Bright = false;
  TDecodeCalls Calls;
  Calls.VideoChunk = [&](bool ARepeat) {
    ++M.Chunks;
    if (ARepeat) ++M.EmptyChunks;
  };
  Calls.Picture = [&](const AVFrame& APicture, double ATime) {
    if (APicture.format != AV_PIX_FMT_YUV420P && APicture.format != AV_PIX_FMT_YUVJ420P)
      throw std::runtime_error("the video is not YUV 4:2:0");
    ++M.Pictures;
    // White is about 235 in luma, the dark background about 30.
    const bool Now = APicture.data[0][ProbeY * APicture.linesize[0] + ProbeX] > 128;
    if (Now && !Bright) M.FlashTimes.push_back(ATime);
    Bright = Now;
  };
  Calls.Sound = [&](const AVFrame& ASound, double AFirstSound) {
    M.AudioStart = AFirstSound;
    for (int I = 0; I < ASound.nb_samples; ++I) M.Sound.push_back(SampleAt(&ASound, 0, I));
  };
  DecodeRecording(File, Calls);
  return M;
}

int Measure(const std::string& APath) {
  TMeasured F;
  try {
    F = ReadStream(APath);
  } catch (const std::exception& E) {
    std::cerr << "record_bench_helper: " << APath << ": " << E.what() << "\n";
    return 1;
  }
  std::vector<double> Clicks;
  size_t Quiet = 0;
  for (size_t I = 0; I < F.Sound.size(); ++I) {
    const float A = std::fabs(F.Sound[I]);
    if (A > 0.2f && Quiet > 44100 / 20) Clicks.push_back(F.AudioStart + static_cast<double>(I) / F.SampleRate);
    // Quiet until the next onset: the MP3 pre-echo just ahead of a click rises above silence
    // but stays far below the onset level.
    Quiet = A <= 0.2f ? Quiet + 1 : 0;
  }
  // Each flash against the click nearest to it (flashes are 2.15 s apart).
  const double AudioSeconds = F.SampleRate > 0 ? static_cast<double>(F.Sound.size()) / F.SampleRate : 0.0;
  // Also the signed mean (picture after sound is positive) in the first and the last minute,
  // so that a long recording shows whether the two drift apart.
  double Sum = 0, Worst = 0, First = 0, Last = 0;
  int Pairs = 0, NFirst = 0, NLast = 0;
  std::vector<std::pair<double, int>> ByMinute;  // signed sum and pairs of each minute
  for (double Fl : F.FlashTimes) {
    double Best = 1e9;
    for (double C : Clicks)
      if (std::fabs(Fl - C) < std::fabs(Best)) Best = Fl - C;
    if (std::fabs(Best) > 1.0) continue;
    Sum += std::fabs(Best);
    Worst = std::max(Worst, std::fabs(Best));
    ++Pairs;
    if (Fl < 60) First += Best, ++NFirst;
    if (Fl >= AudioSeconds - 60) Last += Best, ++NLast;
    const size_t Minute = static_cast<size_t>(Fl / 60);
    if (ByMinute.size() <= Minute) ByMinute.resize(Minute + 1);
    ByMinute[Minute].first += Best, ++ByMinute[Minute].second;
  }
  std::string Minutes;
  for (const auto& [MinuteSum, MinutePairs] : ByMinute)
    Minutes += (Minutes.empty() ? "" : ",") + std::to_string(std::lround(MinutePairs ? MinuteSum / MinutePairs * 1000 : 0));
  std::printf(
      "frames=%lld empty=%lld pictures=%lld video_s=%.2f audio_s=%.2f pairs=%d offset_mean_ms=%.0f "
      "offset_worst_ms=%.0f offset_first_minute_ms=%.0f offset_last_minute_ms=%.0f offset_by_minute_ms=%s\n",
      static_cast<long long>(F.Chunks), static_cast<long long>(F.EmptyChunks), static_cast<long long>(F.Pictures),
      F.FrameRate > 0 ? static_cast<double>(F.Chunks) / F.FrameRate : 0.0, AudioSeconds, Pairs,
      Pairs ? Sum / Pairs * 1000 : -1.0, Pairs ? Worst * 1000 : -1.0, NFirst ? First / NFirst * 1000 : 0.0,
      NLast ? Last / NLast * 1000 : 0.0, Minutes.empty() ? "-" : Minutes.c_str());
  return 0;
}

// ---- threads ------------------------------------------------------------------------------

struct TThreadTime {
  std::string Name;
  double Seconds = 0;
  bool Ended = false;  // a zombie: its figures are no longer the thread's own
};

// The user + system time of one thread, false when it is gone.
bool ReadThread(const std::string& ATask, TThreadTime& AOut) {
  std::ifstream Stat(ATask + "/stat");
  std::string Line;
  if (!std::getline(Stat, Line)) return false;
  // The name sits in parentheses and may hold spaces; the fields after it are plain.
  const size_t Open = Line.find('('), Close = Line.rfind(')');
  if (Open == std::string::npos || Close == std::string::npos || Close < Open) return false;
  std::istringstream Rest(Line.substr(Close + 2));
  std::string Field;
  unsigned long long UTime = 0, STime = 0;
  // After the name: state (3), ppid ... utime is field 14, stime 15.
  for (int I = 3; I <= 15 && Rest >> Field; ++I) {
    if (I == 3) AOut.Ended = Field == "Z" || Field == "X";
    if (I == 14) UTime = std::stoull(Field);
    if (I == 15) STime = std::stoull(Field);
  }
  AOut.Name = Line.substr(Open + 1, Close - Open - 1);
  AOut.Seconds = static_cast<double>(UTime + STime) / static_cast<double>(sysconf(_SC_CLK_TCK));
  return true;
}

int Threads(pid_t APid, const std::string& AOut) {
  const std::string Tasks = "/proc/" + std::to_string(APid) + "/task";
  std::map<long, TThreadTime> Seen;
  for (;;) {
    std::unique_ptr<DIR, int (*)(DIR*)> Dir(opendir(Tasks.c_str()), closedir);
    if (!Dir) break;
    bool Any = false;
    while (dirent* E = readdir(Dir.get())) {
      if (E->d_name[0] == '.') continue;
      TThreadTime T;
      if (!ReadThread(Tasks + "/" + E->d_name, T) || T.Ended) continue;
      Any = true;
      // A thread's figure only grows; a later zero is a thread already reaped.
      TThreadTime& Old = Seen[std::atol(E->d_name)];
      if (T.Seconds >= Old.Seconds) Old = T;
    }
    // A process that ended may keep its folder for a moment, with nothing alive in it.
    if (!Any) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  std::ofstream Out(AOut);
  for (const auto& [Tid, T] : Seen) {
    std::string Name = T.Name;
    std::replace(Name.begin(), Name.end(), ' ', '_');
    Out << Tid << ' ' << (Tid == APid ? "main" : Name) << ' ' << T.Seconds << '\n';
  }
  return Out ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string Mode = argc > 2 ? argv[1] : "";
  if (Mode == "show" && argc == 3) return Show(std::atof(argv[2]), 640, 480);
  if (Mode == "show" && argc == 5) return Show(std::atof(argv[2]), std::atoi(argv[3]), std::atoi(argv[4]));
  if (Mode == "measure") return Measure(argv[2]);
  if (Mode == "threads" && argc == 4) return Threads(static_cast<pid_t>(std::atol(argv[2])), argv[3]);
  std::cerr << "usage: record_bench_helper show SECONDS [WIDTH HEIGHT] | measure FILE | threads PID OUT\n";
  return 2;
}
