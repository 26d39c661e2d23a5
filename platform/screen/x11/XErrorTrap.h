#pragma once
// Scoped X error trap. Xlib's default error handler ends the process, so every request that may
// fail runs inside one of these. The handler is process-wide, hence one trap at a time: a trap
// holds a process-wide lock for its lifetime, so never nest two.
// Internal to the X11 backend: its headers may carry Xlib.
#include <X11/Xlib.h>

#include <mutex>

struct TTrapState {
  Display* Dpy = nullptr;
  unsigned long FirstSerial = 0;  // errors of earlier requests are not ours
  int ErrorCode = 0;              // the first error seen; 0 = none
};

class TXErrorTrap {
public:
  explicit TXErrorTrap(Display* ADisplay);
  ~TXErrorTrap();
  TXErrorTrap(const TXErrorTrap&) = delete;
  TXErrorTrap& operator=(const TXErrorTrap&) = delete;

  // Whether any request made inside the trap has failed so far.
  bool Failed();
  int ErrorCode();

private:
  // A reply settles every request before it, so a round trip is needed only while a request
  // without reply is still unanswered.
  void settle_Requests();

  std::lock_guard<std::mutex> FLock;
  TTrapState FState;
  XErrorHandler FPrevious = nullptr;
};
