#include "platform/wavein/InputStatus.h"

#include <mutex>
#include <set>
#include <utility>

namespace {

// The listener is called under the lock, so that removing it waits for a call in progress.
struct TListener {
  std::mutex Lock;
  TInputStateEvent Event;
  std::set<std::string> Lost;  // reported lost and not back since
};

// Never destroyed: a driver's thread may still report while static objects go away at exit.
TListener& Listener() {
  static auto* L = new TListener;
  return *L;
}

}  // namespace

void SetInputStateListener(TInputStateEvent AListener) {
  std::lock_guard L(Listener().Lock);
  Listener().Event = std::move(AListener);
  Listener().Lost.clear();
}

void ReportInputState(TInputState AState, const std::string& AInput) {
  std::lock_guard L(Listener().Lock);
  if (AState == TInputState::isLost)
    Listener().Lost.insert(AInput);
  else
    Listener().Lost.erase(AInput);
  if (Listener().Event) Listener().Event(AState, AInput);
}

bool InputReportedLost(const std::string& AInput) {
  std::lock_guard L(Listener().Lock);
  return Listener().Lost.count(AInput) != 0;
}

void ForgetInputStates() {
  std::lock_guard L(Listener().Lock);
  Listener().Lost.clear();
}
