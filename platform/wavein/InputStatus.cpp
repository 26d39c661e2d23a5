#include "platform/wavein/InputStatus.h"

#include <mutex>
#include <utility>

namespace {

// The listener is called under the lock, so that removing it waits for a call in progress.
struct TListener {
  std::mutex Lock;
  TInputStateEvent Event;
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
}

void ReportInputState(TInputState AState, const std::string& AInput) {
  std::lock_guard L(Listener().Lock);
  if (Listener().Event) Listener().Event(AState, AInput);
}
