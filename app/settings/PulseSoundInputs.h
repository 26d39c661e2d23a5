#pragma once
// The sound inputs of the PulseAudio server, recorded through the installed mixing driver
// (TMixWaveInDriver around TPulseWaveInDriver).
#include "app/settings/SoundInputs.h"

class TPulseSoundInputs : public ISoundInputs {
public:
  // Raise Exception with a sentence when no sound server answers.
  std::vector<TSoundSource> Sources() override;
  int32_t SourceDeviceID(const std::string& AName) override;
  int32_t DefaultMonitorDeviceID() override;
  // Raise Exception when the installed driver is not the mixing one.
  int32_t MixDeviceID(int32_t A, int32_t B) override;
  int32_t SilenceDeviceID() override;
};
