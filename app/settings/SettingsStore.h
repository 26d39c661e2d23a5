#pragma once
// The choices saved between runs: QSettings in INI form at
// $XDG_CONFIG_HOME/Vistrel/Vistrel.conf (~/.config when the variable is unset).
#include <QString>

#include <string>
#include <vector>

#include "app/settings/RecordSettings.h"

class TSettingsStore {
public:
  explicit TSettingsStore(QString AFileName = DefaultFileName());
  static QString DefaultFileName();
  const QString& FileName() const noexcept { return FFileName; }

  // What was saved. A key that is missing keeps its default; one whose value is unreadable
  // or refused by CheckSettings keeps its default too, with one sentence in AWarnings naming
  // the file and the key, so that one bad value never blocks a Start. A file that exists and
  // is not a regular file (a FIFO would block the read for ever) is not read: defaults, and
  // a sentence saying why.
  TRecordSettings Load(std::vector<std::string>* AWarnings = nullptr) const;
  // Nothing is written over a file that is not a regular file.
  void Save(const TRecordSettings& ASettings);
  // The ScreenCast portal's restore token, so that its dialog asks once; "" when none.
  std::string PortalToken() const;
  void SavePortalToken(const std::string& AToken);

private:
  QString FFileName;
};
