// One TX11Screen used from several threads at once, next to other X connections that make
// errors of their own.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "platform/screen/x11/X11Screen.h"
#include "tests/support/x11/XDisplayTest.h"
#include "tests/support/x11/XTestSupport.h"

#include <X11/Xlib.h>

namespace {

// Xlib runs the handler on whichever thread reads the error, hence the atomic. Errors other than
// BadWindow are dropped uncounted.
std::atomic<int> GForeignErrors{0};
int CountForeignError(Display*, XErrorEvent* AEvent) {
  if (AEvent->error_code == BadWindow) ++GForeignErrors;
  return 0;
}

class X11ScreenThreads : public XDisplayTest {};

TEST_F(X11ScreenThreads, CallsFromSeveralThreadsStayCorrect) {
  TTestWindow W(D(), 100, 100, 64, 48);
  W.PutPicture(0, 0, 64, 48, PatternPicture(64, 48));

  TX11Screen Screen;
  TX11Screen Second;  // another connection trapping errors at the same time
  // A connection of the test's own whose errors must still reach its own handler.
  TTestDisplayPtr Foreign = OpenTestDisplay();
  ASSERT_TRUE(Foreign);
  // Xlib keeps one error handler for the whole process, not one per display, so this one also sees
  // errors of the screens' connections unless they are trapped.
  XErrorHandler Before = XSetErrorHandler(CountForeignError);

  constexpr int kRounds = 150;
  std::atomic<int> Failures{0};
  std::vector<std::thread> Threads;
  Threads.emplace_back([&] {
    std::vector<uint8_t> Buf(64 * 48 * 4);
    for (int I = 0; I < kRounds; ++I) {
      if (!Screen.Grab(Rect(100, 100, 164, 148), Buf.data(), 64 * 4)) {
        ++Failures;
        continue;
      }
      for (int Y = 0; Y < 48; ++Y)
        for (int X = 0; X < 64; ++X) {
          uint32_t P;
          std::memcpy(&P, Buf.data() + (Y * 64 + X) * 4, 4);
          if (P != PatternPixel(X, Y)) ++Failures;
        }
    }
  });
  Threads.emplace_back([&] {
    for (int I = 0; I < kRounds; ++I) {
      TCursorState S;
      TCursorPicture P;
      if (!Screen.GetCursorState(S) || !S.Showing || !Screen.GetCursorPicture(S.Handle, P)) ++Failures;
    }
  });
  Threads.emplace_back([&] {
    for (int I = 0; I < kRounds; ++I) {
      TRect R;
      // The failing lookup comes first, so the good one right after it shows that an error does
      // not spill into the next call.
      if (Screen.GetWindowRect(0x1FFFFFFE, R)) ++Failures;
      if (!Screen.GetWindowRect(W.Id(), R) || R != Rect(100, 100, 164, 148)) ++Failures;
      if (Screen.Monitors().empty()) ++Failures;
    }
  });
  Threads.emplace_back([&] {
    for (int I = 0; I < kRounds; ++I) {
      TRect R;
      if (Second.GetWindowRect(0x1FFFFFFD, R)) ++Failures;
      std::vector<uint8_t> Buf(16 * 16 * 4);
      // Past the screen's corner: clipped, never an error.
      if (!Second.Grab(Rect(-8, -8, 8, 8), Buf.data(), 16 * 4)) ++Failures;
    }
  });
  Threads.emplace_back([&] {
    for (int I = 0; I < kRounds; ++I) {
      XWindowAttributes A;
      // This waits for the server's answer, so the error has been delivered by the time it returns
      // and the count is final once the threads are joined.
      XGetWindowAttributes(Foreign.get(), 0x1FFFFFFC, &A);
    }
  });
  for (std::thread& T : Threads) T.join();

  EXPECT_EQ(Failures.load(), 0);
  // Fewer than 150 would mean a screen swallowed foreign errors, more that a screen's own failed
  // lookups reached this handler.
  EXPECT_EQ(GForeignErrors.load(), kRounds);
  // XSetErrorHandler returns the handler it replaces, so one call both restores the old one and
  // checks that the test's was still installed.
  EXPECT_EQ(XSetErrorHandler(Before), CountForeignError);
}

}  // namespace
