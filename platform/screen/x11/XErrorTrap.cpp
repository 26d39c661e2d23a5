#include "platform/screen/x11/XErrorTrap.h"

#include <X11/Xlib.h>

#include <atomic>

namespace {
std::mutex GTrapMutex;
// Errors of our connection are handled on the thread that made the request, which holds the
// trap; other threads' connections never see this thread's trap.
thread_local TTrapState* GActiveTrap = nullptr;
// The handler that was in place before the trap, for errors of other connections (Qt's).
std::atomic<XErrorHandler> GOuterHandler{nullptr};

int TrapHandler(Display* ADisplay, XErrorEvent* AEvent) {
  TTrapState* T = GActiveTrap;
  if (T != nullptr && ADisplay == T->Dpy) {
    if (T->ErrorCode == 0 && AEvent->serial >= T->FirstSerial) T->ErrorCode = AEvent->error_code;
    return 0;
  }
  XErrorHandler Outer = GOuterHandler.load();
  return Outer != nullptr ? Outer(ADisplay, AEvent) : 0;
}
}  // namespace

TXErrorTrap::TXErrorTrap(Display* ADisplay) : FLock(GTrapMutex) {
  FState.Dpy = ADisplay;
  FState.FirstSerial = NextRequest(ADisplay);
  FPrevious = XSetErrorHandler(TrapHandler);
  GOuterHandler.store(FPrevious);
  GActiveTrap = &FState;
}

TXErrorTrap::~TXErrorTrap() {
  settle_Requests();
  GActiveTrap = nullptr;
  XSetErrorHandler(FPrevious);
}

bool TXErrorTrap::Failed() {
  settle_Requests();
  return FState.ErrorCode != 0;
}

int TXErrorTrap::ErrorCode() {
  settle_Requests();
  return FState.ErrorCode;
}

void TXErrorTrap::settle_Requests() {
  if (LastKnownRequestProcessed(FState.Dpy) != NextRequest(FState.Dpy) - 1) XSync(FState.Dpy, False);
}
