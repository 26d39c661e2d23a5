// Packet buffer against a std::mutex + std::deque<std::vector<uint8_t>> baseline, with
// 4 608-byte blocks (one MP3 frame of 16-bit stereo), on one thread and as producer and
// consumer. Prints the time ratio of each pair at the end.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdio>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "containers/PacketBuffer.h"
#include "platform/rtl/Memory.h"

namespace {

constexpr int32_t BLOCK = 4608;
// A one-thread iteration queues 64 blocks, 294 912 bytes, before it takes any out.
constexpr int BATCH = 64;

class TBaseline {
public:
  void Add(const void* AData, int32_t ASize) {
    auto* P = static_cast<const uint8_t*>(AData);
    // The allocation and copy happen before the lock is taken, so the mutex covers just the queue
    // operation.
    std::vector<uint8_t> V(P, P + ASize);
    std::lock_guard L(FMutex);
    FItems.push_back(std::move(V));
  }
  bool Get(std::vector<uint8_t>& AOut) {
    std::lock_guard L(FMutex);
    if (FItems.empty()) return false;
    // Moving hands the block's storage to the caller without copying the 4 608 bytes.
    AOut = std::move(FItems.front());
    FItems.pop_front();
    return true;
  }

private:
  std::mutex FMutex;
  std::deque<std::vector<uint8_t>> FItems;
};

std::vector<uint8_t> GBlock(BLOCK, 0x5A);

void BM_PacketBuffer_OneThread(benchmark::State& State) {
  TPacketBuffer B;
  for (auto _ : State) {
    for (int I = 0; I < BATCH; ++I) B.Add(GBlock.data(), BLOCK);
    void* D;
    int32_t S;
    // Draining to empty starts the next iteration from the same state. The caller owns each packet
    // handed out and releases it with FreeMem, so that cost is part of the measurement.
    while (B.GetPacket(D, S)) {
      benchmark::DoNotOptimize(D);
      FreeMem(D);
    }
  }
  State.SetItemsProcessed(State.iterations() * BATCH);
}

void BM_Baseline_OneThread(benchmark::State& State) {
  TBaseline B;
  std::vector<uint8_t> Out;
  for (auto _ : State) {
    for (int I = 0; I < BATCH; ++I) B.Add(GBlock.data(), BLOCK);
    while (B.Get(Out)) benchmark::DoNotOptimize(Out.data());
  }
  State.SetItemsProcessed(State.iterations() * BATCH);
}

// Add runs on a new thread and Get on the calling one, 1 024 blocks per iteration. Thread start
// and join are timed too, equally for both containers. A Get that finds nothing is simply tried
// again, so the consumer spins while it waits.
template <class TAdd, class TGet>
void ProducerConsumer(benchmark::State& State, TAdd&& Add, TGet&& Get) {
  for (auto _ : State) {
    std::thread Producer([&] {
      for (int I = 0; I < BATCH * 16; ++I) Add();
    });
    int Taken = 0;
    while (Taken < BATCH * 16)
      if (Get()) ++Taken;
    // The thread's lambda refers to locals of this function, so it has to end before they do.
    Producer.join();
  }
  State.SetItemsProcessed(State.iterations() * BATCH * 16);
}

void BM_PacketBuffer_ProducerConsumer(benchmark::State& State) {
  TPacketBuffer B;
  ProducerConsumer(
      State, [&] { B.Add(GBlock.data(), BLOCK); },
      [&] {
        void* D;
        int32_t S;
        if (!B.GetPacket(D, S)) return false;
        FreeMem(D);
        return true;
      });
}

void BM_Baseline_ProducerConsumer(benchmark::State& State) {
  TBaseline B;
  std::vector<uint8_t> Out;
  ProducerConsumer(
      State, [&] { B.Add(GBlock.data(), BLOCK); }, [&] { return B.Get(Out); });
}

BENCHMARK(BM_PacketBuffer_OneThread);
BENCHMARK(BM_Baseline_OneThread);
// Wall time, because the calling thread's CPU time would leave out the producer's work.
BENCHMARK(BM_PacketBuffer_ProducerConsumer)->UseRealTime();
BENCHMARK(BM_Baseline_ProducerConsumer)->UseRealTime();

// Collects each run's time per item so the ratios can be printed after the table.
class TRatioReporter : public benchmark::ConsoleReporter {
public:
  void ReportRuns(const std::vector<Run>& Runs) override {
    ConsoleReporter::ReportRuns(Runs);
    for (const auto& R : Runs) FTimes[R.benchmark_name()] = R.GetAdjustedRealTime();
  }
  // Both benchmarks of a pair move equally many blocks per iteration, so their times divide
  // directly: 300 ns against 400 ns prints 0.75. A pair with a missing side, as after a benchmark
  // filter, prints nothing.
  void PrintRatios() const {
    for (const char* Case : {"OneThread", "ProducerConsumer"}) {
      const auto Ours = Find(std::string("BM_PacketBuffer_") + Case);
      const auto Base = Find(std::string("BM_Baseline_") + Case);
      if (Ours > 0 && Base > 0)
        std::printf("ratio %-17s TPacketBuffer / mutex+deque baseline = %.2f (below 1 is faster)\n", Case, Ours / Base);
    }
  }

private:
  // Matches by prefix because registered names can carry a suffix, such as "/real_time" from
  // UseRealTime.
  double Find(const std::string& APrefix) const {
    for (const auto& [Name, T] : FTimes)
      if (Name.rfind(APrefix, 0) == 0) return T;
    return 0;
  }
  std::map<std::string, double> FTimes;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  TRatioReporter Reporter;
  // Fills the reporter's times, so it has to come before PrintRatios.
  benchmark::RunSpecifiedBenchmarks(&Reporter);
  Reporter.PrintRatios();
  benchmark::Shutdown();
  return 0;
}
