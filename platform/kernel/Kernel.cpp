/*
 * Builds waitable events and threads with exit codes on pthreads and condition variables.
 * BeginThread fills a TThreadState, starts a detached pthread and waits until that thread has
 * reported its id; from then on the handle and the running thread share the state. ThreadStart
 * holds a suspended thread until Resume, calls the thread function and leaves it to TEndMark to
 * record the exit code and wake the waiters, also when EndThread unwinds the stack.
 * WaitForSingleObject reaches events and threads alike through the virtual Wait.
 */
#include "Kernel.h"

#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <new>
#include <thread>

std::atomic<bool> IsMultiThread{false};

namespace {

std::atomic<TKernelFaultHook> GFaultHook{nullptr};

// Waits on ACondition until APredicate holds or AMilliseconds pass; the predicate decides.
template <class TPredicate>
bool WaitUntilTrue(std::unique_lock<std::mutex>& ALock, std::condition_variable& ACondition, uint32_t AMilliseconds,
                   TPredicate APredicate) {
  // INFINITE needs its own branch: taken as a number, 4294967295 ms would run out after about 49.7
  // days.
  if (AMilliseconds == INFINITE) {
    ACondition.wait(ALock, APredicate);
    return true;
  }
  return ACondition.wait_for(ALock, std::chrono::milliseconds(AMilliseconds), APredicate);
}

class TEvent final : public TKernelObject {
public:
  // Notifies under the lock: a woken waiter may free the event as soon as it returns.
  void Set() {
    std::lock_guard<std::mutex> Guard(FLock);
    FSignalled = true;
    FChanged.notify_one();
  }

  uint32_t Wait(uint32_t AMilliseconds) override {
    std::unique_lock<std::mutex> Guard(FLock);
    if (!WaitUntilTrue(Guard, FChanged, AMilliseconds, [this] { return FSignalled; })) return WAIT_TIMEOUT;
    FSignalled = false;  // auto-reset: this wait consumes the signal
    return WAIT_OBJECT_0;
  }

private:
  std::mutex FLock;
  std::condition_variable FChanged;
  bool FSignalled = false;
};

// Shared by a thread's handle and the running thread, so either may go first.
struct TThreadState {
  std::mutex Lock;
  std::condition_variable Changed;
  bool Started = false;  // ThreadID is known
  bool Resumed = true;
  bool Ended = false;
  uint32_t ExitCode = STILL_ACTIVE;
  uint32_t ThreadID = 0;
  // Func, Parameter and RequestedStackSize are written before pthread_create and not changed
  // later, so they are read without Lock.
  TThreadFunc Func = nullptr;
  void* Parameter = nullptr;
  int32_t RequestedStackSize = 0;
};

class TThreadHandle final : public TKernelObject {
public:
  explicit TThreadHandle(std::shared_ptr<TThreadState> AState) : FState(std::move(AState)) {}
  // A held thread nobody can resume any more would wait for good; let it run instead.
  ~TThreadHandle() override { Resume(); }

  uint32_t Wait(uint32_t AMilliseconds) override {
    std::unique_lock<std::mutex> Guard(FState->Lock);
    return WaitUntilTrue(Guard, FState->Changed, AMilliseconds, [this] { return FState->Ended; }) ? WAIT_OBJECT_0
                                                                                                  : WAIT_TIMEOUT;
  }

  void Resume() {
    std::lock_guard<std::mutex> Guard(FState->Lock);
    // A flag, not a count: one Resume releases the thread however often it is called, and a call
    // before the thread reaches its wait is not lost.
    FState->Resumed = true;
    FState->Changed.notify_all();
  }

  TThreadState& State() const { return *FState; }

private:
  std::shared_ptr<TThreadState> FState;
};

TThreadHandle* AsThread(const THandle& AHandle) { return dynamic_cast<TThreadHandle*>(AHandle.get()); }

// Thread-local, because EndThread and the TEndMark that reads these values run on the same thread.
thread_local bool GEnding = false;
thread_local int32_t GEndCode = 0;

// Marks the thread ended on every way out, EndThread's unwinding included.
class TEndMark {
public:
  explicit TEndMark(TThreadState& AState) : FState(AState) {}
  TEndMark(const TEndMark&) = delete;
  TEndMark& operator=(const TEndMark&) = delete;
  ~TEndMark() {
    std::lock_guard<std::mutex> Guard(FState.Lock);
    // After EndThread(7) the thread function never returned, so FExitCode is still 0 and GEndCode
    // supplies the 7. The code is stored before Ended is set, under one lock, so whoever sees
    // Ended also sees the final code.
    FState.ExitCode = static_cast<uint32_t>(GEnding ? GEndCode : FExitCode);
    FState.Ended = true;
    FState.Changed.notify_all();
  }
  void SetExitCode(int32_t ACode) { FExitCode = ACode; }

private:
  TThreadState& FState;
  int32_t FExitCode = 0;
};

void* ThreadStart(void* AHolder) {
  std::shared_ptr<TThreadState> State;
  {
    // Takes over the heap copy made by BeginThread and frees it at the end of this block; State
    // keeps the shared state alive even if the caller drops its handle at once.
    std::unique_ptr<std::shared_ptr<TThreadState>> Holder(static_cast<std::shared_ptr<TThreadState>*>(AHolder));
    State = std::move(*Holder);
  }
  {
    std::unique_lock<std::mutex> Guard(State->Lock);
    State->ThreadID = GetCurrentThreadId();
    State->Started = true;
    State->Changed.notify_all();
    // Started is announced before this wait, so BeginThread can return the id of a thread that is
    // still held.
    State->Changed.wait(Guard, [&] { return State->Resumed; });
  }
  // Declared after State and so destroyed before it: the mark holds only a reference.
  TEndMark Mark(*State);
  Mark.SetExitCode(State->Func(State->Parameter));
  return nullptr;
}

struct TAttrDestroy {
  void operator()(pthread_attr_t* P) const noexcept { pthread_attr_destroy(P); }
};

// Expects a positive size, since a negative one would turn huge as size_t. With 4096-byte pages, a
// request for 1048577 bytes becomes 257 pages, 1052672 bytes.
size_t GrantedStackSize(int32_t ARequested) {
  const size_t Page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  const size_t Size = std::max(static_cast<size_t>(ARequested), static_cast<size_t>(MinThreadStackSize));
  return (Size + Page - 1) / Page * Page;
}

// Cuts AName to at most AMaxBytes without leaving half a UTF-8 character at the end.
std::string CutUtf8(const std::string& AName, size_t AMaxBytes) {
  if (AName.size() <= AMaxBytes) return AName;
  // AName[Length] is the first byte to be dropped; while it is a continuation byte, the cut would
  // split a character, so it moves back. With 14 ASCII letters and a two-byte character, a limit
  // of 15 gives 14.
  size_t Length = AMaxBytes;
  while (Length > 0 && (static_cast<unsigned char>(AName[Length]) & 0xC0) == 0x80) --Length;
  return AName.substr(0, Length);
}

}  // namespace

uint32_t WaitForSingleObject(const THandle& AHandle, uint32_t AMilliseconds) {
  if (!AHandle) {
    errno = EINVAL;
    return WAIT_FAILED;
  }
  return AHandle->Wait(AMilliseconds);
}

THandle CreateEvent() {
  if (int Fault = KernelFault(TKernelFault::CreateEvent)) {
    errno = Fault;
    return {};
  }
  try {
    return std::make_shared<TEvent>();
  } catch (const std::bad_alloc&) {
    errno = ENOMEM;
    return {};
  }
}

bool SetEvent(const THandle& AEvent) {
  // The cast gives nullptr for an empty handle and for a thread's handle, so one test covers both.
  auto* Event = dynamic_cast<TEvent*>(AEvent.get());
  if (!Event) {
    errno = EINVAL;
    return false;
  }
  Event->Set();
  return true;
}

THandle BeginThread(int32_t AStackSize, TThreadFunc AFunc, void* AParameter, uint32_t ACreationFlags,
                    uint32_t& AThreadID) {
  // Cleared first, so each early return below leaves 0.
  AThreadID = 0;
  if (!AFunc) {
    errno = EINVAL;
    return {};
  }
  if (int Fault = KernelFault(TKernelFault::BeginThread)) {
    errno = Fault;
    return {};
  }
  // Set before the thread exists, so the new thread already sees it as true.
  IsMultiThread = true;

  std::shared_ptr<TThreadState> State;
  std::shared_ptr<TThreadHandle> Handle;
  std::unique_ptr<std::shared_ptr<TThreadState>> Holder;
  try {
    State = std::make_shared<TThreadState>();
    Handle = std::make_shared<TThreadHandle>(State);
    // pthread_create passes only a plain pointer, so the new thread's share of the state travels
    // in a heap-allocated shared_ptr. Until release() below, a failing return frees it here.
    Holder = std::make_unique<std::shared_ptr<TThreadState>>(State);
  } catch (const std::bad_alloc&) {
    errno = ENOMEM;
    return {};
  }
  State->Func = AFunc;
  State->Parameter = AParameter;
  State->RequestedStackSize = AStackSize;
  State->Resumed = (ACreationFlags & CREATE_SUSPENDED) == 0;

  pthread_attr_t Attr;
  if (int Error = pthread_attr_init(&Attr)) {
    errno = Error;
    return {};
  }
  // Created only after pthread_attr_init has succeeded; it then destroys the attributes on each
  // way out.
  std::unique_ptr<pthread_attr_t, TAttrDestroy> AttrGuard(&Attr);
  // The handle, not a join, tells when the thread has ended; the system frees the rest.
  pthread_attr_setdetachstate(&Attr, PTHREAD_CREATE_DETACHED);
  if (AStackSize > 0) {
    if (int Error = pthread_attr_setstacksize(&Attr, GrantedStackSize(AStackSize))) {
      errno = Error;
      return {};
    }
  }
  pthread_t Thread;
  // The pthread calls return their error instead of setting errno, so it is copied there.
  if (int Error = pthread_create(&Thread, &Attr, ThreadStart, Holder.get())) {
    errno = Error;
    return {};
  }
  Holder.release();  // the new thread owns it now

  std::unique_lock<std::mutex> Guard(State->Lock);
  State->Changed.wait(Guard, [&] { return State->Started; });
  AThreadID = State->ThreadID;
  return Handle;
}

void EndThread(int32_t AExitCode) {
  // Both values must be set before pthread_exit, whose unwinding runs ~TEndMark.
  GEnding = true;
  GEndCode = AExitCode;
  pthread_exit(nullptr);
}

bool ResumeThread(const THandle& AThread) {
  auto* Thread = AsThread(AThread);
  if (!Thread) {
    errno = EINVAL;
    return false;
  }
  Thread->Resume();
  return true;
}

bool GetExitCodeThread(const THandle& AThread, uint32_t& AExitCode) {
  auto* Thread = AsThread(AThread);
  if (!Thread) {
    errno = EINVAL;
    return false;
  }
  std::lock_guard<std::mutex> Guard(Thread->State().Lock);
  // A thread that ended with code 259 reads like a running one here; a wait with 0 ms tells them
  // apart.
  AExitCode = Thread->State().Ended ? Thread->State().ExitCode : STILL_ACTIVE;
  return true;
}

int32_t GetThreadStackSize(const THandle& AThread) {
  auto* Thread = AsThread(AThread);
  return Thread ? Thread->State().RequestedStackSize : -1;
}

uint32_t GetCurrentThreadId() { return static_cast<uint32_t>(gettid()); }

void NameThreadForDebugging(const std::string& AName, uint32_t AThreadID) {
  // The kernel keeps 15 bytes of a thread's name.
  const std::string Name = CutUtf8(AName, 15);
  if (Name.empty()) return;
  // Naming is a help for tools only, so a failure is not worth an error.
  if (AThreadID == CurrentThreadID || AThreadID == GetCurrentThreadId()) {
    pthread_setname_np(pthread_self(), Name.c_str());
    return;
  }
  std::ofstream Comm("/proc/self/task/" + std::to_string(AThreadID) + "/comm");
  if (Comm) Comm << Name;
}

void Sleep(uint32_t AMilliseconds) {
  if (AMilliseconds == 0) {
    std::this_thread::yield();
  } else if (AMilliseconds == INFINITE) {
    // The loop starts a new sleep each day, so the call does not return.
    for (;;) std::this_thread::sleep_for(std::chrono::hours(24));
  } else {
    std::this_thread::sleep_for(std::chrono::milliseconds(AMilliseconds));
  }
}

void SetKernelFaultHook(TKernelFaultHook AHook) noexcept { GFaultHook.store(AHook); }

int KernelFault(TKernelFault AOperation) noexcept {
  // Loaded once, so a hook cleared by another thread between the test and the call cannot lead to
  // a null call.
  TKernelFaultHook Hook = GFaultHook.load();
  return Hook ? Hook(AOperation) : 0;
}
