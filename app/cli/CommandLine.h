#pragma once
// The program's command line:
//   vistrel [--source area|monitor:N|window:ID|region:X,Y,W,H] [--fps N] [--video-bitrate BPS]
//           [--audio default|none|SOURCE] [--output FILE | --output-dir DIR]
//           [--format avi|mp4|mkv] [--quality LEVEL|CRF] [--backend x11|portal]
//           [--start] [--duration SECONDS] [--hidden] [--delay SECONDS]
//           [--toggle-key KEY] [--pause-key KEY]
//   vistrel --toggle | --stop | --pause         (reach the Vistrel already running)
//   vistrel --recover FILE                      (finish a recording that was cut off)
//   vistrel --list-sources | --list-audio | --help | --version
#include <QStringList>

#include <string>

#include "app/settings/RecordSettings.h"
#include "platform/rtl/Exceptions.h"

// Bad arguments; Message() is one line for the user. The program exits with status 2.
class ECommandLineError : public Exception {
public:
  using Exception::Exception;
  std::string ClassName() const override { return "ECommandLineError"; }
};

enum TCommandAction { caRecord, caListSources, caListAudio, caHelp, caVersion, caRemote, caRecover };

// Where the screen comes from: chosen by the session (the portal in a Wayland session that has
// it, X11 otherwise), or as --backend says.
enum TScreenBackend { sbAuto, sbX11, sbPortal };

struct TCommandLine {
  TCommandAction Action = caRecord;
  TRecordSettings Settings;  // the saved ones with the options given laid over them
  bool Overridden = false;   // a recording option was given: this run saves nothing
  bool Start = false;        // click Start at once
  double Duration = 0;       // seconds of recorded time before Stop; 0: until stopped
  bool Hidden = false;       // no window
  int StartDelay = 0;        // seconds of countdown before Start (the window's "start in")
  std::string ToggleKey;     // the global hotkeys; "" leaves one out
  std::string PauseKey;
  TScreenBackend Backend = sbAuto;
  std::string Text;  // caHelp: the help; caVersion: "vistrel 1.0.0"; caRemote: the command;
                     // caRecover: the file, absolute
};

// AArgs includes the program name first. Raises ECommandLineError for an unknown option, a
// value of the wrong form, one that CheckSettings refuses, or options that do not go together.
TCommandLine ParseCommandLine(const QStringList& AArgs, const TRecordSettings& ASaved, const std::string& AVersion);

// Whether the choices made while this run goes on are saved: not when the run was given
// recording options (they are this run's only, and saving a later choice would save them too).
bool SavesChoices(const TCommandLine& ACmd);
