#pragma once
// Everything around the window's Start, Stop and Pause that lets a person record without
// touching the window: the status line and title, "start in" and "stop after", the tray,
// the saved-file notice, warnings, and one entry for the hotkeys, the tray, the running
// recorder's socket and SIGUSR1. Main-thread object; created after the window, destroyed
// before it.
#include <QCoreApplication>
#include <QByteArray>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>

#include "app/Result.h"
#include "app/desktop/RecordingStatus.h"

class QLabel;
class QSpinBox;
class QTimer;
class TfmMain;
class TLevelMeterView;
class TStatusBar;
class QPushButton;
struct TWindowPreferences;
class TRecordingOutline;
class TStatusLine;
class TTrayIcon;

class TRecorderControls {
  Q_DECLARE_TR_FUNCTIONS(TRecorderControls)

public:
  // Puts its controls into AForm's panel and answers its Start button (for the countdown).
  explicit TRecorderControls(TfmMain* AForm, TRecordingStatus::TClock AClock = {});
  ~TRecorderControls();
  TRecorderControls(const TRecorderControls&) = delete;
  TRecorderControls& operator=(const TRecorderControls&) = delete;

  // --- what a person can do, whichever way ---
  // Start (after the countdown, if one is set), or Stop when a file is open; a countdown
  // running is cancelled.
  void Toggle();
  void Start();
  void Stop();
  // Pause or Resume; nothing when no file is open.
  void PauseResume();
  // The remote commands "toggle", "stop", "pause": done, or why not.
  TResult Command(const QString& ACommand);

  // --- settings ---
  void SetStartDelay(int ASeconds);  // 0..MAX_START_DELAY
  int StartDelay() const;
  // Recorded time; 0 = no limit. Taken by the next Start (the box is disabled while recording).
  void SetStopAfter(int ASeconds);
  int StopAfter() const;
  // A run without a window: warnings go to stderr as well.
  void SetHidden(bool AValue);
  void SetHideWhileRecording(bool AValue);
  // A frame on the screen around the recorded area while a file is open (on by default; never
  // in a run without a window).
  void SetShowOutline(bool AValue);
  bool ShowOutline() const { return FShowOutline; }
  TRecordingOutline& Outline() { return *FOutline; }
  // The window's own settings (app/window/SettingsDialog.h): applied now; with APath, read
  // from there first and saved there after each change in the dialog.
  void UsePreferences(const QString& APath);
  void SetPreferences(const TWindowPreferences& AValue);
  const TWindowPreferences& Preferences() const { return *FPrefs; }
  // Opens the settings dialog; its OK applies and saves what it shows.
  void OpenSettings();
  // After the dialog changed the hotkeys. Empty: they take effect at the next run.
  std::function<void(const QString& AToggle, const QString& APause)> OnHotkeysChanged;
  QPushButton* SettingsButton = nullptr;
  // Shows the tray icon where a tray exists.
  bool ShowTray();

  // --- warnings, for whoever detects a problem ---
  void ShowWarning(const QString& AKey, const QString& AText);
  void ShowWarning(const QString& AText) { ShowWarning(AText, AText); }
  void ClearWarning(const QString& AKey);

  // Seconds left of the countdown, 0 when none runs.
  int CountdownLeft() const { return FCountdownLeft; }
  TRecordingStatus& Status() { return *FStatus; }
  TTrayIcon& Tray() { return *FTray; }
  // The bottom row: the status line (whole text in its tooltip) and the level meter.
  TStatusBar* Bar = nullptr;
  TStatusLine* StatusLabel = nullptr;
  QSpinBox* StartIn = nullptr;
  QSpinBox* StopAfterBox = nullptr;
  // The live sound level, new values every 100 ms while recording; at the floor otherwise.
  // In the bottom row.
  TLevelMeterView* Meter = nullptr;
  // The text of the last saved-file notice ("" before the first Stop).
  const QString& LastNotice() const { return FLastNotice; }
  // Quit from the tray. Empty: the window is closed.
  std::function<void()> OnQuit;
  // A countdown was cancelled before its Start (a toggle or a stop while it ran).
  std::function<void()> OnCountdownCancelled;

private:
  void sync_State();
  void refresh();
  void meter_Tick();
  void countdown_Tick();
  void arm_StopAfter();
  void show_Buttons();
  void show_Outline();
  TfmMain* FForm;
  std::unique_ptr<TRecordingStatus> FStatus;
  std::unique_ptr<TTrayIcon> FTray;
  std::unique_ptr<QTimer> FRefresh;
  std::unique_ptr<QTimer> FMeterTimer;
  std::unique_ptr<QTimer> FCountdown;
  int64_t FEncoderRepeats = 0;  // the library's count, as last read while the file was open
  int FCountdownLeft = 0;
  bool FStopAfterArmed = false;  // the box's limit is the recording's
  // Taken from the settings at Start: silence is worth a warning only from a real input, and a
  // mix shows its inputs too (named here; empty when the recording is not a mix).
  bool FRealInput = true;
  QString FMixInputA, FMixInputB;
  double FStatusPeakDb;  // loudest peak since the status line last showed one
  bool FHidden = false;
  bool FHiddenForRecording = false;
  QByteArray FGeometryBeforeHiding;
  QString FLastNotice;
  std::unique_ptr<TRecordingOutline> FOutline;
  bool FShowOutline = true;
  std::unique_ptr<TWindowPreferences> FPrefs;
  QString FPrefsPath;
};
