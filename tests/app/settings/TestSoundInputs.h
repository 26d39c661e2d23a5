#pragma once
// Sound inputs for the window tests, next to the scripted wave-in driver (give it at least
// 5 devices): "mic" records on device 1, "spk.monitor" (the default output's sound) on 2,
// silence on 3, and every mix on 4, noting which two devices it mixes.
#include <utility>
#include <vector>

#include "app/settings/SoundInputs.h"
#include "platform/rtl/Exceptions.h"

class TTestSoundInputs : public ISoundInputs {
public:
  static constexpr int32_t MIC = 1, MONITOR = 2, SILENCE = 3, MIX = 4;

  std::vector<TSoundSource> Sources() override {
    return {{"mic", "Test microphone", true, false}, {"spk.monitor", "Monitor of the test sink", false, true}};
  }
  int32_t SourceDeviceID(const std::string& AName) override {
    if (AName == "mic") return MIC;
    if (AName == "spk.monitor") return MONITOR;
    throw Exception("no source " + AName);
  }
  int32_t DefaultMonitorDeviceID() override { return MONITOR; }
  int32_t MixDeviceID(int32_t A, int32_t B) override {
    Mixes.emplace_back(A, B);
    return MIX;
  }
  int32_t SilenceDeviceID() override { return SILENCE; }

  std::vector<std::pair<int32_t, int32_t>> Mixes;
};
