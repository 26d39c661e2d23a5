/*
 * Ties each kind of Xlib handle to the function that must release it, so early returns and
 * exceptions cannot leak one. A unique_ptr does not call its deleter for a null pointer, which is
 * why most of these deleters do not test for it.
 */
#pragma once
// One deleter per Xlib handle. Internal to the X11 backend.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xfixes.h>
#include <X11/extensions/Xrandr.h>

#include <memory>

// Whatever Xlib hands out to be released with XFree (properties, names, window lists).
struct TXFree {
  void operator()(void* P) const noexcept {
    if (P != nullptr) XFree(P);
  }
};
template <class T>
using TXPtr = std::unique_ptr<T, TXFree>;

struct TXImageFree {
  // Frees the pixel data along with the structure, so the data must not be freed separately.
  void operator()(XImage* P) const noexcept { XDestroyImage(P); }
};
using TXImagePtr = std::unique_ptr<XImage, TXImageFree>;

struct TCursorImageFree {
  void operator()(XFixesCursorImage* P) const noexcept { XFree(P); }
};
using TCursorImagePtr = std::unique_ptr<XFixesCursorImage, TCursorImageFree>;

struct TMonitorsFree {
  void operator()(XRRMonitorInfo* P) const noexcept { XRRFreeMonitors(P); }
};
using TMonitorsPtr = std::unique_ptr<XRRMonitorInfo, TMonitorsFree>;

struct TPixmapFormatsFree {
  void operator()(XPixmapFormatValues* P) const noexcept { XFree(P); }
};
using TPixmapFormatsPtr = std::unique_ptr<XPixmapFormatValues, TPixmapFormatsFree>;

struct TModifierKeymapFree {
  void operator()(XModifierKeymap* P) const noexcept { XFreeModifiermap(P); }
};
using TModifierKeymapPtr = std::unique_ptr<XModifierKeymap, TModifierKeymapFree>;

struct TDisplayClose {
  // Anything that still needs the connection for its own release has to go before this runs.
  void operator()(Display* P) const noexcept { XCloseDisplay(P); }
};
using TDisplayPtr = std::unique_ptr<Display, TDisplayClose>;
