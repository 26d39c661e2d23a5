// The X error trap that the screen, the window list and the hotkeys share: nested scopes, several
// threads at once, and the program's own handler left as it was.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "platform/screen/x11/X11Windows.h"
#include "platform/screen/x11/XErrorTrap.h"
#include "tests/support/x11/XDisplayTest.h"
#include "tests/support/x11/XTestSupport.h"

#include <X11/Xlib.h>

namespace {

// Ids no client has: every request on them fails with BadWindow.
constexpr Window NO_WINDOW = 0x1FFFFFF0;

void FailWithReply(Display* ADisplay) {
  XWindowAttributes A;
  XGetWindowAttributes(ADisplay, NO_WINDOW, &A);
}

// A request with no reply, whose error comes in later.
void FailWithoutReply(Display* ADisplay) { XMapWindow(ADisplay, NO_WINDOW); }

std::atomic<int> GProgramErrors{0};
int ProgramHandler(Display*, XErrorEvent*) {
  ++GProgramErrors;
  return 0;
}

class X11ErrorTrapTest : public XDisplayTest {};

TEST_F(X11ErrorTrapTest, NestedTrapsEachKeepTheErrorsOfTheirOwnScope) {
  XErrorHandler Before = XSetErrorHandler(ProgramHandler);
  GProgramErrors = 0;
  {
    TXErrorTrap Outer(D());
    // Unanswered when the inner trap opens: still the outer one's.
    FailWithoutReply(D());
    {
      TXErrorTrap Inner(D());
      EXPECT_FALSE(Inner.Failed());
      FailWithReply(D());
      EXPECT_TRUE(Inner.Failed());
      EXPECT_EQ(Inner.ErrorCode(), BadWindow);
      EXPECT_TRUE(Inner.Saw(BadWindow));
      EXPECT_FALSE(Inner.Saw(BadAccess));
    }
    EXPECT_TRUE(Outer.Failed());
    EXPECT_EQ(Outer.ErrorCode(), BadWindow);
    {
      TXErrorTrap Clean(D());
      XSync(D(), False);
      EXPECT_FALSE(Clean.Failed());
      EXPECT_EQ(Clean.ErrorCode(), 0);
    }
    // After the inner scopes, the outer trap takes its requests again.
    FailWithoutReply(D());
  }
  XSync(D(), False);
  EXPECT_EQ(GProgramErrors.load(), 0);
  // Outside every trap the program's handler is the one in place.
  FailWithReply(D());
  EXPECT_EQ(GProgramErrors.load(), 1);
  EXPECT_EQ(XSetErrorHandler(Before), ProgramHandler);
}

TEST_F(X11ErrorTrapTest, TrapsOnSeveralThreadsAtOnceSeeOnlyTheirOwnErrors) {
  XErrorHandler Before = XSetErrorHandler(ProgramHandler);
  GProgramErrors = 0;
  constexpr int Rounds = 100;
  std::atomic<int> Wrong{0};
  std::vector<std::thread> Threads;
  for (int T = 0; T < 3; ++T) {
    Threads.emplace_back([&, T] {
      TTestDisplayPtr Own = OpenTestDisplay();
      if (!Own) {
        ++Wrong;
        return;
      }
      for (int I = 0; I < Rounds; ++I) {
        TXErrorTrap Trap(Own.get());
        // Every other round on the first thread stays clean, while the others fail.
        const bool Fail = T != 0 || I % 2 == 0;
        if (Fail) FailWithReply(Own.get());
        XSync(Own.get(), False);
        if (Trap.Failed() != Fail) ++Wrong;
      }
    });
  }
  // And a connection outside every trap, whose errors are the program's.
  TTestDisplayPtr Foreign = OpenTestDisplay();
  ASSERT_TRUE(Foreign);
  for (int I = 0; I < Rounds; ++I) FailWithReply(Foreign.get());
  for (std::thread& T : Threads) T.join();
  EXPECT_EQ(Wrong.load(), 0);
  EXPECT_EQ(GProgramErrors.load(), Rounds);
  EXPECT_EQ(XSetErrorHandler(Before), ProgramHandler);
}

class X11WindowListTest : public XDisplayTest {};

TEST_F(X11WindowListTest, ListsMappedWindowsTopMostFirstWithTheirTitles) {
  TX11WindowList List;
  TTestWindow Lower(D(), 30, 40, 50, 60, 2);
  TTestWindow Upper(D(), 100, 110, 20, 10);
  XStoreName(D(), Lower.Id(), "lower one");
  XStoreName(D(), Upper.Id(), "upper one");
  XSync(D(), False);
  const std::vector<TTopLevelWindow> Windows = List.TopLevelWindows();
  int UpperAt = -1;
  int LowerAt = -1;
  for (size_t I = 0; I < Windows.size(); ++I) {
    if (Windows[I].Handle == Upper.Id()) UpperAt = static_cast<int>(I);
    if (Windows[I].Handle == Lower.Id()) LowerAt = static_cast<int>(I);
  }
  ASSERT_GE(UpperAt, 0);
  ASSERT_GE(LowerAt, 0);
  EXPECT_LT(UpperAt, LowerAt);
  EXPECT_EQ(Windows[static_cast<size_t>(UpperAt)].Title, "upper one");
  EXPECT_EQ(Windows[static_cast<size_t>(LowerAt)].Title, "lower one");
  EXPECT_EQ(Windows[static_cast<size_t>(LowerAt)].Bounds, Rect(30, 40, 84, 104));
  EXPECT_FALSE(List.MonitorNames().empty());
}

}  // namespace
