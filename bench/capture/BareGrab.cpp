/*
 * Sets up one shared-memory image over its own X connection and reads the root window from its top
 * left corner, into that segment or through an ordinary image. The constructor acquires display,
 * image, segment and attachment in that order, and the methods then reuse them. If a step throws,
 * the already built TImpl still releases whatever was acquired.
 */
#include "bench/capture/BareGrab.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xfixes.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <stdexcept>

struct TBareGrab::TImpl {
  Display* Dpy = nullptr;
  XShmSegmentInfo Info{};
  XImage* Image = nullptr;
  bool Attached = false;
  bool Removed = false;
  int Width = 0;
  int Height = 0;

  // Each guard matches one setup step, so a half-built object unwinds too. The display closes last
  // because detaching needs the connection.
  ~TImpl() {
    if (Attached) {
      XShmDetach(Dpy, &Info);
      XSync(Dpy, False);
    }
    if (Image != nullptr) XDestroyImage(Image);
    if (Info.shmaddr != nullptr) shmdt(Info.shmaddr);
    // -1 is "none": 0 is a valid segment id (the first one in a fresh IPC namespace).
    if (Info.shmid != -1 && !Removed) shmctl(Info.shmid, IPC_RMID, nullptr);
    if (Dpy != nullptr) XCloseDisplay(Dpy);
  }
};

TBareGrab::TBareGrab(int AWidth, int AHeight) : FImpl(std::make_unique<TImpl>()) {
  TImpl& I = *FImpl;
  I.Width = AWidth;
  I.Height = AHeight;
  // Must come before the first throw: the zeroed Info would otherwise make the destructor remove
  // segment 0.
  I.Info.shmid = -1;
  I.Dpy = XOpenDisplay(nullptr);
  if (I.Dpy == nullptr) throw std::runtime_error("Cannot open the X display for the baseline.");
  if (!XShmQueryExtension(I.Dpy)) throw std::runtime_error("The X server has no MIT-SHM.");
  const int Screen = DefaultScreen(I.Dpy);
  I.Image = XShmCreateImage(I.Dpy, DefaultVisual(I.Dpy, Screen), static_cast<unsigned>(DefaultDepth(I.Dpy, Screen)),
                            ZPixmap, nullptr, &I.Info, static_cast<unsigned>(AWidth), static_cast<unsigned>(AHeight));
  if (I.Image == nullptr) throw std::runtime_error("XShmCreateImage failed.");
  // Sized by the image's own row stride, which may include padding: 1920 pixels at 4 bytes give
  // 7680 * 1080 = 8294400 bytes.
  I.Info.shmid = shmget(IPC_PRIVATE, static_cast<size_t>(I.Image->bytes_per_line) * AHeight, IPC_CREAT | 0600);
  if (I.Info.shmid == -1) throw std::runtime_error("shmget failed.");
  void* Addr = shmat(I.Info.shmid, nullptr, 0);
  if (Addr == reinterpret_cast<void*>(-1)) throw std::runtime_error("shmat failed.");
  I.Info.shmaddr = I.Image->data = static_cast<char*>(Addr);
  I.Info.readOnly = False;
  if (!XShmAttach(I.Dpy, &I.Info)) throw std::runtime_error("XShmAttach failed.");
  // Makes the server process the attach before the segment is marked for removal below.
  XSync(I.Dpy, False);
  I.Attached = true;
  // Both sides are attached: the segment now goes with the last detach, even if the run dies.
  if (shmctl(I.Info.shmid, IPC_RMID, nullptr) == 0) I.Removed = true;
}

TBareGrab::~TBareGrab() = default;

bool TBareGrab::ShmGrab() {
  // Width and height come from the XImage; each call overwrites the same segment.
  return XShmGetImage(FImpl->Dpy, DefaultRootWindow(FImpl->Dpy), FImpl->Image, 0, 0, AllPlanes);
}

bool TBareGrab::PlainGrab() {
  XImage* Img = XGetImage(FImpl->Dpy, DefaultRootWindow(FImpl->Dpy), 0, 0, static_cast<unsigned>(FImpl->Width),
                          static_cast<unsigned>(FImpl->Height), AllPlanes, ZPixmap);
  if (Img == nullptr) return false;
  XDestroyImage(Img);
  return true;
}

bool TBareGrab::CursorImage() {
  XFixesCursorImage* Img = XFixesGetCursorImage(FImpl->Dpy);
  if (Img == nullptr) return false;
  XFree(Img);
  return true;
}

void TBareGrab::WarpPointer(int AX, int AY) {
  // With no source window the move is unconditional, and the coordinates are relative to the root.
  XWarpPointer(FImpl->Dpy, None, DefaultRootWindow(FImpl->Dpy), 0, 0, 0, 0, AX, AY);
  XSync(FImpl->Dpy, False);
}
