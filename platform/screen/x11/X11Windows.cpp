/*
 * Lists the windows on screen and the names of the monitors by querying the X server directly. The
 * constructor opens the connection and interns the atoms that the property lookups need. For each
 * visible child of the root, TopLevelWindows searches for the client window inside it and reads
 * the title there. Other programs own these windows and may destroy them between two calls, so the
 * public queries open an error trap, and the helpers in TImpl depend on the trap of their caller.
 */
#include "platform/screen/x11/X11Windows.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xrandr.h>

#include "platform/rtl/Exceptions.h"
#include "platform/screen/x11/XErrorTrap.h"
#include "platform/screen/x11/XHandles.h"

struct TX11WindowList::TImpl {
  TDisplayPtr D;
  Window Root = 0;
  Atom WmState = 0, NetWmName = 0, Utf8 = 0;

  // Prefers the UTF-8 property, then the older name that XFetchName reads, and gives an empty
  // string when neither exists.
  std::string Title(Window W) {
    Atom Type = 0;
    int Format = 0;
    unsigned long Count = 0, After = 0;
    unsigned char* Data = nullptr;
    // The length is counted in 32-bit units, so at most 4096 bytes of a title are read.
    if (XGetWindowProperty(D.get(), W, NetWmName, 0, 1024, False, Utf8, &Type, &Format, &Count, &After, &Data) ==
            Success &&
        Data) {
      TXPtr<unsigned char> Hold(Data);
      if (Type == Utf8 && Format == 8) return std::string(reinterpret_cast<char*>(Data), Count);
    }
    char* Name = nullptr;
    if (XFetchName(D.get(), W, &Name) && Name) {
      TXPtr<char> Hold(Name);
      return Name;
    }
    return "";
  }

  bool HasWmState(Window W) {
    Atom Type = 0;
    int Format = 0;
    unsigned long Count = 0, After = 0;
    unsigned char* Data = nullptr;
    // Asks for zero units because only existence matters: a missing property comes back with type
    // None.
    const int R = XGetWindowProperty(D.get(), W, WmState, 0, 0, False, AnyPropertyType, &Type, &Format, &Count, &After,
                                     &Data);
    TXPtr<unsigned char> Hold(Data);
    return R == Success && Type != None;
  }

  // The client inside a window manager's frame: the first descendant with WM_STATE.
  Window Client(Window W, int ADepth) {
    // The window itself is tested before its children, so a client without a frame is found at
    // once.
    if (HasWmState(W)) return W;
    // Bounds the recursion: a starting depth of 3 tests the window and up to three levels below
    // it.
    if (ADepth == 0) return 0;
    Window RootRet = 0, Parent = 0, *Children = nullptr;
    unsigned int N = 0;
    if (!XQueryTree(D.get(), W, &RootRet, &Parent, &Children, &N)) return 0;
    TXPtr<Window> Hold(Children);
    for (unsigned int I = 0; I < N; ++I)
      if (Window C = Client(Children[I], ADepth - 1)) return C;
    return 0;
  }
};

TX11WindowList::TX11WindowList(const std::string& ADisplayName) : FImpl(std::make_unique<TImpl>()) {
  FImpl->D.reset(XOpenDisplay(ADisplayName.empty() ? nullptr : ADisplayName.c_str()));
  if (!FImpl->D) throw Exception("Cannot open the X display to list its windows.");
  FImpl->Root = DefaultRootWindow(FImpl->D.get());
  FImpl->WmState = XInternAtom(FImpl->D.get(), "WM_STATE", False);
  FImpl->NetWmName = XInternAtom(FImpl->D.get(), "_NET_WM_NAME", False);
  FImpl->Utf8 = XInternAtom(FImpl->D.get(), "UTF8_STRING", False);
}

TX11WindowList::~TX11WindowList() = default;

std::vector<TTopLevelWindow> TX11WindowList::TopLevelWindows() {
  Display* D = FImpl->D.get();
  TXErrorTrap Trap(D);
  Window RootRet = 0, Parent = 0, *Children = nullptr;
  unsigned int N = 0;
  std::vector<TTopLevelWindow> Result;
  if (!XQueryTree(D, FImpl->Root, &RootRet, &Parent, &Children, &N)) return Result;
  TXPtr<Window> Hold(Children);
  // XQueryTree lists the children bottom-most first.
  for (unsigned int I = N; I-- > 0;) {
    const Window W = Children[I];
    XWindowAttributes A{};
    // A window may already be gone here, in which case the attributes call fails and it is
    // skipped. Input-only windows have no picture to show.
    if (!XGetWindowAttributes(D, W, &A) || A.map_state != IsViewable || A.c_class == InputOnly) continue;
    TTopLevelWindow T;
    T.Handle = static_cast<HWND>(W);
    // A child of the root sits at its own position, borders outside it.
    T.Bounds = Rect(A.x, A.y, A.x + A.width + 2 * A.border_width, A.y + A.height + 2 * A.border_width);
    // Zero means no client was found, and the outer window's own title is used.
    const Window C = FImpl->Client(W, 3);
    T.Title = FImpl->Title(C ? C : W);
    Result.push_back(std::move(T));
  }
  if (Trap.Failed()) {
    // A window that vanished half-way may have left a wrong entry: look once more.
    std::vector<TTopLevelWindow> Checked;
    // Only drops windows that are gone or no longer visible; titles and bounds stay as first read,
    // and the order is kept.
    for (TTopLevelWindow& T : Result) {
      XWindowAttributes A{};
      if (XGetWindowAttributes(D, static_cast<Window>(T.Handle), &A) && A.map_state == IsViewable)
        Checked.push_back(std::move(T));
    }
    return Checked;
  }
  return Result;
}

std::vector<std::string> TX11WindowList::MonitorNames() {
  Display* D = FImpl->D.get();
  std::vector<std::string> Names;
  int Event = 0, Error = 0;
  // Checked before any other RandR call; without the extension the list is simply empty.
  if (!XRRQueryExtension(D, &Event, &Error)) return Names;
  TXErrorTrap Trap(D);
  int Count = 0;
  TMonitorsPtr List(XRRGetMonitors(D, FImpl->Root, True, &Count));
  if (!List || Trap.Failed()) return Names;
  for (int I = 0; I < Count; ++I) {
    TXPtr<char> Name(XGetAtomName(D, List.get()[I].name));
    // A monitor whose name cannot be had still gets an empty entry, so positions keep matching
    // RandR's list.
    Names.emplace_back(Name ? Name.get() : "");
  }
  return Names;
}
