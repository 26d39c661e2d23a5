// One 640 x 480 capture with the cursor through TScreenCapture on the real X server, against a
// bare XShmGetImage of the same area in the same run. Run it inside scripts/testenv (or on any
// display): bench_capture [benchmark options]
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/capture/BareGrab.h"
#include "capture/ScreenCapture.h"
#include "platform/rtl/Exceptions.h"
#include "platform/screen/ScreenDevice.h"
#include "platform/screen/x11/X11Screen.h"

namespace {

constexpr int kWidth = 640;
constexpr int kHeight = 480;

std::unique_ptr<TBareGrab> GBare;

// What the recorder does on each tick.
void BM_Capture_WithCursor(benchmark::State& State) {
  TScreenCapture Capture(nullptr);
  Capture.SetPixelFormat(pf32bit);
  Capture.SetWidth(kWidth);
  Capture.SetHeight(kHeight);
  for (auto _ : State) {
    Capture.Capture();
    benchmark::DoNotOptimize(Capture.Bitmap()->ScanLine(0));
  }
}

// The backend's part alone: grab, clip, convert into a caller's buffer.
void BM_X11ScreenGrab(benchmark::State& State) {
  std::shared_ptr<IScreenDevice> S = ScreenDevice();
  std::vector<uint8_t> Buf(static_cast<size_t>(kWidth) * kHeight * 4);
  for (auto _ : State) {
    if (!S->Grab(Rect(0, 0, kWidth, kHeight), Buf.data(), kWidth * 4))
      State.SkipWithError("Grab failed");
    benchmark::DoNotOptimize(Buf.data());
  }
}

void BM_Bare_XShmGetImage(benchmark::State& State) {
  for (auto _ : State)
    if (!GBare->ShmGrab()) State.SkipWithError("XShmGetImage failed");
}

void BM_Bare_XGetImage(benchmark::State& State) {
  for (auto _ : State)
    if (!GBare->PlainGrab()) State.SkipWithError("XGetImage failed");
}

// The cursor's round trip, which every capture with cursor makes once.
void BM_Bare_XFixesGetCursorImage(benchmark::State& State) {
  for (auto _ : State)
    if (!GBare->CursorImage()) State.SkipWithError("XFixesGetCursorImage gave nothing");
}

double Median(std::vector<double> AValues) {
  if (AValues.empty()) return 0;
  std::sort(AValues.begin(), AValues.end());
  return AValues[AValues.size() / 2];
}

// Both in turn in every iteration, so that a change of load on the shared machine hits both
// alike; the median of the per-iteration ratios is reported as the counter "ratio".
void BM_Paired_CaptureVsBare(benchmark::State& State) {
  using TClock = std::chrono::steady_clock;
  TScreenCapture Capture(nullptr);
  Capture.SetPixelFormat(pf32bit);
  Capture.SetWidth(kWidth);
  Capture.SetHeight(kHeight);
  std::vector<double> Ratios;
  std::vector<double> Bares;
  std::vector<double> Captures;
  for (auto _ : State) {
    const auto T0 = TClock::now();
    if (!GBare->ShmGrab()) State.SkipWithError("XShmGetImage failed");
    const auto T1 = TClock::now();
    Capture.Capture();
    benchmark::DoNotOptimize(Capture.Bitmap()->ScanLine(0));
    const auto T2 = TClock::now();
    const double Bare = std::chrono::duration<double, std::micro>(T1 - T0).count();
    const double Full = std::chrono::duration<double, std::micro>(T2 - T1).count();
    Bares.push_back(Bare);
    Captures.push_back(Full);
    Ratios.push_back(Full / Bare);
  }
  State.counters["ratio"] = Median(Ratios);
  State.counters["bare_us"] = Median(Bares);
  State.counters["capture_us"] = Median(Captures);
}

// The same pairing for the backend's grab alone, to tell its share from the component's.
void BM_Paired_GrabVsBare(benchmark::State& State) {
  using TClock = std::chrono::steady_clock;
  std::shared_ptr<IScreenDevice> S = ScreenDevice();
  std::vector<uint8_t> Buf(static_cast<size_t>(kWidth) * kHeight * 4);
  std::vector<double> Ratios;
  for (auto _ : State) {
    const auto T0 = TClock::now();
    if (!GBare->ShmGrab()) State.SkipWithError("XShmGetImage failed");
    const auto T1 = TClock::now();
    if (!S->Grab(Rect(0, 0, kWidth, kHeight), Buf.data(), kWidth * 4))
      State.SkipWithError("Grab failed");
    benchmark::DoNotOptimize(Buf.data());
    const auto T2 = TClock::now();
    Ratios.push_back(std::chrono::duration<double>(T2 - T1).count() /
                     std::chrono::duration<double>(T1 - T0).count());
  }
  State.counters["ratio"] = Median(Ratios);
}

BENCHMARK(BM_Capture_WithCursor)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_X11ScreenGrab)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_Bare_XShmGetImage)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_Bare_XGetImage)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_Bare_XFixesGetCursorImage)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_Paired_CaptureVsBare)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_Paired_GrabVsBare)->Unit(benchmark::kMicrosecond)->UseRealTime();

// Keeps each run's real time per iteration, so the ratios follow the table.
class TRatioReporter : public benchmark::ConsoleReporter {
public:
  // With repetitions the median stands for the benchmark; a single run stands for itself.
  void ReportRuns(const std::vector<Run>& ARuns) override {
    ConsoleReporter::ReportRuns(ARuns);
    for (const Run& R : ARuns) {
      if (R.run_type == Run::RT_Aggregate && R.aggregate_name == "median") {
        FMedians[R.run_name.function_name] = R.GetAdjustedRealTime();
        if (auto C = R.counters.find("ratio"); C != R.counters.end())
          FPaired[R.run_name.function_name] = C->second;
      } else if (R.run_type == Run::RT_Iteration && R.repetitions <= 1) {
        if (auto C = R.counters.find("ratio"); C != R.counters.end())
          FPaired[R.run_name.function_name] = C->second;
      }
      if (R.run_type == Run::RT_Iteration && R.repetitions <= 1)
        FTimes[R.run_name.function_name] = R.GetAdjustedRealTime();
    }
  }
  void PrintRatios() const {
    if (auto I = FPaired.find("BM_Paired_CaptureVsBare"); I != FPaired.end())
      std::printf("ratio capture with cursor / bare XShmGetImage, paired = %.2f (goal: at most 1.30)\n",
                  I->second);
    if (auto I = FPaired.find("BM_Paired_GrabVsBare"); I != FPaired.end())
      std::printf("ratio TX11Screen::Grab / bare XShmGetImage, paired = %.2f\n", I->second);
    const double Bare = Find("BM_Bare_XShmGetImage");
    if (Bare <= 0) return;
    std::printf("bare XShmGetImage: %.0f us a grab\n", Bare);
    if (const double Capture = Find("BM_Capture_WithCursor"); Capture > 0)
      std::printf("ratio capture with cursor / bare XShmGetImage, separate runs = %.2f\n",
                  Capture / Bare);
    if (const double Grab = Find("BM_X11ScreenGrab"); Grab > 0)
      std::printf("ratio TX11Screen::Grab / bare XShmGetImage, separate runs = %.2f\n", Grab / Bare);
  }

private:
  double Find(const std::string& AName) const {
    if (auto I = FMedians.find(AName); I != FMedians.end()) return I->second;
    if (auto I = FTimes.find(AName); I != FTimes.end()) return I->second;
    return 0;
  }
  std::map<std::string, double> FPaired;
  std::map<std::string, double> FMedians;
  std::map<std::string, double> FTimes;
};

}  // namespace

int main(int argc, char** argv) {
  // The machine is shared: by default repeat in random order and compare the medians.
  // Options given on the command line come later and win.
  std::vector<char*> Args{argv[0]};
  std::string Repetitions = "--benchmark_repetitions=9";
  std::string Interleave = "--benchmark_enable_random_interleaving=true";
  std::string Aggregates = "--benchmark_report_aggregates_only=true";
  Args.insert(Args.end(), {Repetitions.data(), Interleave.data(), Aggregates.data()});
  Args.insert(Args.end(), argv + 1, argv + argc);
  int Count = static_cast<int>(Args.size());
  Args.push_back(nullptr);
  benchmark::Initialize(&Count, Args.data());
  try {
    InstallScreenDevice(CreateX11Screen());
    GBare = std::make_unique<TBareGrab>(kWidth, kHeight);
  } catch (const Exception& E) {
    std::fprintf(stderr, "bench_capture: %s\n", E.Message().c_str());
    return 1;
  } catch (const std::exception& E) {
    std::fprintf(stderr, "bench_capture: %s\n", E.what());
    return 1;
  }
  // The cursor inside the area, so that every capture draws it.
  GBare->WarpPointer(kWidth / 2, kHeight / 2);
  TRatioReporter Reporter;
  benchmark::RunSpecifiedBenchmarks(&Reporter);
  Reporter.PrintRatios();
  benchmark::Shutdown();
  GBare.reset();
  InstallScreenDevice(nullptr);
  return 0;
}
