#pragma once
// Helpers shared by the kernel and worker-thread tests.
#include <pthread.h>

#include <atomic>
#include <cerrno>
#include <fstream>
#include <memory>
#include <string>

#include "platform/kernel/Kernel.h"
#include "platform/kernel/WorkQueue.h"
#include "tests/support/Eventually.h"

// Nothing is queued on the process pool and every pool thread waits for work.
inline bool PoolIsIdle() {
  const TWorkPoolStats S = GetWorkPoolStats();
  return S.Queued == 0 && S.Idle == S.Threads;
}

// True once every work item queued so far has run. Waits up to 10 s.
inline bool PoolHasRunAllQueued() { return Eventually(PoolIsIdle); }

// True once thread AThreadID is blocked in a wait (state S in /proc). Waits up to 10 s.
inline bool BlockedInAWait(uint32_t AThreadID) {
  return Eventually([AThreadID] {
    std::ifstream Stat("/proc/self/task/" + std::to_string(AThreadID) + "/stat");
    std::string Line;
    std::getline(Stat, Line);
    const auto Paren = Line.rfind(')');  // the name in parentheses may hold anything
    return Paren != std::string::npos && Paren + 2 < Line.size() && Line[Paren + 2] == 'S';
  });
}

// Shows when the last copy of its token is gone, and so the object that held it. Seeing
// Released() also means seeing everything the releasing threads did before, so a test may
// then free what they used.
class TReleaseWatch {
public:
  std::shared_ptr<int> Token() {
    auto Gone = FGone;
    return std::shared_ptr<int>(new int(0), [Gone](int* P) {
      delete P;
      Gone->store(true, std::memory_order_release);
    });
  }
  bool Gone() const { return FGone->load(std::memory_order_acquire); }
  // Waits up to 10 s.
  bool Released() const {
    return Eventually([this] { return Gone(); });
  }

private:
  std::shared_ptr<std::atomic<bool>> FGone = std::make_shared<std::atomic<bool>>(false);
};

inline size_t CurrentStackSize() {
  pthread_attr_t Attr;
  if (pthread_getattr_np(pthread_self(), &Attr) != 0) return 0;
  size_t Size = 0;
  pthread_attr_getstacksize(&Attr, &Size);
  pthread_attr_destroy(&Attr);
  return Size;
}

// The name the kernel shows for thread AThreadID of this process.
inline std::string ThreadName(uint32_t AThreadID) {
  std::ifstream Comm("/proc/self/task/" + std::to_string(AThreadID) + "/comm");
  std::string Name;
  std::getline(Comm, Name);
  return Name;
}

inline std::string CurrentThreadName() { return ThreadName(GetCurrentThreadId()); }

// Makes one kernel operation fail with an errno while it is in scope.
class TKernelFailure {
public:
  TKernelFailure(TKernelFault AOperation, int AErrno) {
    fault_Operation() = AOperation;
    fault_Errno() = AErrno;
    SetKernelFaultHook(&on_KernelCall);
  }
  ~TKernelFailure() { SetKernelFaultHook(nullptr); }
  TKernelFailure(const TKernelFailure&) = delete;
  TKernelFailure& operator=(const TKernelFailure&) = delete;

private:
  static std::atomic<TKernelFault>& fault_Operation() {
    static std::atomic<TKernelFault> Value{TKernelFault::BeginThread};
    return Value;
  }
  static std::atomic<int>& fault_Errno() {
    static std::atomic<int> Value{0};
    return Value;
  }
  static int on_KernelCall(TKernelFault AOperation) {
    return AOperation == fault_Operation().load() ? fault_Errno().load() : 0;
  }
};
