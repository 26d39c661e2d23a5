#pragma once
// Helpers for tests on the headless Wayland session of scripts/testenv --wayland: programs
// that run while a test needs them, the compositor's commands and pictures in files.
#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

// A program started in the background and stopped by its PID when destroyed.
class TBackgroundProgram {
public:
  // Raises std::runtime_error when it cannot be started.
  explicit TBackgroundProgram(const std::vector<std::string>& AArgv);
  ~TBackgroundProgram();
  TBackgroundProgram(const TBackgroundProgram&) = delete;
  TBackgroundProgram& operator=(const TBackgroundProgram&) = delete;
  bool Running();

private:
  pid_t FPid = -1;
};

// Runs swaymsg with ACommand; whether sway accepted it.
bool SwayCommand(const std::string& ACommand);

// Writes a 0x00RRGGBB picture (top row first) as a PNG file; raises std::runtime_error.
void WritePng(const std::string& APath, int AWidth, int AHeight, const std::vector<uint32_t>& APixels);

// A D-Bus bus of the test's own on which nothing is registered; stopped when destroyed.
class TEmptyBus {
public:
  TEmptyBus();
  ~TEmptyBus();
  TEmptyBus(const TEmptyBus&) = delete;
  TEmptyBus& operator=(const TEmptyBus&) = delete;
  const std::string& Address() const { return FAddress; }

private:
  std::string FFolder;
  std::string FAddress;
  pid_t FPid = -1;
};
