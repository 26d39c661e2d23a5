/*
 * Turns the argument list into a TCommandLine, or raises ECommandLineError at the first thing
 * wrong. ParseCommandLine registers the options and has Qt split the arguments, then settles help,
 * version, a remote command and recovery in that order, returning before the recording options are
 * looked at. Otherwise it copies the saved settings, and helpers lay the given options over that
 * copy, so what is checked in the end is the mixture. Later steps lean on earlier ones: ReadRun
 * needs the action already chosen, and ReadFormat the output.
 */
#include "app/cli/CommandLine.h"

#include <QCommandLineParser>
#include <QDir>
#include <QFileInfo>

#include <cmath>
#include <optional>

#include "app/cli/EverydayOptions.h"

namespace {

// Checks the form only: "30.5", empty text or a number beyond int raises, while "-5" comes back as
// it is for the caller to judge.
int32_t IntValue(const QString& AOption, const QString& AText, const char* AWhat) {
  bool Ok = false;
  const int V = AText.toInt(&Ok);
  if (!Ok)
    throw ECommandLineError("--" + AOption.toStdString() + " \"" + MessageValue(AText.toStdString()) + "\" is not " +
                            AWhat + ".");
  return V;
}

// Resolved against the directory current at the call: "clip.mp4" given in /home becomes
// "/home/clip.mp4". The file need not exist.
std::string Absolute(const QString& APath) { return QFileInfo(APath).absoluteFilePath().toStdString(); }

// The recording options and the actions of the command line, each with its help text.
struct TOptions {
  const QCommandLineOption Source{"source",
                                  QString("What to record: area (%1 x %2 at the top-left of monitor 0), "
                                          "monitor:N, window:ID or region:X,Y,W,H.")
                                      .arg(SCREEN_WIDTH)
                                      .arg(SCREEN_HEIGHT),
                                  "source"};
  const QCommandLineOption Fps{
      "fps",
      QString("Frames per second, %1 to %2 (%3).").arg(MIN_FRAME_RATE).arg(MAX_FRAME_RATE).arg(DEFAULT_FRAME_RATE),
      "N"};
  const QCommandLineOption Bitrate{"video-bitrate", "Video bit rate in bit/s (scaled from size and rate).", "BPS"};
  const QCommandLineOption Audio{"audio", "Sound input: default, none, mix, a source name or SOURCE1+SOURCE2.",
                                 "input"};
  const QCommandLineOption Output{"output",
                                  QString("The file to write (%1 next to the program).").arg(DEFAULT_FILE_NAME),
                                  "FILE"};
  const QCommandLineOption OutputDir{"output-dir", "A folder; each recording gets a date-and-time name there.", "DIR"};
  const QCommandLineOption Format{"format",
                                  "The file's format: avi (H.264 + MP3, the default), mp4 (H.264 + AAC, plays in "
                                  "web browsers) or mkv (H.264 + AAC); an --output ending in .avi, .mp4 or .mkv "
                                  "picks it by itself.",
                                  "avi|mp4|mkv"};
  const QCommandLineOption Quality{
      "quality",
      QString("Constant quality instead of a bit rate: low (CRF %1), medium (%2), high (%3), near-lossless (%4) "
              "or a CRF number 0 (best) to %5; --video-bitrate is then the ceiling.")
          .arg(QUALITY_LOW)
          .arg(QUALITY_MEDIUM)
          .arg(QUALITY_HIGH)
          .arg(QUALITY_NEAR_LOSSLESS)
          .arg(MAX_QUALITY_CRF),
      "LEVEL|CRF"};
  const QCommandLineOption Backend{"backend",
                                   "Where the screen comes from: x11, or portal (the desktop's ScreenCast portal, "
                                   "chosen by itself in a Wayland session that has it).",
                                   "x11|portal"};
  const QCommandLineOption Start{"start", "Click Start at once."};
  const QCommandLineOption Duration{"duration", "Stop after this many seconds of recording, then exit.", "SECONDS"};
  const QCommandLineOption Hidden{"hidden", "Run without showing the window (with --start or --duration)."};
  const QCommandLineOption ListSources{"list-sources", "List the monitors and top-level windows."};
  const QCommandLineOption ListAudio{"list-audio", "List the sound inputs."};
  const QCommandLineOption Recover{"recover", "Finish a recording that was cut off (a killed run's) and say where it is kept.",
                                   "FILE"};
  const QCommandLineOption Help{QStringList{"h", "help"}, "Show this help."};
  const QCommandLineOption Version{QStringList{"v", "version"}, "Show the version."};

  void AddTo(QCommandLineParser& AParser) const {
    for (const QCommandLineOption& O : {Source, Fps, Bitrate, Audio, Output, OutputDir, Format, Quality, Backend,
                                        Start, Duration, Hidden, ListSources, ListAudio, Recover, Help, Version})
      AParser.addOption(O);
  }
};

// --format and --quality; an output file's extension that names a format picks it, and one
// that names another than --format is refused.
void ReadFormat(const QCommandLineParser& AParser, const TOptions& AOptions, TRecordSettings& S) {
  try {
    if (AParser.isSet(AOptions.Quality)) {
      if (AParser.value(AOptions.Quality).isEmpty())
        throw ECommandLineError("No quality was given; say low, medium, high, near-lossless or a CRF number.");
      S.Quality = ParseQuality(AParser.value(AOptions.Quality).toStdString());
    }
    // Only a single file has an extension to go by; a folder hands over an empty path. Without
    // --output the path may be the saved one, so --format mp4 clashes with a saved "clip.avi" too.
    const std::optional<TFileFormat> Named = FormatOfPath(S.Output == okFile ? S.OutputPath : std::string());
    if (AParser.isSet(AOptions.Format)) {
      S.Format = ParseFormat(AParser.value(AOptions.Format).toStdString());
      if (Named && *Named != S.Format)
        throw ECommandLineError("The output file \"" + MessageValue(S.OutputPath) + "\" is named as " +
                                FormatWord(*Named) + ", not " + FormatWord(S.Format) +
                                ": leave out --format or change the name.");
    } else if (Named && AParser.isSet(AOptions.Output)) {
      // Without --output the saved format stays, whatever the saved name says. It also stays when
      // the given name's extension names no format.
      S.Format = *Named;
    }
  } catch (const ESettingsError& E) {
    throw ECommandLineError(E.Message());
  }
}

// The recording choices given, over the saved ones in AResult.Settings; each is checked.
void ReadRecordSettings(const QCommandLineParser& AParser, const TOptions& AOptions, TCommandLine& AResult) {
  TRecordSettings& S = AResult.Settings;
  try {
    if (AParser.isSet(AOptions.Source)) S.Source = ParseSource(AParser.value(AOptions.Source).toStdString());
  } catch (const ESettingsError& E) {
    throw ECommandLineError(E.Message());
  }
  if (AParser.isSet(AOptions.Fps))
    S.FrameRate = IntValue("fps", AParser.value(AOptions.Fps), "a whole number of frames per second");
  if (AParser.isSet(AOptions.Bitrate)) {
    S.VideoBitrate = IntValue("video-bitrate", AParser.value(AOptions.Bitrate), "a whole number of bits per second");
    if (S.VideoBitrate == 0) throw ECommandLineError("The video bit rate 0 is outside 10000 to 100000000 bit/s.");
  }
  if (AParser.isSet(AOptions.Audio)) S.Audio = AParser.value(AOptions.Audio).toStdString();
  if (AParser.isSet(AOptions.Output) && AParser.isSet(AOptions.OutputDir))
    throw ECommandLineError("--output and --output-dir cannot be used together.");
  if (AParser.isSet(AOptions.Output)) {
    // Kind and path change together: OutputPath is read as a file or a folder depending on
    // S.Output, so a saved folder must not survive under okFile.
    S.Output = okFile;
    S.OutputPath = AParser.value(AOptions.Output).isEmpty() ? "" : Absolute(AParser.value(AOptions.Output));
  }
  if (AParser.isSet(AOptions.OutputDir)) {
    S.Output = okFolder;
    S.OutputPath = AParser.value(AOptions.OutputDir).isEmpty() ? "" : Absolute(AParser.value(AOptions.OutputDir));
  }
  // Has to follow the output options, whose path it reads, and precede CheckSettings, which judges
  // the final format.
  ReadFormat(AParser, AOptions, S);
  // Being given is what counts, not being different: --fps 30 over a saved 30 still sets this.
  // --backend, --delay and the run options are left out, as they change nothing in Settings.
  AResult.Overridden = AParser.isSet(AOptions.Source) || AParser.isSet(AOptions.Fps) ||
                       AParser.isSet(AOptions.Bitrate) || AParser.isSet(AOptions.Audio) ||
                       AParser.isSet(AOptions.Output) || AParser.isSet(AOptions.OutputDir) ||
                       AParser.isSet(AOptions.Format) || AParser.isSet(AOptions.Quality);
  try {
    // Runs even when no option was given and for the listing actions, so saved settings that it
    // refuses end the parse as well.
    CheckSettings(S);
  } catch (const ESettingsError& E) {
    throw ECommandLineError(E.Message());
  }
}

TScreenBackend BackendOf(const QCommandLineParser& AParser, const TOptions& AOptions) {
  if (!AParser.isSet(AOptions.Backend)) return sbAuto;
  const QString V = AParser.value(AOptions.Backend);
  // The words must match exactly, case included: "X11" or an empty value ends in the error.
  if (V == "x11") return sbX11;
  if (V == "portal") return sbPortal;
  throw ECommandLineError("--backend \"" + MessageValue(V.toStdString()) + "\" is neither x11 nor portal.");
}

// A remote command talks to the recorder already running: it takes no other option, and only
// one of them goes.
void CheckRemote(const QCommandLineParser& AParser, const QString& ACommand) {
  QStringList Remote;
  // Looks at all three again, because RemoteCommandOf stops at the first: --toggle --stop arrives
  // here as "toggle". Tested before the loop below, so that pair gets the message naming both.
  for (const char* C : {"toggle", "stop", "pause"})
    if (AParser.isSet(C)) Remote << QString("--") + C;
  if (Remote.size() > 1) throw ECommandLineError(Remote.join(" and ").toStdString() + " cannot be used together.");
  // The names come without dashes and without values, so --stop --fps 30 is refused over "fps". A
  // repeated --stop yields the same name twice and passes.
  for (const QString& Name : AParser.optionNames())
    if (Name != ACommand)
      throw ECommandLineError("--" + ACommand.toStdString() +
                              " only talks to the Vistrel already running; leave out --" +
                              MessageValue(Name.toStdString()) + ".");
}

// --start, --duration and --hidden, and what they cannot go with.
void ReadRun(const QCommandLineParser& AParser, const TOptions& AOptions, TCommandLine& AResult) {
  // --duration implies a start, so --duration 5 --hidden passes the check below without --start.
  AResult.Start = AParser.isSet(AOptions.Start) || AParser.isSet(AOptions.Duration);
  if (AParser.isSet(AOptions.Duration)) {
    bool Ok = false;
    AResult.Duration = AParser.value(AOptions.Duration).toDouble(&Ok);
    if (!Ok || !std::isfinite(AResult.Duration) || AResult.Duration <= 0 || AResult.Duration > 7 * 24 * 3600.0)
      throw ECommandLineError("--duration \"" + AParser.value(AOptions.Duration).toStdString() +
                              "\" is not a positive number of seconds.");
  }
  AResult.Hidden = AParser.isSet(AOptions.Hidden);
  if (AResult.Hidden && !AResult.Start)
    throw ECommandLineError("--hidden needs --start or --duration: a hidden window could not be started.");
  // Help, version, remote commands and recovery have returned before this, so an action other than
  // caRecord is one of the two listings the message names.
  if (AResult.Action != caRecord && (AResult.Start || AResult.Hidden))
    throw ECommandLineError(
        "--list-sources and --list-audio do not record; leave out --start, --duration and "
        "--hidden.");
}

}  // namespace

TCommandLine ParseCommandLine(const QStringList& AArgs, const TRecordSettings& ASaved, const std::string& AVersion) {
  QCommandLineParser P;
  P.setApplicationDescription("Vistrel records the screen with its sound into an AVI, MP4 or Matroska file.");
  // Makes -fps 30 mean --fps 30; by default Qt would take it as the bundled letters f, p and s.
  P.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
  const TOptions O;
  O.AddTo(P);
  AddEverydayOptions(P);
  // Unlike process(), parse() neither prints nor exits, so errors leave as exceptions and --help
  // is left to the code below. A failed parse comes first: --help beside an unknown option raises
  // instead of showing the help.
  if (!P.parse(AArgs)) throw ECommandLineError(P.errorText().toStdString());
  if (!P.positionalArguments().isEmpty())
    throw ECommandLineError("Unexpected argument \"" + P.positionalArguments().first().toStdString() + "\".");

  TCommandLine C;
  C.Settings = ASaved;
  if (P.isSet(O.Help)) {
    C.Action = caHelp;
    C.Text = P.helpText().replace("<executable_name>", "vistrel").toStdString();
    return C;
  }
  if (P.isSet(O.Version)) {
    C.Action = caVersion;
    C.Text = "vistrel " + AVersion;
    return C;
  }
  if (const std::optional<QString> Remote = RemoteCommandOf(P)) {
    CheckRemote(P, *Remote);
    C.Action = caRemote;
    C.Text = Remote->toStdString();
    return C;
  }
  if (P.isSet(O.Recover)) {
    if (P.value(O.Recover).isEmpty()) throw ECommandLineError("--recover needs the file to finish.");
    C.Action = caRecover;
    C.Text = Absolute(P.value(O.Recover));
    return C;
  }
  if (const TResult R = StartDelayOf(P, C.StartDelay); !R) throw ECommandLineError(R.Error());
  QString ToggleKey, PauseKey;
  HotkeysOf(P, ToggleKey, PauseKey);
  C.ToggleKey = ToggleKey.toStdString();
  C.PauseKey = PauseKey.toStdString();
  // Refused before Action is set, since with both given the second assignment below would simply
  // overwrite the first.
  if (P.isSet(O.ListSources) && P.isSet(O.ListAudio))
    throw ECommandLineError("--list-sources and --list-audio cannot be used together.");
  if (P.isSet(O.ListSources)) C.Action = caListSources;
  if (P.isSet(O.ListAudio)) C.Action = caListAudio;

  C.Backend = BackendOf(P, O);
  ReadRecordSettings(P, O, C);
  ReadRun(P, O, C);
  return C;
}

// A listing run saves nothing even without recording options, while a recording run given just
// --start, --duration or --backend still saves.
bool SavesChoices(const TCommandLine& ACmd) { return ACmd.Action == caRecord && !ACmd.Overridden; }
