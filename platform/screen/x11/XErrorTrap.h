#pragma once
// Scoped X error trap. Xlib's default error handler ends the process, so every request that may
// fail runs inside one of these; the screen, the window list and the hotkeys all use this one.
// An error is noted by the innermost trap of the thread that made the request, on the same
// connection, whose scope the request was made in; errors of other connections (the toolkit's)
// go on to the handler that was in place before. Traps nest (an inner trap takes the errors of
// the requests made in its scope, the outer one keeps its own) and are destroyed in reverse
// order of construction, on the thread that made them. A connection in a trap is used by that
// thread only, under whatever lock guards the connection, until the trap ends.
// Internal to the X11 backend: its headers may carry Xlib.
#include <X11/Xlib.h>

#include <bitset>

class TXErrorTrap {
public:
  explicit TXErrorTrap(Display* ADisplay);
  ~TXErrorTrap();
  TXErrorTrap(const TXErrorTrap&) = delete;
  TXErrorTrap& operator=(const TXErrorTrap&) = delete;

  // Whether any request made inside the trap has failed so far.
  bool Failed();
  // The first error seen; 0 = none.
  int ErrorCode();
  // Whether an error of this code (BadAccess, ...) came for any request inside the trap.
  bool Saw(int AErrorCode);

  // Called by the process-wide handler: true when a trap open on the calling thread takes the
  // error.
  static bool Take(Display* ADisplay, const XErrorEvent& AEvent);

private:
  // A reply settles every request before it, so a round trip is needed only while a request
  // without reply is still unanswered.
  void settle_Requests();

  Display* FDisplay;
  unsigned long FFirstSerial;  // errors of earlier requests are not ours
  int FErrorCode = 0;
  std::bitset<256> FSeen;
  TXErrorTrap* FOuter;  // the thread's trap around this one
};
