#include "platform/screen/x11/X11Cursor.h"

#include <X11/Xlib-xcb.h>

#include <cstdlib>

#include "platform/screen/x11/PixelConversion.h"
#include "platform/screen/x11/X11Display.h"
#include "platform/screen/x11/XErrorTrap.h"

void TX11Cursor::Open(Display* ADisplay, Window ARoot) {
  FDisplay = ADisplay;
  FRoot = ARoot;
  int EventBase = 0;
  int ErrorBase = 0;
  int Major = 0;
  int Minor = 0;
  if (ServerHasExtension(ADisplay, "XFIXES") && XFixesQueryExtension(ADisplay, &EventBase, &ErrorBase) &&
      XFixesQueryVersion(ADisplay, &Major, &Minor)) {
    FHasXFixes = Major >= 1;
    FEventBase = EventBase;
  }
  // Cursor changes arrive as events, so the cursor picture (a large reply) is fetched only when
  // it has changed, not with every frame.
  if (FHasXFixes) XFixesSelectCursorInput(ADisplay, ARoot, XFixesDisplayCursorNotifyMask);
}

bool TX11Cursor::TakeEvent(const XEvent& AEvent) {
  if (!FHasXFixes || AEvent.type != FEventBase + XFixesCursorNotify) return false;
  const auto& C = reinterpret_cast<const XFixesCursorNotifyEvent&>(AEvent);
  if (C.subtype == XFixesDisplayCursorNotify)
    FStale = !FHasCursor || static_cast<uint32_t>(C.cursor_serial) != FCursor.Handle;
  return true;
}

xcb_query_pointer_cookie_t TX11Cursor::AskPointer() {
  return xcb_query_pointer(XGetXCBConnection(FDisplay), static_cast<xcb_window_t>(FRoot));
}

void TX11Cursor::TakePointerReply(xcb_query_pointer_cookie_t ACookie) {
  xcb_generic_error_t* Error = nullptr;
  xcb_query_pointer_reply_t* Reply = xcb_query_pointer_reply(XGetXCBConnection(FDisplay), ACookie, &Error);
  FGrabPointerValid = Reply != nullptr;
  // Not on our screen (another screen of the display): no position, as with XQueryPointer.
  FGrabPointerPlaced = Reply != nullptr && Reply->same_screen != 0;
  if (FGrabPointerPlaced) FGrabPointer = TPoint{Reply->root_x, Reply->root_y};
  std::free(Reply);
  std::free(Error);
}

void TX11Cursor::QueryPointerForGrab() {
  FGrabPointerPlaced = query_Pointer(FGrabPointer);
  FGrabPointerValid = true;
}

bool TX11Cursor::TakePointer(TPoint& APosition, bool& AFromGrab) {
  AFromGrab = FGrabPointerValid;
  if (!AFromGrab) return query_Pointer(APosition);
  FGrabPointerValid = false;
  APosition = FGrabPointer;
  return FGrabPointerPlaced;
}

bool TX11Cursor::State(bool APlaced, TPoint APosition, TCursorState& AState) {
  if (!FHasCursor || FStale) {
    if (TCursorImagePtr Img = fetch_Image()) {
      take_Image(*Img);
      AState = FCursor;
      return true;
    }
    // No image without an error: the server withholds it. Keep the last picture until the
    // cursor changes again, and follow the pointer.
    if (!FHasCursor) return false;
    FStale = false;
  }
  if (APlaced) FCursor.Position = APosition;
  AState = FCursor;
  return true;
}

bool TX11Cursor::Picture(uint32_t AHandle, TCursorPicture& APicture) {
  if (!FHasCursor || FCursor.Handle != AHandle) {
    TCursorImagePtr Img = fetch_Image();
    if (!Img || static_cast<uint32_t>(Img->cursor_serial) != AHandle) return false;
    take_Image(*Img);
  }
  APicture = FPicture;
  return true;
}

TCursorImagePtr TX11Cursor::fetch_Image() {
  if (!FHasXFixes) return nullptr;
  TXErrorTrap T(FDisplay);
  TCursorImagePtr Img(XFixesGetCursorImage(FDisplay));
  if (T.Failed()) Img.reset();
  return Img;
}

void TX11Cursor::take_Image(const XFixesCursorImage& AImage) {
  const auto Serial = static_cast<uint32_t>(AImage.cursor_serial);
  if (!FHasCursor || Serial != FCursor.Handle) FPicture = ToPicture(AImage);
  FCursor.Showing = true;
  FCursor.Handle = Serial;
  FCursor.Position = TPoint{AImage.x, AImage.y};
  FHasCursor = true;
  // The image is the cursor shown when the server answered; events still queued name either
  // this cursor or a later one, and the drain of the connection's events sorts that out.
  FStale = false;
}

bool TX11Cursor::query_Pointer(TPoint& APosition) {
  TXErrorTrap T(FDisplay);
  Window Root = 0;
  Window Child = 0;
  int RootX = 0;
  int RootY = 0;
  int WinX = 0;
  int WinY = 0;
  unsigned Mask = 0;
  // False also when the pointer is on another screen of the display: no position on ours.
  if (!XQueryPointer(FDisplay, FRoot, &Root, &Child, &RootX, &RootY, &WinX, &WinY, &Mask) || T.Failed()) return false;
  APosition = TPoint{RootX, RootY};
  return true;
}
