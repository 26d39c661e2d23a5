#pragma once
// Waiting in tests for what another thread does: a condition polled with a generous bound,
// never an exact duration.
#include <chrono>
#include <cstdint>
#include <thread>

using TClock = std::chrono::steady_clock;

inline int64_t MsSince(TClock::time_point AStart) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(TClock::now() - AStart).count();
}

// Polls ACondition until it holds or ATimeoutMs (10 s unless told) has passed; returns whether
// it held.
template <class F>
bool Eventually(F ACondition, int64_t ATimeoutMs = 10000) {
  const auto Start = TClock::now();
  while (!ACondition()) {
    if (MsSince(Start) > ATimeoutMs) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}
