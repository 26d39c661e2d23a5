// The ring's 256 MiB of data blocks cost address space, not resident memory, until the
// device writes into them.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "audio/WaveIn.h"
#include "platform/wavein/WaveInDriver.h"
#include "platform/wavein/scripted/ScriptedWaveIn.h"
#include "tests/support/ProcessMemory.h"

TEST(WaveInMemory, TheRingIsAddressSpaceUntilRecordedInto) {
  auto Driver = std::make_shared<TScriptedWaveInDriver>();
  InstallWaveInDriver(Driver);
  const long Before = ResidentKiB();
  ASSERT_GT(Before, 0);
  auto* W = new TWaveIn(nullptr);
  const long Idle = ResidentKiB() - Before;
  // Touched, the blocks would be 262144 KiB.
  EXPECT_LT(Idle, 16 * 1024) << "an idle recorder must not touch its data blocks";

  W->SetSampleRate(44100);
  W->SetChannels(2);
  W->SetBufferSize(4608);
  W->Start(-1);
  std::vector<char> Block(4608, 1);
  auto Device = Driver->LastDevice();
  // Twice round the ring: every header has been recorded into.
  for (int I = 0; I < 2 * HEADER_COUNT; ++I) {
    ASSERT_TRUE(Device->DeliverBlock(Block.data(), 4608));
    ASSERT_TRUE(Device->WaitDelivered());
  }
  const long Recording = ResidentKiB() - Before;
  // 256 headers x 4608 bytes span at most 256 x 2 pages = 2 MiB.
  EXPECT_LT(Recording, 24 * 1024);
  std::printf("resident: idle recorder +%ld KiB, recording in 4608-byte blocks +%ld KiB\n", Idle, Recording);
  W->Stop();
  delete W;
  InstallWaveInDriver(nullptr);
}
