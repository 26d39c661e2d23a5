/*
 * Covers the top left of the default screen with a window of its own and repaints it on request.
 * The constructor opens the connection, creates and maps the window, then paints it; Blink and
 * Redraw reuse the display, window and GC kept in TImpl. Painting ends in XSync, so the server has
 * processed it on return.
 */
#include "bench/capture/StillScreen.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdint>
#include <stdexcept>
#include <vector>

struct TStillScreen::TImpl {
  Display* Dpy = nullptr;
  int Width = 0;
  int Height = 0;
  Window Win = 0;
  GC Gc = nullptr;
  // Window and GC go before the connection they belong to. The null checks let this run when
  // XOpenDisplay failed and the constructor threw.
  ~TImpl() {
    if (Gc != nullptr) XFreeGC(Dpy, Gc);
    if (Win != 0) XDestroyWindow(Dpy, Win);
    if (Dpy != nullptr) XCloseDisplay(Dpy);
  }
};

TStillScreen::TStillScreen(int AWidth, int AHeight) : FImpl(std::make_unique<TImpl>()) {
  TImpl& I = *FImpl;
  I.Width = AWidth;
  I.Height = AHeight;
  I.Dpy = XOpenDisplay(nullptr);
  if (I.Dpy == nullptr) throw std::runtime_error("Cannot open the X display for the still screen.");
  const int Screen = DefaultScreen(I.Dpy);
  XSetWindowAttributes A{};
  A.override_redirect = True;
  A.background_pixel = 0x203040;
  I.Win = XCreateWindow(I.Dpy, RootWindow(I.Dpy, Screen), 0, 0, static_cast<unsigned>(AWidth),
                        static_cast<unsigned>(AHeight), 0, CopyFromParent, InputOutput, CopyFromParent,
                        CWOverrideRedirect | CWBackPixel, &A);
  XMapRaised(I.Dpy, I.Win);
  I.Gc = XCreateGC(I.Dpy, I.Win, 0, nullptr);
  // Stripes and a gradient rather than one colour, so nothing is cheaper for being uniform.
  for (int Y = 0; Y < AHeight; Y += 8) {
    // Y = 40 gives 280 & 0xFF = 0x18, so the pixel is 0x184080.
    XSetForeground(I.Dpy, I.Gc, static_cast<unsigned long>((Y * 7) & 0xFF) << 16 | 0x4080u);
    XFillRectangle(I.Dpy, I.Win, I.Gc, 0, Y, static_cast<unsigned>(AWidth), 4);
  }
  XWarpPointer(I.Dpy, None, RootWindow(I.Dpy, Screen), 0, 0, 0, 0, AWidth / 2, AHeight / 2);
  XSync(I.Dpy, False);
}

TStillScreen::~TStillScreen() = default;

void TStillScreen::Blink(bool AOn) {
  // Off is the window's background pixel.
  XSetForeground(FImpl->Dpy, FImpl->Gc, AOn ? 0xFFFFFFu : 0x203040u);
  XFillRectangle(FImpl->Dpy, FImpl->Win, FImpl->Gc, 200, 300, 16, 2);
  XSync(FImpl->Dpy, False);
}

void TStillScreen::Redraw(int ATick) {
  XSetForeground(FImpl->Dpy, FImpl->Gc, static_cast<unsigned long>(ATick * 37 & 0xFF) << 8 | 0x400000u);
  XFillRectangle(FImpl->Dpy, FImpl->Win, FImpl->Gc, 0, 0, static_cast<unsigned>(FImpl->Width),
                 static_cast<unsigned>(FImpl->Height));
  XSync(FImpl->Dpy, False);
}
