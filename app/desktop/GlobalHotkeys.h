#pragma once
// The global hotkeys of the running recorder: Start/Stop and Pause/Resume, grabbed on the X
// server, their presses reaching the main thread through a socket notifier on the hotkey
// connection (no polling). Main-thread object.
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

class QSocketNotifier;
class TX11Hotkeys;

inline const char* const DEFAULT_TOGGLE_HOTKEY = "Ctrl+Shift+F9";
inline const char* const DEFAULT_PAUSE_HOTKEY = "Ctrl+Shift+F10";

class TGlobalHotkeys {
public:
  // Opens its own X connection (nullptr: $DISPLAY); raises Exception when it cannot.
  TGlobalHotkeys(std::function<void()> AOnToggle, std::function<void()> AOnPause, const char* ADisplay = nullptr);
  ~TGlobalHotkeys();
  TGlobalHotkeys(const TGlobalHotkeys&) = delete;
  TGlobalHotkeys& operator=(const TGlobalHotkeys&) = delete;

  // Grabs both keys (an empty text leaves that one out); returns one sentence per key that
  // could not be had, empty when both are.
  QStringList Install(const QString& AToggle = DEFAULT_TOGGLE_HOTKEY, const QString& APause = DEFAULT_PAUSE_HOTKEY);

private:
  std::function<void()> FOnToggle, FOnPause;
  std::unique_ptr<TX11Hotkeys> FKeys;
  std::unique_ptr<QSocketNotifier> FNotifier;
};
