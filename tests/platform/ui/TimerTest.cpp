// TTimer: when it ticks, how it restarts, and what happens to a handler's exception.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <memory>
#include <string>
#include <vector>

#include "platform/rtl/Exceptions.h"
#include "platform/ui/Dialogs.h"
#include "platform/ui/Timer.h"
#include "tests/support/qt/QtTestMain.h"

namespace {

// Every test drives a real TTimer through the Qt event loop and counts handler calls. The
// fixture's hook answers each message dialog with mrOk at once and records it, so a failing
// handler can't hold a test up.
class TimerTest : public testing::Test {
protected:
  void SetUp() override {
    SetMessageDlgHook([this](const TMessageDlgRecord& R) {
      Dialogs.push_back(R);
      return mrOk;
    });
  }
  // The hook captures this, so it has to go before the fixture does.
  void TearDown() override { SetMessageDlgHook(nullptr); }

  std::vector<TMessageDlgRecord> Dialogs;
};

struct TTickCase {
  const char* Name;
  bool Enabled;
  uint32_t Interval;
  bool WithHandler;
  bool Ticks;
};

TEST_F(TimerTest, TicksOnlyWhenEnabledWithIntervalAndHandler) {
  const TTickCase Cases[] = {
      {"enabled, 10 ms, handler", true, 10, true, true},
      {"disabled", false, 10, true, false},
      {"interval 0", true, 0, true, false},
      {"no handler", true, 10, false, false},
  };
  for (const TTickCase& C : Cases) {
    SCOPED_TRACE(C.Name);
    TTimer Timer(nullptr);
    int Ticks = 0;
    // The settings go in before the handler, and no events run until all are made, so each row is
    // tested as a whole.
    Timer.SetEnabled(C.Enabled);
    Timer.SetInterval(C.Interval);
    if (C.WithHandler) Timer.SetOnTimer([&](TObject*) { ++Ticks; });
    ProcessEventsFor(300);
    // 300 ms has room for about 30 ticks of 10 ms; asking for 2 leaves slack for a slow machine.
    if (C.Ticks)
      EXPECT_GE(Ticks, 2);
    else
      EXPECT_EQ(Ticks, 0);
  }
}

TEST_F(TimerTest, SenderIsTheTimerAndTicksRepeat) {
  TTimer Timer(nullptr);
  Timer.SetInterval(10);
  std::vector<TObject*> Senders;
  Timer.SetOnTimer([&](TObject* Sender) { Senders.push_back(Sender); });
  ASSERT_TRUE(WaitUntil([&] { return Senders.size() >= 5; }, 5000));
  for (TObject* S : Senders) EXPECT_EQ(S, &Timer);
}

TEST_F(TimerTest, ClearingTheHandlerOrDisablingStopsTicks) {
  TTimer Timer(nullptr);
  Timer.SetInterval(10);
  int Ticks = 0;
  Timer.SetOnTimer([&](TObject*) { ++Ticks; });
  ASSERT_TRUE(WaitUntil([&] { return Ticks >= 2; }, 5000));
  Timer.SetOnTimer(nullptr);
  // No events run between the clear and this copy, so a later difference can only come from a tick
  // after the clear.
  const int AfterClear = Ticks;
  ProcessEventsFor(100);
  EXPECT_EQ(Ticks, AfterClear);

  Timer.SetOnTimer([&](TObject*) { ++Ticks; });
  ASSERT_TRUE(WaitUntil([&] { return Ticks >= AfterClear + 2; }, 5000));
  Timer.SetEnabled(false);
  const int AfterDisable = Ticks;
  ProcessEventsFor(100);
  EXPECT_EQ(Ticks, AfterDisable);
}

// Each of these, done shortly before a tick was due, must push the tick a whole interval on.
TEST_F(TimerTest, SettingHandlerOrEnabledStartsTheIntervalAnew) {
  enum TWhat { Handler, Enable, Interval };
  for (TWhat What : {Handler, Enable, Interval}) {
    SCOPED_TRACE(static_cast<int>(What));
    TTimer Timer(nullptr);
    // Long enough that the restart at about 300 ms falls clearly between two ticks.
    Timer.SetInterval(600);
    QElapsedTimer Clock;
    qint64 FirstTick = -1;
    TNotifyEvent OnTick = [&](TObject*) {
      if (FirstTick < 0) FirstTick = Clock.elapsed();
    };
    Clock.start();
    Timer.SetOnTimer(OnTick);
    ProcessEventsFor(300);
    ASSERT_LT(FirstTick, 0);
    // Read before the setter runs, so the measured wait can't come out too short. With Restart at
    // 300, the tick may come from 870 on; an interval that had not restarted would end near 600.
    const qint64 Restart = Clock.elapsed();
    switch (What) {
      case Handler: Timer.SetOnTimer(OnTick); break;
      // Enabled is already true here, and the next case sets the same 600 again: setting an
      // unchanged value must restart the interval too.
      case Enable: Timer.SetEnabled(true); break;
      case Interval: Timer.SetInterval(600); break;
    }
    ASSERT_TRUE(WaitUntil([&] { return FirstTick >= 0; }, 5000));
    // Not before a full interval after the restart (a little slack for timer rounding).
    EXPECT_GE(FirstTick, Restart + 570);
  }
}

TEST_F(TimerTest, AHandlerExceptionIsShownAndTicksGoOn) {
  TTimer Timer(nullptr);
  Timer.SetInterval(10);
  int Ticks = 0;
  Timer.SetOnTimer([&](TObject*) {
    ++Ticks;
    // Ticks 1 and 2 throw an Exception and a plain standard exception; later ticks return
    // normally, so exactly two dialogs are expected.
    if (Ticks == 1) throw Exception("캡처 실패: the screen went away.");
    if (Ticks == 2) throw std::runtime_error("plain failure");
  });
  ASSERT_TRUE(WaitUntil([&] { return Ticks >= 5; }, 5000));
  ASSERT_EQ(Dialogs.size(), 2u);
  EXPECT_EQ(Dialogs[0].Msg, "캡처 실패: the screen went away.");
  EXPECT_EQ(Dialogs[0].DlgType, mtError);
  EXPECT_EQ(Dialogs[0].Buttons, TMsgDlgButtons{mbOK});
  EXPECT_EQ(Dialogs[1].Msg, "plain failure");
}

// The error dialog runs a nested event loop; ticks due meanwhile must not stack up
// another handler call (and another dialog) inside it.
TEST_F(TimerTest, TicksDueWhileTheHandlersDialogIsOpenAreNotNested) {
  SetMessageDlgHook([this](const TMessageDlgRecord& R) {
    Dialogs.push_back(R);
    QEventLoop Loop;
    // About 15 intervals of 10 ms pass while this dialog is open.
    QTimer::singleShot(150, &Loop, &QEventLoop::quit);
    Loop.exec();
    return mrOk;
  });
  TTimer Timer(nullptr);
  Timer.SetInterval(10);
  int Depth = 0, MaxDepth = 0, Ticks = 0;
  Timer.SetOnTimer([&](TObject*) {
    ++Ticks;
    ++Depth;
    MaxDepth = std::max(MaxDepth, Depth);
    // The destructor lowers Depth on a normal return and on a throw alike, so a failing tick
    // doesn't leave it raised.
    struct TLeave {
      int& D;
      ~TLeave() { --D; }
    } Leave{Depth};
    if (Ticks <= 2) throw Exception("tick failed");
  });
  ASSERT_TRUE(WaitUntil([&] { return Ticks >= 6; }, 5000));
  EXPECT_EQ(MaxDepth, 1);
  EXPECT_EQ(Dialogs.size(), 2u);
}

TEST_F(TimerTest, AnOwnedTimerGoesWithItsOwner) {
  auto Owner = std::make_unique<TComponent>(nullptr);
  auto* Timer = new TTimer(Owner.get());
  int Ticks = 0;
  Timer->SetInterval(10);
  Timer->SetOnTimer([&](TObject*) { ++Ticks; });
  ASSERT_TRUE(WaitUntil([&] { return Ticks >= 1; }, 5000));
  // Deletes the timer as well, so from here Timer dangles and only the local Ticks is read.
  Owner.reset();
  const int AfterFree = Ticks;
  ProcessEventsFor(60);
  EXPECT_EQ(Ticks, AfterFree);
}

}  // namespace
