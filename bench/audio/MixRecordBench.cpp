// bench_mix_record SECONDS DEVICE_A DEVICE_B
// Records SECONDS from the mixed device of pulse devices A and B (numbers of the source
// list) through the wave-in functions, as the recorder does, with A and B each recorded on
// its own at the same time; then A alone for a tenth of the time. Expects a click every
// second on the left channel of A and on the right channel of B. Prints the offset of B's
// clicks against A's in the first and the last minute (the drift is their difference) in the
// mix, between the plain recordings, and between two plain recordings of A (which hear the
// same sound, so any drift there is the driver's own). The two sinks may run at slightly
// different rates (each player is paced by its own sink, so the plain recordings agree click
// for click even then), and in the mix B is brought to A's clock: the inputs' own rates, read
// off the plain recordings, tell how far B's clicks must move in the mix, and the rest is the
// mixer's own drift. Then how the recorded lengths follow the
// clock, what the driver did to keep each input with the clock, and the process CPU per
// second of sound against A alone.
#include <sys/resource.h>

#include <algorithm>
#include <cmath>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/wavein/WaveInApi.h"
#include "platform/wavein/WaveInDriver.h"
#include "platform/wavein/mix/MixEngine.h"
#include "platform/wavein/mix/MixWaveIn.h"
#include "platform/wavein/pulse/PulseWaveIn.h"

namespace {

constexpr uint32_t RATE = 44100;
constexpr uint32_t BLOCK = 4608;
constexpr int HEADERS = 32;

struct TRecording {
  std::mutex Lock;
  std::vector<int16_t> Samples;
  // When each block came and the frames recorded by then: the input's own rate against the
  // wall clock is their slope.
  std::vector<std::pair<double, double>> Arrivals;
  bool Requeue = true;
  static void Proc(HWAVEIN hwi, uint32_t uMsg, uintptr_t dwInstance, uintptr_t dwParam1, uintptr_t) {
    if (uMsg != WIM_DATA) return;
    auto* R = reinterpret_cast<TRecording*>(dwInstance);
    auto* H = reinterpret_cast<WAVEHDR*>(dwParam1);
    bool Again;
    {
      std::lock_guard L(R->Lock);
      auto* S = reinterpret_cast<const int16_t*>(H->lpData);
      R->Samples.insert(R->Samples.end(), S, S + H->dwBytesRecorded / 2);
      R->Arrivals.emplace_back(
          std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(),
          double(R->Samples.size() / 2));
      Again = R->Requeue;
    }
    if (Again) waveInAddBuffer(hwi, H, sizeof(WAVEHDR));
  }
};

double CpuSeconds() {
  rusage U{};
  getrusage(RUSAGE_SELF, &U);
  return U.ru_utime.tv_sec + U.ru_utime.tv_usec / 1e6 + U.ru_stime.tv_sec + U.ru_stime.tv_usec / 1e6;
}

struct TResult {
  std::vector<int16_t> Samples;
  double Wall = 0, Cpu = 0;
  // Frames a second against the wall clock, from the blocks of the middle 80 % of the time (a
  // least-squares line through their arrivals, so that no block's own lateness counts).
  double Rate = 0;
};

// Records ASeconds from every device of ADevices at once.
bool Record(const std::vector<uint32_t>& ADevices, double ASeconds, std::vector<TResult>& AOut) {
  WAVEFORMATEX F{WAVE_FORMAT_PCM, 2, RATE, RATE * 4, 4, 16, 0};
  const size_t N = ADevices.size();
  std::vector<std::unique_ptr<TRecording>> R(N);
  std::vector<HWAVEIN> H(N, 0);
  std::vector<std::vector<std::vector<char>>> Blocks(N);
  std::vector<std::vector<WAVEHDR>> Hd(N);
  for (size_t D = 0; D < N; ++D) {
    R[D] = std::make_unique<TRecording>();
    MMRESULT E = waveInOpen(&H[D], ADevices[D], &F, &TRecording::Proc, reinterpret_cast<uintptr_t>(R[D].get()),
                            CALLBACK_FUNCTION);
    if (E != MMSYSERR_NOERROR) {
      std::fprintf(stderr, "bench_mix_record: cannot open device %u: %s\n", ADevices[D], WaveInErrorText(E));
      return false;
    }
    Blocks[D].assign(HEADERS, std::vector<char>(BLOCK));
    Hd[D].resize(HEADERS);
    for (int I = 0; I < HEADERS; ++I) {
      Hd[D][I] = WAVEHDR{};
      Hd[D][I].lpData = Blocks[D][I].data();
      Hd[D][I].dwBufferLength = BLOCK;
      waveInPrepareHeader(H[D], &Hd[D][I], sizeof(WAVEHDR));
      waveInAddBuffer(H[D], &Hd[D][I], sizeof(WAVEHDR));
    }
  }
  AOut.assign(N, TResult{});
  const double Cpu0 = CpuSeconds();
  const auto T0 = std::chrono::steady_clock::now();
  for (size_t D = 0; D < N; ++D) waveInStart(H[D]);
  std::this_thread::sleep_until(T0 + std::chrono::duration<double>(ASeconds));
  for (size_t D = 0; D < N; ++D) {
    std::lock_guard L(R[D]->Lock);
    R[D]->Requeue = false;
  }
  for (size_t D = 0; D < N; ++D) waveInReset(H[D]);
  const double Wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - T0).count();
  const double Cpu = CpuSeconds() - Cpu0;
  for (size_t D = 0; D < N; ++D) {
    for (auto& X : Hd[D]) waveInUnprepareHeader(H[D], &X, sizeof(WAVEHDR));
    waveInClose(H[D]);
    std::lock_guard L(R[D]->Lock);
    AOut[D].Samples = std::move(R[D]->Samples);
    AOut[D].Wall = Wall;
    AOut[D].Cpu = Cpu;
    const double Start = std::chrono::duration<double>(T0.time_since_epoch()).count();
    double N1 = 0, SX = 0, SY = 0, SXX = 0, SXY = 0;
    for (const auto& [T, F] : R[D]->Arrivals) {
      const double X = T - Start;
      if (X < ASeconds * 0.1 || X > ASeconds * 0.9) continue;
      N1 += 1, SX += X, SY += F, SXX += X * X, SXY += X * F;
    }
    const double Den = N1 * SXX - SX * SX;
    AOut[D].Rate = Den > 0 ? (N1 * SXY - SX * SY) / Den : 0;
  }
  return true;
}

// Frames where AChannel first passes half of its loudest value after 50 ms without doing so.
std::vector<size_t> Clicks(const std::vector<int16_t>& S, int AChannel) {
  const size_t Frames = S.size() / 2;
  int Max = 1;
  for (size_t F = 0; F < Frames; ++F) Max = std::max(Max, std::abs(int(S[2 * F + AChannel])));
  std::vector<size_t> Out;
  size_t LastLoud = 0;
  bool Any = false;
  for (size_t F = 0; F < Frames; ++F) {
    if (std::abs(int(S[2 * F + AChannel])) <= Max / 2) continue;
    if (!Any || F - LastLoud >= RATE / 20) Out.push_back(F);
    LastLoud = F;
    Any = true;
  }
  return Out;
}

// Where B's clicks sit after A's, in frames, over the clicks of A in [AFrom, ATo): the mean
// on a circle of one second, so that an offset near half a second does not flip between +0.5 s
// and -0.5 s.
bool Center(const std::vector<size_t>& A, const std::vector<size_t>& B, size_t AFrom, size_t ATo, double& ACenter) {
  double X = 0, Y = 0;
  for (size_t TA : A) {
    if (TA < AFrom || TA >= ATo) continue;
    auto It = std::lower_bound(B.begin(), B.end(), TA);
    if (It == B.end()) continue;
    const double Turn = 2 * M_PI * double((*It - TA) % RATE) / RATE;
    X += std::cos(Turn);
    Y += std::sin(Turn);
  }
  if (X == 0 && Y == 0) return false;
  ACenter = std::atan2(Y, X) / (2 * M_PI) * RATE;
  return true;
}

// Mean offset (ms) of B's clicks after A's over the clicks of A in [AFrom, ATo) frames, each
// A click paired with the B click within half a second of ACenter frames after it.
bool Offset(const std::vector<size_t>& A, const std::vector<size_t>& B, size_t AFrom, size_t ATo, double ACenter,
            double& AMs, int& ACount) {
  double Sum = 0;
  ACount = 0;
  for (size_t TA : A) {
    if (TA < AFrom || TA >= ATo) continue;
    const double Want = double(TA) + ACenter;
    auto It = std::lower_bound(B.begin(), B.end(), size_t(std::max(0.0, Want - RATE / 2.0)));
    if (It == B.end() || double(*It) >= Want + RATE / 2.0) continue;
    Sum += (double(*It) - double(TA)) * 1000.0 / RATE;
    ++ACount;
  }
  if (ACount) AMs = Sum / ACount;
  return ACount > 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: bench_mix_record SECONDS DEVICE_A DEVICE_B\n");
    return 2;
  }
  const double Secs = std::atof(argv[1]);
  const int32_t DA = std::atoi(argv[2]), DB = std::atoi(argv[3]);
  auto Mix = std::make_shared<TMixWaveInDriver>(std::make_shared<TPulseWaveInDriver>());
  InstallWaveInDriver(Mix);

  // The mix, and beside it each input on its own, so that a drift of the inputs themselves
  // (at the server or in the driver) is told apart from one of the mixer.
  std::vector<TResult> Runs, Alone;
  if (!Record({uint32_t(Mix->MixDeviceID(DA, DB)), uint32_t(DA), uint32_t(DB), uint32_t(DA)}, Secs, Runs)) return 1;
  const std::vector<TPulseClockCounters> Counters = PulseClockCounters();
  if (!Record({uint32_t(DA)}, std::max(10.0, Secs / 10), Alone)) return 1;
  const TResult& Mixed = Runs[0];

  int Peak[2] = {0, 0};
  for (size_t I = 0; I < Mixed.Samples.size(); ++I)
    Peak[I % 2] = std::max(Peak[I % 2], std::abs(int(Mixed.Samples[I])));
  const size_t Frames = Mixed.Samples.size() / 2;
  std::printf("mixed recording: %.1f s wall, %.1f s of sound (ratio %.5f), peaks L %d R %d\n", Mixed.Wall,
              double(Frames) / RATE, double(Frames) / RATE / Mixed.Wall, Peak[0], Peak[1]);
  // The drift between the first and the last window; ASpan gets the distance of their middles.
  auto Drift = [&](const char* AWhat, const std::vector<int16_t>& SA, const std::vector<int16_t>& SB, int AChannelB,
                   double& ASpan) {
    const auto A = Clicks(SA, 0), B = Clicks(SB, AChannelB);
    const size_t F = std::min(SA.size(), SB.size()) / 2, Window = std::min<size_t>(60 * RATE, F / 2);
    double C = 0, First = 0, Last = 0;
    int NF = 0, NL = 0;
    ASpan = double(F - Window) / RATE;
    if (Center(A, B, 0, Window, C) && Offset(A, B, 0, Window, C, First, NF) &&
        Offset(A, B, F - Window, F, C, Last, NL)) {
      std::printf(
          "%s: B after A %.2f ms in the first %.0f s (%d clicks), %.2f ms in the last (%d): drift %.2f ms "
          "over %.0f s\n",
          AWhat, First, double(Window) / RATE, NF, Last, NL, Last - First, double(F) / RATE);
      return Last - First;
    }
    std::printf("%s: no click pairs found\n", AWhat);
    return 0.0;
  };
  double Span = 0, Unused = 0;
  const double MixDrift = Drift("in the mix", Mixed.Samples, Mixed.Samples, 1, Span);
  // Each player is clocked by its own sink, so the plain recordings agree sample for sample
  // even where the sinks' clocks differ; in the mix B is brought to A's clock, and its clicks
  // then move against A's by exactly that difference. What is left is the mixer's own.
  const double RateA = Runs[1].Rate, RateB = Runs[2].Rate;
  const double Expected = (RateA / RateB - 1) * Span * 1000;
  std::printf(
      "inputs' own rates (plain recordings, middle 80 %%): A %.2f Hz, B %.2f Hz, A/B %+.0f ppm, which moves B's "
      "clicks in the mix by %.2f ms over that span: the mixer's own drift %.2f ms\n",
      RateA, RateB, (RateA / RateB - 1) * 1e6, Expected, MixDrift - Expected);
  const TMixStats St = LastMixStats();
  std::printf(
      "mixer: B underruns %llu frames, dropped %llu, target %.1f ms, most buffered %.1f ms, correction "
      "%.0f ppm, B resampled/pushed %.6f\n",
      (unsigned long long)St.UnderrunFrames, (unsigned long long)St.DroppedFrames, St.TargetMs,
      St.MaxBufferedFrames * 1000.0 / RATE, St.CorrectionPpm,
      St.PushedFrames ? double(St.ResampledFrames) / double(St.PushedFrames) : 0.0);
  Drift("inputs recorded alone at the same time", Runs[1].Samples, Runs[2].Samples, 1, Unused);
  Drift("A recorded twice at the same time", Runs[1].Samples, Runs[3].Samples, 0, Unused);
  // The pulse devices of the mixed run, in the order they were opened (the mix's two, then
  // the plain ones).
  for (const TPulseClockCounters& C : Counters)
    std::printf(
        "pulse %s: late %llu times (asked), silence for it %llu times %.1f ms, given back %.1f ms, while "
        "away %.1f ms, held as early %llu times %.1f ms\n",
        C.Input.c_str(), (unsigned long long)C.LateChecks, (unsigned long long)C.LateFills,
        C.LateFillBytes * 1000.0 / (RATE * 4), C.GivenBackBytes * 1000.0 / (RATE * 4),
        C.StallFillBytes * 1000.0 / (RATE * 4), (unsigned long long)C.Holds, C.HeldBytes * 1000.0 / (RATE * 4));
  for (int I = 1; I <= 2; ++I)
    std::printf("input %c alone: %.1f s of sound in %.1f s wall (ratio %.5f)\n", I == 1 ? 'A' : 'B',
                double(Runs[I].Samples.size() / 2) / RATE, Runs[I].Wall,
                double(Runs[I].Samples.size() / 2) / RATE / Runs[I].Wall);
  // CPU of the mixed recording alongside the two plain ones, against A alone.
  const double AlonePerSec = Alone[0].Cpu / (double(Alone[0].Samples.size() / 2) / RATE);
  const double AllPerSec = Mixed.Cpu / (double(Frames) / RATE);
  std::printf(
      "CPU per second of sound: mix + A + B + A again %.4f s, A alone %.4f s, ratio %.2f (would be "
      "5.00 if the mix cost nothing beyond its two streams)\n",
      AllPerSec, AlonePerSec, AlonePerSec > 0 ? AllPerSec / AlonePerSec : 0.0);
  InstallWaveInDriver(nullptr);
  return 0;
}
