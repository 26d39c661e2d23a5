#include "platform/screen/x11/X11Screen.h"

#include <X11/Xlib-xcb.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <xcb/xproto.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xfixes.h>
#include <X11/extensions/Xrandr.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "platform/rtl/Exceptions.h"
#include "platform/screen/x11/PixelConversion.h"
#include "platform/screen/x11/ShmImage.h"
#include "platform/screen/x11/XErrorTrap.h"
#include "platform/screen/x11/XHandles.h"

namespace {

std::once_flag GThreadsOnce;

// The program's handler for a lost connection, and whether it has run.
std::mutex GLostLock;
std::function<void()> GLostHandler;
std::atomic<bool> GLostCalled{false};
// Xlib's handler before ours: it reports the error and ends the process.
std::atomic<XIOErrorHandler> GPreviousIOHandler{nullptr};

int ConnectionLost(Display* ADisplay) {
  if (!GLostCalled.exchange(true)) {
    std::function<void()> Handler;
    {
      std::scoped_lock L(GLostLock);
      Handler = GLostHandler;
    }
    if (Handler) {
      try {
        Handler();
      } catch (...) {
        // The process ends all the same; nothing is left to report to.
      }
    }
  }
  if (XIOErrorHandler Previous = GPreviousIOHandler.load()) return Previous(ADisplay);
  return 0;
}

}  // namespace

// -------------------------------------------------------------------------------------------------

struct TX11Screen::TImpl {
  mutable std::mutex FLock;  // everything below, and every use of the connection
  TDisplayPtr FDisplay;      // declared first: closed after everything that uses it
  int FScreen = 0;
  Window FRoot = 0;
  Visual* FVisual = nullptr;
  int FDepth = 0;
  int FBitsPerPixel = 0;
  int FScanlinePad = 32;
  bool FUseShm = false;
  bool FHasRandrMonitors = false;
  bool FHasXFixes = false;
  int FXFixesEventBase = 0;
  mutable TRect FRootRect;

  std::unique_ptr<TShmImage> FShm;  // reused from grab to grab
  TXImagePtr FPlain;                // the last plain XGetImage, freed after conversion
  std::vector<uint32_t> FPalette;

  bool FHasCursor = false;
  TCursorState FCursor;
  TCursorPicture FPicture;  // of FCursor.Handle
  // A cursor-change event named a serial other than FCursor.Handle: the picture must be fetched
  // again. Only the last event counts, since it names the cursor now shown.
  bool FCursorStale = true;

  // The pointer as the last in-place grab found it, asked in the same round trip as the
  // picture: the next GetCursorState takes it instead of asking again; any other call on the
  // screen drops it.
  bool FGrabPointerValid = false;
  bool FGrabPointerPlaced = false;
  TPoint FGrabPointer;

  Display* D() const { return FDisplay.get(); }

  void Open(const std::string& AName, bool AUseShm);
  void RefreshRootRect() const;
  // AReadSocket false handles only the events already read off the connection, with no
  // system call.
  void DrainEvents(bool AReadSocket = true);
  const XImage* Read(const TRect& AArea);
  const XImage* ReadShm(const TRect& AArea);
  const XImage* ReadPlain(const TRect& AArea);
  void LoadPalette();
  TCursorImagePtr FetchCursorImage();
  void TakeCursorImage(const XFixesCursorImage& AImage);
  bool QueryPointer(TPoint& APosition);
  void TakePointerReply(xcb_query_pointer_cookie_t ACookie);
  bool GrabLocked(const TRect& ASource, uint8_t* ADest, int32_t ADestStride);

  ~TImpl() {
    std::lock_guard L(FLock);
    FPlain.reset();
    FShm.reset();  // detaches before the connection closes
  }
};

void TX11Screen::TImpl::Open(const std::string& AName, bool AUseShm) {
  // Before the first connection, so that Xlib locks its own state.
  std::call_once(GThreadsOnce, [] { XInitThreads(); });
  // With every screen opened: a toolkit that set a handler of its own since then keeps it as
  // the next in line.
  if (XIOErrorHandler Current = XSetIOErrorHandler(ConnectionLost); Current != ConnectionLost)
    GPreviousIOHandler.store(Current);
  const char* Name = AName.empty() ? nullptr : AName.c_str();
  FDisplay.reset(XOpenDisplay(Name));
  if (!FDisplay) {
    const char* Env = std::getenv("DISPLAY");
    const std::string Shown = Name != nullptr ? AName : (Env != nullptr ? Env : "");
    if (Shown.empty()) throw Exception("Cannot open the X display: DISPLAY is not set.");
    throw Exception("Cannot open the X display \"" + Shown + "\": the X server is not running or refuses this user.");
  }
  Display* Dpy = D();
  TXErrorTrap T(Dpy);
  FScreen = DefaultScreen(Dpy);
  FRoot = RootWindow(Dpy, FScreen);
  FVisual = DefaultVisual(Dpy, FScreen);
  FDepth = DefaultDepth(Dpy, FScreen);
  FRootRect = TRect{0, 0, DisplayWidth(Dpy, FScreen), DisplayHeight(Dpy, FScreen)};

  int Count = 0;
  TPixmapFormatsPtr Formats(XListPixmapFormats(Dpy, &Count));
  FBitsPerPixel = FDepth;
  for (int I = 0; Formats && I < Count; ++I) {
    if (Formats.get()[I].depth == FDepth) {
      FBitsPerPixel = Formats.get()[I].bits_per_pixel;
      FScanlinePad = Formats.get()[I].scanline_pad;
    }
  }

  // The core query first: the extension libraries keep per-display records (some never freed)
  // once asked about an extension the server lacks.
  const auto ServerHas = [Dpy](const char* AName) {
    int Opcode = 0;
    int Event = 0;
    int Error = 0;
    return XQueryExtension(Dpy, AName, &Opcode, &Event, &Error) != False;
  };
  FUseShm = AUseShm && ServerHas("MIT-SHM") && XShmQueryExtension(Dpy);

  int EventBase = 0;
  int ErrorBase = 0;
  int Major = 0;
  int Minor = 0;
  if (ServerHas("RANDR") && XRRQueryExtension(Dpy, &EventBase, &ErrorBase) && XRRQueryVersion(Dpy, &Major, &Minor))
    FHasRandrMonitors = Major > 1 || (Major == 1 && Minor >= 5);
  if (ServerHas("XFIXES") && XFixesQueryExtension(Dpy, &EventBase, &ErrorBase) &&
      XFixesQueryVersion(Dpy, &Major, &Minor)) {
    FHasXFixes = Major >= 1;
    FXFixesEventBase = EventBase;
  }
  // Cursor changes arrive as events, so the cursor picture (a large reply) is fetched only when
  // it has changed, not with every frame.
  if (FHasXFixes) XFixesSelectCursorInput(Dpy, FRoot, XFixesDisplayCursorNotifyMask);

  // Size changes of the root window (RandR resizes) arrive as events, so a grab clips to the
  // current size without asking the server each time.
  XSelectInput(Dpy, FRoot, StructureNotifyMask);
  XSync(Dpy, False);
}

void TX11Screen::TImpl::RefreshRootRect() const {
  TXErrorTrap T(D());
  Window Root = 0;
  int X = 0;
  int Y = 0;
  unsigned W = 0;
  unsigned H = 0;
  unsigned Border = 0;
  unsigned Depth = 0;
  if (XGetGeometry(D(), FRoot, &Root, &X, &Y, &W, &H, &Border, &Depth) && !T.Failed())
    FRootRect = TRect{0, 0, static_cast<int32_t>(W), static_cast<int32_t>(H)};
}

void TX11Screen::TImpl::DrainEvents(bool AReadSocket) {
  while ((AReadSocket ? XPending(D()) : XEventsQueued(D(), QueuedAlready)) > 0) {
    XEvent E;
    XNextEvent(D(), &E);
    if (E.type == ConfigureNotify && E.xconfigure.window == FRoot) {
      FRootRect = TRect{0, 0, E.xconfigure.width, E.xconfigure.height};
    } else if (FHasXFixes && E.type == FXFixesEventBase + XFixesCursorNotify) {
      const auto& C = reinterpret_cast<const XFixesCursorNotifyEvent&>(E);
      if (C.subtype == XFixesDisplayCursorNotify)
        FCursorStale = !FHasCursor || static_cast<uint32_t>(C.cursor_serial) != FCursor.Handle;
    }
  }
}

const XImage* TX11Screen::TImpl::ReadShm(const TRect& AArea) {
  const int W = AArea.Width();
  const int H = AArea.Height();
  const size_t RowBytes = ((static_cast<size_t>(W) * FBitsPerPixel + FScanlinePad - 1) / FScanlinePad) *
                          (FScanlinePad / 8);
  const size_t Bytes = RowBytes * static_cast<size_t>(H);
  if (!FShm || FShm->Bytes() < Bytes || !FShm->Reshape(D(), FVisual, FDepth, W, H)) {
    FShm.reset();
    bool Refused = false;
    FShm = TShmImage::Make(D(), FVisual, FDepth, W, H, Bytes, Refused);
    if (Refused) FUseShm = false;
    if (!FShm) return nullptr;
  }
  TXErrorTrap T(D());
  if (!XShmGetImage(D(), FRoot, FShm->Image(), AArea.Left, AArea.Top, AllPlanes) || T.Failed()) return nullptr;
  return FShm->Image();
}

const XImage* TX11Screen::TImpl::ReadPlain(const TRect& AArea) {
  FPlain.reset();
  TXErrorTrap T(D());
  TXImagePtr Img(XGetImage(D(), FRoot, AArea.Left, AArea.Top, static_cast<unsigned>(AArea.Width()),
                           static_cast<unsigned>(AArea.Height()), AllPlanes, ZPixmap));
  if (!Img || T.Failed()) return nullptr;
  FPlain = std::move(Img);
  return FPlain.get();
}

const XImage* TX11Screen::TImpl::Read(const TRect& AArea) {
  if (FUseShm) {
    if (const XImage* Img = ReadShm(AArea)) return Img;
    const XImage* Img = ReadPlain(AArea);
    // Shared memory failed where a plain read works: stop trying it.
    if (Img != nullptr) FUseShm = false;
    return Img;
  }
  return ReadPlain(AArea);
}

void TX11Screen::TImpl::LoadPalette() {
  FPalette.clear();
  const int N = FVisual->map_entries;
  if (IsDirectVisual(FVisual) || N <= 0) return;
  std::vector<XColor> Colors(static_cast<size_t>(N));
  for (int I = 0; I < N; ++I) {
    Colors[static_cast<size_t>(I)].pixel = static_cast<unsigned long>(I);
    Colors[static_cast<size_t>(I)].flags = DoRed | DoGreen | DoBlue;
  }
  TXErrorTrap T(D());
  XQueryColors(D(), DefaultColormap(D(), FScreen), Colors.data(), N);
  if (T.Failed()) return;
  FPalette.resize(static_cast<size_t>(N));
  for (size_t I = 0; I < Colors.size(); ++I)
    FPalette[I] = static_cast<uint32_t>(Colors[I].red >> 8) << 16 | static_cast<uint32_t>(Colors[I].green >> 8) << 8 |
                  static_cast<uint32_t>(Colors[I].blue >> 8);
}

TCursorImagePtr TX11Screen::TImpl::FetchCursorImage() {
  if (!FHasXFixes) return nullptr;
  TXErrorTrap T(D());
  TCursorImagePtr Img(XFixesGetCursorImage(D()));
  if (T.Failed()) Img.reset();
  return Img;
}

void TX11Screen::TImpl::TakeCursorImage(const XFixesCursorImage& AImage) {
  const auto Serial = static_cast<uint32_t>(AImage.cursor_serial);
  if (!FHasCursor || Serial != FCursor.Handle) FPicture = ToPicture(AImage);
  FCursor.Showing = true;
  FCursor.Handle = Serial;
  FCursor.Position = TPoint{AImage.x, AImage.y};
  FHasCursor = true;
  // The image is the cursor shown when the server answered; events still queued name either
  // this cursor or a later one, and DrainEvents sorts that out.
  FCursorStale = false;
}

void TX11Screen::TImpl::TakePointerReply(xcb_query_pointer_cookie_t ACookie) {
  xcb_generic_error_t* Error = nullptr;
  xcb_query_pointer_reply_t* Reply = xcb_query_pointer_reply(XGetXCBConnection(D()), ACookie, &Error);
  FGrabPointerValid = Reply != nullptr;
  // Not on our screen (another screen of the display): no position, as with XQueryPointer.
  FGrabPointerPlaced = Reply != nullptr && Reply->same_screen != 0;
  if (FGrabPointerPlaced) FGrabPointer = TPoint{Reply->root_x, Reply->root_y};
  std::free(Reply);
  std::free(Error);
}

bool TX11Screen::TImpl::QueryPointer(TPoint& APosition) {
  TXErrorTrap T(D());
  Window Root = 0;
  Window Child = 0;
  int RootX = 0;
  int RootY = 0;
  int WinX = 0;
  int WinY = 0;
  unsigned Mask = 0;
  // False also when the pointer is on another screen of the display: no position on ours.
  if (!XQueryPointer(D(), FRoot, &Root, &Child, &RootX, &RootY, &WinX, &WinY, &Mask) || T.Failed()) return false;
  APosition = TPoint{RootX, RootY};
  return true;
}

// -------------------------------------------------------------------------------------------------

TX11Screen::TX11Screen(const std::string& ADisplayName, bool AUseShm) : FImpl(std::make_shared<TImpl>()) {
  FImpl->Open(ADisplayName, AUseShm);
}

TX11Screen::~TX11Screen() = default;

TRect TX11Screen::Bounds() const {
  std::lock_guard L(FImpl->FLock);
  FImpl->FGrabPointerValid = false;
  FImpl->RefreshRootRect();
  return FImpl->FRootRect;
}

int32_t TX11Screen::BitsPerPixel() const { return FImpl->FBitsPerPixel; }

std::vector<TRect> TX11Screen::Monitors() const {
  std::lock_guard L(FImpl->FLock);
  FImpl->FGrabPointerValid = false;
  std::vector<TRect> Result;
  if (FImpl->FHasRandrMonitors) {
    TXErrorTrap T(FImpl->D());
    int Count = 0;
    TMonitorsPtr List(XRRGetMonitors(FImpl->D(), FImpl->FRoot, True, &Count));
    if (List && !T.Failed()) {
      for (int I = 0; I < Count; ++I) {
        const XRRMonitorInfo& M = List.get()[I];
        Result.push_back(TRect{M.x, M.y, M.x + M.width, M.y + M.height});
      }
    }
  }
  if (Result.empty()) {
    FImpl->RefreshRootRect();
    Result.push_back(FImpl->FRootRect);
  }
  return Result;
}

bool TX11Screen::TImpl::GrabLocked(const TRect& ASource, uint8_t* ADest, int32_t ADestStride) {
  const int64_t W = static_cast<int64_t>(ASource.Right) - ASource.Left;
  const int64_t H = static_cast<int64_t>(ASource.Bottom) - ASource.Top;
  if (W <= 0 || H <= 0) return true;
  // A negative stride fills a bottom-up bitmap in place.
  const int64_t RowBytes = ADestStride < 0 ? -static_cast<int64_t>(ADestStride) : ADestStride;
  if (ADest == nullptr || RowBytes < W * 4) return false;

  DrainEvents();
  TRect Inside = IntersectRect(ASource, FRootRect);
  const XImage* Img = nullptr;
  if (!Inside.IsEmpty()) {
    Img = Read(Inside);
    if (Img == nullptr) {
      // The root window may have shrunk since the last size we heard of.
      RefreshRootRect();
      Inside = IntersectRect(ASource, FRootRect);
      if (!Inside.IsEmpty()) {
        Img = Read(Inside);
        if (Img == nullptr) return false;
      }
    }
  }

  // Black wherever the area leaves the root window.
  const int64_t InTop = Inside.IsEmpty() ? H : Inside.Top - static_cast<int64_t>(ASource.Top);
  const int64_t InBottom = Inside.IsEmpty() ? H : Inside.Bottom - static_cast<int64_t>(ASource.Top);
  const int64_t InLeft = Inside.IsEmpty() ? 0 : Inside.Left - static_cast<int64_t>(ASource.Left);
  const int64_t InRight = Inside.IsEmpty() ? 0 : Inside.Right - static_cast<int64_t>(ASource.Left);
  for (int64_t Y = 0; Y < H; ++Y) {
    uint8_t* Row = ADest + Y * ADestStride;
    if (Y < InTop || Y >= InBottom) {
      std::memset(Row, 0, static_cast<size_t>(W * 4));
    } else {
      std::memset(Row, 0, static_cast<size_t>(InLeft * 4));
      std::memset(Row + InRight * 4, 0, static_cast<size_t>((W - InRight) * 4));
    }
  }
  if (Img != nullptr) {
    if (!IsDirectVisual(FVisual)) LoadPalette();
    ConvertImage(*Img, FVisual, FPalette, ADest + InTop * ADestStride + InLeft * 4, ADestStride);
  }
  FPlain.reset();
  return true;
}

bool TX11Screen::Grab(const TRect& ASource, uint8_t* ADest, int32_t ADestStride) {
  std::lock_guard L(FImpl->FLock);
  FImpl->FGrabPointerValid = false;
  return FImpl->GrabLocked(ASource, ADest, ADestStride);
}

// A segment of the picture's own size, which the bitmap uses as its rows.
class TX11Screen::TGrabBuffer : public IGrabBuffer {
public:
  TGrabBuffer(std::shared_ptr<TImpl> AOwner, std::unique_ptr<TShmImage> AShm)
      : FOwner(std::move(AOwner)), FShm(std::move(AShm)) {}
  ~TGrabBuffer() override {
    // Detached under the connection's lock, before the connection may close.
    std::lock_guard L(FOwner->FLock);
    FShm.reset();
  }
  uint8_t* Data() noexcept override { return reinterpret_cast<uint8_t*>(FShm->Image()->data); }
  int32_t Width() const noexcept override { return FShm->Image()->width; }
  int32_t Height() const noexcept override { return FShm->Image()->height; }
  int32_t Stride() const noexcept override { return FShm->Image()->bytes_per_line; }
  const TImpl* Owner() const noexcept { return FOwner.get(); }
  XImage* Image() const noexcept { return FShm->Image(); }

private:
  std::shared_ptr<TImpl> FOwner;  // declared first: released after the segment
  std::unique_ptr<TShmImage> FShm;
};

std::unique_ptr<IGrabBuffer> TX11Screen::NewGrabBuffer(int32_t AWidth, int32_t AHeight) {
  if (AWidth <= 0 || AHeight <= 0) return nullptr;
  std::lock_guard L(FImpl->FLock);
  TImpl& I = *FImpl;
  if (!I.FUseShm || I.FBitsPerPixel != 32) return nullptr;
  const size_t Bytes = static_cast<size_t>(AWidth) * 4 * static_cast<size_t>(AHeight);
  bool Refused = false;
  std::unique_ptr<TShmImage> Shm = TShmImage::Make(I.D(), I.FVisual, I.FDepth, AWidth, AHeight, Bytes, Refused);
  if (Refused) I.FUseShm = false;
  if (!Shm) return nullptr;
  // Rows as the bitmap lays them out, and pixels as the seam gives them: nothing to convert.
  if (!IsBgrx(*Shm->Image(), I.FVisual) || Shm->Image()->bytes_per_line != AWidth * 4) {
    // Detached here, under the lock, like every segment.
    Shm.reset();
    return nullptr;
  }
  return std::make_unique<TGrabBuffer>(FImpl, std::move(Shm));
}

bool TX11Screen::OwnsGrabBuffer(const IGrabBuffer& ABuffer) const {
  const auto* B = dynamic_cast<const TGrabBuffer*>(&ABuffer);
  return B != nullptr && B->Owner() == FImpl.get();
}

bool TX11Screen::GrabInto(const TRect& ASource, IGrabBuffer& ABuffer) {
  if (!OwnsGrabBuffer(ABuffer)) return IScreenDevice::GrabInto(ASource, ABuffer);
  auto& B = static_cast<TGrabBuffer&>(ABuffer);
  if (ASource.Width() != B.Width() || ASource.Height() != B.Height()) return false;
  std::lock_guard L(FImpl->FLock);
  TImpl& I = *FImpl;
  // The cursor query after the grab reads the connection; a size change still unread here
  // makes the grab fail, and the way of Grab below settles it.
  I.DrainEvents(false);
  if (IntersectRect(ASource, I.FRootRect) == ASource) {
    TXErrorTrap T(I.D());
    // The pointer query rides along: its reply comes in ahead of the picture's, so the cursor
    // costs no round trip of its own.
    const xcb_query_pointer_cookie_t Pointer = xcb_query_pointer(XGetXCBConnection(I.D()),
                                                                 static_cast<xcb_window_t>(I.FRoot));
    const bool Grabbed = XShmGetImage(I.D(), I.FRoot, B.Image(), ASource.Left, ASource.Top, AllPlanes) && !T.Failed();
    I.TakePointerReply(Pointer);
    if (Grabbed) return true;
  }
  I.FGrabPointerValid = false;
  // Partly outside the root window (or it has just shrunk): read what is inside, black around.
  return I.GrabLocked(ASource, B.Data(), B.Stride());
}

bool TX11Screen::GetWindowRect(HWND AWindow, TRect& ARect) {
  // X resource ids have 29 bits; anything wider would be cut down to another window's id.
  if (AWindow == 0 || AWindow > 0x1FFFFFFFu) return false;
  std::lock_guard L(FImpl->FLock);
  FImpl->FGrabPointerValid = false;
  TXErrorTrap T(FImpl->D());
  XWindowAttributes A{};
  if (!XGetWindowAttributes(FImpl->D(), static_cast<Window>(AWindow), &A) || T.Failed()) return false;
  int RootX = 0;
  int RootY = 0;
  Window Child = 0;
  if (!XTranslateCoordinates(FImpl->D(), static_cast<Window>(AWindow), FImpl->FRoot, 0, 0, &RootX, &RootY, &Child) ||
      T.Failed())
    return false;
  // (RootX, RootY) is the inside corner; the outer rectangle includes the border.
  ARect = TRect{RootX - A.border_width, RootY - A.border_width, RootX + A.width + A.border_width,
                RootY + A.height + A.border_width};
  return true;
}

bool TX11Screen::GetCursorState(TCursorState& AState) {
  std::lock_guard L(FImpl->FLock);
  if (!FImpl->FHasXFixes) return false;
  // The pointer query first: its reply comes after every event the server sent before it, so
  // the drain below sees each cursor change made before this call.
  TPoint Position;
  bool Placed = false;
  const bool FromGrab = FImpl->FGrabPointerValid;
  if (FromGrab) {
    Placed = FImpl->FGrabPointerPlaced;
    Position = FImpl->FGrabPointer;
    FImpl->FGrabPointerValid = false;
  } else {
    Placed = FImpl->QueryPointer(Position);
  }
  // Waiting for a reply puts every event sent before it in the queue: after the grab's
  // replies there is nothing older to read off the connection.
  FImpl->DrainEvents(!FromGrab);
  if (!FImpl->FHasCursor || FImpl->FCursorStale) {
    if (TCursorImagePtr Img = FImpl->FetchCursorImage()) {
      FImpl->TakeCursorImage(*Img);
      AState = FImpl->FCursor;
      return true;
    }
    // No image without an error: the server withholds it. Keep the last picture until the
    // cursor changes again, and follow the pointer.
    if (!FImpl->FHasCursor) return false;
    FImpl->FCursorStale = false;
  }
  if (Placed) FImpl->FCursor.Position = Position;
  AState = FImpl->FCursor;
  return true;
}

bool TX11Screen::GetCursorPicture(uint32_t AHandle, TCursorPicture& APicture) {
  std::lock_guard L(FImpl->FLock);
  FImpl->FGrabPointerValid = false;
  if (!FImpl->FHasCursor || FImpl->FCursor.Handle != AHandle) {
    TCursorImagePtr Img = FImpl->FetchCursorImage();
    if (!Img || static_cast<uint32_t>(Img->cursor_serial) != AHandle) return false;
    FImpl->TakeCursorImage(*Img);
  }
  APicture = FImpl->FPicture;
  return true;
}

bool TX11Screen::UsesShm() const {
  std::lock_guard L(FImpl->FLock);
  return FImpl->FUseShm;
}

std::string TX11Screen::DisplayName() const {
  std::lock_guard L(FImpl->FLock);
  return DisplayString(FImpl->D());
}

void SetX11ConnectionLostHandler(std::function<void()> AHandler) {
  std::scoped_lock L(GLostLock);
  GLostHandler = std::move(AHandler);
}

std::shared_ptr<IScreenDevice> CreateX11Screen() {
  static std::mutex Lock;
  static std::weak_ptr<TX11Screen> Current;
  std::lock_guard L(Lock);
  if (std::shared_ptr<TX11Screen> S = Current.lock()) return S;
  auto S = std::make_shared<TX11Screen>();
  Current = S;
  return S;
}
