/*
 * Queues work items and turns a refusal by the pool into an exception, so callers never receive
 * false.
 */
#include "ThreadPool.h"

#include "platform/kernel/Kernel.h"
#include "platform/rtl/Exceptions.h"

static bool AddQueueWorkItem(TWorkItemFunc Func, void* Context, uint32_t Flags) {
  IsMultiThread = true;
  if (!QueueUserWorkItem(Func, Context, Flags)) RaiseLastOSError();
  return true;
}

bool QueueWorkItem(TWorkItemFunc Func, void* Context) { return AddQueueWorkItem(Func, Context, WT_EXECUTEDEFAULT); }
