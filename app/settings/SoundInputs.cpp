/*
 * Both functions go through one shared registry slot for ISoundInputs, so a later install changes
 * what lookups return.
 */
#include "app/settings/SoundInputs.h"

#include "platform/rtl/InstallRegistry.h"

void InstallSoundInputs(std::shared_ptr<ISoundInputs> AInputs) {
  TInstallRegistry<ISoundInputs>::Install(std::move(AInputs));
}

std::shared_ptr<ISoundInputs> InstalledSoundInputs() { return TInstallRegistry<ISoundInputs>::Installed(); }
