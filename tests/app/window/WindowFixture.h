#pragma once
// The fixture of the window tests: the window on a virtual screen, the scripted wave-in
// driver and the recording double of the video file library, with Qt offscreen. What the
// window tells the user is kept, never shown; the tear-down fails a case in which the
// window misused the library.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "app/settings/SoundInputs.h"
#include "app/window/_fmMain.h"
#include "platform/screen/ScreenDevice.h"
#include "platform/ui/Dialogs.h"
#include "platform/wavein/WaveInDriver.h"
#include "platform/wavein/scripted/ScriptedWaveIn.h"
#include "tests/app/session/KovantaDouble.h"

class WindowFixture : public ::testing::Test {
protected:
  // The recorder's audio block: 1152 frames of 16-bit stereo.
  static constexpr int32_t BLOCK = 4 * 1152;

  void SetUp() override { Prepare(); }
  void TearDown() override;

  // Installs fresh test backends, resets the double to ADouble and creates the window; a
  // window made before goes first. A case may call it again to start over.
  void Prepare(const TKovantaSettings& ADouble = {});

  // What a fixture makes its own; Prepare calls each once, in this order.
  // The screen the window records: by default a plain virtual screen of 1280 x 1024.
  virtual std::shared_ptr<IScreenDevice> MakeScreen();
  // The driver to install, called once Driver is made fresh: by default Driver itself.
  virtual std::shared_ptr<IWaveInDriver> MakeWaveInDriver() { return Driver; }
  // The sound inputs to install: by default none.
  virtual std::shared_ptr<ISoundInputs> MakeSoundInputs() { return nullptr; }
  // Called once the window is made.
  virtual void WindowMade() {}

  // Makes the window record into APath as a chosen file.
  void RecordTo(const std::string& APath);
  // Hands ASize bytes to the device the window opened last, then waits until the library
  // has had one more audio block.
  testing::AssertionResult DeliverAndWait(const void* AData, uint32_t ASize);
  // What the window told the user, the messages only.
  std::vector<std::string> DialogMessages() const;
  static int Count(const char* AFunc) { return KovantaDouble::Count(AFunc); }

  std::shared_ptr<TScriptedWaveInDriver> Driver;
  std::vector<TMessageDlgRecord> Dialogs;
  std::unique_ptr<TfmMain> Form;
};
