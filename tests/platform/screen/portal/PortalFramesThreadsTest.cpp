// Frames handed in on one thread while another grabs, as PipeWire's loop and the capture do.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "platform/screen/portal/PortalFrames.h"

namespace {

TEST(PortalFramesThreadsTest, AGrabNeverSeesAFrameThatWasGivenBack) {
  const int32_t W = 64, H = 32, FRAMES = 400;
  // Each frame is one solid value; a given-back frame is overwritten at once, as a producer
  // that refills its buffer would.
  std::vector<std::vector<uint32_t>> Memory(4, std::vector<uint32_t>(W * H));
  std::vector<std::atomic<bool>> InUse(Memory.size());
  TPortalFrameStore Store({Rect(0, 0, W, H)});
  std::atomic<bool> Done{false};
  std::thread Producer([&] {
    for (int32_t N = 1; N <= FRAMES; ++N) {
      const size_t Slot = N % Memory.size();
      if (InUse[Slot].load()) continue;  // still kept by the store
      std::fill(Memory[Slot].begin(), Memory[Slot].end(), static_cast<uint32_t>(N));
      InUse[Slot] = true;
      Store.Deliver(0, TPortalFrame(reinterpret_cast<const uint8_t*>(Memory[Slot].data()), W, H, W * 4,
                                    TPortalPixelFormat::BGRx, [&, Slot] {
                                      std::fill(Memory[Slot].begin(), Memory[Slot].end(), 0xFFFFFFFFu);
                                      InUse[Slot] = false;
                                    }));
    }
    Done = true;
  });
  std::vector<uint32_t> Target(W * H);
  while (!Done) {
    Store.Grab(Rect(0, 0, W, H), reinterpret_cast<uint8_t*>(Target.data()), W * 4);
    for (uint32_t P : Target) {
      ASSERT_NE(P, 0x00FFFFFFu);  // a given-back frame's fill, X byte cleared
      ASSERT_EQ(P, Target[0]);    // one frame, not parts of two
    }
  }
  Producer.join();
  Store.Clear();
}

}  // namespace
