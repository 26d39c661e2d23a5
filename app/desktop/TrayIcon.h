#pragma once
// The tray icon and its menu: Start, Stop, Pause/Resume, Show window, Quit, and the option to
// hide the window while recording. Main-thread object; the icon shows only where the desktop
// has a system tray, the menu and its actions exist in any case.
#include <QCoreApplication>
#include <QIcon>

#include <functional>
#include <memory>

#include "app/desktop/RecordingStatus.h"

class QAction;
class QMenu;
class QSystemTrayIcon;

// The program's icon drawn for a state: a grey dot when idle, red when recording, red with
// two bars when paused.
QIcon StateIcon(TRecordingState AState);

class TTrayIcon {
  Q_DECLARE_TR_FUNCTIONS(TTrayIcon)

public:
  TTrayIcon();
  ~TTrayIcon();
  TTrayIcon(const TTrayIcon&) = delete;
  TTrayIcon& operator=(const TTrayIcon&) = delete;

  static bool Available();
  // Shows the icon where a tray exists; false where none does.
  bool Show();
  bool Visible() const;

  // Icon, tool tip and which actions are enabled follow the state.
  void SetState(TRecordingState AState);
  TRecordingState State() const { return FState; }
  void SetToolTip(const QString& AText);
  // A balloon where the tray shows one (warnings, the saved file).
  void ShowMessage(const QString& ATitle, const QString& AText);

  QMenu* Menu() const { return FMenu.get(); }
  QAction* StartAction = nullptr;
  QAction* StopAction = nullptr;
  QAction* PauseAction = nullptr;  // "Pause", or "Resume" while paused
  QAction* ShowAction = nullptr;
  QAction* HideWhileRecordingAction = nullptr;  // checkable
  QAction* QuitAction = nullptr;
  // Called when the icon itself is clicked. Empty: not called.
  std::function<void()> OnActivated;

private:
  std::unique_ptr<QMenu> FMenu;
  std::unique_ptr<QSystemTrayIcon> FIcon;
  TRecordingState FState = TRecordingState::Idle;
};
