#pragma once
// What this process holds in memory, for tests that bound what a component keeps.
#include <fstream>
#include <string>

// Resident set size of this process in KiB; -1 when the kernel does not say.
inline long ResidentKiB() {
  std::ifstream Status("/proc/self/status");
  std::string Line;
  while (std::getline(Status, Line))
    if (Line.rfind("VmRSS:", 0) == 0) return std::stol(Line.substr(6));
  return -1;
}
