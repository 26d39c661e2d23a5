// CPU of the mixing path: one second of 44.1 kHz stereo through the mixer (B in 10 ms blocks
// from a clock 1000 ppm fast, resampled and summed into A's 1 152-frame blocks) against a
// baseline that only adds the same samples with saturation, and against real time. Prints
// the ratios at the end.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "platform/wavein/mix/MixEngine.h"

namespace {

constexpr uint32_t RATE = 44100;
constexpr size_t A_BLOCK = 1152, B_BLOCK = 441;
constexpr double B_RATE = 44144;

std::vector<int16_t> Noise(size_t ASamples, uint32_t ASeed) {
  std::vector<int16_t> V(ASamples);
  for (auto& S : V) {
    ASeed = ASeed * 1664525u + 1013904223u;
    S = int16_t((ASeed >> 16) & 0x3FFF) - 0x2000;
  }
  return V;
}

const std::vector<int16_t> GA = Noise(A_BLOCK * 2, 1), GB = Noise(B_BLOCK * 2, 2);

// One second of A's clock per iteration.
void BM_MixPath(benchmark::State& State) {
  TMixEngine E(2, RATE, B_BLOCK);
  std::vector<int16_t> Out(A_BLOCK * 2);
  double BTime = 0, ATime = 0;
  for (auto _ : State) {
    const double End = ATime + 1.0;
    while (ATime + double(A_BLOCK) / RATE <= End) {
      while (BTime + B_BLOCK / B_RATE <= ATime + double(A_BLOCK) / RATE) {
        E.PushB(GB.data(), B_BLOCK);
        BTime += B_BLOCK / B_RATE;
      }
      E.Mix(GA.data(), A_BLOCK, Out.data());
      ATime += double(A_BLOCK) / RATE;
    }
    benchmark::DoNotOptimize(Out.data());
  }
}
BENCHMARK(BM_MixPath)->Unit(benchmark::kMicrosecond);

void BM_PlainSum(benchmark::State& State) {
  std::vector<int16_t> Out(A_BLOCK * 2);
  for (auto _ : State) {
    for (size_t K = 0; K < RATE / A_BLOCK; ++K) {
      for (size_t I = 0; I < Out.size(); ++I)
        Out[I] = int16_t(std::clamp(int32_t{GA[I]} + int32_t{GB[I % GB.size()]}, -32768, 32767));
      benchmark::DoNotOptimize(Out.data());
    }
  }
}
BENCHMARK(BM_PlainSum)->Unit(benchmark::kMicrosecond);

class TRatioReporter : public benchmark::ConsoleReporter {
public:
  void ReportRuns(const std::vector<Run>& ARuns) override {
    for (const auto& R : ARuns) FTimes[R.benchmark_name()] = R.GetAdjustedCPUTime() / 1e6;  // us -> s
    ConsoleReporter::ReportRuns(ARuns);
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    const double Mix = FTimes["BM_MixPath"], Plain = FTimes["BM_PlainSum"];
    if (Mix > 0 && Plain > 0) {
      std::printf("mixing path / plain sum: %.1f\n", Mix / Plain);
      std::printf("mixing path / real time: %.5f (%.3f %% of one core)\n", Mix, Mix * 100);
    }
  }

private:
  std::map<std::string, double> FTimes;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  TRatioReporter Reporter;
  benchmark::RunSpecifiedBenchmarks(&Reporter);
  benchmark::Shutdown();
  return 0;
}
