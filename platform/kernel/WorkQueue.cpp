#include "WorkQueue.h"

#include <cxxabi.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

#include "Kernel.h"

namespace {

class TWorkPool {
public:
  // 0 when queued, else the errno of the failure.
  int Queue(TWorkItemFunc AFunc, void* AContext) {
    std::lock_guard<std::mutex> Guard(FLock);
    try {
      FItems.push_back(TItem{AFunc, AContext});
    } catch (const std::bad_alloc&) {
      return ENOMEM;
    }
    // Every idle thread takes one item; start a thread only when they are all spoken for.
    if (FIdle >= static_cast<int32_t>(FItems.size())) {
      FWork.notify_one();
      return 0;
    }
    if (FThreads < MaxWorkPoolThreads) {
      int Error = 0;
      try {
        std::thread(&TWorkPool::run_Worker, this).detach();
        ++FThreads;
        return 0;
      } catch (const std::system_error& E) {
        Error = E.code().value() ? E.code().value() : EAGAIN;
      } catch (const std::bad_alloc&) {
        Error = ENOMEM;
      }
      if (FThreads == 0) {
        // Nobody could ever run it.
        FItems.pop_back();
        return Error;
      }
    }
    // A busy thread takes it when it is free.
    return 0;
  }

  TWorkPoolStats Stats() {
    std::lock_guard<std::mutex> Guard(FLock);
    return TWorkPoolStats{FThreads, FIdle, static_cast<int32_t>(FItems.size())};
  }

  void SetIdleTimeout(uint32_t AMilliseconds) {
    {
      std::lock_guard<std::mutex> Guard(FLock);
      FIdleTimeout = AMilliseconds;
    }
    FWork.notify_all();  // waiting threads measure their idle time against the new value
  }

private:
  struct TItem {
    TWorkItemFunc Func;
    void* Context;
  };

  // One pool thread.
  void run_Worker() {
    NameThreadForDebugging("ThreadPool");
    std::unique_lock<std::mutex> Guard(FLock);
    for (;;) {
      const auto IdleSince = std::chrono::steady_clock::now();
      ++FIdle;
      while (FItems.empty()) {
        const auto Deadline = IdleSince + std::chrono::milliseconds(FIdleTimeout);
        if (std::chrono::steady_clock::now() >= Deadline) {
          --FIdle;
          --FThreads;
          return;
        }
        FWork.wait_until(Guard, Deadline);
      }
      --FIdle;
      const TItem Item = FItems.front();
      FItems.pop_front();
      Guard.unlock();
      try {
        Item.Func(Item.Context);
      } catch (abi::__forced_unwind&) {
        // The item ended this thread itself.
        Guard.lock();
        --FThreads;
        throw;
      } catch (...) {
      }
      Guard.lock();
    }
  }

  std::mutex FLock;
  std::condition_variable FWork;
  std::deque<TItem> FItems;
  int32_t FThreads = 0;
  int32_t FIdle = 0;
  uint32_t FIdleTimeout = DefaultWorkPoolIdleTimeout;
};

// Never destroyed, see the header.
TWorkPool& Pool() {
  static TWorkPool* const Instance = new TWorkPool;
  return *Instance;
}

}  // namespace

bool QueueUserWorkItem(TWorkItemFunc AFunc, void* AContext, uint32_t AFlags) {
  (void)AFlags;
  if (!AFunc) {
    errno = EINVAL;
    return false;
  }
  if (int Fault = KernelFault(TKernelFault::QueueUserWorkItem)) {
    errno = Fault;
    return false;
  }
  IsMultiThread = true;
  if (int Error = Pool().Queue(AFunc, AContext)) {
    errno = Error;
    return false;
  }
  return true;
}

TWorkPoolStats GetWorkPoolStats() { return Pool().Stats(); }

void SetWorkPoolIdleTimeout(uint32_t AMilliseconds) { Pool().SetIdleTimeout(AMilliseconds); }
