#pragma once
// A re-entrant lock, usable with std::scoped_lock / std::lock_guard.
#include <mutex>

class TCriticalSection {
public:
  void Acquire() { FMutex.lock(); }
  void Release() { FMutex.unlock(); }
  bool TryEnter() { return FMutex.try_lock(); }
  // BasicLockable, so RAII guards take it.
  void lock() { Acquire(); }
  void unlock() { Release(); }
  bool try_lock() { return TryEnter(); }

private:
  std::recursive_mutex FMutex;
};

// Holds the section for the scope; released on every way out.
using TCriticalSectionGuard = std::lock_guard<TCriticalSection>;
