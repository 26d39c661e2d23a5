/*
 * Checks events, threads, thread names, sleeping and atomic exchange with real threads and real
 * time. Most thread tests pass BeginThread a pointer to a local variable, which the thread reads
 * or fills, and then wait on the thread's handle; that variable must outlive the thread's use of
 * it. Results come back through wait codes, exit codes and errno, which is cleared first where its
 * value matters. TKernelFailure makes a creation call fail on demand. Time checks have wide upper
 * limits and allow a few milliseconds below the nominal time.
 */
#include "platform/kernel/Kernel.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/ThreadTestSupport.h"

namespace {

// ---- Events --------------------------------------------------------------------------------

TEST(KernelEvent, StartsUnsignalledAndEachSetIsConsumedByOneWait) {
  THandle Event = CreateEvent();
  ASSERT_TRUE(Event);
  EXPECT_EQ(WaitForSingleObject(Event, 0), WAIT_TIMEOUT);

  ASSERT_TRUE(SetEvent(Event));
  EXPECT_EQ(WaitForSingleObject(Event, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(Event, 0), WAIT_TIMEOUT) << "auto-reset: the first wait consumed the signal";

  // Several sets with nobody waiting count as one.
  ASSERT_TRUE(SetEvent(Event));
  ASSERT_TRUE(SetEvent(Event));
  ASSERT_TRUE(SetEvent(Event));
  // One wait uses up all three sets, so the next one has to time out.
  EXPECT_EQ(WaitForSingleObject(Event, INFINITE), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(Event, 50), WAIT_TIMEOUT);
}

TEST(KernelEvent, WaitTimesOutAfterItsTimeOut) {
  THandle Event = CreateEvent();
  const auto Start = TClock::now();
  EXPECT_EQ(WaitForSingleObject(Event, 200), WAIT_TIMEOUT);
  const int64_t Elapsed = MsSince(Start);
  // Ten milliseconds less than asked, to allow for timer rounding.
  EXPECT_GE(Elapsed, 190);
  EXPECT_LT(Elapsed, 5000);
}

TEST(KernelEvent, OneSetReleasesExactlyOneOfTwoWaiters) {
  THandle Event = CreateEvent();
  std::atomic<int> Released{0};
  auto Waiter = [&] {
    // A waiter that times out after ten seconds is not counted, so Released counts real signals
    // only and a lost one cannot hang the test.
    if (WaitForSingleObject(Event, 10000) == WAIT_OBJECT_0) ++Released;
  };
  std::thread A(Waiter), B(Waiter);
  Sleep(100);  // let both wait; a set before that is kept for one of them all the same
  SetEvent(Event);
  Eventually([&] { return Released.load() != 0; }, 5000);
  // Gives a second waiter that was wrongly released time to show up before the count is read.
  Sleep(200);
  EXPECT_EQ(Released.load(), 1);
  // Lets the remaining waiter go, so the joins need not sit out its time-out.
  SetEvent(Event);
  A.join();
  B.join();
  EXPECT_EQ(Released.load(), 2);
}

TEST(KernelEvent, SetWakesAnInfiniteWaitOnAnotherThread) {
  THandle Event = CreateEvent();
  // Starts as a failure, so the last check passes only if the thread stored a real result.
  std::atomic<uint32_t> Result{WAIT_FAILED};
  std::thread Waiter([&] { Result = WaitForSingleObject(Event, INFINITE); });
  Sleep(50);
  SetEvent(Event);
  Waiter.join();
  EXPECT_EQ(Result.load(), WAIT_OBJECT_0);
}

TEST(KernelHandle, MissingOrWrongHandlesFailAtOnce) {
  THandle Missing;
  const auto Start = TClock::now();
  errno = 0;
  // INFINITE is the hard case: an empty handle must be refused at once, not waited on for ever.
  EXPECT_EQ(WaitForSingleObject(Missing, INFINITE), WAIT_FAILED);
  EXPECT_EQ(errno, EINVAL);
  EXPECT_LT(MsSince(Start), 1000);

  errno = 0;
  EXPECT_FALSE(SetEvent(Missing));
  EXPECT_EQ(errno, EINVAL);
  EXPECT_FALSE(ResumeThread(Missing));
  uint32_t Code = 7;
  EXPECT_FALSE(GetExitCodeThread(Missing, Code));
  EXPECT_EQ(GetThreadStackSize(Missing), -1);

  // An event is not a thread and the other way round.
  THandle Event = CreateEvent();
  EXPECT_FALSE(ResumeThread(Event));
  EXPECT_FALSE(GetExitCodeThread(Event, Code));
  EXPECT_EQ(GetThreadStackSize(Event), -1);
  uint32_t ID = 0;
  THandle Thread = BeginThread(
      0, [](void*) -> int32_t { return 0; }, nullptr, 0, ID);
  ASSERT_TRUE(Thread);
  EXPECT_FALSE(SetEvent(Thread));
  EXPECT_EQ(WaitForSingleObject(Thread, INFINITE), WAIT_OBJECT_0);
}

TEST(KernelEvent, CreationFailureGivesAnEmptyHandleAndErrno) {
  // Stands for the rest of the test, so the CreateEvent call below reports ENOMEM.
  TKernelFailure Fault(TKernelFault::CreateEvent, ENOMEM);
  errno = 0;
  EXPECT_FALSE(CreateEvent());
  EXPECT_EQ(errno, ENOMEM);
}

// ---- Threads -------------------------------------------------------------------------------

struct TProbe {
  // The thread writes this and Runs while the test may read them, so both are atomic. Go and
  // ExitCode are plain because the tests set them before the thread starts.
  std::atomic<uint32_t> SeenThreadID{0};
  std::atomic<int> Runs{0};
  THandle Go;  // the thread waits on it when set
  int32_t ExitCode = 0;
};

// Notes its id and the run before it blocks on Go, so both are on record while the thread is held.
// With an empty Go it ends at once.
int32_t ProbeProc(void* AParameter) {
  auto* Probe = static_cast<TProbe*>(AParameter);
  Probe->SeenThreadID = GetCurrentThreadId();
  ++Probe->Runs;
  if (Probe->Go) WaitForSingleObject(Probe->Go, INFINITE);
  return Probe->ExitCode;
}

TEST(KernelThread, RunsTheFunctionWithItsParameterAndEndsWithItsExitCode) {
  TProbe Probe;
  Probe.Go = CreateEvent();
  Probe.ExitCode = 42;
  uint32_t ID = 0;
  THandle Thread = BeginThread(0, ProbeProc, &Probe, 0, ID);
  ASSERT_TRUE(Thread);
  EXPECT_TRUE(IsMultiThread.load());
  EXPECT_NE(ID, 0u);
  EXPECT_NE(ID, GetCurrentThreadId());

  // The thread is held by Go, so these time-outs do not depend on how fast it runs.
  EXPECT_EQ(WaitForSingleObject(Thread, 0), WAIT_TIMEOUT);
  EXPECT_EQ(WaitForSingleObject(Thread, 100), WAIT_TIMEOUT);
  uint32_t Code = 0;
  ASSERT_TRUE(GetExitCodeThread(Thread, Code));
  // Asking a running thread for its code succeeds and gives STILL_ACTIVE; it is not an error.
  EXPECT_EQ(Code, STILL_ACTIVE);

  SetEvent(Probe.Go);
  EXPECT_EQ(WaitForSingleObject(Thread, INFINITE), WAIT_OBJECT_0);
  EXPECT_EQ(Probe.SeenThreadID.load(), ID) << "the id reported at creation is the thread's own";
  EXPECT_EQ(Probe.Runs.load(), 1);
  ASSERT_TRUE(GetExitCodeThread(Thread, Code));
  EXPECT_EQ(Code, 42u);
}

TEST(KernelThread, EndedThreadHandleCanBeWaitedOnManyTimesFromManyThreads) {
  TProbe Probe;
  uint32_t ID = 0;
  THandle Thread = BeginThread(0, ProbeProc, &Probe, 0, ID);
  ASSERT_EQ(WaitForSingleObject(Thread, INFINITE), WAIT_OBJECT_0);
  // Unlike an auto-reset event, an ended thread stays signalled: no wait uses the signal up.
  for (int I = 0; I < 3; ++I) EXPECT_EQ(WaitForSingleObject(Thread, 0), WAIT_OBJECT_0);

  std::atomic<int> Signalled{0};
  std::vector<std::thread> Waiters;
  for (int I = 0; I < 4; ++I)
    Waiters.emplace_back([&, Copy = Thread] {
      // Each waiter uses its own copy of the handle and waits twice, so a signal used up by one
      // wait would show as a missing count.
      if (WaitForSingleObject(Copy, INFINITE) == WAIT_OBJECT_0 && WaitForSingleObject(Copy, 0) == WAIT_OBJECT_0)
        ++Signalled;
    });
  for (auto& W : Waiters) W.join();
  EXPECT_EQ(Signalled.load(), 4);
}

TEST(KernelThread, ManyWaitersAreAllReleasedWhenTheThreadEnds) {
  TProbe Probe;
  Probe.Go = CreateEvent();
  uint32_t ID = 0;
  THandle Thread = BeginThread(0, ProbeProc, &Probe, 0, ID);
  std::atomic<int> Signalled{0};
  std::vector<std::thread> Waiters;
  for (int I = 0; I < 4; ++I)
    Waiters.emplace_back([&] {
      if (WaitForSingleObject(Thread, 20000) == WAIT_OBJECT_0) ++Signalled;
    });
  // Lets the waiters block before the thread ends. One that comes late still succeeds, as the
  // handle stays signalled.
  Sleep(50);
  SetEvent(Probe.Go);
  for (auto& W : Waiters) W.join();
  EXPECT_EQ(Signalled.load(), 4);
}

// Unwound is set by a destructor on the thread's stack, PastEndThread by code after EndThread; a
// right ending sets the first and not the second.
struct TEndProbe {
  std::atomic<bool> Unwound{false};
  std::atomic<bool> PastEndThread{false};
};

struct TUnwindMark {
  TEndProbe* Probe;
  ~TUnwindMark() { Probe->Unwound = true; }
};

int32_t EndingProc(void* AParameter) {
  auto* Probe = static_cast<TEndProbe*>(AParameter);
  TUnwindMark Mark{Probe};
  // Must not return: the thread ends with 7, and the 99 below must never become its exit code.
  EndThread(7);
  Probe->PastEndThread = true;
  return 99;
}

TEST(KernelThread, EndThreadEndsWithItsExitCodeAndUnwindsTheStack) {
  TEndProbe Probe;
  uint32_t ID = 0;
  THandle Thread = BeginThread(0, EndingProc, &Probe, 0, ID);
  ASSERT_EQ(WaitForSingleObject(Thread, 20000), WAIT_OBJECT_0);
  uint32_t Code = 0;
  ASSERT_TRUE(GetExitCodeThread(Thread, Code));
  EXPECT_EQ(Code, 7u);
  EXPECT_TRUE(Probe.Unwound.load());
  EXPECT_FALSE(Probe.PastEndThread.load());
}

TEST(KernelThread, SuspendedThreadWaitsForResume) {
  TProbe Probe;
  uint32_t ID = 0;
  THandle Thread = BeginThread(0, ProbeProc, &Probe, CREATE_SUSPENDED, ID);
  ASSERT_TRUE(Thread);
  EXPECT_NE(ID, 0u) << "the id is known before the thread runs";
  // Nothing holds the probe but its suspension, as Go is empty; without it the thread would end
  // well within 200 ms.
  EXPECT_EQ(WaitForSingleObject(Thread, 200), WAIT_TIMEOUT);
  EXPECT_EQ(Probe.Runs.load(), 0);
  ASSERT_TRUE(ResumeThread(Thread));
  EXPECT_EQ(WaitForSingleObject(Thread, 20000), WAIT_OBJECT_0);
  EXPECT_EQ(Probe.Runs.load(), 1);
  EXPECT_EQ(Probe.SeenThreadID.load(), ID);
}

TEST(KernelThread, DroppingTheLastHandleOfASuspendedThreadLetsItRun) {
  struct TDone {
    THandle Event = CreateEvent();
  } Done;
  uint32_t ID = 0;
  THandle Thread = BeginThread(
      0,
      [](void* P) -> int32_t {
        SetEvent(static_cast<TDone*>(P)->Event);
        return 0;
      },
      &Done, CREATE_SUSPENDED, ID);
  ASSERT_TRUE(Thread);
  // No ResumeThread call comes before this. Letting go of the handle must start the thread, or
  // nobody could ever resume it.
  Thread.reset();
  // The thread's handle is gone, so the event is the only sign left that it ran.
  EXPECT_EQ(WaitForSingleObject(Done.Event, 20000), WAIT_OBJECT_0);
}

TEST(KernelThread, CreationFailureGivesAnEmptyHandleThatFailsWaitsAtOnce) {
  TProbe Probe;
  // A value other than zero, to show that the failed call clears ID.
  uint32_t ID = 123;
  {
    // Fault lives to the end of this block, so the call with a null function below is made without
    // it and fails on its own account with EINVAL.
    TKernelFailure Fault(TKernelFault::BeginThread, EAGAIN);
    errno = 0;
    THandle Thread = BeginThread(0, ProbeProc, &Probe, 0, ID);
    EXPECT_FALSE(Thread);
    EXPECT_EQ(errno, EAGAIN);
    EXPECT_EQ(ID, 0u);
    const auto Start = TClock::now();
    EXPECT_EQ(WaitForSingleObject(Thread, INFINITE), WAIT_FAILED);
    EXPECT_LT(MsSince(Start), 1000);
  }
  errno = 0;
  EXPECT_FALSE(BeginThread(0, nullptr, nullptr, 0, ID));
  EXPECT_EQ(errno, EINVAL);
  // Time for a thread started by mistake to run and be counted.
  Sleep(50);
  EXPECT_EQ(Probe.Runs.load(), 0);
}

// Requested goes to BeginThread as it is; AtLeast is the number of bytes the thread must really
// find.
struct TStackCase {
  int32_t Requested;
  size_t AtLeast;
};

class KernelThreadStack : public ::testing::TestWithParam<TStackCase> {};

int32_t StackProc(void* AParameter) {
  *static_cast<size_t*>(AParameter) = CurrentStackSize();
  return 0;
}

TEST_P(KernelThreadStack, RequestedSizeIsKeptAndTheStackIsNeverSmallerThanTheFloor) {
  const TStackCase Case = GetParam();
  // Written by the thread without a lock and read only after the wait has seen it end.
  size_t Granted = 0;
  uint32_t ID = 0;
  THandle Thread = BeginThread(Case.Requested, StackProc, &Granted, 0, ID);
  ASSERT_TRUE(Thread);
  ASSERT_EQ(WaitForSingleObject(Thread, 20000), WAIT_OBJECT_0);
  // The handle reports the size asked for, not the one granted: a request of 1 reads back as 1
  // although the stack has at least MinThreadStackSize bytes.
  EXPECT_EQ(GetThreadStackSize(Thread), Case.Requested);
  EXPECT_GE(Granted, Case.AtLeast);
}

// Zero, negative and small requests are raised to the floor; MinThreadStackSize + 1 is the first
// size above it and must not be rounded down.
INSTANTIATE_TEST_SUITE_P(Sizes, KernelThreadStack,
                         ::testing::Values(TStackCase{0, static_cast<size_t>(MinThreadStackSize)},
                                           TStackCase{-1, static_cast<size_t>(MinThreadStackSize)},
                                           TStackCase{1, static_cast<size_t>(MinThreadStackSize)},
                                           TStackCase{32768, static_cast<size_t>(MinThreadStackSize)},
                                           TStackCase{MinThreadStackSize + 1,
                                                      static_cast<size_t>(MinThreadStackSize) + 1},
                                           TStackCase{16 * 1024 * 1024, 16u * 1024 * 1024}),
                         [](const ::testing::TestParamInfo<TStackCase>& I) {
                           // GoogleTest names may not contain a minus sign, so -1 becomes
                           // "Negative" and 32768 "Asked32768". A second negative case would need
                           // a name of its own.
                           return I.param.Requested < 0 ? "Negative" : "Asked" + std::to_string(I.param.Requested);
                         });

// ---- Names, sleep, exchange ----------------------------------------------------------------

struct TNameCase {
  std::string Given;
  std::string Shown;
};

class KernelThreadName : public ::testing::TestWithParam<TNameCase> {};

// Looks the name up by position, so Names must keep the order and length of the value list below;
// a case added there needs an entry here.
std::string NameCaseName(const ::testing::TestParamInfo<TNameCase>& AInfo) {
  static const char* const Names[] = {"Short", "Fifteen", "Long", "Utf8", "Empty"};
  return Names[AInfo.index];
}

TEST_P(KernelThreadName, NameIsCutToWholeCharactersWithinFifteenBytes) {
  const TNameCase Case = GetParam();
  std::string Seen;
  std::thread Worker([&] {
    // Gives the thread a known name first, because an empty name must leave the old one in place.
    // All this runs on a separate thread, so the test runner's own name stays as it is.
    pthread_setname_np(pthread_self(), "before");
    NameThreadForDebugging(Case.Given);
    Seen = ThreadName(GetCurrentThreadId());
  });
  Worker.join();
  EXPECT_EQ(Seen, Case.Shown);
}

INSTANTIATE_TEST_SUITE_P(
    Names, KernelThreadName,
    ::testing::Values(TNameCase{"PacingLoop", "PacingLoop"}, TNameCase{"123456789012345", "123456789012345"},
                      TNameCase{"1234567890123456789", "123456789012345"},
                      // 'a' and four 3-byte characters make 13 bytes; the fifth would end at byte 16.
                      TNameCase{"a\xEC\x8A\xA4\xEB\xA0\x88\xEB\x93\x9C\xEB\xB0\x98\xEB\xB3\xB5",
                                "a\xEC\x8A\xA4\xEB\xA0\x88\xEB\x93\x9C\xEB\xB0\x98"},
                      TNameCase{"", "before"}),
    NameCaseName);

TEST(KernelThreadName, AnotherThreadIsNamedByItsId) {
  // Holds the worker on this event, so it is still alive when it is named and its name is read
  // from outside.
  THandle Go = CreateEvent();
  uint32_t ID = 0;
  THandle Thread = BeginThread(
      0, [](void* P) -> int32_t { return static_cast<int32_t>(WaitForSingleObject(*static_cast<THandle*>(P), 20000)); },
      &Go, 0, ID);
  ASSERT_TRUE(Thread);
  NameThreadForDebugging("OtherWorker", ID);
  EXPECT_EQ(ThreadName(ID), "OtherWorker");
  SetEvent(Go);
  EXPECT_EQ(WaitForSingleObject(Thread, 20000), WAIT_OBJECT_0);
}

TEST(KernelSleep, SleepsAtLeastTheTimeGiven) {
  auto Start = TClock::now();
  Sleep(100);
  const int64_t Elapsed = MsSince(Start);
  // Five milliseconds of slack for timer rounding.
  EXPECT_GE(Elapsed, 95);
  EXPECT_LT(Elapsed, 5000);
  Start = TClock::now();
  Sleep(0);
  EXPECT_LT(MsSince(Start), 1000);
}

TEST(KernelInterlocked, ExactlyOneOfManyExchangesReceivesTheValue) {
  int Value = 5;
  std::atomic<int*> Raw{&Value};
  std::atomic<std::shared_ptr<int>> Shared{std::make_shared<int>(6)};
  std::atomic<int> GotRaw{0}, GotShared{0};
  std::vector<std::thread> Racers;
  for (int I = 0; I < 8; ++I)
    Racers.emplace_back([&] {
      // The exchange puts null in and hands back the old pointer in one step, so of eight racers
      // one gets the value and seven get null. A separate read and write could give it to two.
      // Testing P first keeps the losers from reading through null.
      if (int* P = InterlockedExchange(Raw, static_cast<int*>(nullptr)); P && *P == 5) ++GotRaw;
      if (auto P = InterlockedExchange(Shared, std::shared_ptr<int>()); P && *P == 6) ++GotShared;
    });
  for (auto& R : Racers) R.join();
  EXPECT_EQ(GotRaw.load(), 1);
  EXPECT_EQ(GotShared.load(), 1);
  EXPECT_EQ(Raw.load(), nullptr);
  EXPECT_EQ(Shared.load(), nullptr);

  int Other = 9;
  // The race left null behind, so that comes back first; the next exchange returns the &Other just
  // stored.
  EXPECT_EQ(InterlockedExchange(Raw, &Other), nullptr);
  EXPECT_EQ(InterlockedExchange(Raw, &Value), &Other);
}

}  // namespace
