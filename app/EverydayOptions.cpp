/*
 * Declares the options that steer a running recorder or delay the start, and reads them back from
 * the parsed command line.
 */
#include "app/EverydayOptions.h"

#include <QCommandLineParser>

void AddEverydayOptions(QCommandLineParser& AParser) {
  AParser.addOption({"toggle", "Start or stop the recording of the Vistrel already running."});
  AParser.addOption({"stop", "Stop the recording of the Vistrel already running."});
  AParser.addOption({"pause", "Pause or resume the recording of the Vistrel already running."});
  AParser.addOption({"delay", "Start the recording SECONDS (0 to 10) after Start.", "SECONDS"});
}

std::optional<QString> RemoteCommandOf(const QCommandLineParser& AParser) {
  // The first one set wins, in this order: --pause with --stop gives "stop".
  for (const char* C : {"toggle", "stop", "pause"})
    if (AParser.isSet(C)) return QString(C);
  return std::nullopt;
}

QString StartDelayOf(const QCommandLineParser& AParser, int& ASeconds) {
  ASeconds = 0;
  if (!AParser.isSet("delay")) return "";
  bool Ok = false;
  const int V = AParser.value("delay").toInt(&Ok);
  // "2.5" and empty text fail toInt, "11" fails the range; ASeconds then stays 0.
  if (!Ok || V < 0 || V > 10)
    return QString("--delay takes a whole number of seconds from 0 to 10, not \"%1\".").arg(AParser.value("delay"));
  ASeconds = V;
  return "";
}
