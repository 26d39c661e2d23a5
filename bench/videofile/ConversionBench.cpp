// The library's BGRX to YUV 4:2:0 conversion of a frame handed in, against swscale's
// (bilinear, one thread, as the library used it before) on the same frame in the same
// iteration, at 640 x 480 and 1920 x 1080. The counter "ratio" is the median of the
// per-iteration ratios own / swscale (lower is better): conversion_bench [benchmark options]
#include <benchmark/benchmark.h>

extern "C" {
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <random>
#include <vector>

#include "PictureConversion.h"

namespace {

struct TSwsFree {
  void operator()(SwsContext* P) const noexcept { sws_freeContext(P); }
};

double Median(std::vector<double> V) {
  std::sort(V.begin(), V.end());
  return V.empty() ? 0 : V[V.size() / 2];
}

void BM_Conversion(benchmark::State& State) {
  const int W = static_cast<int>(State.range(0)), H = static_cast<int>(State.range(1));
  // Screen-like: flat blocks with noise on a part of them.
  std::vector<uint8_t> Frame(size_t(W) * H * 4);
  std::mt19937 Rng(7);
  for (int Y = 0; Y < H; ++Y)
    for (int X = 0; X < W; ++X) {
      uint8_t* P = &Frame[(size_t(Y) * W + X) * 4];
      const bool Busy = (X / 64 + Y / 64) % 4 == 0;
      P[0] = Busy ? uint8_t(Rng()) : uint8_t(X / 8);
      P[1] = Busy ? uint8_t(Rng()) : uint8_t(Y / 8);
      P[2] = Busy ? uint8_t(Rng()) : 0x80;
      P[3] = 0;
    }
  std::vector<uint8_t> Planes(size_t(W) * H * 3 / 2);
  uint8_t* Dst[4] = {Planes.data(), Planes.data() + size_t(W) * H, Planes.data() + size_t(W) * H * 5 / 4, nullptr};
  const int DstStride[4] = {W, W / 2, W / 2, 0};
  std::unique_ptr<SwsContext, TSwsFree> Sws(
      sws_getContext(W, H, AV_PIX_FMT_BGR0, W, H, AV_PIX_FMT_YUV420P, SWS_BILINEAR, nullptr, nullptr, nullptr));
  if (!Sws) {
    State.SkipWithError("sws_getContext failed");
    return;
  }
  const uint8_t* Src[4] = {Frame.data(), nullptr, nullptr, nullptr};
  const int SrcStride[4] = {W * 4, 0, 0, 0};
  std::vector<double> Ratios, Owns, Swss;
  for (auto _ : State) {
    const auto T0 = std::chrono::steady_clock::now();
    sws_scale(Sws.get(), Src, SrcStride, 0, H, Dst, DstStride);
    const auto T1 = std::chrono::steady_clock::now();
    ConvertBgrxToYuv420(Frame.data(), W * 4, W, H, Dst, DstStride);
    const auto T2 = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(Planes.data());
    const double S = std::chrono::duration<double, std::micro>(T1 - T0).count();
    const double O = std::chrono::duration<double, std::micro>(T2 - T1).count();
    Ratios.push_back(O / S);
    Owns.push_back(O);
    Swss.push_back(S);
  }
  State.counters["ratio"] = Median(Ratios);
  State.counters["own_us"] = Median(Owns);
  State.counters["swscale_us"] = Median(Swss);
}
BENCHMARK(BM_Conversion)->Args({640, 480})->Args({1920, 1080})->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
