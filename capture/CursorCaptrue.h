#pragma once
// The mouse cursor drawn into a captured image, from a cache of cursor pictures ordered by
// cursor handle. Main-thread components: no locks.
#include <cstdint>
#include <memory>

#include "capture/BinaryList.h"
#include "platform/graphics/Gdi.h"
#include "platform/graphics/Graphics.h"
#include "platform/rtl/Component.h"
#include "platform/rtl/Types.h"
#include "platform/screen/Screen.h"

class TCursorCaptrue;

// One cursor's picture and its last position.
class TCursorImage : public TComponent {
public:
  explicit TCursorImage(TComponent* AOwner);
  ~TCursorImage() override;

  // Takes the current cursor and fetches its picture.
  void Capture();
  // Draws the picture at (X(), Y()) of ABitmap: the AND mask, the colour image, and for a
  // monochrome cursor the XOR mask; clipped to ABitmap. Restores the canvas's copy mode on
  // every way out. nullptr draws nothing.
  void Draw(TBitmap* ABitmap);

  TPoint Offset() const noexcept { return FOffset; }
  void SetOffset(const TPoint& AValue) noexcept { FOffset = AValue; }
  int32_t OffsetX() const noexcept { return FOffset.X; }
  void SetOffsetX(int32_t AValue) noexcept { FOffset.X = AValue; }
  int32_t OffsetY() const noexcept { return FOffset.Y; }
  void SetOffsetY(int32_t AValue) noexcept { FOffset.Y = AValue; }
  // The picture's top-left corner: Position - HotSpot - Offset.
  int32_t X() const noexcept;
  int32_t Y() const noexcept;
  TPoint Position() const noexcept { return FPosition; }
  TPoint HotSpot() const noexcept { return FHotSpot; }
  TBitmap* BitmapMask() const noexcept { return FBitmapMask.get(); }
  TBitmap* BitmapColor() const noexcept { return FBitmapColor.get(); }
  TBitmap* BitmapInvert() const noexcept { return FBitmapInvert.get(); }
  // As GetCursorInfo filled it; hCursor is the image's key in the cache.
  const CURSORINFO& CursorInfo() const noexcept { return FCursorInfo; }

private:
  friend class TCursorCaptrue;
  void init();
  bool get_CursorInfo();
  void get_IconInfo();

  ICONINFO FIconInfo;
  CURSORINFO FCursorInfo;
  TPoint FPosition;
  TPoint FHotSpot;
  std::unique_ptr<TBitmap> FBitmapMask;
  std::unique_ptr<TBitmap> FBitmapColor;
  std::unique_ptr<TBitmap> FBitmapInvert;
  TPoint FOffset;
};

// The cache's order: the images' cursor handles as unsigned 32-bit numbers (-1, 0 or 1).
int32_t CompareCursorImage(void* Item1, void* Item2);

class TCursorCaptrue : public TComponent {
public:
  explicit TCursorCaptrue(TComponent* AOwner);
  ~TCursorCaptrue() override;

  // Takes the current cursor; its picture is fetched only the first time its handle is seen.
  void Capture();
  // Draws the cursor of the last Capture into ABitmap, moved by -Offset(); nothing when
  // that capture found no visible cursor.
  void Draw(TBitmap* ABitmap);

  TPoint Offset() const noexcept { return FOffset; }
  void SetOffset(const TPoint& AValue) noexcept { FOffset = AValue; }
  int32_t OffsetX() const noexcept { return FOffset.X; }
  void SetOffsetX(int32_t AValue) noexcept { FOffset.X = AValue; }
  int32_t OffsetY() const noexcept { return FOffset.Y; }
  void SetOffsetY(int32_t AValue) noexcept { FOffset.Y = AValue; }
  // The cache, read-only: TCursorImage items in ascending order of handle.
  const TBinaryList* CursorImages() const noexcept { return FCursorImages.get(); }

private:
  void clear_CursorImages();

  int32_t FIndex;
  std::unique_ptr<TBinaryList> FCursorImages;
  TPoint FOffset;
};
