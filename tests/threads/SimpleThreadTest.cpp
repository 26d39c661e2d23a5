/*
 * Runs small handlers on real threads to check how a TSimpleThread starts, sleeps, wakes,
 * terminates and is released. Most tests hold the thread at a known point, act on it from the test
 * thread, then use WaitFor to learn whether the work has ended. Long limits such as 10000 ms only
 * bound a failing run, while waits of 100 or 200 ms check that something does not happen. Handlers
 * capture locals by reference, so the work has to end before those locals go. The class-wide
 * StackSize outlives a test, and one that changes it must put it back.
 */
#include "threads/SimpleThread.h"

#include <gtest/gtest.h>

#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "tests/support/ThreadTestSupport.h"
#include "platform/rtl/Exceptions.h"

namespace {

// Restores the class-wide stack size a test changes.
class TStackSizeGuard {
public:
  // The value is read at construction, so a guard has to be declared before the test assigns a new
  // size.
  TStackSizeGuard() : FSaved(TSimpleThread::StackSize.load()) {}
  ~TStackSizeGuard() { TSimpleThread::StackSize = FSaved; }

private:
  int32_t FSaved;
};

TEST(SimpleThread, RunsTheHandlerOnceOnItsOwnThreadWithItselfAsSender) {
  // The handler writes these on its own thread while the test thread reads them, hence atomics
  // throughout.
  std::atomic<int> Calls{0};
  std::atomic<TObject*> Sender{nullptr};
  std::atomic<uint32_t> SeenID{0}, SeenHandleID{0};
  std::atomic<bool> HandleFilled{false};
  auto T = TSimpleThread::Create([&](TObject* S) {
    ++Calls;
    Sender = S;
    SeenID = GetCurrentThreadId();
    auto* Self = static_cast<TSimpleThread*>(S);
    // Both are filled in before the work starts.
    HandleFilled = static_cast<bool>(Self->Handle());
    SeenHandleID = Self->ThreadID();
  });
  ASSERT_TRUE(T->WaitFor(10000));
  EXPECT_EQ(Calls.load(), 1);
  EXPECT_EQ(Sender.load(), T.get());
  EXPECT_NE(SeenID.load(), GetCurrentThreadId());
  EXPECT_EQ(SeenID.load(), T->ThreadID());
  EXPECT_EQ(SeenHandleID.load(), T->ThreadID());
  EXPECT_TRUE(HandleFilled.load());
  EXPECT_FALSE(T->Terminated());
  // Starting from STILL_ACTIVE makes the check below fail if the call reports success but leaves
  // Code untouched.
  uint32_t Code = STILL_ACTIVE;
  ASSERT_TRUE(GetExitCodeThread(T->Handle(), Code));
  EXPECT_EQ(Code, 0u);
  EXPECT_EQ(T->ClassName(), "TSimpleThread");
}

TEST(SimpleThread, WithoutAHandlerTheThreadEndsAtOnceUnterminated) {
  // The list is built whole before the first pass, so both threads have been created before either
  // is waited for.
  for (auto T : {TSimpleThread::Create(), TSimpleThread::Create(65536)}) {
    EXPECT_TRUE(T->WaitFor(10000));
    EXPECT_FALSE(T->Terminated());
  }
}

TEST(SimpleThread, ARaisingHandlerMarksTheThreadTerminatedAndEndsItsWork) {
  // One library exception, one standard exception and a plain int: the thread has to stop all
  // three, whatever their type.
  const std::function<void()> Throwers[] = {
      [] { throw Exception("handler failed"); },
      [] { throw std::runtime_error("handler failed"); },
      [] { throw 7; },
  };
  for (const auto& Throw : Throwers) {
    auto T = TSimpleThread::Create([&](TObject*) { Throw(); });
    ASSERT_TRUE(T->WaitFor(10000));
    EXPECT_TRUE(T->Terminated());
    const auto Start = TClock::now();
    // The limit of 500 ms lies well under the 1000 ms time-out, so a call that waited the time-out
    // out would be noticed.
    T->Terminate(1000);
    EXPECT_LT(MsSince(Start), 500) << "an ended thread is not waited for";
  }
}

// Make receives the handler even for constructors that take none and then drops it. Expected is
// the size asked for, not the one the system grants.
struct TStackCase {
  const char* Name;
  std::function<std::shared_ptr<TSimpleThread>(TNotifyEvent)> Make;
  int32_t Expected;
};

TEST(SimpleThread, EachConstructorHandsOnItsStackSize) {
  TStackSizeGuard Guard;
  // 49152 differs from the start-up value and from both explicit sizes, so each result shows which
  // source the constructor used.
  TSimpleThread::StackSize = 49152;
  const TStackCase Cases[] = {
      {"Create()", [](TNotifyEvent) { return TSimpleThread::Create(); }, 49152},
      {"Create(AStackSize)", [](TNotifyEvent) { return TSimpleThread::Create(65536); }, 65536},
      {"Create(AEventHandle)", [](TNotifyEvent H) { return TSimpleThread::Create(std::move(H)); }, 49152},
      {"Create(AStackSize, AEventHandle)",
       [](TNotifyEvent H) { return TSimpleThread::Create(16 * 1024 * 1024, std::move(H)); }, 16 * 1024 * 1024},
  };
  for (const auto& Case : Cases) {
    std::atomic<size_t> Granted{0};
    auto T = Case.Make([&](TObject*) { Granted = CurrentStackSize(); });
    ASSERT_TRUE(T->WaitFor(10000)) << Case.Name;
    // The size reported for the handle is the one requested, even where the system grants a larger
    // stack.
    EXPECT_EQ(GetThreadStackSize(T->Handle()), Case.Expected) << Case.Name;
    if (Granted.load() != 0) {  // only the constructors with a handler can look
      // A request below MinThreadStackSize is granted at least that minimum. For 16 * 1024 * 1024
      // the thread must really have 16777216 bytes or more.
      EXPECT_GE(Granted.load(), static_cast<size_t>(std::max(Case.Expected, MinThreadStackSize))) << Case.Name;
    }
  }
}

TEST(SimpleThread, ClassWideStackSizeStartsAt32768) {
  // Only the value at start-up is checked here; other tests restore it.
  auto T = TSimpleThread::Create();
  EXPECT_EQ(GetThreadStackSize(T->Handle()), 32768);
  EXPECT_TRUE(T->WaitFor(10000));
}

// A handler that sleeps step by step, so the test can see each SleepTight return.
struct TSleeper {
  std::atomic<int> Woken{0};
  std::atomic<bool> SawTerminated{false};
  // Holds the handler back until the test has made its early calls, so these surely precede the
  // first SleepTight.
  THandle Go = CreateEvent();
  THandle Asleep = CreateEvent();

  // The handler keeps a pointer to this object, which must therefore outlive the work. With
  // ASleeps = 2, Woken ends at 2 and only then is Terminated read.
  TNotifyEvent Handler(int ASleeps) {
    return [this, ASleeps](TObject* S) {
      auto* Self = static_cast<TSimpleThread*>(S);
      WaitForSingleObject(Go, 20000);
      for (int I = 0; I < ASleeps; ++I) {
        SetEvent(Asleep);
        Self->SleepTight();
        ++Woken;
      }
      SawTerminated = Self->Terminated();
    };
  }
};

TEST(SimpleThread, TwoWakeUpsBeforeSleepingCountAsOne) {
  TSleeper S;
  auto T = TSimpleThread::Create(S.Handler(2));
  // Both calls come before Go is set. If wake-ups were counted, both sleeps would return and Woken
  // would reach 2 without the third call.
  T->WakeUp();
  T->WakeUp();
  SetEvent(S.Go);
  ASSERT_TRUE(Eventually([&] { return S.Woken.load() == 1; })) << "the first SleepTight returns at once";
  EXPECT_FALSE(T->WaitFor(200)) << "the second SleepTight waits for a further WakeUp";
  EXPECT_EQ(S.Woken.load(), 1);
  T->WakeUp();
  EXPECT_TRUE(T->WaitFor(10000));
  EXPECT_EQ(S.Woken.load(), 2);
}

TEST(SimpleThread, SleepTightAfterTerminateReturnsAtOnce) {
  TSleeper S;
  auto T = TSimpleThread::Create(S.Handler(3));
  // Three sleeps follow one Terminate. If it left just a single wake-up behind, Woken would stop
  // at 1 and the thread would hang.
  T->Terminate();
  // Without an argument Terminate sets the flag before it returns, so no polling is needed here.
  EXPECT_TRUE(T->Terminated());
  SetEvent(S.Go);
  EXPECT_TRUE(T->WaitFor(10000));
  EXPECT_EQ(S.Woken.load(), 3);
  EXPECT_TRUE(S.SawTerminated.load());
}

// The shape of work that serves requests: sleep until woken, stop once terminated.
struct TServer {
  // Counts returns from SleepTight, so 0 means the first sleep still lasts.
  std::atomic<int> Rounds{0};
  THandle Sleeping = CreateEvent();

  TNotifyEvent Handler() {
    return [this](TObject* S) {
      auto* Self = static_cast<TSimpleThread*>(S);
      // The flag is looked at only between sleeps, so a Terminate that arrives during one takes
      // effect after the next WakeUp.
      while (!Self->Terminated()) {
        SetEvent(Sleeping);
        Self->SleepTight();
        ++Rounds;
      }
    };
  }
  // Returns once the work sleeps: it has said so and its thread is blocked in the wait, so a
  // flag set now is one that SleepTight can no longer have seen.
  void WaitAsleep(const TSimpleThread& AThread) {
    ASSERT_EQ(WaitForSingleObject(Sleeping, 10000), WAIT_OBJECT_0);
    // Sleeping is set just before SleepTight is entered, so the event alone would leave a gap that
    // this check closes.
    ASSERT_TRUE(BlockedInAWait(AThread.ThreadID()));
  }
};

TEST(SimpleThread, TerminateDoesNotWakeASleeperButTheNextWakeUpEndsTheWork) {
  TServer Server;
  auto T = TSimpleThread::Create(Server.Handler());
  Server.WaitAsleep(*T);
  T->Terminate();
  EXPECT_FALSE(T->WaitFor(200)) << "still asleep";
  EXPECT_EQ(Server.Rounds.load(), 0);
  // The sleep returns, Rounds becomes 1, and the loop condition then sees the flag and leaves
  // without sleeping again.
  T->WakeUp();
  EXPECT_TRUE(T->WaitFor(10000));
  EXPECT_EQ(Server.Rounds.load(), 1);
}

TEST(SimpleThread, TerminateWithoutTimeOutQueuesTheRequestAndReturnsAtOnce) {
  // Zero and a negative time-out must behave alike: neither waits for the thread.
  for (int32_t Timeout : {0, -5}) {
    TServer Server;
    auto T = TSimpleThread::Create(Server.Handler());
    Server.WaitAsleep(*T);
    const auto Start = TClock::now();
    T->Terminate(Timeout);
    EXPECT_LT(MsSince(Start), 300) << Timeout;
    // The flag is set by the queued request on another thread, so it may appear only after
    // Terminate has returned. It must be seen before WakeUp, or the server could wake, find no
    // flag and go back to sleep.
    EXPECT_TRUE(Eventually([&] { return T->Terminated(); })) << Timeout;
    EXPECT_FALSE(T->WaitFor(100)) << "the request does not wake the sleeper";
    T->WakeUp();
    EXPECT_TRUE(T->WaitFor(10000));
  }
}

TEST(SimpleThread, TerminateWithTimeOutOnASleeperWaitsItOutAndLeavesItAsleep) {
  TServer Server;
  auto T = TSimpleThread::Create(Server.Handler());
  Server.WaitAsleep(*T);
  const auto Start = TClock::now();
  T->Terminate(500);
  const int64_t Elapsed = MsSince(Start);
  // The lower bound leaves 10 ms for timer rounding; the upper one only catches a wait that
  // ignores the time-out.
  EXPECT_GE(Elapsed, 490);
  EXPECT_LT(Elapsed, 5000);
  EXPECT_TRUE(Eventually([&] { return T->Terminated(); }));
  EXPECT_FALSE(T->WaitFor(100)) << "the thread sleeps on until a WakeUp";
  EXPECT_EQ(Server.Rounds.load(), 0);
  T->WakeUp();
  EXPECT_TRUE(T->WaitFor(10000));
  EXPECT_EQ(Server.Rounds.load(), 1);
}

TEST(SimpleThread, TerminateWithTimeOutReturnsWhenTheWorkEnds) {
  auto T = TSimpleThread::Create([](TObject* S) {
    auto* Self = static_cast<TSimpleThread*>(S);
    while (!Self->Terminated()) Sleep(1);
  });
  const auto Start = TClock::now();
  T->Terminate(5000);
  // This handler polls instead of sleeping, so it ends without a WakeUp. Returning before 5000 ms
  // shows that the wait follows the thread's end.
  EXPECT_LT(MsSince(Start), 4000);
  EXPECT_TRUE(T->WaitFor(0));
}

TEST(SimpleThread, TerminateWithTimeOutFromItsOwnThreadWaitsTheFullTimeOut) {
  std::atomic<int64_t> Ms{-1};
  auto T = TSimpleThread::Create([&](TObject* S) {
    const auto Start = TClock::now();
    // The thread cannot end while it is inside this call, so the wait can finish only by running
    // out its 300 ms.
    static_cast<TSimpleThread*>(S)->Terminate(300);
    Ms = MsSince(Start);
  });
  ASSERT_TRUE(T->WaitFor(10000));
  EXPECT_GE(Ms.load(), 290);
  EXPECT_LT(Ms.load(), 5000);
  EXPECT_TRUE(T->Terminated());
}

TEST(SimpleThread, CallsAfterTheWorkHasEndedStayValid) {
  auto T = TSimpleThread::Create([](TObject*) {});
  ASSERT_TRUE(T->WaitFor(10000));
  // Taken after the work has ended and compared again below, so that late calls can be seen to
  // leave both unchanged.
  const THandle Handle = T->Handle();
  const uint32_t ID = T->ThreadID();
  T->WakeUp();
  T->WakeUp();
  // Work that ended normally leaves the flag false, so it is this call that sets it, although no
  // thread is left to read it.
  T->Terminate();
  const auto Start = TClock::now();
  T->Terminate(1000);
  EXPECT_LT(MsSince(Start), 500);
  EXPECT_TRUE(T->Terminated());
  EXPECT_EQ(T->Handle(), Handle);
  EXPECT_EQ(T->ThreadID(), ID);
  EXPECT_TRUE(T->WaitFor(0));
  EXPECT_TRUE(T->WaitFor(INFINITE));
}

TEST(SimpleThread, TheObjectIsReleasedOnceNobodyCanReachItAnyMore) {
  // The handler's token goes with the object that stores the handler.
  // The owner lets go first: the running thread keeps the object alive until the work ends.
  THandle Go = CreateEvent();
  TReleaseWatch Running;
  {
    // The inner scope drops the test's copy of the token together with T, leaving the handler's
    // copy as the sign that the object lives.
    auto Token = Running.Token();
    auto T = TSimpleThread::Create([&Go, Token](TObject*) { WaitForSingleObject(Go, 20000); });
  }
  // Gives a premature release time to happen before the check.
  Sleep(50);
  EXPECT_FALSE(Running.Gone());
  SetEvent(Go);
  EXPECT_TRUE(Running.Released());

  // After a queued Terminate(ATimeout) has run and the work has ended, nothing holds it.
  TServer Server;
  TReleaseWatch Terminated;
  {
    auto Token = Terminated.Token();
    auto Serve = Server.Handler();
    auto T = TSimpleThread::Create([Serve, Token](TObject* S) { Serve(S); });
    T->Terminate(0);
    // Seeing the flag proves that the queued request has run. Waking the server earlier could send
    // it back to sleep with no further WakeUp to come.
    ASSERT_TRUE(Eventually([&] { return T->Terminated(); }));
    T->WakeUp();
    ASSERT_TRUE(T->WaitFor(10000));
  }
  EXPECT_TRUE(Terminated.Released());
}

TEST(SimpleThread, CreationFailuresAreRaised) {
  // The two faults carry different error numbers, so the raised code shows that the failing step's
  // own error was passed on.
  const std::pair<TKernelFault, int> Faults[] = {{TKernelFault::BeginThread, EAGAIN},
                                                 {TKernelFault::CreateEvent, ENOMEM}};
  for (const auto& [Fault, Errno] : Faults) {
    std::atomic<int> Calls{0};
    TKernelFailure Failure(Fault, Errno);
    try {
      TSimpleThread::Create([&](TObject*) { ++Calls; });
      // Records the failure but does not leave the test, so the second fault is still tried.
      ADD_FAILURE() << "a thread that never started was reported";
    } catch (const EOSError& E) {
      EXPECT_EQ(E.ErrorCode(), static_cast<uint32_t>(Errno));
    }
    // A thread started in spite of the error gets time to run the handler before Calls is read.
    Sleep(50);
    EXPECT_EQ(Calls.load(), 0);
  }
}

TEST(SimpleThread, TerminateWithTimeOutRaisesWhenTheRequestCannotBeQueued) {
  TServer Server;
  auto T = TSimpleThread::Create(Server.Handler());
  {
    TKernelFailure Failure(TKernelFault::QueueUserWorkItem, EAGAIN);
    const auto Start = TClock::now();
    EXPECT_THROW(T->Terminate(1000), EOSError);
    EXPECT_LT(MsSince(Start), 500) << "nothing is waited for";
  }
  Sleep(50);
  // The failed call must leave no trace: the flag is still false and the server still sleeps,
  // until the plain Terminate and WakeUp end it.
  EXPECT_FALSE(T->Terminated());
  T->Terminate();
  T->WakeUp();
  EXPECT_TRUE(T->WaitFor(10000));
}

// Blocks fed by several threads and taken out by the sleeping worker, as a recorder does.
TEST(SimpleThread, WakeUpsFromManyThreadsLoseNoWork) {
  // Lock guards Pending alone. Taken is atomic because the test thread polls it without the lock.
  std::mutex Lock;
  int Pending = 0;
  std::atomic<int> Taken{0};
  auto T = TSimpleThread::Create([&](TObject* S) {
    auto* Self = static_cast<TSimpleThread*>(S);
    while (!Self->Terminated()) {
      int Now;
      {
        std::lock_guard<std::mutex> Guard(Lock);
        Now = Pending;
        // Takes the whole backlog at once: with Pending at 3, Now is 3 and Taken grows by 3.
        // Merged wake-ups are harmless because the worker sleeps only after finding 0.
        Pending = 0;
      }
      if (Now == 0)
        Self->SleepTight();
      else
        Taken += Now;
    }
  });
  std::vector<std::thread> Producers;
  for (int P = 0; P < 4; ++P)
    Producers.emplace_back([&] {
      for (int I = 0; I < 1000; ++I) {
        {
          std::lock_guard<std::mutex> Guard(Lock);
          ++Pending;
        }
        // Must follow the increment. A wake-up sent first could be used up while Pending is still
        // 0, and the block would then wait unseen.
        T->WakeUp();
      }
    });
  for (auto& P : Producers) P.join();
  // All 4 x 1000 blocks must be taken before Terminate, because a terminated loop leaves without
  // looking at Pending again.
  EXPECT_TRUE(Eventually([&] { return Taken.load() == 4000; }));
  T->Terminate();
  T->WakeUp();
  EXPECT_TRUE(T->WaitFor(10000));
  EXPECT_EQ(Taken.load(), 4000);
}

// A derived class whose Execute reads what its own constructor set up.
class TGreeter : public TSimpleThread {
public:
  TGreeter(std::string AGreeting, std::atomic<bool>* AReady) : FReady(AReady) {
    // FGreeting is still empty during this pause, so an early Execute would store an empty text
    // and Heard would not return "hello".
    Sleep(100);  // a thread started too early would run Execute meanwhile
    FGreeting = std::move(AGreeting);
  }
  std::string Heard() {
    std::lock_guard<std::mutex> Guard(FLock);
    return FHeard;
  }

protected:
  void Execute() override {
    std::lock_guard<std::mutex> Guard(FLock);
    FHeard = FGreeting;
    *FReady = true;
  }

private:
  std::atomic<bool>* FReady;
  std::string FGreeting;
  std::mutex FLock;
  std::string FHeard;
};

TEST(SimpleThread, ADerivedExecuteRunsOnlyOnceTheDerivedObjectIsBuilt) {
  std::atomic<bool> Ready{false};
  // The first argument is the stack size and the others go to the TGreeter constructor. The thread
  // starts once that constructor has returned.
  auto T = TSimpleThread::Start<TGreeter>(TSimpleThread::StackSize.load(), "hello", &Ready);
  ASSERT_TRUE(T->WaitFor(10000));
  EXPECT_TRUE(Ready.load());
  EXPECT_EQ(T->Heard(), "hello");
  EXPECT_EQ(T->ClassName(), "TGreeter");
  EXPECT_EQ(GetThreadStackSize(T->Handle()), TSimpleThread::StackSize.load());
}

}  // namespace
