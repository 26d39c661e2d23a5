#pragma once
// The choices saved between runs: QSettings in INI form at
// $XDG_CONFIG_HOME/Vistrel/Vistrel.conf (~/.config when the variable is unset).
#include <QString>

#include <string>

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
  // The ScreenCast portal's restore token, so that its dialog asks once; "" when none.
  std::string PortalToken() const;
  void SavePortalToken(const std::string& AToken);

private:
  QString FFileName;
};
