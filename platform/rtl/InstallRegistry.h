#pragma once
// The one place a backend is installed: the program installs the real one at start, a test
// its twin. Any thread may read it at any time, so the hand-over takes a short lock.
#include <memory>
#include <mutex>
#include <utility>

// One lifetime rule for every registry: the registry itself is never destroyed (a device
// may still be closed while static objects go away at exit), and the backend it replaces is
// released outside the lock, so a backend's destructor may read the registry again.
template <class TInterface>
class TInstallRegistry {
public:
  static void Install(std::shared_ptr<TInterface> AValue) {
    std::shared_ptr<TInterface> Old;
    {
      std::scoped_lock L(State().Lock);
      Old = std::exchange(State().Value, std::move(AValue));
    }
  }
  static std::shared_ptr<TInterface> Installed() {
    std::scoped_lock L(State().Lock);
    return State().Value;
  }

private:
  struct TState {
    std::mutex Lock;
    std::shared_ptr<TInterface> Value;
  };
  static TState& State() {
    static auto* S = new TState;
    return *S;
  }
};
