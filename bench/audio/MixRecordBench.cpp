// bench_mix_record SECONDS DEVICE_A DEVICE_B
// Records SECONDS from the mixed device of pulse devices A and B (numbers of the source
// list) through the wave-in functions, as the recorder does, then from A alone for a tenth
// of the time. Expects a click every second on the left channel of A and on the right
// channel of B. Prints the offset of B's clicks against A's in the first and the last
// minute (the drift is their difference), how the recorded length follows the clock, and
// the process CPU per second of sound of the mixed recording against A alone.
#include <sys/resource.h>

#include <algorithm>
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
#include "platform/wavein/mix/MixWaveIn.h"
#include "platform/wavein/pulse/PulseWaveIn.h"

namespace {

constexpr uint32_t RATE = 44100;
constexpr uint32_t BLOCK = 4608;
constexpr int HEADERS = 32;

struct TRecording {
  std::mutex Lock;
  std::vector<int16_t> Samples;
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
};

bool Record(uint32_t ADevice, double ASeconds, TResult& AOut) {
  WAVEFORMATEX F{WAVE_FORMAT_PCM, 2, RATE, RATE * 4, 4, 16, 0};
  TRecording R;
  HWAVEIN H = 0;
  MMRESULT E = waveInOpen(&H, ADevice, &F, &TRecording::Proc, reinterpret_cast<uintptr_t>(&R), CALLBACK_FUNCTION);
  if (E != MMSYSERR_NOERROR) {
    std::fprintf(stderr, "bench_mix_record: cannot open device %u: %s\n", ADevice, WaveInErrorText(E));
    return false;
  }
  std::vector<std::vector<char>> Blocks(HEADERS, std::vector<char>(BLOCK));
  std::vector<WAVEHDR> Hd(HEADERS);
  for (int I = 0; I < HEADERS; ++I) {
    Hd[I] = WAVEHDR{};
    Hd[I].lpData = Blocks[I].data();
    Hd[I].dwBufferLength = BLOCK;
    waveInPrepareHeader(H, &Hd[I], sizeof(WAVEHDR));
    waveInAddBuffer(H, &Hd[I], sizeof(WAVEHDR));
  }
  const double Cpu0 = CpuSeconds();
  const auto T0 = std::chrono::steady_clock::now();
  waveInStart(H);
  std::this_thread::sleep_for(std::chrono::duration<double>(ASeconds));
  {
    std::lock_guard L(R.Lock);
    R.Requeue = false;
  }
  waveInReset(H);
  AOut.Wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - T0).count();
  AOut.Cpu = CpuSeconds() - Cpu0;
  for (auto& X : Hd) waveInUnprepareHeader(H, &X, sizeof(WAVEHDR));
  waveInClose(H);
  std::lock_guard L(R.Lock);
  AOut.Samples = std::move(R.Samples);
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

// Mean offset (ms) of B's clicks after A's over the clicks of A in [AFrom, ATo) frames.
bool Offset(const std::vector<size_t>& A, const std::vector<size_t>& B, size_t AFrom, size_t ATo, double& AMs,
            int& ACount) {
  double Sum = 0;
  ACount = 0;
  for (size_t TA : A) {
    if (TA < AFrom || TA >= ATo) continue;
    auto It = std::lower_bound(B.begin(), B.end(), TA > RATE / 2 ? TA - RATE / 2 : 0);
    if (It == B.end() || *It > TA + RATE / 2) continue;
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

  TResult Mixed, Alone;
  if (!Record(uint32_t(Mix->MixDeviceID(DA, DB)), Secs, Mixed)) return 1;
  if (!Record(uint32_t(DA), std::max(10.0, Secs / 10), Alone)) return 1;

  const auto A = Clicks(Mixed.Samples, 0), B = Clicks(Mixed.Samples, 1);
  const size_t Frames = Mixed.Samples.size() / 2, Minute = 60 * RATE;
  const size_t Window = std::min(Minute, Frames / 2);
  double First = 0, Last = 0;
  int NF = 0, NL = 0;
  int Peak[2] = {0, 0};
  for (size_t I = 0; I < Mixed.Samples.size(); ++I) Peak[I % 2] = std::max(Peak[I % 2], std::abs(int(Mixed.Samples[I])));
  std::printf("mixed recording: %.1f s wall, %.1f s of sound (ratio %.5f), peaks L %d R %d, clicks A %zu B %zu\n",
              Mixed.Wall, double(Frames) / RATE, double(Frames) / RATE / Mixed.Wall, Peak[0], Peak[1], A.size(),
              B.size());
  if (Offset(A, B, 0, Window, First, NF) && Offset(A, B, Frames - Window, Frames, Last, NL)) {
    std::printf("offset of B after A: first %.0f s %.2f ms (%d clicks), last %.0f s %.2f ms (%d clicks)\n",
                double(Window) / RATE, First, NF, double(Window) / RATE, Last, NL);
    std::printf("drift between the inputs: %.2f ms over %.0f s\n", Last - First, double(Frames) / RATE);
  } else {
    std::printf("drift between the inputs: no click pairs found\n");
  }
  const double MixPerSec = Mixed.Cpu / (double(Frames) / RATE);
  const double AlonePerSec = Alone.Cpu / (double(Alone.Samples.size() / 2) / RATE);
  std::printf("CPU per second of sound: mixed %.4f s, A alone %.4f s, ratio %.2f\n", MixPerSec, AlonePerSec,
              AlonePerSec > 0 ? MixPerSec / AlonePerSec : 0.0);
  InstallWaveInDriver(nullptr);
  return 0;
}
