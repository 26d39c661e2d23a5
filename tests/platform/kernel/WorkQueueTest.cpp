/*
 * Exercises the work pool with real threads: items go in through QueueUserWorkItem, and the tests
 * watch them through a context object, the GRuns counter or GetWorkPoolStats. The pool outlives
 * each test, so a test may start with threads left by an earlier one, and thread counts are
 * compared with a reading taken first or with a lower bound. Contexts live on the test's stack, so
 * a test waits for its items before it returns. The idle timeout and the fault hook are also
 * shared settings, and the tests that change them put them back.
 */
#include "platform/kernel/WorkQueue.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

#include "platform/kernel/Kernel.h"
#include "tests/support/ThreadTestSupport.h"

namespace {

struct TRecord {
  std::mutex Lock;
  std::multiset<uint32_t> ThreadIDs;
  THandle Done = CreateEvent();
};

// The id is stored before the event is set, so a waiter that wakes on Done finds it in ThreadIDs.
int32_t RecordProc(void* AContext) {
  auto* Record = static_cast<TRecord*>(AContext);
  {
    std::lock_guard<std::mutex> Guard(Record->Lock);
    Record->ThreadIDs.insert(GetCurrentThreadId());
  }
  SetEvent(Record->Done);
  return 0;
}

TEST(WorkPool, RunsTheItemWithItsContextSoonOnAPoolThread) {
  TRecord Record;
  const auto Start = TClock::now();
  ASSERT_TRUE(QueueUserWorkItem(RecordProc, &Record, 0));
  EXPECT_TRUE(IsMultiThread.load());
  ASSERT_EQ(WaitForSingleObject(Record.Done, 10000), WAIT_OBJECT_0);
  // The wait of 10000 ms only bounds a hang; an item that starts after 7 s would pass the wait and
  // fail here.
  EXPECT_LT(MsSince(Start), 5000);
  std::lock_guard<std::mutex> Guard(Record.Lock);
  ASSERT_EQ(Record.ThreadIDs.size(), 1u);
  EXPECT_NE(*Record.ThreadIDs.begin(), GetCurrentThreadId());
}

TEST(WorkPool, AnIdleThreadIsReusedRatherThanANewOneStarted) {
  TRecord Record;
  ASSERT_TRUE(QueueUserWorkItem(RecordProc, &Record, 0));
  ASSERT_EQ(WaitForSingleObject(Record.Done, 10000), WAIT_OBJECT_0);
  // Done is set before RecordProc returns, so the event alone does not show that the thread is
  // idle again; queueing too early could start a second one.
  ASSERT_TRUE(PoolHasRunAllQueued());
  const int32_t Before = GetWorkPoolStats().Threads;
  ASSERT_GE(Before, 1);

  for (int I = 0; I < 20; ++I) {
    ASSERT_TRUE(QueueUserWorkItem(RecordProc, &Record, 0));
    ASSERT_EQ(WaitForSingleObject(Record.Done, 10000), WAIT_OBJECT_0);
    ASSERT_TRUE(PoolHasRunAllQueued());
  }
  EXPECT_EQ(GetWorkPoolStats().Threads, Before);
  std::lock_guard<std::mutex> Guard(Record.Lock);
  // One run before the loop and 20 in it; the multiset keeps repeated ids, while the set below
  // collapses them to distinct threads.
  EXPECT_EQ(Record.ThreadIDs.size(), 21u);
  EXPECT_LE(std::set<uint32_t>(Record.ThreadIDs.begin(), Record.ThreadIDs.end()).size(), static_cast<size_t>(Before));
}

// Each item waits until all of them run at once, which needs a thread apiece.
struct TGathering {
  static constexpr int ITEM_COUNT = 4;
  std::mutex Lock;
  std::condition_variable Arrived;
  int Present = 0;
  std::set<uint32_t> ThreadIDs;
  // Atomic because the test polls it without taking Lock.
  std::atomic<int> Met{0};
};

int32_t GatherProc(void* AContext) {
  auto* G = static_cast<TGathering*>(AContext);
  std::unique_lock<std::mutex> Guard(G->Lock);
  ++G->Present;
  G->ThreadIDs.insert(GetCurrentThreadId());
  G->Arrived.notify_all();
  // Waiting releases Lock so that the other items can enter. With only three threads Present would
  // stay at 3 until a wait expired, and an expired wait does not count, so Met could not reach 4.
  if (G->Arrived.wait_for(Guard, std::chrono::seconds(20), [&] { return G->Present == TGathering::ITEM_COUNT; }))
    ++G->Met;
  return 0;
}

TEST(WorkPool, ThreadsAreCreatedOnDemandForItemsThatRunAtTheSameTime) {
  TGathering G;
  for (int I = 0; I < TGathering::ITEM_COUNT; ++I) ASSERT_TRUE(QueueUserWorkItem(GatherProc, &G, 0));
  ASSERT_TRUE(Eventually([&] { return G.Met.load() == TGathering::ITEM_COUNT; }));
  std::lock_guard<std::mutex> Guard(G.Lock);
  EXPECT_EQ(G.ThreadIDs.size(), static_cast<size_t>(TGathering::ITEM_COUNT));
  // A lower bound, since threads from earlier tests may still be in the pool.
  EXPECT_GE(GetWorkPoolStats().Threads, TGathering::ITEM_COUNT);
}

// CountProc gets no context, so its count is global and each test that uses it resets it first.
std::atomic<int> GRuns{0};
int32_t CountProc(void*) {
  ++GRuns;
  return 0;
}

TEST(WorkPool, EveryOneOfManyItemsFromManyThreadsRunsExactlyOnce) {
  GRuns = 0;
  std::vector<std::thread> Producers;
  std::atomic<int> Queued{0};
  for (int P = 0; P < 4; ++P)
    Producers.emplace_back([&] {
      for (int I = 0; I < 500; ++I)
        if (QueueUserWorkItem(CountProc, nullptr, 0)) ++Queued;
    });
  for (auto& P : Producers) P.join();
  EXPECT_EQ(Queued.load(), 2000);
  ASSERT_TRUE(Eventually([] { return GRuns.load() >= 2000 && PoolIsIdle(); }));
  // The poll above ends at 2000 or more; the pause lets a surplus run show up before the exact
  // comparison.
  Sleep(50);
  EXPECT_EQ(GRuns.load(), 2000);
}

int32_t ThrowingProc(void*) { throw std::runtime_error("work item failed"); }

TEST(WorkPool, AnExceptionFromAnItemIsDiscardedAndThePoolGoesOn) {
  TRecord Record;
  ASSERT_TRUE(QueueUserWorkItem(ThrowingProc, nullptr, 0));
  ASSERT_TRUE(QueueUserWorkItem(RecordProc, &Record, 0));
  EXPECT_EQ(WaitForSingleObject(Record.Done, 10000), WAIT_OBJECT_0);
}

TEST(WorkPool, IdleThreadsRetireAndTheNextItemStillRuns) {
  TRecord Record;
  ASSERT_TRUE(QueueUserWorkItem(RecordProc, &Record, 0));
  ASSERT_EQ(WaitForSingleObject(Record.Done, 10000), WAIT_OBJECT_0);
  SetWorkPoolIdleTimeout(100);
  // Kept in a variable so that the default timeout is restored before a failed check can end the
  // test.
  const bool Retired = Eventually([] { return GetWorkPoolStats().Threads == 0; });
  SetWorkPoolIdleTimeout(DefaultWorkPoolIdleTimeout);
  EXPECT_TRUE(Retired);
  ASSERT_TRUE(QueueUserWorkItem(RecordProc, &Record, 0));
  EXPECT_EQ(WaitForSingleObject(Record.Done, 10000), WAIT_OBJECT_0);
}

int FailQueue(TKernelFault AOp) { return AOp == TKernelFault::QueueUserWorkItem ? EAGAIN : 0; }

TEST(WorkPool, AFailureToQueueIsReportedAndTheItemNeverRuns) {
  GRuns = 0;
  SetKernelFaultHook(FailQueue);
  errno = 0;
  const bool Queued = QueueUserWorkItem(CountProc, nullptr, 0);
  // Saved at once, because resetting the hook or a later call could change errno.
  const int Error = errno;
  SetKernelFaultHook(nullptr);
  EXPECT_FALSE(Queued);
  EXPECT_EQ(Error, EAGAIN);

  errno = 0;
  EXPECT_FALSE(QueueUserWorkItem(nullptr, nullptr, 0));
  EXPECT_EQ(errno, EINVAL);
  Sleep(100);
  EXPECT_EQ(GRuns.load(), 0);
}

}  // namespace
