/*
 * Queues a routine through QueueWorkItem and checks that it runs on another thread with its own
 * context, or that a failure to queue raises EOSError and runs nothing.
 */
#include "threads/ThreadPool.h"

#include <gtest/gtest.h>

#include <cstring>

#include "tests/support/ThreadTestSupport.h"
#include "platform/rtl/Exceptions.h"

namespace {

// Carries the results back to the test and serves as the context itself, so it must outlive the
// routine.
struct TCall {
  std::atomic<void*> Context{nullptr};
  std::atomic<uint32_t> ThreadID{0};
  THandle Done = CreateEvent();
};

int32_t Routine(void* AContext) {
  auto* Call = static_cast<TCall*>(AContext);
  Call->Context = AContext;
  Call->ThreadID = GetCurrentThreadId();
  // Set last, so both fields are filled in when the test's wait returns.
  SetEvent(Call->Done);
  return 0;
}

TEST(ThreadPool, QueueWorkItemRunsTheRoutineWithItsContextOnAPoolThread) {
  TCall Call;
  EXPECT_TRUE(QueueWorkItem(Routine, &Call));
  EXPECT_TRUE(IsMultiThread.load());
  ASSERT_EQ(WaitForSingleObject(Call.Done, 10000), WAIT_OBJECT_0);
  EXPECT_EQ(Call.Context.load(), &Call);
  EXPECT_NE(Call.ThreadID.load(), GetCurrentThreadId());
}

TEST(ThreadPool, AFailureToQueueRaisesTheSystemError) {
  TCall Call;
  {
    TKernelFailure Failure(TKernelFault::QueueUserWorkItem, EAGAIN);
    try {
      QueueWorkItem(Routine, &Call);
      FAIL() << "QueueWorkItem returned although nothing was queued";
    } catch (const EOSError& E) {
      EXPECT_EQ(E.ErrorCode(), static_cast<uint32_t>(EAGAIN));
      EXPECT_EQ(E.Message(), "System Error.  Code: " + std::to_string(EAGAIN) + ".\n" + std::strerror(EAGAIN));
    }
  }
  // Checked after the fault is lifted, so a late run would show too.
  EXPECT_EQ(WaitForSingleObject(Call.Done, 200), WAIT_TIMEOUT);
}

}  // namespace
