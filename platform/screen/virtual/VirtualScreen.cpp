/*
 * Holds a whole screen as one array of 32-bit words and answers screen calls from it. Setters
 * change the stored state and the IScreenDevice calls copy it out, under the one FLock, so a grab
 * never sees a half-finished change. Grab does the copying, and GrabInto adds a count before
 * handing its buffer's memory to Grab. Simulated failures are switches kept beside the data and
 * read at the time of the call, so they take effect from the next call on.
 */
#include "VirtualScreen.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "platform/rtl/Exceptions.h"

// Grab copies these words out as raw bytes: 0x00112233 must lie in memory as 33 22 11 00, blue
// first, which holds only on a little-endian host.
static_assert(std::endian::native == std::endian::little, "pixels are stored as little-endian 32-bit words");

TVirtualScreen::TVirtualScreen(const TRect& ABounds)
    : FBounds(ABounds),
      FPixels(static_cast<size_t>(ABounds.IsEmpty() ? 0 : ABounds.Width()) *
              static_cast<size_t>(ABounds.IsEmpty() ? 0 : ABounds.Height())),
      FMonitors{ABounds} {
  // The members are built before this check runs, so the sizes above fall back to 0: a negative
  // width cast to size_t would ask for a huge array before this line was reached.
  if (ABounds.IsEmpty()) throw Exception("TVirtualScreen: the screen must not be empty");
}

bool TVirtualScreen::is_Inside(int32_t AX, int32_t AY) const {
  return AX >= FBounds.Left && AX < FBounds.Right && AY >= FBounds.Top && AY < FBounds.Bottom;
}

// Rows lie top first without gaps, counted from the screen's corner: with Left -10, Top 0 and
// width 100, the pixel (-10, 1) has index 100. Callers clip or test the point first and already
// hold FLock, so nothing is checked or locked here.
size_t TVirtualScreen::get_PixelIndex(int32_t AX, int32_t AY) const {
  return static_cast<size_t>(AY - FBounds.Top) * static_cast<size_t>(FBounds.Width()) +
         static_cast<size_t>(AX - FBounds.Left);
}

void TVirtualScreen::SetBitsPerPixel(int32_t AValue) {
  std::scoped_lock L(FLock);
  FBitsPerPixel = AValue;
}

void TVirtualScreen::SetPixel(int32_t AX, int32_t AY, uint32_t AColor) {
  std::scoped_lock L(FLock);
  if (is_Inside(AX, AY)) FPixels[get_PixelIndex(AX, AY)] = AColor;
}

uint32_t TVirtualScreen::Pixel(int32_t AX, int32_t AY) const {
  std::scoped_lock L(FLock);
  return is_Inside(AX, AY) ? FPixels[get_PixelIndex(AX, AY)] : 0u;
}

void TVirtualScreen::FillRect(const TRect& ARect, uint32_t AColor) {
  std::scoped_lock L(FLock);
  // Clipping once here keeps every index in range, so the loops need no test per pixel.
  const TRect R = IntersectRect(ARect, FBounds);
  for (int32_t Y = R.Top; Y < R.Bottom; ++Y)
    for (int32_t X = R.Left; X < R.Right; ++X) FPixels[get_PixelIndex(X, Y)] = AColor;
}

// AColor runs with FLock held, and std::mutex is not recursive, so it must not call back into this
// screen.
void TVirtualScreen::Paint(const std::function<uint32_t(int32_t AX, int32_t AY)>& AColor) {
  std::scoped_lock L(FLock);
  for (int32_t Y = FBounds.Top; Y < FBounds.Bottom; ++Y)
    for (int32_t X = FBounds.Left; X < FBounds.Right; ++X) FPixels[get_PixelIndex(X, Y)] = AColor(X, Y);
}

void TVirtualScreen::SetMonitors(std::vector<TRect> AMonitors) {
  std::scoped_lock L(FLock);
  FMonitors = std::move(AMonitors);
}

void TVirtualScreen::SetWindow(HWND AWindow, const TRect& ARect) {
  std::scoped_lock L(FLock);
  FWindows[AWindow] = ARect;
}

void TVirtualScreen::RemoveWindow(HWND AWindow) {
  std::scoped_lock L(FLock);
  FWindows.erase(AWindow);
}

void TVirtualScreen::SetCursor(bool AShowing, uint32_t AHandle, const TPoint& APosition) {
  std::scoped_lock L(FLock);
  FCursor = TCursorState{AShowing, AHandle, APosition};
}

void TVirtualScreen::SetCursorPosition(const TPoint& APosition) {
  std::scoped_lock L(FLock);
  FCursor.Position = APosition;
}

void TVirtualScreen::SetCursorPicture(uint32_t AHandle, TCursorPicture APicture) {
  std::scoped_lock L(FLock);
  FPictures[AHandle] = std::move(APicture);
}

// A fault stays with its handle until another value replaces it; TPictureFault::None ends it.
void TVirtualScreen::SetPictureFault(uint32_t AHandle, TPictureFault AFault) {
  std::scoped_lock L(FLock);
  FFaults[AHandle] = AFault;
}

void TVirtualScreen::SetCursorStateFails(bool AValue) {
  std::scoped_lock L(FLock);
  FCursorStateFails = AValue;
}

void TVirtualScreen::SetGrabFails(bool AValue) {
  std::scoped_lock L(FLock);
  FGrabFails = AValue;
}

void TVirtualScreen::SetOffersGrabBuffers(bool AValue) {
  std::scoped_lock L(FLock);
  FOffersGrabBuffers = AValue;
}

int32_t TVirtualScreen::GrabBuffersMade() const {
  std::scoped_lock L(FLock);
  return FGrabBuffersMade;
}

int32_t TVirtualScreen::GrabsInto() const {
  std::scoped_lock L(FLock);
  return FGrabsInto;
}

namespace {
// Plain heap memory with rows of exactly four bytes per pixel. The owner pointer is only an
// identity to compare, and is never followed.
class TVirtualGrabBuffer : public IGrabBuffer {
public:
  TVirtualGrabBuffer(const TVirtualScreen* AOwner, int32_t AWidth, int32_t AHeight)
      : FOwner(AOwner),
        FWidth(AWidth),
        FHeight(AHeight),
        FPixels(static_cast<size_t>(AWidth) * static_cast<size_t>(AHeight) * 4) {}
  uint8_t* Data() noexcept override { return FPixels.data(); }
  int32_t Width() const noexcept override { return FWidth; }
  int32_t Height() const noexcept override { return FHeight; }
  int32_t Stride() const noexcept override { return FWidth * 4; }
  const TVirtualScreen* Owner() const noexcept { return FOwner; }

private:
  const TVirtualScreen* FOwner;
  int32_t FWidth;
  int32_t FHeight;
  std::vector<uint8_t> FPixels;
};
}  // namespace

std::unique_ptr<IGrabBuffer> TVirtualScreen::NewGrabBuffer(int32_t AWidth, int32_t AHeight) {
  std::scoped_lock L(FLock);
  // Refusals return before the counter moves, so it counts only buffers really handed out.
  if (!FOffersGrabBuffers || AWidth <= 0 || AHeight <= 0) return nullptr;
  ++FGrabBuffersMade;
  return std::make_unique<TVirtualGrabBuffer>(this, AWidth, AHeight);
}

bool TVirtualScreen::OwnsGrabBuffer(const IGrabBuffer& ABuffer) const {
  // The cast gives null for another kind of buffer, and the owner test rejects one made by another
  // virtual screen. No lock is needed, as nothing that changes is read.
  const auto* B = dynamic_cast<const TVirtualGrabBuffer*>(&ABuffer);
  return B != nullptr && B->Owner() == this;
}

bool TVirtualScreen::GrabInto(const TRect& ASource, IGrabBuffer& ABuffer) {
  // The lock must end with this block, because Grab takes it again and would otherwise deadlock. A
  // foreign buffer is still filled, just not counted, while an own buffer counts even if Grab then
  // fails.
  if (OwnsGrabBuffer(ABuffer)) {
    std::scoped_lock L(FLock);
    ++FGrabsInto;
  }
  return Grab(ASource, ABuffer.Data(), ABuffer.Stride());
}

int32_t TVirtualScreen::GrabCount() const {
  std::scoped_lock L(FLock);
  return FGrabCount;
}

int32_t TVirtualScreen::PictureRequests(uint32_t AHandle) const {
  std::scoped_lock L(FLock);
  // A lookup with find adds no entry for a handle that was never asked for.
  auto It = FPictureRequests.find(AHandle);
  return It == FPictureRequests.end() ? 0 : It->second;
}

TRect TVirtualScreen::Bounds() const {
  std::scoped_lock L(FLock);
  return FBounds;
}

int32_t TVirtualScreen::BitsPerPixel() const {
  std::scoped_lock L(FLock);
  return FBitsPerPixel;
}

std::vector<TRect> TVirtualScreen::Monitors() const {
  std::scoped_lock L(FLock);
  return FMonitors;
}

bool TVirtualScreen::Grab(const TRect& ASource, uint8_t* ADest, int32_t ADestStride) {
  std::scoped_lock L(FLock);
  // Counted before any test, so failed and empty grabs are included.
  ++FGrabCount;
  if (FGrabFails) return false;
  const int64_t W = static_cast<int64_t>(ASource.Right) - ASource.Left;
  const int64_t H = static_cast<int64_t>(ASource.Bottom) - ASource.Top;
  if (W <= 0 || H <= 0) return true;
  // The columns of each row that lie on the screen, in 64 bits so no corner can overflow.
  const int64_t From = std::max<int64_t>(ASource.Left, FBounds.Left);
  // With the screen at 0 to 100 and a source from -10 to 20, From is 0 and To is 20: the row holds
  // 30 pixels, the first 10 stay black and 20 are copied to byte offset 40.
  const int64_t To = std::min<int64_t>(static_cast<int64_t>(ASource.Left) + W, FBounds.Right);
  for (int64_t R = 0; R < H; ++R) {
    // The signed offset lets a negative stride walk upwards, with ADest then pointing at the row
    // that comes last in memory.
    uint8_t* Row = ADest + static_cast<ptrdiff_t>(R) * ADestStride;
    // Clearing first makes whatever lies off the screen black. Bytes beyond the W pixels, such as
    // row padding, are left alone.
    std::memset(Row, 0, static_cast<size_t>(W) * 4);
    const int64_t Y = ASource.Top + R;
    // From >= To means the source lies wholly beside the screen; going on would turn a negative
    // length into a huge size_t.
    if (Y < FBounds.Top || Y >= FBounds.Bottom || From >= To) continue;
    std::memcpy(Row + (From - ASource.Left) * 4,
                &FPixels[get_PixelIndex(static_cast<int32_t>(From), static_cast<int32_t>(Y))],
                static_cast<size_t>(To - From) * 4);
  }
  return true;
}

bool TVirtualScreen::GetWindowRect(HWND AWindow, TRect& ARect) {
  std::scoped_lock L(FLock);
  auto It = FWindows.find(AWindow);
  if (It == FWindows.end()) return false;
  ARect = It->second;
  return true;
}

bool TVirtualScreen::GetCursorState(TCursorState& AState) {
  std::scoped_lock L(FLock);
  if (FCursorStateFails) return false;
  AState = FCursor;
  return true;
}

bool TVirtualScreen::GetCursorPicture(uint32_t AHandle, TCursorPicture& APicture) {
  std::scoped_lock L(FLock);
  // Requests that fail below count as well.
  ++FPictureRequests[AHandle];
  auto Fault = FFaults.find(AHandle);
  const TPictureFault F = Fault == FFaults.end() ? TPictureFault::None : Fault->second;
  if (F == TPictureFault::CopyIcon) return false;
  auto It = FPictures.find(AHandle);
  if (It == FPictures.end()) return false;
  APicture = It->second;
  // Only the caller's copy loses its mask; the stored picture keeps it for when the fault is
  // lifted.
  if (F == TPictureFault::GetIconInfo) {
    APicture.MaskWidth = 0;
    APicture.MaskHeight = 0;
    APicture.Mask.clear();
  }
  return true;
}

TCursorPicture TVirtualScreen::ColorPicture(const TPoint& AHotSpot, int32_t AWidth, int32_t AHeight,
                                            std::vector<uint8_t> AMask, std::vector<uint32_t> AColor) {
  TCursorPicture P;
  P.HotSpot = AHotSpot;
  P.MaskWidth = AWidth;
  P.MaskHeight = AHeight;
  P.Mask = std::move(AMask);
  P.ColorWidth = AWidth;
  P.ColorHeight = AHeight;
  P.Color = std::move(AColor);
  return P;
}

TCursorPicture TVirtualScreen::MonochromePicture(const TPoint& AHotSpot, int32_t AWidth, std::vector<uint8_t> AAndMask,
                                                 std::vector<uint8_t> AXorMask) {
  TCursorPicture P;
  P.HotSpot = AHotSpot;
  P.MaskWidth = AWidth;
  // The height covers both masks: two of 1024 entries at width 32 give 64, twice the cursor's own
  // height. It must be worked out before the AND mask is moved away, and a width of 0 would divide
  // by zero.
  P.MaskHeight = AWidth > 0 ? static_cast<int32_t>((AAndMask.size() + AXorMask.size()) / static_cast<size_t>(AWidth))
                            : 0;
  P.Mask = std::move(AAndMask);
  P.Mask.insert(P.Mask.end(), AXorMask.begin(), AXorMask.end());
  return P;
}
