#include "app/settings/SettingsStore.h"

#include <QFile>
#include <QSettings>
#include <QStandardPaths>
#include <QStringList>
#include <QVariant>

#include <cctype>
#include <functional>

#include "platform/kernel/FileKind.h"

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

// Empty when AFile is missing or a regular file; else what it is.
std::string SpecialKind(const QString& AFile) {
  return NonRegularFileKind(QFile::encodeName(AFile).toStdString(), false);
}

// A value as a message shows it: a saved value may be of any length.
std::string Shown(const QString& AValue) {
  const int MAX_SHOWN = 40;
  return "\"" + (AValue.size() > MAX_SHOWN ? AValue.left(MAX_SHOWN) + "..." : AValue).toStdString() + "\"";
}

}  // namespace

TSettingsStore::TSettingsStore(QString AFileName) : FFileName(std::move(AFileName)) {}

QString TSettingsStore::DefaultFileName() {
  return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + "/Vistrel/Vistrel.conf";
}

TRecordSettings TSettingsStore::Load(std::vector<std::string>* AWarnings) const {
  TRecordSettings S;
  auto Warn = [&](const std::string& AText) {
    if (AWarnings) AWarnings->push_back(AText);
  };
  if (const std::string Kind = SpecialKind(FFileName); !Kind.empty()) {
    Warn("the saved settings " + FFileName.toStdString() + " are not read: it is " + Kind +
         ", not a regular file; the defaults are used.");
    return S;
  }
  const QSettings Q(FFileName, QSettings::IniFormat);
  // Each value on its own, against the defaults: one that does not pass is dropped alone.
  auto Take = [&](const char* AKey, const std::function<void(TRecordSettings&, const QString&)>& ASet) {
    if (!Q.contains(AKey)) return;
    // An unquoted value with commas comes back as a list.
    const QVariant Saved = Q.value(AKey);
    const QString Value = Saved.typeId() == QMetaType::QStringList ? Saved.toStringList().join(',') : Saved.toString();
    TRecordSettings One;
    try {
      ASet(One, Value);
      CheckSettings(One);
    } catch (const ESettingsError& E) {
      std::string Why = E.Message();
      if (!Why.empty()) Why[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(Why[0])));
      // The reason quotes the value too, at whatever length it was saved.
      const size_t MAX_WHY = 200;
      if (Why.size() > MAX_WHY) Why = Why.substr(0, MAX_WHY) + "...";
      Warn(FFileName.toStdString() + ": " + AKey + " " + Shown(Value) + " is dropped and its default taken: " + Why);
      return;
    }
    ASet(S, Value);
  };
  auto Number = [](const QString& AValue, const char* AWhat) {
    bool Ok = false;
    const int V = AValue.toInt(&Ok);
    if (!Ok) throw ESettingsError(std::string("it is not a whole number of ") + AWhat + ".");
    return V;
  };
  Take(KEY_SOURCE, [](TRecordSettings& R, const QString& V) { R.Source = ParseSource(V.toStdString()); });
  Take(KEY_FPS, [&](TRecordSettings& R, const QString& V) { R.FrameRate = Number(V, "frames per second"); });
  Take(KEY_BITRATE, [&](TRecordSettings& R, const QString& V) { R.VideoBitrate = Number(V, "bit/s"); });
  Take(KEY_AUDIO, [](TRecordSettings& R, const QString& V) { R.Audio = V.toStdString(); });
  // The output's kind and its path go together: a file or folder without its path is dropped whole.
  if (Q.contains(KEY_OUTPUT) || Q.contains(KEY_OUTPUT_PATH)) {
    const QString Output = Q.value(KEY_OUTPUT).toString();
    Take(Q.contains(KEY_OUTPUT) ? KEY_OUTPUT : KEY_OUTPUT_PATH, [&](TRecordSettings& R, const QString&) {
      R.Output = Output == "file" ? okFile : Output == "folder" ? okFolder : okBesideProgram;
      R.OutputPath = Q.value(KEY_OUTPUT_PATH).toString().toStdString();
    });
  }
  Take(KEY_FORMAT, [](TRecordSettings& R, const QString& V) { R.Format = ParseFormat(V.toStdString()); });
  Take(KEY_QUALITY, [](TRecordSettings& R, const QString& V) { R.Quality = ParseQuality(V.toStdString()); });
  return S;
}

void TSettingsStore::Save(const TRecordSettings& S) {
  // QSettings reads the file before it writes it: a FIFO would block the window for ever.
  if (!SpecialKind(FFileName).empty()) return;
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
  if (!SpecialKind(FFileName).empty()) return "";
  return QSettings(FFileName, QSettings::IniFormat).value(KEY_PORTAL_TOKEN).toString().toStdString();
}

void TSettingsStore::SavePortalToken(const std::string& AToken) {
  if (!SpecialKind(FFileName).empty()) return;
  QSettings Q(FFileName, QSettings::IniFormat);
  Q.setValue(KEY_PORTAL_TOKEN, QString::fromStdString(AToken));
  Q.sync();
}
