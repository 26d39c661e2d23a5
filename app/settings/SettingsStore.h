#pragma once
// The choices saved between runs: QSettings in INI form at
// $XDG_CONFIG_HOME/Vistrel/Vistrel.conf (~/.config when the variable is unset).
#include <QString>

#include "app/settings/RecordSettings.h"

class TSettingsStore {
public:
  explicit TSettingsStore(QString AFileName = DefaultFileName());
  static QString DefaultFileName();
  const QString& FileName() const noexcept { return FFileName; }

  // What was saved; a key that is missing or unreadable keeps its default. Values are
  // checked at Start like any other choice.
  TRecordSettings Load() const;
  void Save(const TRecordSettings& ASettings);

private:
  QString FFileName;
};
