/*
 * Holds the window's own preferences, stored in an INI file, and the dialog that edits them. Load
 * gives the values, the dialog's constructor fills its fields from them, and Value() reads the
 * fields back into a new set for Save. The dialog itself writes nothing: OK and Cancel only close
 * it with a result, so the caller decides whether to take Value() and save it.
 */
#include "app/window/SettingsDialog.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QKeySequenceEdit>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QStandardPaths>
#include <QVBoxLayout>

// The folder in effect: the chosen one, else the system's videos location, else "Videos" under the
// home folder when Qt names none. It is worked out at each call, so an empty DefaultFolder follows
// the system's setting.
QString TWindowPreferences::StartFolder() const {
  if (!DefaultFolder.isEmpty()) return DefaultFolder;
  const QString Videos = QStandardPaths::writableLocation(QStandardPaths::MoviesLocation);
  return Videos.isEmpty() ? QDir::homePath() + "/Videos" : Videos;
}

QString TWindowPreferences::DefaultPath() {
  return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + "/Vistrel/window.conf";
}

TWindowPreferences TWindowPreferences::Load(const QString& APath) {
  QSettings S(APath, QSettings::IniFormat);
  // A fresh value supplies the fallback for each key, so a missing file or key leaves the defaults
  // as the struct declares them.
  TWindowPreferences P;
  P.ToggleKey = S.value("hotkeys/toggle", P.ToggleKey).toString();
  P.PauseKey = S.value("hotkeys/pause", P.PauseKey).toString();
  P.HideWhileRecording = S.value("window/hideWhileRecording", P.HideWhileRecording).toBool();
  P.ShowOutline = S.value("window/outline", P.ShowOutline).toBool();
  P.DefaultFolder = S.value("window/defaultFolder", P.DefaultFolder).toString();
  return P;
}

void TWindowPreferences::Save(const QString& APath) const {
  QSettings S(APath, QSettings::IniFormat);
  S.setValue("hotkeys/toggle", ToggleKey);
  S.setValue("hotkeys/pause", PauseKey);
  S.setValue("window/hideWhileRecording", HideWhileRecording);
  S.setValue("window/outline", ShowOutline);
  S.setValue("window/defaultFolder", DefaultFolder);
  S.sync();
}

TSettingsDialog::TSettingsDialog(const TWindowPreferences& AValue, QWidget* AParent) : QDialog(AParent) {
  setObjectName("SettingsDialog");
  setWindowTitle(tr("Vistrel settings"));
  auto* Layout = new QVBoxLayout(this);
  auto* Form = new QFormLayout;
  Layout->addLayout(Form);

  // A key combination is recorded as it is pressed, not typed as text.
  ToggleKey = new QKeySequenceEdit(QKeySequence(AValue.ToggleKey), this);
  Form->addRow(tr("Start / stop hotkey:"), ToggleKey);
  PauseKey = new QKeySequenceEdit(QKeySequence(AValue.PauseKey), this);
  Form->addRow(tr("Pause / resume hotkey:"), PauseKey);

  // A hotkey is one combination: the first one pressed is kept.
  for (QKeySequenceEdit* Edit : {ToggleKey, PauseKey})
    QObject::connect(Edit, &QKeySequenceEdit::editingFinished, Edit, [Edit] {
      // A QKeySequence can hold several combinations pressed in a row; Ctrl+A followed by Ctrl+B
      // is cut back to Ctrl+A once editing ends.
      if (Edit->keySequence().count() > 1) Edit->setKeySequence(QKeySequence(Edit->keySequence()[0]));
    });

  HideWhileRecording = new QCheckBox(tr("Hide the window while recording"), this);
  HideWhileRecording->setChecked(AValue.HideWhileRecording);
  Form->addRow(HideWhileRecording);
  ShowOutline = new QCheckBox(tr("Outline the recorded area on the screen"), this);
  ShowOutline->setChecked(AValue.ShowOutline);
  Form->addRow(ShowOutline);

  auto* FolderRow = new QHBoxLayout;
  // Shows the folder in effect even when none was chosen; Value() turns an untouched fallback back
  // into an empty string.
  DefaultFolder = new QLineEdit(AValue.StartFolder(), this);
  auto* Browse = new QPushButton(tr("Browse…"), this);
  FolderRow->addWidget(DefaultFolder, 1);
  FolderRow->addWidget(Browse);
  Form->addRow(tr("Default folder:"), FolderRow);
  QObject::connect(Browse, &QPushButton::clicked, this, [this] {
    const QString F = QFileDialog::getExistingDirectory(this, tr("Default folder"), DefaultFolder->text());
    // A cancelled folder dialog returns an empty string, and the text already there stays.
    if (!F.isEmpty()) DefaultFolder->setText(F);
  });

  auto* Buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  Layout->addWidget(Buttons);
  QObject::connect(Buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  QObject::connect(Buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

  // Sized to its contents, and never narrower than its title.
  adjustSize();
  // The layout knows nothing of the title bar's text, so its width is measured separately.
  const int TitleWidth = fontMetrics().horizontalAdvance(windowTitle()) + 120;
  if (width() < TitleWidth) resize(TitleWidth, height());
}

TWindowPreferences TSettingsDialog::Value() const {
  TWindowPreferences P;
  // The portable form does not vary with the interface language; a cleared field gives an empty
  // string.
  P.ToggleKey = ToggleKey->keySequence().toString(QKeySequence::PortableText);
  P.PauseKey = PauseKey->keySequence().toString(QKeySequence::PortableText);
  P.HideWhileRecording = HideWhileRecording->isChecked();
  P.ShowOutline = ShowOutline->isChecked();
  const QString Folder = DefaultFolder->text().trimmed();
  // A folder equal to the fallback is kept as empty, so that it is not pinned if the system's
  // videos location changes later. The texts are compared as they stand, so the same folder with a
  // trailing slash counts as a choice of its own.
  P.DefaultFolder = Folder == TWindowPreferences().StartFolder() ? QString() : Folder;
  return P;
}
