#pragma once
// The command line options of everyday recording: talking to the running recorder
// (--toggle, --stop, --pause), the delayed start (--delay SECONDS) and the global hotkeys
// (--toggle-key KEY, --pause-key KEY; an empty KEY leaves that hotkey out).
#include <QString>

#include <optional>

class QCommandLineParser;

void AddEverydayOptions(QCommandLineParser& AParser);
// "toggle", "stop" or "pause" when one of them was given (the first, in that order).
std::optional<QString> RemoteCommandOf(const QCommandLineParser& AParser);
// The --delay value (0 without the option). Returns "" when good, else a sentence.
QString StartDelayOf(const QCommandLineParser& AParser, int& ASeconds);
// The hotkeys asked for, the defaults where not given; their texts are checked when grabbed.
void HotkeysOf(const QCommandLineParser& AParser, QString& AToggle, QString& APause);
