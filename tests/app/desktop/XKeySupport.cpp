/*
 * Sends fake key events and holds root-window key grabs over its own X connection, each call
 * ending in XSync so the server has handled the requests before it returns.
 */
#include "tests/app/desktop/XKeySupport.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

struct TXKeyTester::TImpl {
  Display* D = nullptr;
  bool XTest = false;
  // A name that X doesn't know, or a key missing from the current layout, gives 0.
  unsigned Code(const std::string& AKey) const { return XKeysymToKeycode(D, XStringToKeysym(AKey.c_str())); }
};

TXKeyTester::TXKeyTester() : FImpl(std::make_unique<TImpl>()) {
  FImpl->D = XOpenDisplay(nullptr);
  int Ev, Err, Major, Minor;
  // With no display, && stops before the query would use a null D.
  FImpl->XTest = FImpl->D && XTestQueryExtension(FImpl->D, &Ev, &Err, &Major, &Minor);
}

TXKeyTester::~TXKeyTester() {
  if (FImpl->D) XCloseDisplay(FImpl->D);
}

bool TXKeyTester::Ok() const { return FImpl->XTest; }

void TXKeyTester::Press(const std::vector<std::string>& AKeys) {
  for (const std::string& K : AKeys) XTestFakeKeyEvent(FImpl->D, FImpl->Code(K), True, CurrentTime);
  // For Control_L, F5 the F5 goes up first, while Control is still down.
  for (auto It = AKeys.rbegin(); It != AKeys.rend(); ++It)
    XTestFakeKeyEvent(FImpl->D, FImpl->Code(*It), False, CurrentTime);
  XSync(FImpl->D, False);
}

void TXKeyTester::GrabCtrlShift(const std::string& AKey) {
  XGrabKey(FImpl->D, FImpl->Code(AKey), ControlMask | ShiftMask, DefaultRootWindow(FImpl->D), False, GrabModeAsync,
           GrabModeAsync);
  XSync(FImpl->D, False);
}

void TXKeyTester::UngrabCtrlShift(const std::string& AKey) {
  // Key and modifiers must equal those grabbed, or the grab stays.
  XUngrabKey(FImpl->D, FImpl->Code(AKey), ControlMask | ShiftMask, DefaultRootWindow(FImpl->D));
  XSync(FImpl->D, False);
}
