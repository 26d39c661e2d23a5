/*
 * Turns hotkey texts into key grabs on the root window, and key presses back into ids. Grab parses
 * the text, finds the keycode and grabs it once for each combination of the lock modifiers;
 * Dispatch strips those same lock bits from a press and looks for it in Grabs. The lock masks are
 * worked out once, in the constructor, so grabbing, releasing and matching agree. An id enters
 * Grabs only when the grabs of all its combinations went through.
 */
#include "platform/screen/x11/X11Hotkeys.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <vector>

#include "platform/rtl/Exceptions.h"
#include "platform/screen/x11/XErrorTrap.h"
#include "platform/screen/x11/XHandles.h"

namespace {

std::string Lower(std::string S) {
  // std::tolower is undefined for negative values other than EOF, hence the unsigned char.
  std::transform(S.begin(), S.end(), S.begin(), [](unsigned char C) { return static_cast<char>(std::tolower(C)); });
  return S;
}

}  // namespace

// Spaces are dropped anywhere, so "Ctrl + f9" splits into "Ctrl" and "f9" and gives ControlMask
// with "F9". ASpec is written only on success.
std::string ParseHotkey(const std::string& AText, THotkeySpec& ASpec) {
  THotkeySpec Spec;
  std::vector<std::string> Parts;
  std::string Part;
  for (char C : AText) {
    if (C == '+') {
      Parts.push_back(Part);
      Part.clear();
    } else if (C != ' ') {
      Part += C;
    }
  }
  Parts.push_back(Part);
  // An empty text or one ending in '+' leaves the last part empty; past this check the key has at
  // least one character.
  if (Parts.back().empty()) return "the hotkey \"" + AText + "\" names no key.";
  for (size_t I = 0; I + 1 < Parts.size(); ++I) {
    const std::string M = Lower(Parts[I]);
    if (M == "ctrl" || M == "control")
      Spec.Modifiers |= ControlMask;
    else if (M == "shift")
      Spec.Modifiers |= ShiftMask;
    else if (M == "alt")
      Spec.Modifiers |= Mod1Mask;
    else if (M == "super" || M == "meta" || M == "win")
      Spec.Modifiers |= Mod4Mask;
    else
      return "the hotkey \"" + AText + "\" has an unknown modifier \"" + Parts[I] + "\".";
  }
  Spec.Key = Parts.back();
  // One letter keys go by their lower-case keysym; function keys as written ("f9" works too).
  if (Spec.Key.size() == 1)
    Spec.Key = Lower(Spec.Key);
  else if ((Spec.Key[0] == 'f' || Spec.Key[0] == 'F') && std::isdigit(static_cast<unsigned char>(Spec.Key[1])))
    Spec.Key[0] = 'F';
  if (XStringToKeysym(Spec.Key.c_str()) == NoSymbol) return "the hotkey \"" + AText + "\" names an unknown key.";
  ASpec = Spec;
  return "";
}

struct TX11Hotkeys::TImpl {
  TDisplayPtr Dpy;
  Window Root = 0;
  unsigned NumLock = 0, ScrollLock = 0;
  struct TGrab {
    KeyCode Code;
    unsigned Modifiers;
  };
  std::map<int, TGrab> Grabs;

  // Every combination of the lock modifiers.
  std::vector<unsigned> LockCombinations() const {
    // Each mask doubles the list: LockMask 2 and a NumLock of 16 give 0, 2, 16, 18. The server
    // matches modifiers exactly, so each combination needs its own grab.
    std::vector<unsigned> Locks{0};
    for (unsigned M : {static_cast<unsigned>(LockMask), NumLock, ScrollLock}) {
      if (M == 0) continue;
      const size_t N = Locks.size();
      for (size_t I = 0; I < N; ++I) Locks.push_back(Locks[I] | M);
    }
    return Locks;
  }

  unsigned MaskOf(KeySym ASym) const {
    const KeyCode Code = XKeysymToKeycode(Dpy.get(), ASym);
    // Unused slots of the modifier map hold 0, so a keycode of 0 would match them.
    if (Code == 0) return 0;
    unsigned Mask = 0;
    if (TModifierKeymapPtr Map{XGetModifierMapping(Dpy.get())}) {
      for (int Mod = 0; Mod < 8; ++Mod)
        for (int K = 0; K < Map->max_keypermod; ++K)
          if (Map->modifiermap[Mod * Map->max_keypermod + K] == Code) Mask = 1u << Mod;
    }
    return Mask;
  }

  // Ungrabbing a combination this client does not hold has no effect, so this also clears up after
  // a Grab that half succeeded.
  void Release(const TGrab& G) {
    TXErrorTrap Trap(Dpy.get());
    for (unsigned L : LockCombinations()) XUngrabKey(Dpy.get(), G.Code, G.Modifiers | L, Root);
  }
};

TX11Hotkeys::TX11Hotkeys(const char* ADisplay) : FImpl(std::make_unique<TImpl>()) {
  FImpl->Dpy.reset(XOpenDisplay(ADisplay));
  if (!FImpl->Dpy) throw Exception("TX11Hotkeys: the X display cannot be opened.");
  FImpl->Root = DefaultRootWindow(FImpl->Dpy.get());
  FImpl->NumLock = FImpl->MaskOf(XK_Num_Lock);
  FImpl->ScrollLock = FImpl->MaskOf(XK_Scroll_Lock);
  // A held hotkey repeats as press, press, ... rather than press, release, press.
  Bool Supported = False;
  XkbSetDetectableAutoRepeat(FImpl->Dpy.get(), True, &Supported);
  // No event mask on the root window: a grabbed key comes to the grabbing client anyway, and
  // selecting key presses there would report keys typed anywhere on the bare desktop.
}

TX11Hotkeys::~TX11Hotkeys() {
  for (const auto& [Id, G] : FImpl->Grabs) FImpl->Release(G);
  FImpl->Grabs.clear();
}

std::string TX11Hotkeys::Grab(int AId, const std::string& AText) {
  // Comes before the parsing, so a text that fails leaves AId without a hotkey.
  Ungrab(AId);
  THotkeySpec Spec;
  if (std::string Why = ParseHotkey(AText, Spec); !Why.empty()) return Why;
  const KeyCode Code = XKeysymToKeycode(FImpl->Dpy.get(), XStringToKeysym(Spec.Key.c_str()));
  if (Code == 0) return "the hotkey \"" + AText + "\" names a key this keyboard does not have.";
  const TImpl::TGrab G{Code, Spec.Modifiers};
  bool Taken = false, Failed = false;
  {
    // XGrabKey has no reply; a refusal shows only as an X error, which the trap collects.
    TXErrorTrap Trap(FImpl->Dpy.get());
    for (unsigned L : FImpl->LockCombinations())
      XGrabKey(FImpl->Dpy.get(), Code, G.Modifiers | L, FImpl->Root, False, GrabModeAsync, GrabModeAsync);
    Failed = Trap.Failed();
    Taken = Trap.Saw(BadAccess);
  }
  if (Failed) {
    // Some combinations may have been ours; none stays.
    FImpl->Release(G);
    return Taken ? "the hotkey " + AText + " is already taken by another program; choose another one."
                 : "the hotkey " + AText + " cannot be grabbed.";
  }
  FImpl->Grabs[AId] = G;
  return "";
}

void TX11Hotkeys::Ungrab(int AId) {
  auto It = FImpl->Grabs.find(AId);
  if (It == FImpl->Grabs.end()) return;
  FImpl->Release(It->second);
  FImpl->Grabs.erase(It);
}

int TX11Hotkeys::ConnectionFd() const { return ConnectionNumber(FImpl->Dpy.get()); }

void TX11Hotkeys::Dispatch(const std::function<void(int AId)>& AOnPress) {
  Display* D = FImpl->Dpy.get();
  const unsigned Locks = LockMask | FImpl->NumLock | FImpl->ScrollLock;
  while (XPending(D) > 0) {
    XEvent E;
    XNextEvent(D, &E);
    if (E.type != KeyPress) continue;
    // With Num Lock at 16, Ctrl pressed while it is on arrives as 4 | 16 = 20 and becomes 4, as
    // stored in the grab. Mouse button bits drop out too.
    const unsigned Mods = E.xkey.state & ~Locks & (ShiftMask | ControlMask | Mod1Mask | Mod4Mask);
    // AOnPress runs inside the loop over Grabs, so it must not release or replace the grab of the
    // id it is given.
    for (const auto& [Id, G] : FImpl->Grabs)
      if (G.Code == E.xkey.keycode && G.Modifiers == Mods && AOnPress) AOnPress(Id);
  }
}
