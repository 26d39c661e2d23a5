/*
 * Copies blocks of pixels between bitmaps, and from a screen device into bitmaps, with pictures
 * that several bitmaps share until one of them writes. CopyRect and Draw find the target bitmap
 * and the source, clip in 64 bits, call prepare_Write so that the target alone holds its picture,
 * move the pixels through TransferRows and then report the rows with note_Written. That order
 * matters: addresses taken before prepare_Write may belong to the shared picture. Screen copies go
 * straight into the target's memory where depth and mode allow, otherwise through a temporary
 * buffer. TIcon stands apart and only manages ownership of an icon handle.
 */
#include "Graphics.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <limits>
#include <utility>
#include <vector>

#include "GdiObjects.h"

namespace {
// Leaves out the X byte, so that a pixel such as 0xFF000000 still counts as black.
constexpr uint32_t RGBMask = 0x00FFFFFF;

// Storage knows only three depths, so any other display depth is widened: 16 gives 32.
int32_t NormalBitsPerPixel(int32_t ABits) { return ABits == 1 || ABits == 24 ? ABits : 32; }

int32_t DeviceBitsPerPixel() {
  auto Device = ScreenDevice();
  return Device ? NormalBitsPerPixel(Device->BitsPerPixel()) : 32;
}

int32_t BitsOf(TPixelFormat AFormat) {
  switch (AFormat) {
    case pf1bit: return 1;
    case pf24bit: return 24;
    case pf32bit: return 32;
    case pfDevice: break;
  }
  return DeviceBitsPerPixel();
}

// Never gives pfDevice: a picture that exists has a concrete depth.
TPixelFormat FormatOf(int32_t ABits) {
  switch (ABits) {
    case 1: return pf1bit;
    case 24: return pf24bit;
    default: return pf32bit;
  }
}

// Must run before any pixel is touched, because Apply and TransferRows treat a mode they do not
// know as a plain copy.
void CheckCopyMode(TCopyMode AMode) {
  if (AMode != SRCCOPY && AMode != SRCAND && AMode != SRCPAINT && AMode != SRCINVERT)
    throw EInvalidGraphicOperation("Unsupported copy mode 0x" + [AMode] {
      char Buf[16];
      std::snprintf(Buf, sizeof Buf, "%08X", AMode);
      return std::string(Buf);
    }());
}

// A pixel as 32-bit blue, green, red, X; a 1-bit pixel is black (0) or white.
inline uint32_t GetPixel(const uint8_t* ARow, int32_t AX, int32_t ABits) {
  switch (ABits) {
    case 32: {
      uint32_t V;
      std::memcpy(&V, ARow + static_cast<ptrdiff_t>(AX) * 4, 4);
      return V;
    }
    case 24: {
      const uint8_t* P = ARow + static_cast<ptrdiff_t>(AX) * 3;
      return static_cast<uint32_t>(P[0]) | static_cast<uint32_t>(P[1]) << 8 | static_cast<uint32_t>(P[2]) << 16;
    }
    // The leftmost pixel sits in the highest bit: AX 10 reads byte 1 with mask 0x80 >> 2 = 0x20.
    default: return (ARow[AX >> 3] & (0x80u >> (AX & 7))) ? RGBMask : 0u;
  }
}

inline void PutPixel(uint8_t* ARow, int32_t AX, int32_t ABits, uint32_t AValue) {
  switch (ABits) {
    case 32: std::memcpy(ARow + static_cast<ptrdiff_t>(AX) * 4, &AValue, 4); return;
    case 24: {
      uint8_t* P = ARow + static_cast<ptrdiff_t>(AX) * 3;
      P[0] = static_cast<uint8_t>(AValue);
      P[1] = static_cast<uint8_t>(AValue >> 8);
      P[2] = static_cast<uint8_t>(AValue >> 16);
      return;
    }
    default: {
      const uint8_t Bit = static_cast<uint8_t>(0x80u >> (AX & 7));
      // Any colour bit sets the pixel, and the other seven pixels of the byte keep their values.
      if (AValue & RGBMask)
        ARow[AX >> 3] |= Bit;
      else
        ARow[AX >> 3] &= static_cast<uint8_t>(~Bit);
    }
  }
}

inline uint32_t Apply(TCopyMode AMode, uint32_t ADest, uint32_t ASource) {
  switch (AMode) {
    case SRCAND: return ADest & ASource;
    case SRCPAINT: return ADest | ASource;
    case SRCINVERT: return ADest ^ ASource;
    default: return ASource;
  }
}

// Rows of pixels at Base + Y * Step; Step is negative for bottom-up storage.
struct TRows {
  uint8_t* Base;
  ptrdiff_t Step;
  int32_t Bits;
  // With three bottom-up rows of 8 bytes, Base lies at offset 16 and Step is -8, so row 2 is at
  // offset 0. Top-down storage uses the same formula with a positive Step.
  uint8_t* Row(int32_t AY) const { return Base + static_cast<ptrdiff_t>(AY) * Step; }
};

TRows RowsOf(TBitmapImage& AImage) { return TRows{AImage.Row(0), AImage.RowStep(), AImage.BitsPerPixel()}; }
TRows RowsOf(const TBitmapImage& AImage) {
  // The cast only lets both sides share one row type; TransferRows reads from its source and never
  // writes to it.
  return TRows{const_cast<uint8_t*>(AImage.Row(0)), AImage.RowStep(), AImage.BitsPerPixel()};
}

// A 32-bit target from a 32- or 1-bit source: the cursor's passes over every frame.
template <class TOp>
void Rows32(const TRows& ADest, int32_t ADX, int32_t ADY, const TRows& ASource, int32_t ASX, int32_t ASY, int32_t AW,
            int32_t AH, TOp AOp) {
  for (int32_t Y = 0; Y < AH; ++Y) {
    uint8_t* D = ADest.Row(ADY + Y) + static_cast<ptrdiff_t>(ADX) * 4;
    const uint8_t* S = ASource.Row(ASY + Y);
    for (int32_t X = 0; X < AW; ++X) {
      uint32_t DV, SV;
      std::memcpy(&DV, D + static_cast<ptrdiff_t>(X) * 4, 4);
      if (ASource.Bits == 32) {
        std::memcpy(&SV, S + static_cast<ptrdiff_t>(ASX + X) * 4, 4);
      } else {
        const int32_t B = ASX + X;
        SV = (S[B >> 3] & (0x80u >> (B & 7))) ? RGBMask : 0u;
      }
      // The X byte takes part too. A 1-bit source supplies 0 there, so SRCAND clears the target's
      // X byte, while SRCPAINT and SRCINVERT leave it as it was.
      DV = AOp(DV, SV);
      std::memcpy(D + static_cast<ptrdiff_t>(X) * 4, &DV, 4);
    }
  }
}

// The block transfer: AW x AH pixels from (ASX, ASY) of ASource to (ADX, ADY) of ADest,
// all inside their rows already, converting formats. Source and target never overlap.
void TransferRows(const TRows& ADest, int32_t ADX, int32_t ADY, const TRows& ASource, int32_t ASX, int32_t ASY,
                  int32_t AW, int32_t AH, TCopyMode AMode) {
  const int32_t DB = ADest.Bits;
  const int32_t SB = ASource.Bits;
  // Equal depths need no conversion, so whole rows are copied. 1-bit rows are kept out because a
  // block may start or end in the middle of a byte.
  if (DB == SB && DB != 1 && AMode == SRCCOPY) {
    const size_t Bytes = static_cast<size_t>(AW) * static_cast<size_t>(DB / 8);
    for (int32_t Y = 0; Y < AH; ++Y)
      std::memcpy(ADest.Row(ADY + Y) + static_cast<ptrdiff_t>(ADX) * (DB / 8),
                  ASource.Row(ASY + Y) + static_cast<ptrdiff_t>(ASX) * (SB / 8), Bytes);
    return;
  }
  // The mode is chosen once here and passed as a lambda, so the inner loop does not switch on it
  // for each pixel.
  if (DB == 32 && (SB == 32 || SB == 1)) {
    switch (AMode) {
      case SRCAND:
        Rows32(ADest, ADX, ADY, ASource, ASX, ASY, AW, AH, [](uint32_t D, uint32_t S) { return D & S; });
        return;
      case SRCPAINT:
        Rows32(ADest, ADX, ADY, ASource, ASX, ASY, AW, AH, [](uint32_t D, uint32_t S) { return D | S; });
        return;
      case SRCINVERT:
        Rows32(ADest, ADX, ADY, ASource, ASX, ASY, AW, AH, [](uint32_t D, uint32_t S) { return D ^ S; });
        return;
      default: Rows32(ADest, ADX, ADY, ASource, ASX, ASY, AW, AH, [](uint32_t, uint32_t S) { return S; }); return;
    }
  }
  // The general path serves 1- and 24-bit targets and 24-bit sources, taking each pixel through
  // the 32-bit form.
  for (int32_t Y = 0; Y < AH; ++Y) {
    uint8_t* D = ADest.Row(ADY + Y);
    const uint8_t* S = ASource.Row(ASY + Y);
    for (int32_t X = 0; X < AW; ++X) {
      uint32_t V = GetPixel(S, ASX + X, SB);
      // Into 1 bit: black stays 0, every other colour becomes white.
      if (DB == 1) V = (V & RGBMask) ? RGBMask : 0u;
      // A plain copy ignores the old pixel, so it is not fetched; the other modes combine with it.
      const uint32_t Old = AMode == SRCCOPY ? 0u : GetPixel(D, ADX + X, DB);
      PutPixel(D, ADX + X, DB, Apply(AMode, Old, V));
    }
  }
}

// Clips a copy of AW x AH pixels to the rectangle 0, 0, ALimitW, ALimitH of one side,
// moving the other side's corner along. False when nothing is left.
bool ClipTo(int64_t& AX, int64_t& AY, int64_t& AOtherX, int64_t& AOtherY, int64_t& AW, int64_t& AH, int64_t ALimitW,
            int64_t ALimitH) {
  // AX -3 with AW 10 becomes AX 0 and AW 7, and the other side's corner moves 3 to the right, so
  // the remaining pixels still pair up.
  if (AX < 0) {
    AOtherX -= AX;
    AW += AX;
    AX = 0;
  }
  if (AY < 0) {
    AOtherY -= AY;
    AH += AY;
    AY = 0;
  }
  // A corner beyond the limit makes the size negative here, which the final test reports as
  // nothing left.
  AW = std::min(AW, ALimitW - AX);
  AH = std::min(AH, ALimitH - AY);
  return AW > 0 && AH > 0;
}

bool FitsInt32(int64_t AValue) {
  return AValue >= std::numeric_limits<int32_t>::min() && AValue <= std::numeric_limits<int32_t>::max();
}
}  // namespace

// ---------------------------------------------------------------------------------------------
// TBitmapImageRef

TBitmapImageRef::TBitmapImageRef(std::shared_ptr<TBitmapImage> AImage) noexcept : FImage(std::move(AImage)) {
  // Counts bitmaps' shares only. Other strong references to the image, such as a copy's argument,
  // show up in the shared_ptr count instead.
  if (FImage) FImage->Holders().fetch_add(1, std::memory_order_relaxed);
}

TBitmapImageRef::TBitmapImageRef(const TBitmapImageRef& AOther) noexcept : TBitmapImageRef(AOther.FImage) {}

// The share changes hands without touching the count: AOther is left empty, so its destructor
// subtracts nothing.
TBitmapImageRef::TBitmapImageRef(TBitmapImageRef&& AOther) noexcept : FImage(std::move(AOther.FImage)) {}

TBitmapImageRef& TBitmapImageRef::operator=(TBitmapImageRef AOther) noexcept {
  // The old share leaves with AOther.
  FImage.swap(AOther.FImage);
  return *this;
}

TBitmapImageRef::~TBitmapImageRef() {
  // Release: this holder's reads of the picture come before another holder's next write.
  if (FImage) FImage->Holders().fetch_sub(1, std::memory_order_release);
}

bool TBitmapImageRef::Unique() const noexcept {
  // Both counts are needed. The acquire load pairs with the release in the destructor, and
  // use_count also catches holders that are not bitmaps: a blit's source argument, or the
  // reference the handle table keeps for a caller.
  return FImage && FImage->Holders().load(std::memory_order_acquire) == 1 && FImage.use_count() == 1;
}

// ---------------------------------------------------------------------------------------------
// TCanvas

TCanvas::TCanvas() = default;

TCanvas::TCanvas(TBitmap* ABitmap) : FBitmap(ABitmap) {}

TCanvas::~TCanvas() = default;

HDC TCanvas::Handle() {
  if (!FBitmap) return FHandle;
  // The table holds the object only weakly, so FMemoryDC is what keeps the handle valid, normally
  // for as long as this canvas lives.
  if (!FMemoryDC) FMemoryDC = NewGdiObject<TDCObject>(FBitmap);
  return MakeHandle<HDC>(FMemoryDC->Id());
}

void TCanvas::SetHandle(HDC AValue) {
  if (FBitmap) throw EInvalidGraphicOperation("A bitmap's canvas cannot be bound to another device context");
  FHandle = AValue;
}

TBitmap* TCanvas::get_Target() {
  if (FBitmap) return FBitmap;
  // The handle is looked up on every call, so one whose object has died raises instead of leading
  // to a dead bitmap. A screen device context has no bitmap and cannot be a target.
  if (auto DC = GdiFindAs<TDCObject>(HandleId(FHandle), TGdiObjectType::DC); DC && DC->Bitmap()) return DC->Bitmap();
  throw EInvalidGraphicOperation("Canvas does not allow drawing");
}

void TCanvas::CopyRect(const TRect& ADest, TCanvas* ACanvas, const TRect& ASource) {
  TBitmap* Dest = get_Target();
  CheckCopyMode(FCopyMode);
  // In 64 bits, because Left -2147483648 and Right 2147483647 give a width of 4294967295. A width
  // or height of 0 passes the check below and is dropped later by the clipping.
  const int64_t W = static_cast<int64_t>(ADest.Right) - ADest.Left;
  const int64_t H = static_cast<int64_t>(ADest.Bottom) - ADest.Top;
  if (W != static_cast<int64_t>(ASource.Right) - ASource.Left ||
      H != static_cast<int64_t>(ASource.Bottom) - ASource.Top || W < 0 || H < 0)
    throw EInvalidGraphicOperation("Block copies are 1:1: target and source rectangles must have the same size");
  if (!ACanvas) throw EInvalidGraphicOperation("Canvas does not allow drawing");

  if (ACanvas->FBitmap) {
    // Shared() is passed by value, so the source picture stays alive and counts as held during the
    // copy, even if the target lets go of it.
    blit_Image(Dest, ADest.Left, ADest.Top, W, H, ACanvas->FBitmap->FImage.Shared(), ASource.Left, ASource.Top,
               FCopyMode);
    return;
  }
  auto DC = GdiFindAs<TDCObject>(HandleId(ACanvas->FHandle), TGdiObjectType::DC);
  if (!DC) throw EInvalidGraphicOperation("Canvas does not allow drawing");
  if (DC->Bitmap())
    blit_Image(Dest, ADest.Left, ADest.Top, W, H, DC->Bitmap()->FImage.Shared(), ASource.Left, ASource.Top, FCopyMode);
  else
    grab_Screen(Dest, ADest.Left, ADest.Top, W, H, *DC, ASource.Left, ASource.Top, FCopyMode);
}

void TCanvas::Draw(int32_t AX, int32_t AY, const TBitmap* AGraphic) {
  // Tested before get_Target, so drawing nothing does not raise, even on a canvas without a
  // target.
  if (!AGraphic || AGraphic->Empty()) return;
  TBitmap* Dest = get_Target();
  CheckCopyMode(FCopyMode);
  blit_Image(Dest, AX, AY, AGraphic->Width(), AGraphic->Height(), AGraphic->FImage.Shared(), 0, 0, FCopyMode);
}

void TCanvas::blit_Image(TBitmap* ADest, int64_t ADX, int64_t ADY, int64_t AW, int64_t AH,
                         std::shared_ptr<TBitmapImage> ASource, int64_t ASX, int64_t ASY, TCopyMode AMode) {
  if (!ASource || ADest->Empty()) return;
  // The target is clipped first, then the source. The second pass only shrinks the block and moves
  // its target corner inwards, so the first result still holds. For example, 10 pixels at ADX -3
  // from ASX 0 become 7 at ADX 0 from ASX 3, and a source 8 wide then leaves 5.
  if (!ClipTo(ADX, ADY, ASX, ASY, AW, AH, ADest->Width(), ADest->Height())) return;
  if (!ClipTo(ASX, ASY, ADX, ADY, AW, AH, ASource->Width(), ASource->Height())) return;
  // Only a plain copy over every pixel can do without the old picture; the other modes read it.
  const bool Whole = AMode == SRCCOPY && ADX == 0 && ADY == 0 && AW == ADest->Width() && AH == ADest->Height();
  // ASource is held here, so a target that shares it (even a bitmap copying from itself)
  // gets its own picture first, and source and target never overlap.
  ADest->prepare_Write(!Whole);
  TransferRows(RowsOf(*ADest->FImage), static_cast<int32_t>(ADX), static_cast<int32_t>(ADY),
               RowsOf(std::as_const(*ASource)), static_cast<int32_t>(ASX), static_cast<int32_t>(ASY),
               static_cast<int32_t>(AW), static_cast<int32_t>(AH), AMode);
  ADest->note_Written(ADY, AH);
}

// Clips to the target only; what the source rectangle covers is left to the device. The caller's
// device context object must keep the device alive throughout.
void TCanvas::grab_Screen(TBitmap* ADest, int64_t ADX, int64_t ADY, int64_t AW, int64_t AH, const TDCObject& AScreen,
                          int64_t ASX, int64_t ASY, TCopyMode AMode) {
  if (ADest->Empty()) return;
  if (!ClipTo(ADX, ADY, ASX, ASY, AW, AH, ADest->Width(), ADest->Height())) return;
  IScreenDevice& Device = *AScreen.Device();
  const int32_t W = static_cast<int32_t>(AW);
  const int32_t H = static_cast<int32_t>(AH);
  const int32_t DX = static_cast<int32_t>(ADX);
  const int32_t DY = static_cast<int32_t>(ADY);

  std::vector<uint8_t> Pixels;  // top row first, 32 bits a pixel, when not grabbed in place
  // Both corners must fit a TRect: ASX 2147483000 with AW 1000 ends at 2147484000, past the 32-bit
  // maximum, and takes the black branch.
  if (FitsInt32(ASX) && FitsInt32(ASY) && FitsInt32(ASX + AW) && FitsInt32(ASY + AH)) {
    const TRect Source{static_cast<int32_t>(ASX), static_cast<int32_t>(ASY), static_cast<int32_t>(ASX + AW),
                       static_cast<int32_t>(ASY + AH)};
    if (ADest->BitsPerPixel() == 32 && AMode == SRCCOPY) {
      // The common case: the screen goes straight into the bitmap's rows.
      const bool Whole = DX == 0 && DY == 0 && W == ADest->Width() && H == ADest->Height();
      // Kept only to compare identities. If take_GrabBuffer replaces this picture, it is moved to
      // FSpare, which the code below relies on to undo the exchange.
      const TBitmapImage* Before = ADest->FImage.get();
      if (Whole && ADest->take_GrabBuffer(Device)) {
        const bool Grabbed = Device.GrabInto(Source, *ADest->FImage->GrabBuffer());
        // A failed grab leaves the bitmap with the picture it had.
        if (!Grabbed && ADest->FImage.get() != Before && ADest->FSpare.get() == Before)
          std::swap(ADest->FImage, ADest->FSpare);
        // A spare in ordinary memory can never take a grab, so it is released once it is no longer
        // needed for going back.
        if (ADest->FSpare && ADest->FSpare->GrabBuffer() == nullptr) ADest->FSpare.reset();
        return;
      }
      // The old picture is shared and about to be replaced completely, so a new one is filled
      // instead of copying first. It is installed only after a successful grab; on failure the
      // bitmap keeps its share.
      if (Whole && !ADest->FImage.Unique()) {
        auto Fresh = NewGdiObject<TBitmapImage>(W, H, 32, false);
        if (Device.Grab(Source, Fresh->Row(0), static_cast<int32_t>(Fresh->RowStep())))
          ADest->FImage = TBitmapImageRef(std::move(Fresh));
        return;
      }
      // Keeps the old pixels, because the grab may cover only part of the bitmap or may fail.
      ADest->prepare_Write(true);
      TBitmapImage& Image = *ADest->FImage;
      Device.Grab(Source, Image.Row(DY) + static_cast<ptrdiff_t>(DX) * 4, static_cast<int32_t>(Image.RowStep()));
      ADest->note_Written(DY, H);
      return;
    }
    Pixels.resize(static_cast<size_t>(W) * static_cast<size_t>(H) * 4);
    // Returns before prepare_Write, so a failed grab neither changes the bitmap nor ends its
    // sharing.
    if (!Device.Grab(Source, Pixels.data(), W * 4)) return;
  } else {
    // Beyond the 32-bit coordinate space there is no screen: black.
    Pixels.assign(static_cast<size_t>(W) * static_cast<size_t>(H) * 4, 0);
  }
  ADest->prepare_Write(true);
  TransferRows(RowsOf(*ADest->FImage), DX, DY, TRows{Pixels.data(), static_cast<ptrdiff_t>(W) * 4, 32}, 0, 0, W, H,
               AMode);
  ADest->note_Written(DY, H);
}

// ---------------------------------------------------------------------------------------------
// TBitmap

TBitmap::TBitmap() = default;

TBitmap::~TBitmap() {
  // The canvas first: its device context points at this bitmap.
  FCanvas.reset();
  FImage.reset();
}

void TBitmap::SetPixelFormat(TPixelFormat AValue) {
  if (AValue != pfDevice && AValue != pf1bit && AValue != pf24bit && AValue != pf32bit)
    throw EInvalidGraphicOperation("Invalid pixel format " + std::to_string(static_cast<int>(AValue)));
  // Asking for the current format changes nothing. Otherwise a picture that already has the right
  // depth only gets the new label and stays shared; a different depth makes a new picture, and
  // other holders keep the old one.
  if (AValue == FPixelFormat) return;
  const int32_t Bits = BitsOf(AValue);
  if (FImage && FImage->BitsPerPixel() != Bits) {
    auto Converted = NewGdiObject<TBitmapImage>(FWidth, FHeight, Bits, false);
    TransferRows(RowsOf(*Converted), 0, 0, RowsOf(std::as_const(*FImage)), 0, 0, FWidth, FHeight, SRCCOPY);
    FImage = TBitmapImageRef(std::move(Converted));
  }
  FPixelFormat = AValue;
}

int32_t TBitmap::BitsPerPixel() const { return FImage ? FImage->BitsPerPixel() : BitsOf(FPixelFormat); }

void TBitmap::SetWidth(int32_t AValue) { resize(AValue, FHeight); }

void TBitmap::SetHeight(int32_t AValue) { resize(FWidth, AValue); }

void TBitmap::SetSize(int32_t AWidth, int32_t AHeight) { resize(AWidth, AHeight); }

// Works with one side still 0: on a new bitmap SetWidth(10) only records the width, and
// SetHeight(5) then creates the 10 x 5 picture.
void TBitmap::resize(int32_t AWidth, int32_t AHeight) {
  AWidth = std::max(AWidth, 0);
  AHeight = std::max(AHeight, 0);
  if (AWidth == FWidth && AHeight == FHeight) return;
  // The spare has the old size and could not take a grab for the new one.
  FSpare.reset();
  if (AWidth == 0 || AHeight == 0) {
    FImage.reset();
  } else {
    // Created before any size field changes, so that running out of memory leaves the bitmap with
    // its old size and picture.
    auto Fresh = NewGdiObject<TBitmapImage>(AWidth, AHeight, BitsPerPixel(), true);
    if (FImage)
      TransferRows(RowsOf(*Fresh), 0, 0, RowsOf(std::as_const(*FImage)), 0, 0, std::min(AWidth, FWidth),
                   std::min(AHeight, FHeight), SRCCOPY);
    FImage = TBitmapImageRef(std::move(Fresh));
  }
  FWidth = AWidth;
  FHeight = AHeight;
}

TCanvas* TBitmap::Canvas() {
  if (!FCanvas) FCanvas.reset(new TCanvas(this));
  return FCanvas.get();
}

void TBitmap::Assign(const TBitmap* ASource) {
  if (ASource == this) return;
  if (!ASource) {
    // Pixel format is left as it was; only picture, spare and size go.
    FImage.reset();
    FSpare.reset();
    FWidth = 0;
    FHeight = 0;
    return;
  }
  FPixelFormat = ASource->FPixelFormat;
  FWidth = ASource->FWidth;
  FHeight = ASource->FHeight;
  // Copying the reference raises the holder count, so Unique() is false for both bitmaps and the
  // next write through either one makes a copy.
  FImage = ASource->FImage;
}

HBITMAP TBitmap::Handle() const noexcept { return FImage ? MakeHandle<HBITMAP>(FImage->Id()) : nullptr; }

void TBitmap::SetHandle(HBITMAP AValue) {
  if (!AValue) {
    Assign(nullptr);
    return;
  }
  // Taking the caller's reference out of the table comes first. If it stayed there, use_count
  // would never fall to 1 and the first write would copy the picture needlessly.
  std::shared_ptr<TBitmapImage> Image = std::static_pointer_cast<TBitmapImage>(
      GdiTakeFromCaller(HandleId(AValue), TGdiObjectType::Bitmap));
  if (!Image) Image = GdiFindAs<TBitmapImage>(HandleId(AValue), TGdiObjectType::Bitmap);
  if (!Image) throw EInvalidGraphicOperation("Invalid bitmap handle");
  FImage = TBitmapImageRef(std::move(Image));
  FWidth = FImage->Width();
  FHeight = FImage->Height();
  FPixelFormat = FormatOf(FImage->BitsPerPixel());
}

void TBitmap::check_Row(int32_t ARow) const {
  // The picture is tested as well, since a bitmap of width 0 can still have a height.
  if (ARow < 0 || ARow >= FHeight || !FImage)
    throw EInvalidGraphicOperation("Scan line index out of range: row " + std::to_string(ARow) + " of a bitmap " +
                                   std::to_string(FHeight) + " rows high");
}

void TBitmap::fix_DeviceFormat() const {
  if (FPixelFormat == pfDevice && FImage) FPixelFormat = FormatOf(FImage->BitsPerPixel());
}

void* TBitmap::ScanLine(int32_t ARow) {
  check_Row(ARow);
  fix_DeviceFormat();
  // Must come before the row address is taken, as it may replace the picture. The returned pointer
  // goes straight to the pixels: if the bitmap is shared through Assign later, ask for the row
  // again before writing, or the write reaches both bitmaps.
  prepare_Write(true);
  // The caller may write anything into the row.
  note_Written(ARow, 1);
  return FImage->Row(ARow);
}

const void* TBitmap::ScanLine(int32_t ARow) const {
  check_Row(ARow);
  fix_DeviceFormat();
  return std::as_const(*FImage).Row(ARow);
}

void TBitmap::prepare_Write(bool AKeep) {
  if (!FImage || FImage.Unique()) return;
  // The new picture always has bottom-up memory of its own, even when the shared one is a grab
  // buffer. With AKeep false its pixels are undefined until the caller fills them all.
  auto Own = NewGdiObject<TBitmapImage>(FWidth, FHeight, FImage->BitsPerPixel(), false);
  if (AKeep) {
    // Row order differs for a top-down picture, so rows are copied one by one; otherwise both
    // blocks have the same layout and one memcpy does.
    if (FImage->TopDown())
      TransferRows(RowsOf(*Own), 0, 0, RowsOf(std::as_const(*FImage)), 0, 0, FWidth, FHeight, SRCCOPY);
    else
      std::memcpy(Own->Bits(), FImage->Bits(), FImage->ByteSize());
  }
  FImage = TBitmapImageRef(std::move(Own));
}

bool TBitmap::TopDown() const noexcept { return FImage && FImage->TopDown(); }

void TBitmap::note_Written(int64_t ATop, int64_t ARows) {
  // Passes the first row and the row after the last: ATop 2 with ARows 3 gives 2 and 5. Pictures
  // in ordinary memory need no report.
  if (IGrabBuffer* B = FImage ? FImage->GrabBuffer() : nullptr)
    B->NoteWritten(static_cast<int32_t>(ATop), static_cast<int32_t>(ATop + ARows));
}

// If buffer A is shared when the next frame comes, B is created and A becomes the spare. On the
// frame after that, A is used again if its other holders have let go; if not, another buffer is
// created and B replaces A as the spare.
bool TBitmap::take_GrabBuffer(IScreenDevice& ADevice) {
  const auto Usable = [&](const TBitmapImageRef& AImage) {
    return AImage && AImage.Unique() && AImage->GrabBuffer() != nullptr && AImage->Width() == FWidth &&
           AImage->Height() == FHeight && ADevice.OwnsGrabBuffer(*AImage->GrabBuffer());
  };
  if (Usable(FImage)) return true;
  // The picture is shared (the preview holds the last frame) or not the device's: the other
  // buffer of the pair takes this grab, and a shared one waits as the spare until it is free.
  TBitmapImageRef Old = std::move(FImage);
  if (Usable(FSpare)) {
    FImage = std::move(FSpare);
  } else {
    std::unique_ptr<IGrabBuffer> Buffer = ADevice.NewGrabBuffer(FWidth, FHeight);
    if (!Buffer) {
      // Puts the picture back, so a refusal leaves both FImage and FSpare as they were.
      FImage = std::move(Old);
      return false;
    }
    FImage = TBitmapImageRef(NewGdiObject<TBitmapImage>(std::move(Buffer)));
  }
  // Kept even when it is not a grab buffer, so that a failed grab can go back to it.
  if (Old) FSpare = std::move(Old);
  return true;
}

// ---------------------------------------------------------------------------------------------
// TIcon

TIcon::~TIcon() {
  if (FHandle) DestroyIcon(FHandle);
}

void TIcon::SetHandle(HICON AValue) {
  // Setting the handle already held must not destroy it, or FHandle would name a dead icon.
  if (FHandle && FHandle != AValue) DestroyIcon(FHandle);
  FHandle = AValue;
}

HICON TIcon::ReleaseHandle() noexcept {
  HICON H = FHandle;
  // Cleared so that the destructor does not destroy an icon that now belongs to the caller.
  FHandle = nullptr;
  return H;
}
