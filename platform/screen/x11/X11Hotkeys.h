#pragma once
// Global hotkeys on X11: keys grabbed on the root window through a connection of their own,
// in every combination of the lock keys (Caps Lock, Num Lock, Scroll Lock), so a hotkey works
// whichever of them is on. One thread at a time: the owner's (the main thread in the program,
// which watches ConnectionFd() and calls Dispatch when it is readable).
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

// A parsed hotkey: modifier mask bits (ShiftMask, ControlMask, Mod1Mask for Alt, Mod4Mask for
// Super) and a key name as XStringToKeysym takes it ("F9", "a", "Pause").
struct THotkeySpec {
  uint32_t Modifiers = 0;
  std::string Key;
};

// Parses "Ctrl+Shift+F9" (modifiers Ctrl/Control, Shift, Alt, Super/Meta/Win in any case and
// order, the key last). Returns "" on success, else a sentence naming what is wrong.
std::string ParseHotkey(const std::string& AText, THotkeySpec& ASpec);

class TX11Hotkeys {
public:
  // Opens its own connection to ADisplay (nullptr: $DISPLAY). Raises Exception when the
  // display cannot be opened.
  explicit TX11Hotkeys(const char* ADisplay = nullptr);
  ~TX11Hotkeys();
  TX11Hotkeys(const TX11Hotkeys&) = delete;
  TX11Hotkeys& operator=(const TX11Hotkeys&) = delete;

  // Grabs AText under AId (an id grabbed before is released first). Returns "" on success,
  // else a sentence: a bad text, an unknown key, or a key another program holds already (then
  // nothing of it stays grabbed).
  std::string Grab(int AId, const std::string& AText);
  void Ungrab(int AId);

  // The connection's file descriptor, readable when events wait.
  int ConnectionFd() const;
  // Handles every event waiting, calling AOnPress with the id of each hotkey pressed. Does
  // not block.
  void Dispatch(const std::function<void(int AId)>& AOnPress);

private:
  struct TImpl;
  std::unique_ptr<TImpl> FImpl;
};
