#pragma once
// Opening the screen's connection: Xlib made thread-safe first, our handler for a lost
// connection in place. Internal to the X11 backend.
#include <X11/Xlib.h>

#include <string>

#include "platform/screen/x11/XHandles.h"

// Opens ADisplayName ("" = $DISPLAY). Raises Exception with a sentence for the user when the
// display cannot be opened.
TDisplayPtr OpenScreenDisplay(const std::string& ADisplayName);

// Whether the server has the extension, asked with the core query: the extension libraries keep
// per-display records (some never freed) once asked about an extension the server lacks.
bool ServerHasExtension(Display* ADisplay, const char* AName);
