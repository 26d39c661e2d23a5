/*
 * Runs a handler once on a thread that keeps its object alive through a heap-allocated shared_ptr
 * passed as the thread parameter. The Create overloads go through Start, which finishes
 * construction before BeginSimpleThread makes the thread; that thread then passes through
 * SimpleThreadProc and do_Execute to Execute. Two atomic flags link the threads: FTerminated is
 * the request the work polls, and FIsRunning tells a timed Terminate whether to wait.
 */
#include "SimpleThread.h"

#include <cxxabi.h>

#include <cerrno>

#include "platform/rtl/Exceptions.h"
#include "threads/ThreadPool.h"

std::atomic<int32_t> TSimpleThread::StackSize{32768};

using TSimpleThreadRef = std::shared_ptr<TSimpleThread>;

// Work item of Terminate(ATimeout); the parameter is the item's own reference to the object.
static int32_t TerminateThread(void* AParameter) {
  std::unique_ptr<TSimpleThreadRef> Thread(static_cast<TSimpleThreadRef*>(AParameter));
  if (Thread && *Thread) (*Thread)->Terminate();
  return 0;
}

TSimpleThread::TSimpleThread(TNotifyEvent AEventHandle) : FOnExecute(std::move(AEventHandle)) { init(); }

std::shared_ptr<TSimpleThread> TSimpleThread::Create() { return Start<TSimpleThread>(StackSize.load()); }

std::shared_ptr<TSimpleThread> TSimpleThread::Create(int32_t AStackSize) { return Start<TSimpleThread>(AStackSize); }

std::shared_ptr<TSimpleThread> TSimpleThread::Create(TNotifyEvent AEventHandle) {
  return Start<TSimpleThread>(StackSize.load(), std::move(AEventHandle));
}

std::shared_ptr<TSimpleThread> TSimpleThread::Create(int32_t AStackSize, TNotifyEvent AEventHandle) {
  return Start<TSimpleThread>(AStackSize, std::move(AEventHandle));
}

void TSimpleThread::init() {
  FTerminated.store(false);
  // Set before the thread exists, so a timed Terminate that comes before the work has begun still
  // waits.
  FIsRunning.store(true);
  FEventHandle = CreateEvent();
  if (!FEventHandle) RaiseLastOSError();
}

void TSimpleThread::BeginSimpleThread(int32_t AStackSize) {
  // shared_from_this needs an owning shared_ptr, so this cannot run from the constructor; if
  // thread creation fails, the unique_ptr frees the reference.
  auto ThreadRef = std::make_unique<TSimpleThreadRef>(shared_from_this());
  uint32_t ThreadID = 0;
  // Held until Handle and ThreadID are stored, so the work always reads them filled in.
  THandle Thread = BeginThread(AStackSize, SimpleThreadProc, ThreadRef.get(), CREATE_SUSPENDED, ThreadID);
  if (!Thread) RaiseLastOSError();
  ThreadRef.release();  // the thread owns it now
  FHandle = std::move(Thread);
  FThreadID = ThreadID;
  ResumeThread(FHandle);
}

void TSimpleThread::Execute() {
  if (FOnExecute) FOnExecute(this);
}

void TSimpleThread::do_Execute() {
  try {
    Execute();
  } catch (abi::__forced_unwind&) {
    // Thread cancellation and pthread_exit unwind this way under glibc, which aborts the process
    // if the exception is not rethrown.
    FIsRunning.store(false);
    throw;
  } catch (...) {
    Terminate();
  }
  FIsRunning.store(false);
}

int32_t TSimpleThread::SimpleThreadProc(void* AParameter) {
  std::unique_ptr<TSimpleThreadRef> Self(static_cast<TSimpleThreadRef*>(AParameter));
  (*Self)->do_Execute();
  return 0;  // the thread ends with exit code 0
}

void TSimpleThread::SleepTight() {
  // The flag is tested only before the wait, so ending a sleeper takes Terminate first, then
  // WakeUp.
  if (!FTerminated.load()) WaitForSingleObject(FEventHandle, INFINITE);
}

void TSimpleThread::WakeUp() { SetEvent(FEventHandle); }

void TSimpleThread::Terminate() { FTerminated.store(true); }

void TSimpleThread::Terminate(int32_t ATimeout) {
  auto ItemRef = std::make_unique<TSimpleThreadRef>(shared_from_this());
  QueueWorkItem(TerminateThread, ItemRef.get());
  ItemRef.release();  // the queued item owns it now
  // A negative time-out must not reach the cast: -1 would become 4294967295 ms.
  if (FIsRunning.load() && ATimeout > 0) WaitForSingleObject(FHandle, static_cast<uint32_t>(ATimeout));
}

bool TSimpleThread::WaitFor(uint32_t ATimeoutMs) {
  if (!FHandle) return true;  // no thread was started, so none runs
  return WaitForSingleObject(FHandle, ATimeoutMs) == WAIT_OBJECT_0;
}
