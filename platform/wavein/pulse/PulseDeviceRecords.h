#pragma once
// Inside the PulseAudio driver only: what the process keeps about the driver's devices
// beyond their life: the names chosen through PulseSourceDeviceID, and each device's clock
// counters (PulseClockCounters). Any thread; never destroyed, since devices may still be
// open while static objects go away at exit.
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

// The name of a number handed out by PulseSourceDeviceID; empty for any other number.
std::string NamedPulseSource(uint32_t ADeviceID);
// The number for AName (the same for the same name); raises Exception when every number is
// taken.
uint32_t NamePulseSource(const std::string& AName);

// The counters of one device, as TPulseClockCounters tells them.
struct TClockCounterCell {
  explicit TClockCounterCell(std::string AInput) : Input(std::move(AInput)) {}
  const std::string Input;
  std::atomic<uint64_t> LateChecks{0}, LateFills{0}, LateFillBytes{0}, GivenBackBytes{0}, StallFillBytes{0}, Holds{0},
      HeldBytes{0};
};

// A new device's counters, kept among the latest 64.
std::shared_ptr<TClockCounterCell> NewClockCounters(const std::string& AInput);
