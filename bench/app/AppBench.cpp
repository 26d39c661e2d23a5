// The frame path: BitmapUpsideDown against a plain memcpy of the same 1 228 800 bytes, and
// one whole capture tick (capture + cursor + preview copy + flip) on the virtual screen and,
// when a display is there, on the real X screen. Prints the ratios at the end.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <iostream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/window/_fmMain.h"
#include "capture/ScreenCapture.h"
#include "platform/graphics/Graphics.h"
#include "platform/rtl/SyncObjs.h"
#include "platform/screen/ScreenDevice.h"
#include "platform/screen/virtual/VirtualScreen.h"
#include "platform/screen/x11/X11Screen.h"

namespace {

// Four benchmarks run under a reporter that keeps their times by function name, and main turns
// those times into ratios after the runs. The two copy benchmarks move this same byte count, so
// their times compare directly. The two tick benchmarks share RunTicks and differ in the screen
// device they hand it.
constexpr size_t FRAME_BYTES = static_cast<size_t>(640) * 480 * 4;

void BM_Memcpy(benchmark::State& State) {
  std::vector<uint8_t> Src(FRAME_BYTES, 1), Dst(FRAME_BYTES);
  for (auto _ : State) {
    std::memcpy(Dst.data(), Src.data(), FRAME_BYTES);
    // Makes the compiler treat the copied bytes as used; otherwise it could drop the memcpy and
    // time an empty loop.
    benchmark::DoNotOptimize(Dst.data());
    benchmark::ClobberMemory();
  }
  State.SetBytesProcessed(static_cast<int64_t>(State.iterations() * FRAME_BYTES));
}

void BM_BitmapUpsideDown(benchmark::State& State) {
  std::vector<uint8_t> Src(FRAME_BYTES, 1);
  TBitmap Dst;
  // 32-bit pixels give rows of 640 * 4 = 2560 bytes, so the bitmap holds exactly FRAME_BYTES.
  Dst.SetPixelFormat(pf32bit);
  Dst.SetSize(640, 480);
  for (auto _ : State) {
    BitmapUpsideDown(Src.data(), &Dst);
    benchmark::DoNotOptimize(Dst.ScanLine(0));
    benchmark::ClobberMemory();
  }
  State.SetBytesProcessed(static_cast<int64_t>(State.iterations() * FRAME_BYTES));
}

// What the window's capture tick does, with the same components and order.
void Tick(TScreenCapture& Capture, TBitmap& Preview, TBitmap& Staging, TCriticalSection& CS) {
  Capture.Capture();
  Preview.Assign(Capture.Bitmap());
  // Row 479 is the last of the 480 set in RunTicks; the two must change together.
  const void* Lowest = std::as_const(*Capture.Bitmap()).ScanLine(479);
  // The lock covers the flip into Staging alone, not the capture or the preview copy. No other
  // thread takes it here, so the tick includes its cost but no waiting.
  TCriticalSectionGuard G(CS);
  BitmapUpsideDown(Lowest, &Staging);
}

void RunTicks(benchmark::State& State, std::shared_ptr<IScreenDevice> AScreen) {
  // The device goes in before the capture is built, and the inner scope destroys the capture
  // before the device is taken out again. Setup stays outside the timed loop.
  InstallScreenDevice(AScreen);
  {
    TScreenCapture Capture(nullptr);
    Capture.SetWidth(640);
    Capture.SetHeight(480);
    Capture.SetPixelFormat(pf32bit);
    TBitmap Preview, Staging;
    Staging.SetPixelFormat(pf32bit);
    Staging.SetSize(640, 480);
    TCriticalSection CS;
    for (auto _ : State) Tick(Capture, Preview, Staging, CS);
  }
  InstallScreenDevice(nullptr);
}

void BM_CaptureTickVirtual(benchmark::State& State) {
  auto Screen = std::make_shared<TVirtualScreen>(Rect(0, 0, 1280, 1024));
  // Neighbouring pixels differ, e.g. (1, 0) gives 0x010203 and (1, 1) gives 0x040404. The largest
  // sum, at (1279, 1023), is 286 134 012, which still fits int32_t.
  Screen->Paint([](int32_t X, int32_t Y) { return static_cast<uint32_t>(X * 0x010203 + Y * 0x030201); });
  // A 32 x 32 colour cursor in the area, so the overlay is part of the tick.
  TCursorPicture P;
  P.HotSpot = Point(1, 1);
  P.MaskWidth = P.MaskHeight = P.ColorWidth = P.ColorHeight = 32;
  P.Mask.assign(32 * 32, 0);
  P.Color.assign(32 * 32, 0x00FFFFFF);
  Screen->SetCursorPicture(7, P);
  Screen->SetCursor(true, 7, Point(300, 200));
  RunTicks(State, Screen);
}

void BM_CaptureTickX11(benchmark::State& State) {
  std::shared_ptr<IScreenDevice> Screen;
  try {
    Screen = CreateX11Screen();
  } catch (const std::exception& E) {
    // A skipped run must return before the timing loop; it is reported as an error, so main prints
    // no X server line.
    State.SkipWithError("no X display");
    return;
  }
  RunTicks(State, Screen);
}

class TRatioReporter : public benchmark::ConsoleReporter {
public:
  void ReportRuns(const std::vector<Run>& ARuns) override {
    // With repetitions, the medians stand for the benchmark.
    for (const Run& R : ARuns)
      if (!R.error_occurred && (R.aggregate_name.empty() || R.aggregate_name == "median")) {
        // Repetitions overwrite one another under the same key, and the median, reported after
        // them, is what remains. Mean and deviation rows are filtered out.
        Times[R.run_name.function_name] = R.GetAdjustedRealTime();
        Cpu[R.run_name.function_name] = R.GetAdjustedCPUTime();
      }
    ConsoleReporter::ReportRuns(ARuns);
  }
  std::map<std::string, double> Times;
  std::map<std::string, double> Cpu;
};

}  // namespace

BENCHMARK(BM_Memcpy);
BENCHMARK(BM_BitmapUpsideDown);
// main prints these times as microseconds and divides by 10000, so the unit must stay: 250 us
// gives 2.5 %.
BENCHMARK(BM_CaptureTickVirtual)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CaptureTickX11)->Unit(benchmark::kMicrosecond);

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  TRatioReporter Reporter;
  benchmark::RunSpecifiedBenchmarks(&Reporter);
  auto& T = Reporter.Times;
  // A command-line filter can leave a benchmark out, and count() tests for that without inserting
  // a zero entry as [] would. Speed is the inverse of time, hence memcpy on top: 100 against 125
  // gives 0.8.
  if (T.count("BM_Memcpy") && T.count("BM_BitmapUpsideDown"))
    std::cout << "\nBitmapUpsideDown speed / memcpy speed: " << T["BM_Memcpy"] / T["BM_BitmapUpsideDown"]
              << " by wall time, " << Reporter.Cpu["BM_Memcpy"] / Reporter.Cpu["BM_BitmapUpsideDown"]
              << " by CPU time (goal >= 0.9)\n";
  if (T.count("BM_CaptureTickVirtual"))
    std::cout << "capture tick (virtual screen): " << T["BM_CaptureTickVirtual"] << " us, "
              << T["BM_CaptureTickVirtual"] / 10000.0 * 100 << " % of the 10 ms tick interval\n";
  if (T.count("BM_CaptureTickX11"))
    std::cout << "capture tick (X server): " << T["BM_CaptureTickX11"] << " us, "
              << T["BM_CaptureTickX11"] / 10000.0 * 100 << " % of the 10 ms tick interval\n";
  benchmark::Shutdown();
  return 0;
}
