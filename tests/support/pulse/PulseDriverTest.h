#pragma once
// Fixtures of the tests that record through the PulseAudio wave-in driver: from the test
// environment's server, or from a server of the test's own.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/wavein/WaveInDriver.h"
#include "platform/wavein/pulse/PulseWaveIn.h"
#include "tests/support/pulse/PulseTestKit.h"

class PulseDriverTest : public ::testing::Test {
protected:
  void SetUp() override {
    RequireTestEnv();
    InstallWaveInDriver(std::make_shared<TPulseWaveInDriver>());
  }
  void TearDown() override { InstallWaveInDriver(nullptr); }
};

// On a private server with null sinks of the given names and the default source and sink set
// where they are given: PULSE_SERVER points to it for the test's own calls and players,
// so tests that suspend, add or remove devices do not disturb tests on the shared server.
class PrivatePulseDriverTest : public PulseDriverTest {
protected:
  explicit PrivatePulseDriverTest(std::vector<std::string> ASinks, std::string ADefaultSource = "",
                                  std::string ADefaultSink = "")
      : FServer(std::move(ASinks)),
        FEnv("PULSE_SERVER", FServer.Server().c_str()),
        FDefaultSource(std::move(ADefaultSource)),
        FDefaultSink(std::move(ADefaultSink)) {}
  void SetUp() override {
    PulseDriverTest::SetUp();
    ASSERT_EQ(FServer.Pactl("info >/dev/null 2>&1"), 0) << "the private sound server did not start";
    if (!FDefaultSource.empty()) {
      ASSERT_EQ(FServer.Pactl("set-default-source " + FDefaultSource), 0);
    }
    if (!FDefaultSink.empty()) {
      ASSERT_EQ(FServer.Pactl("set-default-sink " + FDefaultSink), 0);
    }
  }

  TPrivatePulse FServer;
  TEnvGuard FEnv;

private:
  std::string FDefaultSource, FDefaultSink;
};
