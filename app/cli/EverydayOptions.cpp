/*
 * Registers the command line switches for everyday recording and turns the parsed command line
 * into values. AddEverydayOptions has to run before the parser reads the arguments, since the
 * other functions look the same option names up in it. A bad delay comes back as a failed TResult
 * with a message for the user.
 */
#include "app/cli/EverydayOptions.h"

#include <QCommandLineParser>

#include "app/desktop/GlobalHotkeys.h"
#include "app/settings/RecordSettings.h"

void AddEverydayOptions(QCommandLineParser& AParser) {
  AParser.addOption({"toggle", "Start or stop the recording of the Vistrel already running."});
  AParser.addOption({"stop", "Stop the recording of the Vistrel already running."});
  AParser.addOption({"pause", "Pause or resume the recording of the Vistrel already running."});
  AParser.addOption(
      {"delay", QString("Start the recording SECONDS (0 to %1) after Start.").arg(MAX_START_DELAY), "SECONDS"});
  AParser.addOption(
      {"toggle-key",
       QString("The global hotkey that starts and stops (default %1; \"\" for none).").arg(DEFAULT_TOGGLE_HOTKEY),
       "KEY"});
  AParser.addOption(
      {"pause-key",
       QString("The global hotkey that pauses and resumes (default %1; \"\" for none).").arg(DEFAULT_PAUSE_HOTKEY),
       "KEY"});
}

std::optional<QString> RemoteCommandOf(const QCommandLineParser& AParser) {
  for (const char* C : {"toggle", "stop", "pause"})
    if (AParser.isSet(C)) return QString(C);
  return std::nullopt;
}

TResult StartDelayOf(const QCommandLineParser& AParser, int& ASeconds) {
  ASeconds = 0;
  if (!AParser.isSet("delay")) return TResult::Done();
  bool Ok = false;
  const int V = AParser.value("delay").toInt(&Ok);
  // toInt gives 0 for text it cannot read, so Ok is what tells "abc" from a real 0. On failure
  // ASeconds keeps the 0 set above.
  if (!Ok || V < 0 || V > MAX_START_DELAY)
    return TResult::Failed(QString("--delay takes a whole number of seconds from 0 to %1, not \"%2\".")
                               .arg(MAX_START_DELAY)
                               .arg(AParser.value("delay")));
  ASeconds = V;
  return TResult::Done();
}

void HotkeysOf(const QCommandLineParser& AParser, QString& AToggle, QString& APause) {
  // isSet picks the default, not an empty value: --toggle-key "" stays empty, which
  // TGlobalHotkeys::Install takes as no hotkey.
  AToggle = AParser.isSet("toggle-key") ? AParser.value("toggle-key") : QString(DEFAULT_TOGGLE_HOTKEY);
  APause = AParser.isSet("pause-key") ? AParser.value("pause-key") : QString(DEFAULT_PAUSE_HOTKEY);
}
