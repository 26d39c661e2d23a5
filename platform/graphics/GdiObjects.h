#pragma once
// Inside platform_graphics only: the objects behind the handles and the table from handle
// to object. The table holds each object weakly, plus one strong reference while the
// handle belongs to a caller of the Win32-style functions (GetIconInfo's bitmaps, CopyIcon's
// icon, GetDC's device context); the object dies with its last strong reference.
#include <atomic>
#include <cstdint>
#include <memory>

#include "platform/graphics/Gdi.h"
#include "platform/rtl/Memory.h"
#include "platform/screen/ScreenDevice.h"

class TBitmap;

class TGdiObject {
public:
  explicit TGdiObject(TGdiObjectType AType);
  TGdiObject(const TGdiObject&) = delete;
  TGdiObject& operator=(const TGdiObject&) = delete;
  // Leaves the table, so the handle finds nothing from now on.
  virtual ~TGdiObject();
  uintptr_t Id() const noexcept { return FId; }
  TGdiObjectType Type() const noexcept { return FType; }

private:
  uintptr_t FId;
  TGdiObjectType FType;
};

// Pixel storage: rows in one contiguous block, each padded to 4 bytes, 1, 24 or 32 bits per
// pixel. Bottom-up (row 0, the top row, at the highest address) in memory of its own, or
// top-down in a screen device's grab buffer, which the device fills in place.
class TBitmapImage : public TGdiObject {
public:
  // AClear: start black; otherwise the caller overwrites every pixel. Raises EOutOfMemory
  // for a block that cannot be had.
  TBitmapImage(int32_t AWidth, int32_t AHeight, int32_t ABitsPerPixel, bool AClear);
  // 32 bits a pixel, top-down, in ABuffer (not cleared: the caller grabs every pixel). Raises
  // EOutOfMemory for a buffer whose rows are not 4 x Width bytes apart.
  explicit TBitmapImage(std::unique_ptr<IGrabBuffer> ABuffer);
  int32_t Width() const noexcept { return FWidth; }
  int32_t Height() const noexcept { return FHeight; }
  int32_t BitsPerPixel() const noexcept { return FBitsPerPixel; }
  int32_t Stride() const noexcept { return FStride; }
  bool TopDown() const noexcept { return FGrabBuffer != nullptr; }
  // The device's buffer behind a top-down image; nullptr for memory of its own.
  IGrabBuffer* GrabBuffer() const noexcept { return FGrabBuffer.get(); }
  size_t ByteSize() const noexcept { return static_cast<size_t>(FStride) * static_cast<size_t>(FHeight); }
  // The lowest address of the block.
  uint8_t* Bits() noexcept { return FData; }
  const uint8_t* Bits() const noexcept { return FData; }
  // AY 0 is the top row.
  uint8_t* Row(int32_t AY) noexcept { return FData + get_RowOffset(AY); }
  const uint8_t* Row(int32_t AY) const noexcept { return FData + get_RowOffset(AY); }
  // From one row to the next one down the picture: negative for bottom-up storage.
  ptrdiff_t RowStep() const noexcept { return TopDown() ? FStride : -static_cast<ptrdiff_t>(FStride); }
  // Bitmaps holding the picture (TBitmapImageRef).
  std::atomic<int32_t>& Holders() noexcept { return FHolders; }

private:
  struct TFreeMem {
    void operator()(uint8_t* P) const noexcept { FreeMem(P); }
  };
  ptrdiff_t get_RowOffset(int32_t AY) const noexcept {
    return static_cast<ptrdiff_t>(TopDown() ? AY : FHeight - 1 - AY) * FStride;
  }
  int32_t FWidth;
  int32_t FHeight;
  int32_t FBitsPerPixel;
  int32_t FStride;
  std::unique_ptr<uint8_t, TFreeMem> FBits;
  std::unique_ptr<IGrabBuffer> FGrabBuffer;
  uint8_t* FData = nullptr;  // FBits or the grab buffer's pixels
  std::atomic<int32_t> FHolders{0};
};

class TIconObject : public TGdiObject {
public:
  explicit TIconObject(TCursorPicture APicture) : TGdiObject(TGdiObjectType::Icon), FPicture(std::move(APicture)) {}
  const TCursorPicture& Picture() const noexcept { return FPicture; }

private:
  TCursorPicture FPicture;
};

// A screen device context (from GetDC) reads from a screen device; a memory device context
// belongs to one bitmap's canvas and dies with it.
class TDCObject : public TGdiObject {
public:
  explicit TDCObject(std::shared_ptr<IScreenDevice> ADevice)
      : TGdiObject(TGdiObjectType::DC), FDevice(std::move(ADevice)) {}
  explicit TDCObject(TBitmap* ABitmap) : TGdiObject(TGdiObjectType::DC), FBitmap(ABitmap) {}
  const std::shared_ptr<IScreenDevice>& Device() const noexcept { return FDevice; }
  TBitmap* Bitmap() const noexcept { return FBitmap; }

private:
  std::shared_ptr<IScreenDevice> FDevice;
  TBitmap* FBitmap = nullptr;
};

void GdiRegister(const std::shared_ptr<TGdiObject>& AObject);

template <class T, class... TArgs>
std::shared_ptr<T> NewGdiObject(TArgs&&... AArgs) {
  auto P = std::make_shared<T>(std::forward<TArgs>(AArgs)...);
  GdiRegister(P);
  return P;
}

// The live object of that type behind AId, or nullptr.
std::shared_ptr<TGdiObject> GdiFind(uintptr_t AId, TGdiObjectType AType);
template <class T>
std::shared_ptr<T> GdiFindAs(uintptr_t AId, TGdiObjectType AType) {
  return std::static_pointer_cast<T>(GdiFind(AId, AType));
}
// The handle now belongs to a caller: the table keeps the object alive until it is taken back.
void GdiGiveToCaller(const std::shared_ptr<TGdiObject>& AObject);
// The caller's reference, moved out of the table; nullptr when the caller owns no such
// handle. Dropping the result may destroy the object.
std::shared_ptr<TGdiObject> GdiTakeFromCaller(uintptr_t AId, TGdiObjectType AType);

template <class H>
uintptr_t HandleId(H AHandle) noexcept {
  return reinterpret_cast<uintptr_t>(AHandle);
}
template <class H>
H MakeHandle(uintptr_t AId) noexcept {
  return reinterpret_cast<H>(AId);
}
