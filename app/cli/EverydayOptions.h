#pragma once
// The command line options of everyday recording: talking to the running recorder
// (--toggle, --stop, --pause), the delayed start (--delay SECONDS) and the global hotkeys
// (--toggle-key KEY, --pause-key KEY; an empty KEY leaves that hotkey out).
#include <QString>

#include <optional>

#include "app/Result.h"

class QCommandLineParser;

void AddEverydayOptions(QCommandLineParser& AParser);
// "toggle", "stop" or "pause" when one of them was given (the first, in that order).
std::optional<QString> RemoteCommandOf(const QCommandLineParser& AParser);
// Sets ASeconds to the --delay value (0 without the option); fails for a bad one.
TResult StartDelayOf(const QCommandLineParser& AParser, int& ASeconds);
// The hotkeys asked for, the defaults where not given; their texts are checked when grabbed.
void HotkeysOf(const QCommandLineParser& AParser, QString& AToggle, QString& APause);
