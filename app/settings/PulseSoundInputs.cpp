/*
 * Answers requests for sound inputs by passing them straight to the Pulse and mixing driver
 * functions, keeping no state of its own.
 */
#include "app/settings/PulseSoundInputs.h"

#include "platform/wavein/mix/MixWaveIn.h"
#include "platform/wavein/pulse/PulseSources.h"
#include "platform/wavein/pulse/PulseWaveIn.h"

std::vector<TSoundSource> TPulseSoundInputs::Sources() {
  std::vector<TSoundSource> Result;
  for (const TPulseSourceInfo& S : ListPulseSources())
    Result.push_back(TSoundSource{S.Name, S.Description, S.IsDefault, S.IsMonitor});
  return Result;
}

int32_t TPulseSoundInputs::SourceDeviceID(const std::string& AName) { return PulseSourceDeviceID(AName); }

int32_t TPulseSoundInputs::DefaultMonitorDeviceID() { return PulseDefaultMonitorDeviceID(); }

// The leading :: reaches the driver's function; without it the method would call itself without
// end.
int32_t TPulseSoundInputs::MixDeviceID(int32_t A, int32_t B) { return ::MixDeviceID(A, B); }

int32_t TPulseSoundInputs::SilenceDeviceID() { return ::SilenceDeviceID(); }
