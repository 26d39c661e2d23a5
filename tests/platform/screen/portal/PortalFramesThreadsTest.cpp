// Frames handed in on one thread while another grabs, as PipeWire's loop and the capture do.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

#include "platform/screen/portal/PortalFrames.h"

namespace {

TEST(PortalFramesThreadsTest, AGrabNeverSeesAFrameThatWasGivenBack) {
  const int32_t W = 64, H = 32;
  // Grabs go on until both have done a good share of work side by side.
  const uint32_t GRABS = 300, FRAMES = 300;
  const uint32_t GIVEN_BACK = 0x00FFFFFF;  // what a producer that refills a buffer leaves in it
  // A few buffers, each one solid value per frame, refilled the moment it is given back.
  std::vector<std::vector<uint32_t>> Memory(3, std::vector<uint32_t>(W * H));
  std::vector<std::atomic<bool>> Kept(Memory.size());
  TPortalFrameStore Store({Rect(0, 0, W, H)});
  std::atomic<bool> Stop{false};
  std::atomic<uint32_t> Delivered{0};
  std::thread Producer([&] {
    for (uint32_t N = 1; !Stop; ++N) {
      const size_t Slot = N % Memory.size();
      if (Kept[Slot]) continue;
      std::fill(Memory[Slot].begin(), Memory[Slot].end(), N & 0x00FFFFFE);
      Kept[Slot] = true;
      Store.Deliver(0, TPortalFrame(reinterpret_cast<const uint8_t*>(Memory[Slot].data()), W, H, W * 4,
                                    TPortalPixelFormat::BGRx, [&, Slot] {
                                      std::fill(Memory[Slot].begin(), Memory[Slot].end(), GIVEN_BACK);
                                      Kept[Slot] = false;
                                    }));
      ++Delivered;
    }
  });
  std::vector<uint32_t> Target(W * H);
  for (uint32_t I = 0; I < GRABS || Delivered < FRAMES; ++I) {
    Store.Grab(Rect(0, 0, W, H), reinterpret_cast<uint8_t*>(Target.data()), W * 4);
    ASSERT_NE(Target[0], GIVEN_BACK);
    ASSERT_TRUE(std::all_of(Target.begin(), Target.end(), [&](uint32_t P) { return P == Target[0]; }))
        << "a grab mixed two frames";
  }
  Stop = true;
  Producer.join();
  Store.Clear();
  EXPECT_TRUE(std::none_of(Kept.begin(), Kept.end(), [](const std::atomic<bool>& K) { return K.load(); }));
}

}  // namespace
