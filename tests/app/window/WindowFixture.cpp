/*
 * Puts the window under test on replaceable backends and drives recordings through it. Prepare
 * installs the screen, the wave-in driver and the sound inputs and resets the library double
 * before it creates the form; TearDown destroys the form first and then removes the backends. A
 * block given to DeliverAndWait enters through the device opened last, and a rise in the double's
 * write count shows that it came out.
 */
#include "tests/app/window/WindowFixture.h"

#include "app/settings/RecordSettings.h"
#include "platform/screen/virtual/VirtualScreen.h"
#include "tests/support/qt/QtTestMain.h"

void WindowFixture::Prepare(const TKovantaSettings& ADouble) {
  Form.reset();
  InstallScreenDevice(MakeScreen());
  Driver = std::make_shared<TScriptedWaveInDriver>();
  InstallWaveInDriver(MakeWaveInDriver());
  InstallSoundInputs(MakeSoundInputs());
  KovantaDouble::Reset(ADouble);
  Dialogs.clear();
  // The hook captures this fixture, so TearDown clears it once the form is gone. Every dialog is
  // answered with mrOk at once, which keeps a case from waiting for a click.
  SetMessageDlgHook([this](const TMessageDlgRecord& R) {
    Dialogs.push_back(R);
    return mrOk;
  });
  Form = std::make_unique<TfmMain>(nullptr);
  WindowMade();
}

void WindowFixture::TearDown() {
  Form.reset();
  SetMessageDlgHook(nullptr);
  InstallSoundInputs(nullptr);
  InstallWaveInDriver(nullptr);
  InstallScreenDevice(nullptr);
  EXPECT_EQ(KovantaDouble::Misuses(), std::vector<std::string>{});
}

std::shared_ptr<IScreenDevice> WindowFixture::MakeScreen() {
  return std::make_shared<TVirtualScreen>(Rect(0, 0, 1280, 1024));
}

void WindowFixture::RecordTo(const std::string& APath) {
  TRecordSettings Settings;
  Settings.Output = okFile;
  Settings.OutputPath = APath;
  Form->SetSettings(Settings);
}

testing::AssertionResult WindowFixture::DeliverAndWait(const void* AData, uint32_t ASize) {
  // Counted before the delivery: a block written at once would otherwise be part of the starting
  // count, and the wait would run out its 5 seconds.
  const int Before = KovantaDouble::Count("writeAudioFrame");
  auto Device = Driver->LastDevice();
  if (!Device) return testing::AssertionFailure() << "no sound input was opened";
  if (!Device->DeliverBlock(AData, ASize)) return testing::AssertionFailure() << "the sound input took no block";
  if (!WaitUntil([&] { return KovantaDouble::Count("writeAudioFrame") > Before; }, 5000))
    return testing::AssertionFailure() << "the block was not written";
  return testing::AssertionSuccess();
}

std::vector<std::string> WindowFixture::DialogMessages() const {
  std::vector<std::string> Messages;
  for (const TMessageDlgRecord& D : Dialogs) Messages.push_back(D.Msg);
  return Messages;
}
