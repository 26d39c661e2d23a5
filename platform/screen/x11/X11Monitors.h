#pragma once
// The monitors of a screen through RandR. Internal to the X11 backend.
#include <X11/Xlib.h>

#include <vector>

#include "platform/rtl/Types.h"

// Whether the server lists monitors (RandR 1.5 or later).
bool HasRandrMonitors(Display* ADisplay);
// Full monitor bounds in root-window coordinates, in the server's order; empty when the server
// lists none or the request fails.
std::vector<TRect> RandrMonitors(Display* ADisplay, Window ARoot);
