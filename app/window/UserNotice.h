#pragma once
// Telling the user what happened to a recording: on stderr (for a run without a visible
// window) and in a message box. Main thread only.
#include <string>

#include "app/session/RecordingListener.h"
#include "platform/ui/Dialogs.h"

// Prints "vistrel: AMsg" (and ADetail indented on the next line) to stderr, then shows AMsg
// with ADetail under it as AHow says. With a dialog hook set (a run from the command line,
// a test) the hook alone reports it.
void TellUser(const std::string& AMsg, const std::string& ADetail, TMsgDlgType AType, TTell AHow);
