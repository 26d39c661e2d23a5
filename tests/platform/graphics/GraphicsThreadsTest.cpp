#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "tests/support/graphics/GraphicsTestUtil.h"
#include "platform/graphics/Gdi.h"
#include "platform/graphics/Graphics.h"

namespace {

using GraphicsThreadsTest = TWithVirtualScreen;

// Handles are made, looked up and released from several threads at once, and bitmaps on
// different threads share pictures and copy them before writing.
TEST_F(GraphicsThreadsTest, HandlesAndSharedPicturesAcrossThreads) {
  FScreen->Paint(Pattern);
  FScreen->SetCursorPicture(3, TVirtualScreen::ColorPicture(Point(0, 0), 2, 2, {0, 1, 1, 0}, {1, 2, 3, 4}));
  const int32_t Before = LiveGdiHandleCount();
  auto Shared = MakeBitmap(pf32bit, 16, 16, Pattern);
  std::atomic<int> Wrong{0};
  std::vector<std::thread> Threads;
  for (int T = 0; T < 4; ++T)
    Threads.emplace_back([&, T] {
      for (int K = 0; K < 200; ++K) {
        TBitmap Mine;
        Mine.Assign(Shared.get());  // read-only use of the shared bitmap
        SetPx(Mine, T, K % 16, 0x00FFFFFF);
        if (Px(Mine, 15, 15) != Pattern(15, 15) || Px(Mine, T, K % 16) != 0x00FFFFFFu) ++Wrong;

        TIcon Icon;
        Icon.SetHandle(CopyIcon(3));
        ICONINFO Info;
        if (!GetIconInfo(Icon.Handle(), Info)) {
          ++Wrong;
          continue;
        }
        TBitmap Mask;
        Mask.SetHandle(Info.hbmMask);
        if (!DeleteObject(Info.hbmColor)) ++Wrong;

        HDC DC = GetDC(0);
        TCanvas Desk;
        Desk.SetHandle(DC);
        auto Grab = MakeBitmap(pf32bit, 4, 4);
        Grab->Canvas()->CopyRect(Rect(0, 0, 4, 4), &Desk, Rect(T, K % 90, T + 4, K % 90 + 4));
        Desk.SetHandle(nullptr);
        if (ReleaseDC(0, DC) != 1 || Px(*Grab, 3, 3) != Pattern(T + 3, K % 90 + 3)) ++Wrong;
      }
    });
  for (auto& Th : Threads) Th.join();
  EXPECT_EQ(Wrong.load(), 0);
  EXPECT_EQ(Px(*Shared, 0, 0), Pattern(0, 0)) << "no thread wrote into the shared picture";
  Shared.reset();
  EXPECT_EQ(LiveGdiHandleCount(), Before);
}

// A handle looked up as the wrong kind of object while its owner lets the object go on
// another thread: the lookup may end up holding the last reference, and refusing it must
// not destroy the object under the handle table's lock. A fault here hangs the test.
TEST_F(GraphicsThreadsTest, WrongKindLookupRacingTheLastRelease) {
  const int32_t Before = LiveGdiHandleCount(TGdiObjectType::Bitmap);
  std::atomic<uintptr_t> Current{0};
  std::atomic<bool> Done{false};
  std::thread Owner([&] {
    // Many rounds, as the window is narrow; bounded in time for slow (sanitized) builds.
    const auto Deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    for (int K = 0; K < 300000 && std::chrono::steady_clock::now() < Deadline; ++K) {
      auto B = MakeBitmap(pf32bit, 1, 1);
      Current.store(reinterpret_cast<uintptr_t>(B->Handle()));
    }
    Done = true;
  });
  int Found = 0;
  while (!Done) {
    ICONINFO Info;
    // A bitmap's handle is no icon: always refused.
    if (GetIconInfo(reinterpret_cast<HICON>(Current.load()), Info)) ++Found;
  }
  Owner.join();
  EXPECT_EQ(Found, 0);
  EXPECT_EQ(LiveGdiHandleCount(TGdiObjectType::Bitmap), Before);
}

// A picture handed from one thread to another through Assign: the receiver's first write
// copies it while the sender may still be reading or dropping its share.
TEST_F(GraphicsThreadsTest, SharerOnAnotherThreadDropsItsShareWhileTheOwnerWrites) {
  for (int Round = 0; Round < 200; ++Round) {
    auto Frame = MakeBitmap(pf32bit, 8, 8, Pattern);
    auto Other = std::make_unique<TBitmap>();
    Other->Assign(Frame.get());
    std::thread Reader([&] {
      uint32_t Sum = 0;
      for (int Y = 0; Y < 8; ++Y) Sum += Px(*Other, 0, Y);
      Other.reset();
      if (Sum == 0) ADD_FAILURE();
    });
    // Sometimes before, sometimes after the reader has let go.
    if (Round % 2) std::this_thread::sleep_for(std::chrono::microseconds(300));
    SetPx(*Frame, 0, 0, 0);
    Reader.join();
    EXPECT_EQ(Px(*Frame, 0, 0), 0u);
  }
}

}  // namespace
