#include "platform/screen/x11/X11Screen.h"

#include <X11/Xlib.h>

#include <mutex>

#include "platform/screen/x11/X11Cursor.h"
#include "platform/screen/x11/X11Damage.h"
#include "platform/screen/x11/X11Display.h"
#include "platform/screen/x11/X11Monitors.h"
#include "platform/screen/x11/X11ScreenReader.h"
#include "platform/screen/x11/XErrorTrap.h"
#include "platform/screen/x11/XHandles.h"

struct TX11Screen::TImpl {
  mutable std::mutex FLock;  // everything below, and every use of the connection
  TDisplayPtr FDisplay;      // declared first: closed after everything that uses it
  int FScreen = 0;
  Window FRoot = 0;
  bool FHasRandrMonitors = false;
  TRect FRootRect;
  TX11ScreenReader FReader;  // its segment detaches before the connection closes
  TX11Cursor FCursor;
  TX11Damage FDamage;
  uint64_t FServerReads = 0;

  Display* D() const { return FDisplay.get(); }

  void Open(const std::string& AName, bool AUseShm, bool AFollowDamage);
  void RefreshRootRect();
  // AReadSocket false handles only the events already read off the connection, with no
  // system call.
  void DrainEvents(bool AReadSocket = true);
  bool GrabLocked(const TRect& ASource, uint8_t* ADest, int32_t ADestStride);
  bool GrabInPlace(const TRect& ASource, XImage* AImage, uint8_t* AData, int32_t AStride, THeldPicture& AHeld);
  // ASource's picture of the last read into ADest, when nothing has been drawn there since.
  // AKeepPointer: the round trip this takes is the pointer query the next cursor state uses.
  // AHeld: what ADest holds, when it is a grab buffer.
  bool reuse_Picture(const TRect& ASource, uint8_t* ADest, int64_t AStride, bool AKeepPointer, THeldPicture* AHeld);
  void set_RootRect(const TRect& ARect);
};

void TX11Screen::TImpl::Open(const std::string& AName, bool AUseShm, bool AFollowDamage) {
  FDisplay = OpenScreenDisplay(AName);
  Display* Dpy = D();
  TXErrorTrap T(Dpy);
  FScreen = DefaultScreen(Dpy);
  FRoot = RootWindow(Dpy, FScreen);
  FRootRect = TRect{0, 0, DisplayWidth(Dpy, FScreen), DisplayHeight(Dpy, FScreen)};
  FReader.Open(Dpy, FScreen, FRoot, AUseShm);
  FHasRandrMonitors = HasRandrMonitors(Dpy);
  FCursor.Open(Dpy, FRoot);
  // Pictures from the server's palette would change with it, and no damage tells of that.
  FDamage.Open(Dpy, FRoot, AFollowDamage && FReader.DirectColour());
  // Size changes of the root window (RandR resizes) arrive as events, so a grab clips to the
  // current size without asking the server each time.
  XSelectInput(Dpy, FRoot, StructureNotifyMask);
  XSync(Dpy, False);
}

void TX11Screen::TImpl::RefreshRootRect() {
  TXErrorTrap T(D());
  Window Root = 0;
  int X = 0;
  int Y = 0;
  unsigned W = 0;
  unsigned H = 0;
  unsigned Border = 0;
  unsigned Depth = 0;
  if (XGetGeometry(D(), FRoot, &Root, &X, &Y, &W, &H, &Border, &Depth) && !T.Failed())
    set_RootRect(TRect{0, 0, static_cast<int32_t>(W), static_cast<int32_t>(H)});
}

void TX11Screen::TImpl::set_RootRect(const TRect& ARect) {
  if (ARect != FRootRect) FDamage.Forget();
  FRootRect = ARect;
}

void TX11Screen::TImpl::DrainEvents(bool AReadSocket) {
  while ((AReadSocket ? XPending(D()) : XEventsQueued(D(), QueuedAlready)) > 0) {
    XEvent E;
    XNextEvent(D(), &E);
    if (E.type == ConfigureNotify && E.xconfigure.window == FRoot)
      set_RootRect(TRect{0, 0, E.xconfigure.width, E.xconfigure.height});
    else if (!FDamage.TakeEvent(E))
      FCursor.TakeEvent(E);
  }
}

bool TX11Screen::TImpl::GrabLocked(const TRect& ASource, uint8_t* ADest, int32_t ADestStride) {
  const int64_t W = static_cast<int64_t>(ASource.Right) - ASource.Left;
  const int64_t H = static_cast<int64_t>(ASource.Bottom) - ASource.Top;
  if (W <= 0 || H <= 0) return true;
  // A negative stride fills a bottom-up bitmap in place.
  const int64_t RowBytes = ADestStride < 0 ? -static_cast<int64_t>(ADestStride) : ADestStride;
  if (ADest == nullptr || RowBytes < W * 4) return false;

  DrainEvents();
  if (reuse_Picture(ASource, ADest, ADestStride, false, nullptr)) return true;
  // Around the damage request too, whose error would otherwise end the process; it settles with
  // the read's reply.
  TXErrorTrap T(D());
  FDamage.StartRead(ASource);
  ++FServerReads;
  TRect Inside = IntersectRect(ASource, FRootRect);
  const XImage* Img = nullptr;
  if (!Inside.IsEmpty()) {
    Img = FReader.Read(Inside);
    if (Img == nullptr) {
      // The root window may have shrunk since the last size we heard of.
      RefreshRootRect();
      Inside = IntersectRect(ASource, FRootRect);
      if (!Inside.IsEmpty()) {
        Img = FReader.Read(Inside);
        if (Img == nullptr) {
          FDamage.EndRead(ASource, nullptr, 0, nullptr);
          return false;
        }
      }
    }
  }
  FReader.Put(ASource, Inside, Img, ADest, ADestStride);
  // The read's reply has brought in every report sent before it.
  DrainEvents(false);
  FDamage.EndRead(ASource, ADest, ADestStride, nullptr);
  return true;
}

bool TX11Screen::TImpl::GrabInPlace(const TRect& ASource, XImage* AImage, uint8_t* AData, int32_t AStride,
                                    THeldPicture& AHeld) {
  if (reuse_Picture(ASource, AData, AStride, true, &AHeld)) return true;
  TXErrorTrap T(D());
  FDamage.StartRead(ASource);
  ++FServerReads;
  const xcb_query_pointer_cookie_t Pointer = FCursor.AskPointer();
  const bool Grabbed = FReader.ReadInto(ASource, AImage) && !T.Failed();
  FCursor.TakePointerReply(Pointer);
  // The picture's reply has brought in every report sent before it.
  DrainEvents(false);
  FDamage.EndRead(ASource, Grabbed ? AData : nullptr, AStride, &AHeld);
  return Grabbed;
}

bool TX11Screen::TImpl::reuse_Picture(const TRect& ASource, uint8_t* ADest, int64_t AStride, bool AKeepPointer,
                                      THeldPicture* AHeld) {
  if (!FDamage.Unchanged(ASource)) return false;
  // The reply of a round trip comes after every report the server sent before it: drawing done
  // before this call is then known.
  if (AKeepPointer)
    FCursor.QueryPointerForGrab();
  else
    XSync(D(), False);
  DrainEvents();
  if (!FDamage.Unchanged(ASource)) return false;
  FDamage.CopyKept(ASource, ADest, AStride, AHeld);
  return true;
}

// -------------------------------------------------------------------------------------------------

TX11Screen::TX11Screen(const std::string& ADisplayName, bool AUseShm, bool AFollowDamage)
    : FImpl(std::make_shared<TImpl>()) {
  FImpl->Open(ADisplayName, AUseShm, AFollowDamage);
}

TX11Screen::~TX11Screen() = default;

TRect TX11Screen::Bounds() const {
  std::lock_guard L(FImpl->FLock);
  FImpl->FCursor.ForgetGrabPointer();
  FImpl->RefreshRootRect();
  return FImpl->FRootRect;
}

int32_t TX11Screen::BitsPerPixel() const { return FImpl->FReader.BitsPerPixel(); }

std::vector<TRect> TX11Screen::Monitors() const {
  std::lock_guard L(FImpl->FLock);
  FImpl->FCursor.ForgetGrabPointer();
  std::vector<TRect> Result;
  if (FImpl->FHasRandrMonitors) Result = RandrMonitors(FImpl->D(), FImpl->FRoot);
  if (Result.empty()) {
    FImpl->RefreshRootRect();
    Result.push_back(FImpl->FRootRect);
  }
  return Result;
}

bool TX11Screen::Grab(const TRect& ASource, uint8_t* ADest, int32_t ADestStride) {
  std::lock_guard L(FImpl->FLock);
  FImpl->FCursor.ForgetGrabPointer();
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
  void NoteWritten(int32_t ATop, int32_t ABottom) noexcept override { FHeld.NoteWritten(ATop, ABottom, Height()); }
  const TImpl* Owner() const noexcept { return FOwner.get(); }
  XImage* Image() const noexcept { return FShm->Image(); }
  // Touched by the capturing thread only, like the pixels.
  THeldPicture& Held() noexcept { return FHeld; }

private:
  std::shared_ptr<TImpl> FOwner;  // declared first: released after the segment
  std::unique_ptr<TShmImage> FShm;
  THeldPicture FHeld;
};

std::unique_ptr<IGrabBuffer> TX11Screen::NewGrabBuffer(int32_t AWidth, int32_t AHeight) {
  if (AWidth <= 0 || AHeight <= 0) return nullptr;
  std::lock_guard L(FImpl->FLock);
  std::unique_ptr<TShmImage> Shm = FImpl->FReader.NewGrabSegment(AWidth, AHeight);
  if (!Shm) return nullptr;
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
  if (IntersectRect(ASource, I.FRootRect) == ASource &&
      I.GrabInPlace(ASource, B.Image(), B.Data(), B.Stride(), B.Held()))
    return true;
  I.FCursor.ForgetGrabPointer();
  // Filled as memory of anyone's: what it holds is not known any more.
  B.Held() = THeldPicture{};
  // Partly outside the root window (or it has just shrunk): read what is inside, black around.
  return I.GrabLocked(ASource, B.Data(), B.Stride());
}

bool TX11Screen::GetWindowRect(HWND AWindow, TRect& ARect) {
  // X resource ids have 29 bits; anything wider would be cut down to another window's id.
  if (AWindow == 0 || AWindow > 0x1FFFFFFFu) return false;
  std::lock_guard L(FImpl->FLock);
  FImpl->FCursor.ForgetGrabPointer();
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
  TX11Cursor& C = FImpl->FCursor;
  if (!C.Available()) return false;
  // The pointer query first: its reply comes after every event the server sent before it, so
  // the drain below sees each cursor change made before this call.
  TPoint Position;
  bool FromGrab = false;
  const bool Placed = C.TakePointer(Position, FromGrab);
  // Waiting for a reply puts every event sent before it in the queue: after the grab's
  // replies there is nothing older to read off the connection.
  FImpl->DrainEvents(!FromGrab);
  return C.State(Placed, Position, AState);
}

bool TX11Screen::GetCursorPicture(uint32_t AHandle, TCursorPicture& APicture) {
  std::lock_guard L(FImpl->FLock);
  FImpl->FCursor.ForgetGrabPointer();
  return FImpl->FCursor.Picture(AHandle, APicture);
}

bool TX11Screen::UsesShm() const {
  std::lock_guard L(FImpl->FLock);
  return FImpl->FReader.UsesShm();
}

bool TX11Screen::FollowsDamage() const {
  std::lock_guard L(FImpl->FLock);
  return FImpl->FDamage.Following();
}

uint64_t TX11Screen::ServerReads() const {
  std::lock_guard L(FImpl->FLock);
  return FImpl->FServerReads;
}

std::string TX11Screen::DisplayName() const {
  std::lock_guard L(FImpl->FLock);
  return DisplayString(FImpl->D());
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
