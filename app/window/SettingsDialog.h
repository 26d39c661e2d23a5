#pragma once
// The window's own settings, beside the recording's choices: the global hotkeys (recorded as
// key combinations), hiding the window while recording, the outline around the recorded area
// and the folder the file dialogs open in. Kept in the user's configuration folder
// (Vistrel/window.conf). Main thread.
#include <QCoreApplication>
#include <QDialog>
#include <QString>

class QCheckBox;
class QKeySequenceEdit;
class QLineEdit;

struct TWindowPreferences {
  QString ToggleKey = "Ctrl+Shift+F9";
  QString PauseKey = "Ctrl+Shift+F10";
  bool HideWhileRecording = false;
  bool ShowOutline = true;
  QString DefaultFolder;  // "" : $XDG_VIDEOS_DIR, else ~/Videos
  bool operator==(const TWindowPreferences&) const = default;

  // The folder the file dialogs open in: DefaultFolder, or the user's videos folder.
  QString StartFolder() const;
  // From APath (a QSettings file); the defaults where nothing is saved.
  static TWindowPreferences Load(const QString& APath = DefaultPath());
  void Save(const QString& APath = DefaultPath()) const;
  static QString DefaultPath();
};

class TSettingsDialog : public QDialog {
  Q_DECLARE_TR_FUNCTIONS(TSettingsDialog)

public:
  explicit TSettingsDialog(const TWindowPreferences& AValue, QWidget* AParent = nullptr);
  TWindowPreferences Value() const;

  QKeySequenceEdit* ToggleKey = nullptr;
  QKeySequenceEdit* PauseKey = nullptr;
  QCheckBox* HideWhileRecording = nullptr;
  QCheckBox* ShowOutline = nullptr;
  QLineEdit* DefaultFolder = nullptr;
};
