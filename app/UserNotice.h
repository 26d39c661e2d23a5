#pragma once
// Telling the user what happened to a recording: on stderr (for a run without a visible
// window) and in a message box. Main thread only.
#include <string>

#include "platform/ui/Dialogs.h"

// Prints "vistrel: AMsg" (and ADetail on the next line) to stderr, then shows AMsg with
// ADetail under it: modal when AWait (returns once dismissed), else a notice that returns
// at once.
void TellUser(const std::string& AMsg, const std::string& ADetail, TMsgDlgType AType, bool AWait);
