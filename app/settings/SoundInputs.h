#pragma once
// The sound inputs a recording can choose from, and the device numbers that record them. The
// program installs the PulseAudio ones; tests install their own next to the scripted driver.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct TSoundSource {
  std::string Name;
  std::string Description;
  bool IsDefault = false;  // the server's default source
  bool IsMonitor = false;  // the monitor of an output: the system's sound
};

// Thread-safety: main thread.
class ISoundInputs {
public:
  virtual ~ISoundInputs() = default;
  virtual std::vector<TSoundSource> Sources() = 0;
  // The device number that records the source of that name; raises Exception when unknown.
  virtual int32_t SourceDeviceID(const std::string& AName) = 0;
  // The device number that records the default output's sound.
  virtual int32_t DefaultMonitorDeviceID() = 0;
  // A device number that records A and B mixed into one stream.
  virtual int32_t MixDeviceID(int32_t A, int32_t B) = 0;
  // A device number that records silence at the clock's rate.
  virtual int32_t SilenceDeviceID() = 0;
};

// nullptr uninstalls; without one only the default input can be recorded.
void InstallSoundInputs(std::shared_ptr<ISoundInputs> AInputs);
std::shared_ptr<ISoundInputs> InstalledSoundInputs();
