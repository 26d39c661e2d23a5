#include "platform/screen/x11/XErrorTrap.h"

#include <X11/Xlib.h>

#include <atomic>
#include <cassert>
#include <mutex>
#include <thread>

namespace {
// Errors of a connection are handled on the thread that reads them, and a trap's connection is
// read only by the thread that holds the trap: the trap in charge is found per thread.
thread_local TXErrorTrap* GInnermost = nullptr;

// Our handler is in place while any trap is open on any thread, and the one from before is put
// back when the last one ends: restoring it earlier would let another thread's errors end the
// process. The lock is held only to count, never for a trap's lifetime.
std::mutex GHandlerLock;
int GOpenTraps = 0;  // under GHandlerLock
// The handler that was in place before ours, for errors no trap takes (other connections').
std::atomic<XErrorHandler> GOuterHandler{nullptr};
// Between putting ours in place and learning the one before it: another thread's error waits
// for the one it is to go to.
std::atomic<bool> GInstalling{false};

int TrapHandler(Display* ADisplay, XErrorEvent* AEvent) {
  if (TXErrorTrap::Take(ADisplay, *AEvent)) return 0;
  while (GInstalling.load()) std::this_thread::yield();
  XErrorHandler Outer = GOuterHandler.load();
  return Outer != nullptr ? Outer(ADisplay, AEvent) : 0;
}

void OpenTrap() {
  std::scoped_lock L(GHandlerLock);
  if (GOpenTraps++ > 0) return;
  GInstalling.store(true);
  if (XErrorHandler Previous = XSetErrorHandler(TrapHandler); Previous != TrapHandler) GOuterHandler.store(Previous);
  GInstalling.store(false);
}

void CloseTrap() {
  std::scoped_lock L(GHandlerLock);
  if (--GOpenTraps == 0) XSetErrorHandler(GOuterHandler.load());
}
}  // namespace

TXErrorTrap::TXErrorTrap(Display* ADisplay)
    : FDisplay(ADisplay), FFirstSerial(NextRequest(ADisplay)), FOuter(GInnermost) {
  OpenTrap();
  GInnermost = this;
}

TXErrorTrap::~TXErrorTrap() {
  settle_Requests();
  assert(GInnermost == this && "X error traps end in reverse order, on their own thread");
  GInnermost = FOuter;
  CloseTrap();
}

bool TXErrorTrap::Take(Display* ADisplay, const XErrorEvent& AEvent) {
  for (TXErrorTrap* T = GInnermost; T != nullptr; T = T->FOuter) {
    if (T->FDisplay != ADisplay || AEvent.serial < T->FFirstSerial) continue;
    if (T->FErrorCode == 0) T->FErrorCode = AEvent.error_code;
    T->FSeen.set(AEvent.error_code);
    return true;
  }
  return false;
}

bool TXErrorTrap::Failed() {
  settle_Requests();
  return FErrorCode != 0;
}

int TXErrorTrap::ErrorCode() {
  settle_Requests();
  return FErrorCode;
}

bool TXErrorTrap::Saw(int AErrorCode) {
  settle_Requests();
  return AErrorCode >= 0 && AErrorCode < static_cast<int>(FSeen.size()) && FSeen.test(static_cast<size_t>(AErrorCode));
}

void TXErrorTrap::settle_Requests() {
  if (LastKnownRequestProcessed(FDisplay) != NextRequest(FDisplay) - 1) XSync(FDisplay, False);
}
