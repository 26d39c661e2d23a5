// Helper of bench/app/record-bench.
//   record_bench_helper show SECONDS   a moving picture at the screen's top-left, flashed white
//                                      with a click into the sink "spk" every ~2 s
//   record_bench_helper measure FILE   frames, audio length and the flash/click offsets of FILE
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <string>
#include <vector>

#include "tests/support/e2e/AviReader.h"
#include "tests/support/e2e/E2ESupport.h"

namespace {

constexpr int32_t W = 640, H = 480;

std::vector<double> ClickTimes(double ASeconds) {
  std::vector<double> T;
  for (double C = 2.0; C < ASeconds - 1.0; C += 2.15) T.push_back(C);
  return T;
}

int Show(double ASeconds) {
  std::mutex Lock;
  std::vector<TClock::time_point> Flashes;
  const TClock::time_point T0 = TClock::now();
  TTestWindow Picture(W, H, [&](TTestWindow::TSurface& S, double T) {
    const auto Now = T0 + std::chrono::duration_cast<TClock::duration>(std::chrono::duration<double>(T));
    bool Lit = false;
    {
      std::lock_guard L(Lock);
      for (const auto& At : Flashes) Lit |= Now >= At && Now < At + std::chrono::milliseconds(300);
    }
    // Some movement for the encoders besides the flashes.
    S.Fill(0, 0, W, H, Lit ? 0xFFFFFF : 0x202020);
    if (!Lit) S.Fill(static_cast<int32_t>(T * 120) % (W - 60), 300, 60, 60, 0xFF8000);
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

int Measure(const std::string& APath) {
  TDecodedFile F;
  try {
    F = ReadRecording(APath);
  } catch (const std::exception& E) {
    std::cerr << "record_bench_helper: " << APath << ": " << E.what() << "\n";
    return 1;
  }
  std::vector<double> Flashes, Clicks;
  bool Bright = false;
  for (const TDecodedFrame& Fr : F.Frames) {
    const bool Now = F.Pixel(Fr, 100, 100)[1] > 128;
    if (Now && !Bright) Flashes.push_back(Fr.Time);
    Bright = Now;
  }
  const size_t N = F.Channels > 0 ? F.Samples.size() / static_cast<size_t>(F.Channels) : 0;
  size_t Quiet = 0;
  for (size_t I = 0; I < N; ++I) {
    const float A = std::fabs(F.Samples[I * static_cast<size_t>(F.Channels)]);
    if (A > 0.2f && Quiet > 44100 / 20) Clicks.push_back(F.AudioStart + static_cast<double>(I) / F.SampleRate);
    // Quiet until the next onset: the MP3 pre-echo just ahead of a click rises above silence
    // but stays far below the onset level.
    Quiet = A <= 0.2f ? Quiet + 1 : 0;
  }
  // Each flash against the click nearest to it (flashes are 2.15 s apart).
  double Sum = 0, Worst = 0;
  int Pairs = 0;
  for (double Fl : Flashes) {
    double Best = 1e9;
    for (double C : Clicks)
      if (std::fabs(Fl - C) < std::fabs(Best)) Best = Fl - C;
    if (std::fabs(Best) > 1.0) continue;
    Sum += std::fabs(Best);
    Worst = std::max(Worst, std::fabs(Best));
    ++Pairs;
  }
  std::printf("frames=%zu video_s=%.2f audio_s=%.2f pairs=%d offset_mean_ms=%.0f offset_worst_ms=%.0f\n",
              F.Frames.size(), F.FrameRate > 0 ? F.Frames.size() / F.FrameRate : 0.0, F.AudioDuration(), Pairs,
              Pairs ? Sum / Pairs * 1000 : -1.0, Pairs ? Worst * 1000 : -1.0);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string Mode = argc > 2 ? argv[1] : "";
  if (Mode == "show") return Show(std::atof(argv[2]));
  if (Mode == "measure") return Measure(argv[2]);
  std::cerr << "usage: record_bench_helper show SECONDS | measure FILE\n";
  return 2;
}
