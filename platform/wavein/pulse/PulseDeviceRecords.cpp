/*
 * Keeps two process-wide tables, each under its own mutex. Names are only appended to the first,
 * so a name's position, and with it the device number, holds until the process ends. The second
 * holds shared counter cells: a device counts in its cell without the table's lock, and a reader
 * gets plain copies.
 */
#include "platform/wavein/pulse/PulseDeviceRecords.h"

#include <algorithm>
#include <deque>
#include <mutex>
#include <vector>

#include "platform/rtl/Exceptions.h"
#include "platform/wavein/pulse/PulseWaveIn.h"

namespace {

// Names chosen through PulseSourceDeviceID; the name at index I has device number
// PULSE_NAMED_DEVICE_FIRST + 1 + I.
struct TNamedSources {
  std::mutex Lock;
  std::vector<std::string> Names;
};

TNamedSources& Named() {
  static auto* N = new TNamedSources;
  return *N;
}

struct TClockCounterRegistry {
  std::mutex Lock;
  std::deque<std::shared_ptr<TClockCounterCell>> Cells;
};

TClockCounterRegistry& ClockCounters() {
  static auto* R = new TClockCounterRegistry;
  return *R;
}

}  // namespace

std::string NamedPulseSource(uint32_t ADeviceID) {
  // The first number of the range stands for the default output's monitor and has no name here.
  if (ADeviceID <= PULSE_NAMED_DEVICE_FIRST || ADeviceID > PULSE_NAMED_DEVICE_LAST) return {};
  std::lock_guard L(Named().Lock);
  // 0x10001 gives index 0, 0x10002 index 1.
  size_t I = ADeviceID - PULSE_NAMED_DEVICE_FIRST - 1;
  return I < Named().Names.size() ? Named().Names[I] : std::string();
}

uint32_t NamePulseSource(const std::string& AName) {
  std::lock_guard L(Named().Lock);
  auto& Names = Named().Names;
  auto It = std::find(Names.begin(), Names.end(), AName);
  if (It == Names.end()) {
    // 0x1FFFF - 0x10000 leaves room for 65535 names.
    if (Names.size() >= PULSE_NAMED_DEVICE_LAST - PULSE_NAMED_DEVICE_FIRST)
      throw Exception("Too many sound inputs were chosen by name in this run of the program.");
    It = Names.insert(Names.end(), AName);
  }
  return static_cast<uint32_t>(PULSE_NAMED_DEVICE_FIRST + 1 + (It - Names.begin()));
}

std::shared_ptr<TClockCounterCell> NewClockCounters(const std::string& AInput) {
  auto Cell = std::make_shared<TClockCounterCell>(AInput);
  std::lock_guard L(ClockCounters().Lock);
  auto& Cells = ClockCounters().Cells;
  Cells.push_back(Cell);
  // The oldest cell only leaves the list; a device still holding it goes on counting there.
  if (Cells.size() > 64) Cells.pop_front();
  return Cell;
}

std::vector<TPulseClockCounters> PulseClockCounters() {
  std::lock_guard L(ClockCounters().Lock);
  std::vector<TPulseClockCounters> Out;
  for (const auto& C : ClockCounters().Cells) {
    TPulseClockCounters R;
    R.Input = C->Input;
    // Each atomic is read by itself, so the copied counters may stem from slightly different
    // moments.
    R.LateChecks = C->LateChecks;
    R.LateFills = C->LateFills;
    R.LateFillBytes = C->LateFillBytes;
    R.GivenBackBytes = C->GivenBackBytes;
    R.StallFillBytes = C->StallFillBytes;
    R.Holds = C->Holds;
    R.HeldBytes = C->HeldBytes;
    Out.push_back(std::move(R));
  }
  return Out;
}
