#include "app/settings/SettingsStore.h"

#include <QSettings>
#include <QStandardPaths>

namespace {

// Keys and the words the output kinds are saved as.
const char* const KEY_SOURCE = "recording/source";
const char* const KEY_FPS = "recording/fps";
const char* const KEY_BITRATE = "recording/videoBitrate";
const char* const KEY_AUDIO = "recording/audio";
const char* const KEY_OUTPUT = "recording/output";
const char* const KEY_OUTPUT_PATH = "recording/outputPath";
const char* const KEY_FORMAT = "recording/format";
const char* const KEY_QUALITY = "recording/quality";
const char* const KEY_PORTAL_TOKEN = "portal/restoreToken";

const char* OutputWord(TOutputKind AKind) {
  switch (AKind) {
    case okFile: return "file";
    case okFolder: return "folder";
    case okBesideProgram: break;
  }
  return "beside-program";
}

}  // namespace

TSettingsStore::TSettingsStore(QString AFileName) : FFileName(std::move(AFileName)) {}

QString TSettingsStore::DefaultFileName() {
  return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + "/Vistrel/Vistrel.conf";
}

TRecordSettings TSettingsStore::Load() const {
  const QSettings Q(FFileName, QSettings::IniFormat);
  TRecordSettings S;
  if (Q.contains(KEY_SOURCE)) {
    try {
      S.Source = ParseSource(Q.value(KEY_SOURCE).toString().toStdString());
    } catch (const ESettingsError&) {
      // A source no longer understood is forgotten rather than blocking every Start.
    }
  }
  bool Ok = false;
  if (const int V = Q.value(KEY_FPS).toInt(&Ok); Ok) S.FrameRate = V;
  if (const int V = Q.value(KEY_BITRATE).toInt(&Ok); Ok) S.VideoBitrate = V;
  if (Q.contains(KEY_AUDIO)) S.Audio = Q.value(KEY_AUDIO).toString().toStdString();
  const QString Output = Q.value(KEY_OUTPUT).toString();
  S.Output = Output == "file" ? okFile : Output == "folder" ? okFolder : okBesideProgram;
  S.OutputPath = Q.value(KEY_OUTPUT_PATH).toString().toStdString();
  try {
    if (Q.contains(KEY_FORMAT)) S.Format = ParseFormat(Q.value(KEY_FORMAT).toString().toStdString());
    S.Quality = ParseQuality(Q.value(KEY_QUALITY).toString().toStdString());
  } catch (const ESettingsError&) {
    // Not understood: that choice keeps its default.
  }
  return S;
}

void TSettingsStore::Save(const TRecordSettings& S) {
  QSettings Q(FFileName, QSettings::IniFormat);
  Q.setValue(KEY_SOURCE, QString::fromStdString(SourceText(S.Source)));
  Q.setValue(KEY_FPS, S.FrameRate);
  Q.setValue(KEY_BITRATE, S.VideoBitrate);
  Q.setValue(KEY_AUDIO, QString::fromStdString(S.Audio));
  Q.setValue(KEY_OUTPUT, OutputWord(S.Output));
  Q.setValue(KEY_OUTPUT_PATH, QString::fromStdString(S.OutputPath));
  Q.setValue(KEY_FORMAT, FormatWord(S.Format));
  Q.setValue(KEY_QUALITY, QString::fromStdString(QualityText(S.Quality)));
  Q.sync();
}

std::string TSettingsStore::PortalToken() const {
  return QSettings(FFileName, QSettings::IniFormat).value(KEY_PORTAL_TOKEN).toString().toStdString();
}

void TSettingsStore::SavePortalToken(const std::string& AToken) {
  QSettings Q(FFileName, QSettings::IniFormat);
  Q.setValue(KEY_PORTAL_TOKEN, QString::fromStdString(AToken));
  Q.sync();
}
