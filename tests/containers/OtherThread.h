#pragma once
// The locks here are re-entrant, so a lock left held never blocks the thread that holds it:
// only another thread can show it.
#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

// Runs AWork on a second thread; true when it finished within 10 s. On false the thread is
// left blocked, so whatever AWork uses must then be left alive (leaked) by the test.
template <class F>
bool FinishesOnAnotherThread(F AWork) {
  auto Done = std::make_shared<std::atomic<bool>>(false);
  std::thread([AWork, Done] {
    AWork();
    Done->store(true);
  }).detach();
  for (int I = 0; I < 1000 && !Done->load(); ++I) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return Done->load();
}
