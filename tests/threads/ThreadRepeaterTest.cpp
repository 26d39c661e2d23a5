/*
 * Drives a TThreadRepeater, which calls a method over and over on a worker thread, and checks how
 * Execute, Stop, Terminate and destruction begin and end that loop. Stop waits for the loop up to
 * TimeOut, while Terminate detaches it without waiting. Stoped tells whether a loop is attached,
 * not whether its thread still runs, so the tests follow the thread through call counts and a
 * token held by the method. A TLoop is captured by reference and has to outlive the calls made on
 * it.
 */
#include "threads/ThreadRepeater.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>
#include <vector>

#include "tests/support/ThreadTestSupport.h"
#include "platform/rtl/Exceptions.h"

namespace {

// What the loop did, seen from the test thread.
struct TLoop {
  std::atomic<int> Calls{0};
  std::atomic<TObject*> Sender{nullptr};
  std::atomic<uint32_t> ThreadID{0};
  THandle FirstCall = CreateEvent();
  THandle Gate;  // when set, every call waits on it (at most 20 s)

  bool WaitFirstCall() { return WaitForSingleObject(FirstCall, 10000) == WAIT_OBJECT_0; }
  // True when no further call is made within 100 ms.
  bool Settled() {
    // An ungated call lasts about 1 ms, so a loop still running would raise the count many times
    // within the pause.
    const int Before = Calls.load();
    Sleep(100);
    return Calls.load() == Before;
  }
};

// The method holds Token, so the worker's release shows as the token's expiry.
TNotifyEvent Method(TLoop& ALoop, std::shared_ptr<int> AToken) {
  // The token is copied into the method and lives as long as the method does, while the loop
  // record is only referred to.
  return [&ALoop, AToken](TObject* Sender) {
    ALoop.Sender = Sender;
    ALoop.ThreadID = GetCurrentThreadId();
    // Only the call that brings the count to 1 sets the event. This comes before the gate, so the
    // test can know that a call is inside and blocked.
    if (++ALoop.Calls == 1) SetEvent(ALoop.FirstCall);
    if (ALoop.Gate)
      WaitForSingleObject(ALoop.Gate, 20000);
    else
      Sleep(1);
  };
}

// Executes R with a counting method whose token Watch observes.
void StartLoop(TThreadRepeater& R, TLoop& ALoop, TReleaseWatch& AWatch) {
  // The token is moved on, so no copy stays here and the method alone decides when it expires.
  auto Token = AWatch.Token();
  R.Execute(Method(ALoop, std::move(Token)));
}

TEST(ThreadRepeater, StartsIdleWithItsDefaults) {
  TThreadRepeater R(nullptr);
  EXPECT_TRUE(R.Stoped());
  EXPECT_EQ(R.TimeOut(), 5000u);
  EXPECT_EQ(R.StackSize(), 0);
  EXPECT_TRUE(IsMultiThread.load());
  EXPECT_EQ(R.ClassName(), "TThreadRepeater");
  R.SetTimeOut(1234);
  R.SetStackSize(65536);
  EXPECT_EQ(R.TimeOut(), 1234u);
  EXPECT_EQ(R.StackSize(), 65536);
}

TEST(ThreadRepeater, StopAndTerminateWithoutALoopDoNothing) {
  TThreadRepeater R(nullptr);
  const auto Start = TClock::now();
  R.Stop();
  R.Terminate();
  R.Stop();
  R.Terminate();
  EXPECT_TRUE(R.Stoped());
  // The default time-out is 5000 ms, so even one call that waited for a loop that is not there
  // would exceed this limit.
  EXPECT_LT(MsSince(Start), 1000);
}

TEST(ThreadRepeater, ExecuteThenStopAtOnceRunsTheMethodAtLeastOnceAndWaitsForTheLoopToEnd) {
  TThreadRepeater R(nullptr);
  TLoop Loop;
  TReleaseWatch Watch;
  StartLoop(R, Loop, Watch);
  EXPECT_FALSE(R.Stoped());
  const auto Start = TClock::now();
  // Comes right after Execute without waiting for a first call, so the method must run once even
  // when the stop request is that early.
  R.Stop();
  EXPECT_LT(MsSince(Start), 4000) << "the loop ends after the running call, long before the time-out";
  EXPECT_TRUE(R.Stoped());
  EXPECT_GE(Loop.Calls.load(), 1);
  EXPECT_TRUE(Loop.Settled()) << "the loop had ended when Stop returned";
  // The method is handed the component as its sender, not the worker that makes the call.
  EXPECT_EQ(Loop.Sender.load(), &R);
  EXPECT_NE(Loop.ThreadID.load(), GetCurrentThreadId());
  EXPECT_TRUE(Watch.Released());
}

TEST(ThreadRepeater, SecondExecuteIsRefusedAndTheFirstLoopRunsOn) {
  TThreadRepeater R(nullptr);
  TLoop First, Second;
  TReleaseWatch FirstWatch, SecondWatch;
  StartLoop(R, First, FirstWatch);
  ASSERT_TRUE(First.WaitFirstCall());
  try {
    StartLoop(R, Second, SecondWatch);
    FAIL() << "a second Execute was accepted";
  } catch (const Exception& E) {
    EXPECT_EQ(E.Message(), "ThreadRepeater is already Executed.");
    // The exact class matters here, since the catch would also accept a derived one.
    EXPECT_EQ(E.ClassName(), "Exception");
  }
  EXPECT_TRUE(SecondWatch.Gone()) << "the refused method is not kept";
  const int Before = First.Calls.load();
  // Several more calls are asked for, because a single one might already have been under way when
  // the second Execute was refused.
  EXPECT_TRUE(Eventually([&] { return First.Calls.load() > Before + 5; }));
  EXPECT_FALSE(R.Stoped());
  // R is declared before the loops and so destroyed after them. The loop has to end here, while
  // First still exists.
  R.Stop();
  EXPECT_EQ(Second.Calls.load(), 0);
}

TEST(ThreadRepeater, ExecuteWorksAgainAfterStopOrTerminate) {
  TThreadRepeater R(nullptr);
  for (bool UseTerminate : {false, true}) {
    TLoop First, Again;
    TReleaseWatch FirstWatch, AgainWatch;
    StartLoop(R, First, FirstWatch);
    ASSERT_TRUE(First.WaitFirstCall());
    if (UseTerminate)
      R.Terminate();
    else
      R.Stop();
    // After Terminate the first thread may still be finishing its call while this loop starts.
    // Each loop has its own record, so their counts do not mix.
    StartLoop(R, Again, AgainWatch);
    EXPECT_FALSE(R.Stoped());
    EXPECT_TRUE(Again.WaitFirstCall());
    R.Stop();
    EXPECT_TRUE(FirstWatch.Released());
    EXPECT_TRUE(AgainWatch.Released());
  }
}

TEST(ThreadRepeater, ARaisingMethodEndsTheLoopSilentlyAndStaysAttached) {
  const std::function<void()> Throwers[] = {
      [] { throw Exception("method failed"); },
      [] { throw std::runtime_error("method failed"); },
      [] { throw 42; },
  };
  for (const auto& Throw : Throwers) {
    TThreadRepeater R(nullptr);
    std::atomic<int> Calls{0};
    TReleaseWatch Watch;
    auto Token = Watch.Token();
    R.Execute([&, Token](TObject*) {
      ++Calls;
      Throw();
    });
    // Drops the test's own copy. From here on the token lives only while the repeater's worker
    // keeps the method.
    Token.reset();
    ASSERT_TRUE(Eventually([&] { return Calls.load() == 1; }));
    Sleep(200);
    EXPECT_EQ(Calls.load(), 1) << "the loop ended after the raising call";
    // An exception ends the thread but does not detach the loop, so Execute stays refused until
    // Stop or Terminate is called.
    EXPECT_FALSE(R.Stoped());
    EXPECT_FALSE(Watch.Gone()) << "the component still holds its worker";
    EXPECT_THROW(R.Execute([](TObject*) {}), Exception);

    const auto Start = TClock::now();
    R.Stop();
    EXPECT_LT(MsSince(Start), 1000) << "an ended loop is not waited for";
    EXPECT_TRUE(R.Stoped());
    EXPECT_TRUE(Watch.Released());

    std::atomic<int> Later{0};
    R.Execute([&](TObject*) {
      ++Later;
      Sleep(1);
    });
    EXPECT_TRUE(Eventually([&] { return Later.load() > 0; }));
    // Needed before the next pass: the method refers to Later, which is destroyed ahead of R.
    R.Stop();
  }
}

TEST(ThreadRepeater, AnEmptyMethodEndsTheLoopAtOnce) {
  TThreadRepeater R(nullptr);
  // An empty method is accepted and attached like any other, so a Stop is still needed to make the
  // repeater idle.
  R.Execute(nullptr);
  EXPECT_FALSE(R.Stoped());
  const auto Start = TClock::now();
  R.Stop();
  EXPECT_LT(MsSince(Start), 4000);
  EXPECT_TRUE(R.Stoped());
}

// Both leave a blocked method running; the loop ends after that call.
TEST(ThreadRepeater, TerminateAndStopWithTimeOutZeroReturnWithoutWaiting) {
  for (bool UseTerminate : {false, true}) {
    TThreadRepeater R(nullptr);
    TLoop Loop;
    Loop.Gate = CreateEvent();
    TReleaseWatch Watch;
    StartLoop(R, Loop, Watch);
    ASSERT_TRUE(Loop.WaitFirstCall());
    const auto Start = TClock::now();
    if (UseTerminate) {
      R.Terminate();
    } else {
      R.SetTimeOut(0);
      R.Stop();
    }
    EXPECT_LT(MsSince(Start), 1000);
    EXPECT_TRUE(R.Stoped());
    EXPECT_FALSE(Watch.Gone()) << "the running thread still holds its worker";
    EXPECT_TRUE(PoolHasRunAllQueued());  // the queued request arrives while the call still runs
    // Opening the gate before the request had arrived could let the loop begin a second call, and
    // the count below would not be 1.
    SetEvent(Loop.Gate);
    EXPECT_TRUE(Watch.Released());
    EXPECT_EQ(Loop.Calls.load(), 1) << "the loop ended after the running call";
  }
}

TEST(ThreadRepeater, StopWaitsAtMostTimeOutForALoopThatGoesOn) {
  TThreadRepeater R(nullptr);
  R.SetTimeOut(300);
  TLoop Loop;
  Loop.Gate = CreateEvent();
  TReleaseWatch Watch;
  StartLoop(R, Loop, Watch);
  ASSERT_TRUE(Loop.WaitFirstCall());
  const auto Start = TClock::now();
  // The gate stays shut during this call, so the loop cannot end and the 300 ms run out in full.
  R.Stop();
  const int64_t Elapsed = MsSince(Start);
  EXPECT_GE(Elapsed, 290);
  EXPECT_LT(Elapsed, 5000);
  EXPECT_TRUE(PoolHasRunAllQueued());  // the request has arrived, so the running call is the last
  SetEvent(Loop.Gate);
  EXPECT_TRUE(Watch.Released());
  EXPECT_EQ(Loop.Calls.load(), 1);
}

TEST(ThreadRepeater, StopFromInsideTheMethodWaitsTheFullTimeOut) {
  TThreadRepeater R(nullptr);
  R.SetTimeOut(300);
  std::atomic<int> Calls{0};
  std::atomic<int64_t> StopMs{-1};
  TReleaseWatch Watch;
  auto Token = Watch.Token();
  R.Execute([&, Token](TObject* Sender) {
    if (++Calls == 1) {
      const auto Start = TClock::now();
      // Stop waits for the very thread it is called on, which cannot end before this call returns,
      // so only the time-out ends the wait.
      static_cast<TThreadRepeater*>(Sender)->Stop();
      StopMs = MsSince(Start);
    }
  });
  Token.reset();
  // The release shows that the worker has let go of the method, so StopMs is final and no call can
  // touch the locals any more.
  ASSERT_TRUE(Watch.Released());
  EXPECT_GE(StopMs.load(), 290);
  EXPECT_LT(StopMs.load(), 5000);
  EXPECT_EQ(Calls.load(), 1) << "the loop ended after the call that stopped it";
  EXPECT_TRUE(R.Stoped());
}

TEST(ThreadRepeater, DestroyingTheOwnerStopsTheLoopFirst) {
  auto* Owner = new TComponent(nullptr);
  auto* R = new TThreadRepeater(Owner);
  ASSERT_EQ(Owner->ComponentCount(), 1);
  TLoop Loop;
  TReleaseWatch Watch;
  StartLoop(*R, Loop, Watch);
  ASSERT_TRUE(Loop.WaitFirstCall());
  const auto Start = TClock::now();
  // The owner deletes R as well, and R's destructor has to end the loop before the component goes,
  // as the method is handed R as its sender.
  delete Owner;
  EXPECT_LT(MsSince(Start), 4000);
  EXPECT_TRUE(Loop.Settled()) << "no call after the component is gone";
  EXPECT_TRUE(Watch.Released());
}

TEST(ThreadRepeater, DestroyingARepeaterLeavesItsOwnersList) {
  TComponent Owner(nullptr);
  auto* R = new TThreadRepeater(&Owner);
  TLoop Loop;
  TReleaseWatch Watch;
  StartLoop(*R, Loop, Watch);
  // The loop may not have made its first call yet. R must also leave the owner's list, or Owner
  // would delete it again at the end of the test.
  delete R;
  EXPECT_EQ(Owner.ComponentCount(), 0);
  EXPECT_TRUE(Loop.Settled());
  EXPECT_TRUE(Watch.Released());
}

TEST(ThreadRepeater, TheWorkerThreadIsNamedAfterTheComponent) {
  TThreadRepeater R(nullptr);
  // Set before Execute, so the name is in place when the worker thread starts.
  R.SetName("PacingLoop");
  std::string Seen;
  THandle Done = CreateEvent();
  R.Execute([&](TObject* Sender) {
    Seen = CurrentThreadName();
    static_cast<TThreadRepeater*>(Sender)->Terminate();
    // Seen is a plain string, so the event must follow its assignment: the test reads it only
    // after waiting for Done.
    SetEvent(Done);
  });
  ASSERT_EQ(WaitForSingleObject(Done, 10000), WAIT_OBJECT_0);
  R.Stop();
  EXPECT_EQ(Seen, "PacingLoop");
}

// AtLeast is a lower bound, since the system may grant more than StackSize asks for.
struct TStackCase {
  int32_t StackSize;
  size_t AtLeast;
};

class ThreadRepeaterStack : public ::testing::TestWithParam<TStackCase> {};

TEST_P(ThreadRepeaterStack, TheWorkerThreadGetsTheStackSize) {
  TThreadRepeater R(nullptr);
  R.SetStackSize(GetParam().StackSize);
  std::atomic<size_t> Granted{0};
  R.Execute([&](TObject* Sender) {
    Granted = CurrentStackSize();
    // Returns without waiting, so the method can end its own loop from inside.
    static_cast<TThreadRepeater*>(Sender)->Terminate();
  });
  ASSERT_TRUE(Eventually([&] { return Granted.load() != 0; }));
  R.Stop();
  EXPECT_GE(Granted.load(), GetParam().AtLeast);
}

// 0 and 32768 need only reach the minimum, while 16 MB must be granted in full, 16777216 bytes.
INSTANTIATE_TEST_SUITE_P(Sizes, ThreadRepeaterStack,
                         ::testing::Values(TStackCase{0, static_cast<size_t>(MinThreadStackSize)},
                                           TStackCase{32768, static_cast<size_t>(MinThreadStackSize)},
                                           TStackCase{16 * 1024 * 1024, 16u * 1024 * 1024}),
                         [](const ::testing::TestParamInfo<TStackCase>& I) {
                           // Gives names such as Asked32768; the test framework needs them to be
                           // unique and free of punctuation.
                           return "Asked" + std::to_string(I.param.StackSize);
                         });

TEST(ThreadRepeater, ExecuteRaisesWhenTheThreadCannotBeCreatedAndStaysIdle) {
  TThreadRepeater R(nullptr);
  TLoop Loop;
  TReleaseWatch Watch;
  {
    TKernelFailure Failure(TKernelFault::BeginThread, EAGAIN);
    try {
      StartLoop(R, Loop, Watch);
      FAIL() << "Execute reported a loop that never started";
    } catch (const EOSError& E) {
      EXPECT_EQ(E.ErrorCode(), static_cast<uint32_t>(EAGAIN));
    }
  }
  EXPECT_TRUE(R.Stoped());
  // The failed Execute must drop the method too, otherwise the token would live on in a repeater
  // that runs nothing.
  EXPECT_TRUE(Watch.Gone());
  EXPECT_EQ(Loop.Calls.load(), 0);
  // The fault ended with its scope, so the same repeater must now start normally.
  StartLoop(R, Loop, Watch);
  EXPECT_TRUE(Loop.WaitFirstCall());
  R.Stop();
}

TEST(ThreadRepeater, StopRaisesWhenItsRequestCannotBeQueuedButTheLoopStillEnds) {
  TThreadRepeater R(nullptr);
  TLoop Loop;
  TReleaseWatch Watch;
  StartLoop(R, Loop, Watch);
  ASSERT_TRUE(Loop.WaitFirstCall());
  {
    TKernelFailure Failure(TKernelFault::QueueUserWorkItem, ENOMEM);
    try {
      R.Stop();
      FAIL() << "Stop hid that its request was not queued";
    } catch (const EOSError& E) {
      EXPECT_EQ(E.ErrorCode(), static_cast<uint32_t>(ENOMEM));
    }
  }
  // The error is raised, yet the loop is already detached: a caller who catches it finds the
  // repeater idle.
  EXPECT_TRUE(R.Stoped());
  EXPECT_TRUE(Loop.Settled()) << "the detached loop was told to end all the same";
  EXPECT_TRUE(Watch.Released());
}

TEST(ThreadRepeater, DestroyingTheComponentWhenNoRequestCanBeQueuedStillEndsTheLoop) {
  TLoop Loop;
  TReleaseWatch Watch;
  auto* R = new TThreadRepeater(nullptr);
  StartLoop(*R, Loop, Watch);
  ASSERT_TRUE(Loop.WaitFirstCall());
  {
    TKernelFailure Failure(TKernelFault::QueueUserWorkItem, ENOMEM);
    // The error that Stop raises in this situation must not leave the destructor, as that would
    // end the program.
    delete R;
  }
  EXPECT_TRUE(Loop.Settled());
  EXPECT_TRUE(Watch.Released());
}

TEST(ThreadRepeater, EveryExecuteReleasesItsWorkerOnceDetachedAndEnded) {
  TThreadRepeater R(nullptr);
  std::vector<TReleaseWatch> Watches;
  std::vector<std::unique_ptr<TLoop>> Loops;
  for (int I = 0; I < 30; ++I) {
    // Allocated singly so that each record keeps its address while the vector grows; loops left by
    // Terminate or a zero time-out may still be using theirs.
    Loops.push_back(std::make_unique<TLoop>());
    Watches.emplace_back();
    StartLoop(R, *Loops.back(), Watches.back());
    switch (I % 3) {
      case 0: R.Stop(); break;
      case 1: R.Terminate(); break;
      default:
        R.SetTimeOut(0);
        R.Stop();
        // Restores the default for the next pass: after I = 2, the Stop at I = 3 should wait for
        // its loop again.
        R.SetTimeOut(_RepeaterTimeOut);
    }
  }
  // Every worker must be gone before the test ends, because Loops is destroyed before Watches and
  // R.
  for (size_t I = 0; I < Watches.size(); ++I) EXPECT_TRUE(Watches[I].Released()) << "worker " << I;
}

TEST(ThreadRepeater, RacingStopsAndTerminatesEndTheLoopOnce) {
  for (int Round = 0; Round < 10; ++Round) {
    TThreadRepeater R(nullptr);
    TLoop Loop;
    TReleaseWatch Watch;
    StartLoop(R, Loop, Watch);
    std::vector<std::thread> Racers;
    // Racers 0 and 2 call Stop, 1 and 3 call Terminate. Whichever detaches the loop first, the
    // others must cope with finding none.
    for (int I = 0; I < 4; ++I)
      Racers.emplace_back([&R, I] {
        if (I % 2)
          R.Terminate();
        else
          R.Stop();
      });
    for (auto& T : Racers) T.join();
    EXPECT_TRUE(R.Stoped());
    EXPECT_TRUE(Watch.Released());
  }
}

}  // namespace
