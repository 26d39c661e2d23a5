// One capture with the cursor through TScreenCapture on the real X server, against a bare
// XShmGetImage of the same area in the same run, at 640 x 480 and, when the screen is that
// large, at 1920 x 1080. Run it inside scripts/testenv (VISTREL_TEST_SCREEN=1920x1080x24 for
// both sizes) or on any display: bench_capture [benchmark options]
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "bench/capture/BareGrab.h"
#include "capture/ScreenCapture.h"
#include "platform/rtl/Exceptions.h"
#include "platform/screen/ScreenDevice.h"
#include "platform/screen/x11/X11Screen.h"

namespace {

struct TSize2 {
  int W;
  int H;
};
constexpr TSize2 SIZES[] = {{640, 480}, {1920, 1080}};

std::map<std::string, std::unique_ptr<TBareGrab>> GBares;

std::string SizeName(const TSize2& ASize) { return std::to_string(ASize.W) + "x" + std::to_string(ASize.H); }

TBareGrab& Bare(const TSize2& ASize) { return *GBares.at(SizeName(ASize)); }

void SetUpCapture(TScreenCapture& ACapture, const TSize2& ASize) {
  ACapture.SetPixelFormat(pf32bit);
  ACapture.SetWidth(ASize.W);
  ACapture.SetHeight(ASize.H);
}

// What the recorder does on each tick.
void BM_Capture_WithCursor(benchmark::State& State, TSize2 ASize) {
  TScreenCapture Capture(nullptr);
  SetUpCapture(Capture, ASize);
  for (auto _ : State) {
    Capture.Capture();
    benchmark::DoNotOptimize(std::as_const(*Capture.Bitmap()).ScanLine(0));
  }
}

// The backend's part alone: grab, clip, convert into a caller's buffer.
void BM_X11ScreenGrab(benchmark::State& State, TSize2 ASize) {
  std::shared_ptr<IScreenDevice> S = ScreenDevice();
  std::vector<uint8_t> Buf(static_cast<size_t>(ASize.W) * ASize.H * 4);
  for (auto _ : State) {
    if (!S->Grab(Rect(0, 0, ASize.W, ASize.H), Buf.data(), ASize.W * 4)) State.SkipWithError("Grab failed");
    benchmark::DoNotOptimize(Buf.data());
  }
}

void BM_Bare_XShmGetImage(benchmark::State& State, TSize2 ASize) {
  for (auto _ : State)
    if (!Bare(ASize).ShmGrab()) State.SkipWithError("XShmGetImage failed");
}

void BM_Bare_XGetImage(benchmark::State& State, TSize2 ASize) {
  for (auto _ : State)
    if (!Bare(ASize).PlainGrab()) State.SkipWithError("XGetImage failed");
}

// The cursor's round trip when it is asked on its own.
void BM_Bare_XFixesGetCursorImage(benchmark::State& State) {
  for (auto _ : State)
    if (!GBares.begin()->second->CursorImage()) State.SkipWithError("XFixesGetCursorImage gave nothing");
}

double Median(std::vector<double> AValues) {
  if (AValues.empty()) return 0;
  std::sort(AValues.begin(), AValues.end());
  return AValues[AValues.size() / 2];
}

// Both in turn in every iteration, so that a change of load on the shared machine hits both
// alike; the median of the per-iteration ratios is reported as the counter "ratio".
void BM_Paired_CaptureVsBare(benchmark::State& State, TSize2 ASize) {
  using TClock = std::chrono::steady_clock;
  TScreenCapture Capture(nullptr);
  SetUpCapture(Capture, ASize);
  std::vector<double> Ratios;
  std::vector<double> Bares;
  std::vector<double> Captures;
  for (auto _ : State) {
    const auto T0 = TClock::now();
    if (!Bare(ASize).ShmGrab()) State.SkipWithError("XShmGetImage failed");
    const auto T1 = TClock::now();
    Capture.Capture();
    benchmark::DoNotOptimize(std::as_const(*Capture.Bitmap()).ScanLine(0));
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
void BM_Paired_GrabVsBare(benchmark::State& State, TSize2 ASize) {
  using TClock = std::chrono::steady_clock;
  std::shared_ptr<IScreenDevice> S = ScreenDevice();
  std::vector<uint8_t> Buf(static_cast<size_t>(ASize.W) * ASize.H * 4);
  std::vector<double> Ratios;
  for (auto _ : State) {
    const auto T0 = TClock::now();
    if (!Bare(ASize).ShmGrab()) State.SkipWithError("XShmGetImage failed");
    const auto T1 = TClock::now();
    if (!S->Grab(Rect(0, 0, ASize.W, ASize.H), Buf.data(), ASize.W * 4)) State.SkipWithError("Grab failed");
    benchmark::DoNotOptimize(Buf.data());
    const auto T2 = TClock::now();
    Ratios.push_back(std::chrono::duration<double>(T2 - T1).count() / std::chrono::duration<double>(T1 - T0).count());
  }
  State.counters["ratio"] = Median(Ratios);
}

void RegisterFor(const TSize2& ASize) {
  const std::string N = "/" + SizeName(ASize);
  const auto Add = [&](const std::string& AName, void (*AFn)(benchmark::State&, TSize2)) {
    benchmark::RegisterBenchmark((AName + N).c_str(), AFn, ASize)->Unit(benchmark::kMicrosecond)->UseRealTime();
  };
  Add("BM_Capture_WithCursor", BM_Capture_WithCursor);
  Add("BM_X11ScreenGrab", BM_X11ScreenGrab);
  Add("BM_Bare_XShmGetImage", BM_Bare_XShmGetImage);
  Add("BM_Bare_XGetImage", BM_Bare_XGetImage);
  Add("BM_Paired_CaptureVsBare", BM_Paired_CaptureVsBare);
  Add("BM_Paired_GrabVsBare", BM_Paired_GrabVsBare);
}

// Keeps each run's real time per iteration, so the ratios follow the table.
class TRatioReporter : public benchmark::ConsoleReporter {
public:
  // With repetitions the median stands for the benchmark; a single run stands for itself.
  void ReportRuns(const std::vector<Run>& ARuns) override {
    ConsoleReporter::ReportRuns(ARuns);
    for (const Run& R : ARuns) {
      if (R.run_type == Run::RT_Aggregate && R.aggregate_name == "median") {
        FMedians[R.run_name.function_name] = R.GetAdjustedRealTime();
        if (auto C = R.counters.find("ratio"); C != R.counters.end()) FPaired[R.run_name.function_name] = C->second;
      } else if (R.run_type == Run::RT_Iteration && R.repetitions <= 1) {
        if (auto C = R.counters.find("ratio"); C != R.counters.end()) FPaired[R.run_name.function_name] = C->second;
      }
      if (R.run_type == Run::RT_Iteration && R.repetitions <= 1)
        FTimes[R.run_name.function_name] = R.GetAdjustedRealTime();
    }
  }
  void PrintRatios(const std::string& ASize) const {
    const std::string N = "/" + ASize;
    std::printf("--- %s\n", ASize.c_str());
    if (auto I = FPaired.find("BM_Paired_CaptureVsBare" + N); I != FPaired.end())
      std::printf("ratio capture with cursor / bare XShmGetImage, paired = %.2f (goal: at most 1.30)\n", I->second);
    if (auto I = FPaired.find("BM_Paired_GrabVsBare" + N); I != FPaired.end())
      std::printf("ratio TX11Screen::Grab / bare XShmGetImage, paired = %.2f\n", I->second);
    const double Bare = Find("BM_Bare_XShmGetImage" + N);
    if (Bare <= 0) return;
    std::printf("bare XShmGetImage: %.0f us a grab\n", Bare);
    if (const double Capture = Find("BM_Capture_WithCursor" + N); Capture > 0)
      std::printf("ratio capture with cursor / bare XShmGetImage, separate runs = %.2f\n", Capture / Bare);
    if (const double Grab = Find("BM_X11ScreenGrab" + N); Grab > 0)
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
  std::vector<std::string> Measured;
  try {
    // A screen that reads at every grab: the screen here stands still, and what is measured is
    // the cost of a grab, not of the damage-driven skip (bench_capture_still measures that).
    InstallScreenDevice(std::make_shared<TX11Screen>("", true, false));
    const TRect Root = ScreenDevice()->Bounds();
    for (const TSize2& S : SIZES) {
      if (S.W > Root.Width() || S.H > Root.Height()) {
        std::printf("bench_capture: the screen is smaller than %s; that size is left out.\n", SizeName(S).c_str());
        continue;
      }
      GBares[SizeName(S)] = std::make_unique<TBareGrab>(S.W, S.H);
      RegisterFor(S);
      Measured.push_back(SizeName(S));
    }
    if (GBares.empty()) throw std::runtime_error("The screen is smaller than 640 x 480.");
    benchmark::RegisterBenchmark("BM_Bare_XFixesGetCursorImage", BM_Bare_XFixesGetCursorImage)
        ->Unit(benchmark::kMicrosecond)
        ->UseRealTime();
  } catch (const Exception& E) {
    std::fprintf(stderr, "bench_capture: %s\n", E.Message().c_str());
    return 1;
  } catch (const std::exception& E) {
    std::fprintf(stderr, "bench_capture: %s\n", E.what());
    return 1;
  }
  // The cursor inside the area, so that every capture draws it.
  GBares.begin()->second->WarpPointer(320, 240);
  TRatioReporter Reporter;
  benchmark::RunSpecifiedBenchmarks(&Reporter);
  for (const std::string& S : Measured) Reporter.PrintRatios(S);
  benchmark::Shutdown();
  GBares.clear();
  InstallScreenDevice(nullptr);
  return 0;
}
