// Input state reports: the process-wide listener, and the scripted device that lets tests
// of the layers above make an input stop and resume delivering.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/wavein/InputStatus.h"
#include "platform/wavein/WaveInApi.h"
#include "platform/wavein/scripted/ScriptedWaveIn.h"

namespace {

using TSeen = std::vector<std::pair<TInputState, std::string>>;

// Opening with CALLBACK_FUNCTION needs a function that is not null, so this one is passed; it
// ignores every message because these tests look only at the state reports.
void Proc(HWAVEIN, uint32_t, uintptr_t, uintptr_t, uintptr_t) {}

class ScriptedInputState : public ::testing::Test {
protected:
  void SetUp() override {
    Driver = std::make_shared<TScriptedWaveInDriver>();
    // Devices are numbered from 0, so with three of them number 2, which the tests open beside the
    // mapper, is the last valid one.
    Driver->SetDeviceCount(3);
    InstallWaveInDriver(Driver);
    SetInputStateListener([this](TInputState AState, const std::string& AInput) { Seen.emplace_back(AState, AInput); });
  }
  void TearDown() override {
    // The listener captures this fixture and writes to Seen, so it must be taken out before the
    // fixture is destroyed; a later report would otherwise reach a dead object.
    SetInputStateListener(nullptr);
    InstallWaveInDriver(nullptr);
  }
  HWAVEIN Open(uint32_t ADevice) {
    // The derived fields have to agree with the rest or the open is refused: 2 channels of 16 bits
    // make 4 bytes a frame, and 44100 * 4 = 176400 bytes a second.
    WAVEFORMATEX F{WAVE_FORMAT_PCM, 2, 44100, 176400, 4, 16, 0};
    HWAVEIN H = 0;
    EXPECT_EQ(waveInOpen(&H, ADevice, &F, &Proc, 0, CALLBACK_FUNCTION), MMSYSERR_NOERROR);
    return H;
  }
  std::shared_ptr<TScriptedWaveInDriver> Driver;
  TSeen Seen;
};

}  // namespace

TEST_F(ScriptedInputState, ReportsReachTheListenerInOrderUnderTheDevicesInputName) {
  HWAVEIN Mapper = Open(WAVE_MAPPER);
  // LastDevice() has to be read before the next Open, which makes another device the last.
  auto First = Driver->LastDevice();
  HWAVEIN Second = Open(2);
  auto Other = Driver->LastDevice();
  EXPECT_EQ(First->InputName(), "default");
  EXPECT_EQ(Other->InputName(), "2");
  First->ReportInput(TInputState::isLost);
  Other->ReportInput(TInputState::isLost);
  First->ReportInput(TInputState::isDelivering);
  const TSeen Expected = {{TInputState::isLost, "default"},
                          {TInputState::isLost, "2"},
                          {TInputState::isDelivering, "default"}};
  EXPECT_EQ(Seen, Expected);
  EXPECT_EQ(waveInClose(Mapper), MMSYSERR_NOERROR);
  EXPECT_EQ(waveInClose(Second), MMSYSERR_NOERROR);
}

TEST_F(ScriptedInputState, ARemovedListenerIsNotCalledAndNoListenerIsNoFault) {
  HWAVEIN H = Open(WAVE_MAPPER);
  auto Device = Driver->LastDevice();
  SetInputStateListener(nullptr);
  Device->ReportInput(TInputState::isLost);
  EXPECT_TRUE(Seen.empty());
  // A new listener replaces the old one: only it hears what comes next.
  TSeen Later;
  SetInputStateListener([&](TInputState AState, const std::string& AInput) { Later.emplace_back(AState, AInput); });
  Device->ReportInput(TInputState::isDelivering);
  EXPECT_TRUE(Seen.empty());
  EXPECT_EQ(Later, (TSeen{{TInputState::isDelivering, "default"}}));
  // Later is a local captured by reference and is gone before TearDown runs, so the listener is
  // taken out here already.
  SetInputStateListener(nullptr);
  EXPECT_EQ(waveInClose(H), MMSYSERR_NOERROR);
}

// What was reported stays known to the devices opened later for the same input, per input,
// until it is back, a new recording forgets it, or a new listener comes.
TEST_F(ScriptedInputState, AnInputReportedLostStaysKnownLostUntilBackOrForgotten) {
  HWAVEIN Mapper = Open(WAVE_MAPPER);
  auto Device = Driver->LastDevice();
  Device->ReportInput(TInputState::isLost);
  EXPECT_EQ(waveInClose(Mapper), MMSYSERR_NOERROR);
  EXPECT_TRUE(InputReportedLost("default")) << "the device is gone, the loss is still told";
  EXPECT_FALSE(InputReportedLost("2"));
  Mapper = Open(WAVE_MAPPER);
  HWAVEIN Second = Open(2);
  auto Other = Driver->LastDevice();
  Other->ReportInput(TInputState::isLost);
  // Closed devices stay in the list: index 0 is the first mapper device, 1 the reopened one and 2
  // is Other. The return is told by a different device than the loss was, which works because the
  // state is kept by input name.
  Driver->Devices()[1]->ReportInput(TInputState::isDelivering);
  EXPECT_FALSE(InputReportedLost("default"));
  EXPECT_TRUE(InputReportedLost("2"));
  ForgetInputStates();
  EXPECT_FALSE(InputReportedLost("2"));
  // The loss is reported again so that there is a state for the new listener to clear.
  Other->ReportInput(TInputState::isLost);
  SetInputStateListener([](TInputState, const std::string&) {});
  EXPECT_FALSE(InputReportedLost("2")) << "a new listener was told of no loss";
  EXPECT_EQ(waveInClose(Mapper), MMSYSERR_NOERROR);
  EXPECT_EQ(waveInClose(Second), MMSYSERR_NOERROR);
}
