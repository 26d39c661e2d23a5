#include "platform/screen/x11/X11Display.h"

#include <atomic>
#include <cstdlib>
#include <functional>
#include <mutex>

#include "platform/rtl/Exceptions.h"
#include "platform/screen/x11/X11Screen.h"

namespace {

std::once_flag GThreadsOnce;

// The program's handler for a lost connection, and whether it has run.
std::mutex GLostLock;
std::function<void()> GLostHandler;
std::atomic<bool> GLostCalled{false};
// Xlib's handler before ours: it reports the error and ends the process.
std::atomic<XIOErrorHandler> GPreviousIOHandler{nullptr};

int ConnectionLost(Display* ADisplay) {
  if (!GLostCalled.exchange(true)) {
    std::function<void()> Handler;
    {
      std::scoped_lock L(GLostLock);
      Handler = GLostHandler;
    }
    if (Handler) {
      try {
        Handler();
      } catch (...) {
        // The process ends all the same; nothing is left to report to.
      }
    }
  }
  if (XIOErrorHandler Previous = GPreviousIOHandler.load()) return Previous(ADisplay);
  return 0;
}

}  // namespace

TDisplayPtr OpenScreenDisplay(const std::string& ADisplayName) {
  // Before the first connection, so that Xlib locks its own state.
  std::call_once(GThreadsOnce, [] { XInitThreads(); });
  // With every screen opened: a toolkit that set a handler of its own since then keeps it as
  // the next in line.
  if (XIOErrorHandler Current = XSetIOErrorHandler(ConnectionLost); Current != ConnectionLost)
    GPreviousIOHandler.store(Current);
  const char* Name = ADisplayName.empty() ? nullptr : ADisplayName.c_str();
  TDisplayPtr Display(XOpenDisplay(Name));
  if (!Display) {
    const char* Env = std::getenv("DISPLAY");
    const std::string Shown = Name != nullptr ? ADisplayName : (Env != nullptr ? Env : "");
    if (Shown.empty()) throw Exception("Cannot open the X display: DISPLAY is not set.");
    throw Exception("Cannot open the X display \"" + Shown + "\": the X server is not running or refuses this user.");
  }
  return Display;
}

bool ServerHasExtension(Display* ADisplay, const char* AName) {
  int Opcode = 0;
  int Event = 0;
  int Error = 0;
  return XQueryExtension(ADisplay, AName, &Opcode, &Event, &Error) != False;
}

void SetX11ConnectionLostHandler(std::function<void()> AHandler) {
  std::scoped_lock L(GLostLock);
  GLostHandler = std::move(AHandler);
}
