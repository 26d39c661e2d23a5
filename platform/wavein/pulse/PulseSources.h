#pragma once
// The sound inputs of the user's PulseAudio server, for choosing one by name.
// Each call makes a short connection of its own; any thread may call. Both raise
// Exception with a sentence for the user when no sound server answers.
#include <string>
#include <vector>

struct TPulseSourceInfo {
  std::string Name, Description;
  bool IsDefault = false;  // the server's default source
  bool IsMonitor = false;  // the monitor of an output (what the output plays)
};

// The sources in the server's order (the order of the wave-in device numbers).
std::vector<TPulseSourceInfo> ListPulseSources();

// The name of the monitor source of the default output; raises when there is no default
// output or it has no monitor.
std::string DefaultSinkMonitorName();
