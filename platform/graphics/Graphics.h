#pragma once
// Bitmaps with a canvas, and the icon object. Main-thread objects: a bitmap and its canvas
// are used by one thread at a time; bitmaps that share a picture may live on different
// threads (the picture is copied before either writes to it).
#include <cstdint>
#include <memory>
#include <string>

#include "platform/graphics/Gdi.h"
#include "platform/rtl/Component.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/Types.h"

class TBitmap;
class TBitmapImage;
class TDCObject;

// One bitmap's share of a picture. A bitmap writes into its picture only while it holds the
// only share; the count is released and acquired, so a share dropped on another thread is
// ordered before the write.
class TBitmapImageRef {
public:
  TBitmapImageRef() noexcept = default;
  explicit TBitmapImageRef(std::shared_ptr<TBitmapImage> AImage) noexcept;
  TBitmapImageRef(const TBitmapImageRef& AOther) noexcept;
  TBitmapImageRef(TBitmapImageRef&& AOther) noexcept;
  TBitmapImageRef& operator=(TBitmapImageRef AOther) noexcept;
  ~TBitmapImageRef();
  TBitmapImage* get() const noexcept { return FImage.get(); }
  TBitmapImage* operator->() const noexcept { return FImage.get(); }
  TBitmapImage& operator*() const noexcept { return *FImage; }
  explicit operator bool() const noexcept { return FImage != nullptr; }
  const std::shared_ptr<TBitmapImage>& Shared() const noexcept { return FImage; }
  // No other bitmap shares the picture, and nobody else holds it for a copy in progress.
  bool Unique() const noexcept;
  void reset() noexcept { *this = TBitmapImageRef(); }

private:
  std::shared_ptr<TBitmapImage> FImage;
};

// Raised for a row outside the bitmap, a canvas without a usable device context, a stretched
// block copy, an unknown copy mode, pixel format or bitmap handle.
class EInvalidGraphicOperation : public Exception {
public:
  using Exception::Exception;
};

// pfDevice: the display's own format (ScreenDevice()->BitsPerPixel(), 32 without a screen).
enum TPixelFormat { pfDevice, pf1bit, pf24bit, pf32bit };

using TCopyMode = uint32_t;
constexpr TCopyMode cmSrcCopy = SRCCOPY;
constexpr TCopyMode cmSrcPaint = SRCPAINT;
constexpr TCopyMode cmSrcAnd = SRCAND;
constexpr TCopyMode cmSrcInvert = SRCINVERT;

// A drawing surface. A bitmap's canvas draws on its bitmap; a free canvas (new TCanvas) has
// no device context until one is bound with SetHandle, and can then be the source of a copy
// (a screen device context) or its target too (a bitmap's device context).
class TCanvas : public TObject {
public:
  TCanvas();
  ~TCanvas() override;

  TCopyMode CopyMode() const noexcept { return FCopyMode; }
  void SetCopyMode(TCopyMode AValue) noexcept { FCopyMode = AValue; }
  // A bitmap's canvas gives its own device context, made when first asked for.
  HDC Handle();
  // Binds a free canvas to a foreign device context (nullptr unbinds). The canvas does not
  // own it. Raises EInvalidGraphicOperation on a bitmap's canvas.
  void SetHandle(HDC AValue);

  // Copies ASource of ACanvas to ADest of this canvas at scale 1:1 under CopyMode(),
  // converting between pixel formats: a 1-bit source gives black for 0 and white for 1; a
  // colour source into a 1-bit target gives 0 for black and 1 for anything else. Whatever
  // falls outside this canvas's bitmap, or outside a source bitmap, is left out; screen
  // pixels outside the screen come out black. ADest and ASource must have the same size.
  void CopyRect(const TRect& ADest, TCanvas* ACanvas, const TRect& ASource);
  // Copies the whole of AGraphic with its top-left corner at (AX, AY), under CopyMode().
  // nullptr or an empty bitmap draws nothing.
  void Draw(int32_t AX, int32_t AY, const TBitmap* AGraphic);

private:
  friend class TBitmap;
  explicit TCanvas(TBitmap* ABitmap);
  // The bitmap this canvas draws on; raises when there is none.
  TBitmap* get_Target();
  // 64-bit geometry, so that no rectangle near the ends of the 32-bit range can overflow.
  static void blit_Image(TBitmap* ADest, int64_t ADX, int64_t ADY, int64_t AW, int64_t AH,
                         std::shared_ptr<TBitmapImage> ASource, int64_t ASX, int64_t ASY, TCopyMode AMode);
  static void grab_Screen(TBitmap* ADest, int64_t ADX, int64_t ADY, int64_t AW, int64_t AH, const TDCObject& AScreen,
                          int64_t ASX, int64_t ASY, TCopyMode AMode);

  TBitmap* FBitmap = nullptr;  // the bitmap this canvas belongs to, or nullptr for a free canvas
  HDC FHandle = nullptr;       // a free canvas's foreign device context
  std::shared_ptr<TDCObject> FMemoryDC;
  TCopyMode FCopyMode = cmSrcCopy;
};

// A device-independent bitmap. Rows are padded to 4 bytes in one block, stored bottom-up
// (ScanLine(Height() - 1) is the lowest address) unless TopDown(): a whole 32-bit bitmap
// grabbed from a screen that offers grab buffers keeps the screen's memory, top row first
// (ScanLine(0) is the lowest address), so that the screen writes the picture in place. Assign shares the picture; the
// first write to either bitmap afterwards gives it a picture of its own (so its Handle() changes). A new bitmap is 0 x
// 0 and pfDevice. Negative sizes count as 0.
class TBitmap : public TObject {
public:
  TBitmap();
  ~TBitmap() override;

  TPixelFormat PixelFormat() const noexcept { return FPixelFormat; }
  // Converts the picture to the new format.
  void SetPixelFormat(TPixelFormat AValue);
  int32_t Width() const noexcept { return FWidth; }
  int32_t Height() const noexcept { return FHeight; }
  // A size change keeps what fits of the old picture at the top-left; the rest is black.
  void SetWidth(int32_t AValue);
  void SetHeight(int32_t AValue);
  void SetSize(int32_t AWidth, int32_t AHeight);
  bool Empty() const noexcept { return FWidth == 0 || FHeight == 0; }
  // Bits per pixel of the rows (pfDevice: the display's).
  int32_t BitsPerPixel() const;
  // Rows stored top row first, in a screen device's grab buffer (see above).
  bool TopDown() const noexcept;

  TCanvas* Canvas();
  // Shares ASource's picture, size and format; nullptr makes this bitmap empty.
  void Assign(const TBitmap* ASource);

  // The picture's bitmap handle, still owned by this bitmap; nullptr while empty.
  HBITMAP Handle() const noexcept;
  // Takes over the picture of AValue: a handle that its caller owns (GetIconInfo's) becomes
  // this bitmap's, one that another bitmap holds is shared with it. nullptr empties the
  // bitmap; an unknown handle raises EInvalidGraphicOperation.
  void SetHandle(HBITMAP AValue);

  // Row access; raises EInvalidGraphicOperation outside 0 .. Height() - 1. A pfDevice bitmap
  // takes the display's format on row access. The writable row makes the picture this
  // bitmap's own; the read-only one never copies it.
  void* ScanLine(int32_t ARow);
  const void* ScanLine(int32_t ARow) const;

private:
  friend class TCanvas;
  void resize(int32_t AWidth, int32_t AHeight);
  void check_Row(int32_t ARow) const;
  void fix_DeviceFormat() const;
  // Makes the picture this bitmap's own before a write; AKeep false when every pixel is
  // about to be overwritten.
  void prepare_Write(bool AKeep);
  // Makes the picture a grab buffer of ADevice that this bitmap alone holds, of its size;
  // false when the device gives none. Two buffers take turns while the last picture is shared.
  bool take_GrabBuffer(IScreenDevice& ADevice);
  // Tells a grab buffer behind the picture which rows a write has just changed.
  void note_Written(int64_t ATop, int64_t ARows);

  mutable TPixelFormat FPixelFormat = pfDevice;
  int32_t FWidth = 0;
  int32_t FHeight = 0;
  TBitmapImageRef FImage;  // empty exactly while Empty()
  TBitmapImageRef FSpare;  // the other grab buffer, while the last grabbed picture may be shared
  std::unique_ptr<TCanvas> FCanvas;
};

// Owns one icon handle and destroys it with itself.
class TIcon : public TObject {
public:
  TIcon() = default;
  ~TIcon() override;
  HICON Handle() const noexcept { return FHandle; }
  // Destroys the icon held so far, then owns AValue.
  void SetHandle(HICON AValue);
  // Gives up ownership without destroying the icon.
  HICON ReleaseHandle() noexcept;
  bool Empty() const noexcept { return FHandle == nullptr; }

private:
  HICON FHandle = nullptr;
};
