#include "app/settings/SoundInputs.h"

#include <mutex>

namespace {

struct TInstalled {
  std::mutex Lock;
  std::shared_ptr<ISoundInputs> Inputs;
};

TInstalled& Installed() {
  static TInstalled I;
  return I;
}

}  // namespace

void InstallSoundInputs(std::shared_ptr<ISoundInputs> AInputs) {
  std::lock_guard L(Installed().Lock);
  Installed().Inputs = std::move(AInputs);
}

std::shared_ptr<ISoundInputs> InstalledSoundInputs() {
  std::lock_guard L(Installed().Lock);
  return Installed().Inputs;
}
