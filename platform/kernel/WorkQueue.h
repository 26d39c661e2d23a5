#pragma once
// The process thread pool: short work items run soon on one of its threads.
//
// Pool threads are created on demand (at most MaxWorkPoolThreads), reused while work keeps
// coming, and retire after an idle time-out. The pool lives for the whole process and is never
// destroyed: its threads are detached, so they never keep the process from ending, and work
// queued while static objects are being destroyed still finds the pool intact. Work still
// queued or running when the process ends is ended with the process.
#include <cstdint>

// A work item: its result is ignored.
using TWorkItemFunc = int32_t (*)(void* AContext);

inline constexpr int32_t MaxWorkPoolThreads = 512;
inline constexpr uint32_t DefaultWorkPoolIdleTimeout = 30000;

// Queues AFunc(AContext) to run soon on a pool thread; the caller keeps whatever AContext
// points to valid until then. AFlags is accepted for the shape of the call: every item runs
// the same way. An exception escaping an item is discarded. Any thread. False (errno set)
// when the item cannot be queued: it will then never run.
bool QueueUserWorkItem(TWorkItemFunc AFunc, void* AContext, uint32_t AFlags);

struct TWorkPoolStats {
  int32_t Threads = 0;  // pool threads alive
  int32_t Idle = 0;     // of those, the ones waiting for work
  int32_t Queued = 0;   // items not yet taken by a thread
};
TWorkPoolStats GetWorkPoolStats();

// How long a pool thread waits for work before it ends; takes effect for waiting threads too.
void SetWorkPoolIdleTimeout(uint32_t AMilliseconds);
