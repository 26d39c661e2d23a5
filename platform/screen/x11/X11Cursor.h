#pragma once
// The cursor of an X screen through XFixes: its picture, hot spot and serial, fetched only when
// a cursor-change event says it has changed, and the pointer's position. Internal to the X11
// backend; used under the lock of the screen's connection.
#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>
#include <xcb/xproto.h>

#include "platform/screen/ScreenDevice.h"
#include "platform/screen/x11/XHandles.h"

class TX11Cursor {
public:
  // Asks the server for cursor-change events; without XFixes there is no cursor.
  void Open(Display* ADisplay, Window ARoot);
  bool Available() const { return FHasXFixes; }
  // True when AEvent was a cursor change, now taken.
  bool TakeEvent(const XEvent& AEvent);

  // The pointer query that rides along with a grab: its reply comes in ahead of the picture's,
  // so the cursor costs no round trip of its own. The position is kept for the next State.
  xcb_query_pointer_cookie_t AskPointer();
  void TakePointerReply(xcb_query_pointer_cookie_t ACookie);
  // The pointer asked now (XQueryPointer), kept for the next State as a grab's would be.
  void QueryPointerForGrab();
  // Any call on the screen other than a grab drops a kept position.
  void ForgetGrabPointer() { FGrabPointerValid = false; }

  // The pointer for State: the one a grab kept (AFromGrab, taken once) or asked now. False when
  // it is not on this screen.
  bool TakePointer(TPoint& APosition, bool& AFromGrab);
  // The cursor, with the position from TakePointer; call it once the connection's events up to
  // now have been taken. False when there is no cursor to give.
  bool State(bool APlaced, TPoint APosition, TCursorState& AState);
  // Only the current or the last seen cursor has a picture to give.
  bool Picture(uint32_t AHandle, TCursorPicture& APicture);

private:
  TCursorImagePtr fetch_Image();
  void take_Image(const XFixesCursorImage& AImage);
  bool query_Pointer(TPoint& APosition);

  Display* FDisplay = nullptr;
  Window FRoot = 0;
  bool FHasXFixes = false;
  int FEventBase = 0;

  bool FHasCursor = false;
  TCursorState FCursor;
  TCursorPicture FPicture;  // of FCursor.Handle
  // A cursor-change event named a serial other than FCursor.Handle: the picture must be fetched
  // again. Only the last event counts, since it names the cursor now shown.
  bool FStale = true;

  // The pointer as the last in-place grab found it, asked in the same round trip as the
  // picture: the next State takes it instead of asking again.
  bool FGrabPointerValid = false;
  bool FGrabPointerPlaced = false;
  TPoint FGrabPointer;
};
