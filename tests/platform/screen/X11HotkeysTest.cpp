// Global hotkeys against the test environment's X server, pressed through XTest.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <poll.h>

#include <chrono>
#include <string>
#include <vector>

#include "platform/rtl/Exceptions.h"
#include "platform/screen/x11/X11Hotkeys.h"
#include "tests/support/x11/XTestSupport.h"

namespace {

struct THotkeyCase {
  const char* Text;
  uint32_t Modifiers;
  const char* Key;
  const char* Error;  // "" when good
};

TEST(HotkeyText, ParsedOrRefusedWithASentence) {
  const THotkeyCase Cases[] = {
      {"Ctrl+Shift+F9", ControlMask | ShiftMask, "F9", ""},
      {"shift+control+f10", ControlMask | ShiftMask, "F10", ""},
      {"Alt + R", Mod1Mask, "r", ""},
      {"Super+Pause", Mod4Mask, "Pause", ""},
      {"F12", 0, "F12", ""},
      {"Ctrl+Shift+", 0, "", "the hotkey \"Ctrl+Shift+\" names no key."},
      {"", 0, "", "the hotkey \"\" names no key."},
      {"Hyper+F9", 0, "", "the hotkey \"Hyper+F9\" has an unknown modifier \"Hyper\"."},
      {"Ctrl+NoSuchKey", 0, "", "the hotkey \"Ctrl+NoSuchKey\" names an unknown key."},
  };
  for (const THotkeyCase& C : Cases) {
    SCOPED_TRACE(C.Text);
    THotkeySpec S{12345, "untouched"};
    EXPECT_EQ(ParseHotkey(C.Text, S), C.Error);
    if (*C.Error) {
      EXPECT_EQ(S.Modifiers, 12345u) << "a refused text leaves the result alone";
      continue;
    }
    EXPECT_EQ(S.Modifiers, C.Modifiers);
    EXPECT_EQ(S.Key, C.Key);
  }
}

// Presses AKeys down in order and releases them in reverse, as a person would.
void Press(Display* D, const std::vector<KeySym>& AKeys) {
  for (KeySym K : AKeys) XTestFakeKeyEvent(D, XKeysymToKeycode(D, K), True, CurrentTime);
  for (auto It = AKeys.rbegin(); It != AKeys.rend(); ++It)
    XTestFakeKeyEvent(D, XKeysymToKeycode(D, *It), False, CurrentTime);
  XSync(D, False);
}

// Handles the hotkey connection's events until an id arrives or a generous time passes.
std::vector<int> PressesWithin(TX11Hotkeys& H, int AMs) {
  std::vector<int> Ids;
  const auto End = std::chrono::steady_clock::now() + std::chrono::milliseconds(AMs);
  while (Ids.empty() && std::chrono::steady_clock::now() < End) {
    pollfd P{H.ConnectionFd(), POLLIN, 0};
    poll(&P, 1, 50);
    H.Dispatch([&](int AId) { Ids.push_back(AId); });
  }
  return Ids;
}

class X11Hotkeys : public testing::Test {
protected:
  void SetUp() override {
    Test = OpenTestDisplay();
    ASSERT_TRUE(Test) << "the test environment's X display";
    int Ev, Err, Major, Minor;
    ASSERT_TRUE(XTestQueryExtension(Test.get(), &Ev, &Err, &Major, &Minor));
  }
  void TearDown() override {
    // No lock key left on for the next test.
    for (KeySym K : LocksOn) Press(Test.get(), {K});
  }
  void ToggleLock(KeySym AKey) {
    Press(Test.get(), {AKey});
    LocksOn.push_back(AKey);
  }
  TTestDisplayPtr Test;
  std::vector<KeySym> LocksOn;
};

struct TLockCase {
  const char* Name;
  std::vector<KeySym> Locks;
};

// The hotkey works whichever lock keys are on, and only with its own modifiers.
TEST_F(X11Hotkeys, APressReachesItsIdWithAnyLockKeysOn) {
  const TLockCase Cases[] = {
      {"no lock", {}},
      {"Caps Lock", {XK_Caps_Lock}},
      {"Num Lock", {XK_Num_Lock}},
      {"Caps Lock and Num Lock", {XK_Caps_Lock, XK_Num_Lock}},
  };
  TX11Hotkeys H;
  ASSERT_EQ(H.Grab(1, "Ctrl+Shift+F9"), "");
  ASSERT_EQ(H.Grab(2, "Ctrl+Shift+F10"), "");
  for (const TLockCase& C : Cases) {
    SCOPED_TRACE(C.Name);
    for (KeySym K : C.Locks) ToggleLock(K);
    Press(Test.get(), {XK_Control_L, XK_Shift_L, XK_F9});
    EXPECT_EQ(PressesWithin(H, 3000), std::vector<int>{1});
    Press(Test.get(), {XK_Control_L, XK_Shift_L, XK_F10});
    EXPECT_EQ(PressesWithin(H, 3000), std::vector<int>{2});
    for (KeySym K : C.Locks) Press(Test.get(), {K});
    LocksOn.clear();
  }
  // F9 with only Ctrl is another key: not grabbed, not reported.
  Press(Test.get(), {XK_Control_L, XK_F9});
  EXPECT_EQ(PressesWithin(H, 300), std::vector<int>{});
  // Released hotkeys report nothing.
  H.Ungrab(1);
  Press(Test.get(), {XK_Control_L, XK_Shift_L, XK_F9});
  EXPECT_EQ(PressesWithin(H, 300), std::vector<int>{});
}

// Whether AOther can grab the key with AModifiers on the root window.
bool CanGrab(Display* AOther, KeySym AKey, unsigned AModifiers) {
  static int Errors;
  Errors = 0;
  XSync(AOther, False);
  auto Old = XSetErrorHandler([](Display*, XErrorEvent*) {
    ++Errors;
    return 0;
  });
  XGrabKey(AOther, XKeysymToKeycode(AOther, AKey), AModifiers, DefaultRootWindow(AOther), False, GrabModeAsync,
           GrabModeAsync);
  XSync(AOther, False);
  XSetErrorHandler(Old);
  if (Errors == 0) XUngrabKey(AOther, XKeysymToKeycode(AOther, AKey), AModifiers, DefaultRootWindow(AOther));
  XSync(AOther, False);
  return Errors == 0;
}

// Keys of their own per test: the tests of this suite may run side by side on one server.
// Another client holds the plain combination: the grab is refused with a message, no X error
// ends the process, and none of the lock combinations that did succeed stays grabbed.
TEST_F(X11Hotkeys, AKeyTakenByAnotherClientGivesTheMessage) {
  auto Other = OpenTestDisplay();
  ASSERT_TRUE(Other);
  const KeyCode F7 = XKeysymToKeycode(Other.get(), XK_F7);
  XGrabKey(Other.get(), F7, ControlMask | ShiftMask, DefaultRootWindow(Other.get()), False, GrabModeAsync,
           GrabModeAsync);
  XSync(Other.get(), False);
  TX11Hotkeys H;
  EXPECT_EQ(H.Grab(1, "Ctrl+Shift+F7"),
            "the hotkey Ctrl+Shift+F7 is already taken by another program; choose another one.");
  EXPECT_EQ(H.Grab(2, "Ctrl+Shift+F8"), "") << "the other key is free";
  auto Third = OpenTestDisplay();
  ASSERT_TRUE(Third);
  EXPECT_TRUE(CanGrab(Third.get(), XK_F7, ControlMask | ShiftMask | LockMask))
      << "the refused grab left nothing behind";
  EXPECT_FALSE(CanGrab(Third.get(), XK_F8, ControlMask | ShiftMask | LockMask)) << "ours holds its lock combinations";
  // Once the other client lets go, the key can be had.
  XUngrabKey(Other.get(), F7, ControlMask | ShiftMask, DefaultRootWindow(Other.get()));
  XSync(Other.get(), False);
  EXPECT_EQ(H.Grab(1, "Ctrl+Shift+F7"), "");
  // A bad text is refused before anything reaches the server.
  EXPECT_EQ(H.Grab(3, "Ctrl+"), "the hotkey \"Ctrl+\" names no key.");
}

TEST(X11HotkeysDisplay, NoDisplayRaises) {
  try {
    TX11Hotkeys H(":987654");
    FAIL() << "opened a display that does not exist";
  } catch (const Exception& E) {
    EXPECT_EQ(E.Message(), "TX11Hotkeys: the X display cannot be opened.");
  }
}

}  // namespace
