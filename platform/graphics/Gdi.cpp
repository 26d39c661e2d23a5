/*
 * Turns screen devices, cursor pictures and bitmaps into handles that the caller owns until giving
 * them back. Each creating function builds its object first and registers it as the caller's last;
 * each releasing function takes it back by handle and expected type. For a cursor the path is
 * CopyIcon, which stores the picture in an icon, then GetIconInfo, which expands that picture into
 * separate bitmaps.
 */
#include "Gdi.h"

#include <cstring>

#include "GdiObjects.h"

HDC GetDC(HWND AWindow) {
  // Only the whole screen has a device context here.
  if (AWindow != 0) return nullptr;
  auto Device = ScreenDevice();
  if (!Device) return nullptr;
  auto DC = NewGdiObject<TDCObject>(std::move(Device));
  GdiGiveToCaller(DC);
  return MakeHandle<HDC>(DC->Id());
}

int32_t ReleaseDC(HWND /*AWindow*/, HDC ADC) {
  // The window argument plays no part: the handle alone identifies the context, and a second
  // release of the same one returns 0.
  auto Ref = GdiTakeFromCaller(HandleId(ADC), TGdiObjectType::DC);
  return Ref ? 1 : 0;
}

HICON CopyIcon(HCURSOR ACursor) {
  auto Device = ScreenDevice();
  if (!Device) return nullptr;
  TCursorPicture Picture;
  if (!Device->GetCursorPicture(ACursor, Picture)) return nullptr;
  // The picture moves into the icon, so GetIconInfo later works from this snapshot and does not
  // ask the screen again.
  auto Icon = NewGdiObject<TIconObject>(std::move(Picture));
  GdiGiveToCaller(Icon);
  return MakeHandle<HICON>(Icon->Id());
}

namespace {
bool Usable(int32_t AWidth, int32_t AHeight, size_t ASize) {
  // The picture holds one entry per pixel, so a 32 x 64 mask needs exactly 2048. The copy loops
  // index by width and height alone and would read past the end of a shorter array.
  return AWidth > 0 && AHeight > 0 && ASize == static_cast<size_t>(AWidth) * static_cast<size_t>(AHeight);
}
}  // namespace

bool GetIconInfo(HICON AIcon, ICONINFO& AIconInfo) {
  auto Icon = GdiFindAs<TIconObject>(HandleId(AIcon), TGdiObjectType::Icon);
  if (!Icon) return false;
  const TCursorPicture& P = Icon->Picture();
  if (!Usable(P.MaskWidth, P.MaskHeight, P.Mask.size())) return false;
  // An empty colour array means a monochrome cursor, so its colour dimensions are not checked.
  const bool HasColor = !P.Color.empty();
  if (HasColor && !Usable(P.ColorWidth, P.ColorHeight, P.Color.size())) return false;

  auto Mask = NewGdiObject<TBitmapImage>(P.MaskWidth, P.MaskHeight, 1, true);
  for (int32_t Y = 0; Y < P.MaskHeight; ++Y) {
    uint8_t* Row = Mask->Row(Y);
    const uint8_t* Src = P.Mask.data() + static_cast<size_t>(Y) * static_cast<size_t>(P.MaskWidth);
    // Packs eight pixels into a byte, leftmost in the highest bit: X = 10 goes to byte 1 with 0x80
    // >> 2 = 0x20. Zero entries write nothing.
    for (int32_t X = 0; X < P.MaskWidth; ++X)
      if (Src[X]) Row[X >> 3] |= static_cast<uint8_t>(0x80u >> (X & 7));
  }
  std::shared_ptr<TBitmapImage> Color;
  if (HasColor) {
    Color = NewGdiObject<TBitmapImage>(P.ColorWidth, P.ColorHeight, 32, false);
    for (int32_t Y = 0; Y < P.ColorHeight; ++Y) {
      // 0x00RRGGBB in memory order is blue, green, red, 0: the 32-bit pixel layout.
      const uint32_t* Src = P.Color.data() + static_cast<size_t>(Y) * static_cast<size_t>(P.ColorWidth);
      // Four bytes per pixel, so a row 32 pixels wide copies 128 bytes.
      std::memcpy(Color->Row(Y), Src, static_cast<size_t>(P.ColorWidth) * 4);
    }
  }
  // Both bitmaps exist: only now do they become the caller's, so a failure above leaks nothing.
  GdiGiveToCaller(Mask);
  if (Color) GdiGiveToCaller(Color);
  // The output is written only from here on, after the last check that can return false.
  AIconInfo.fIcon = false;
  AIconInfo.xHotspot = static_cast<uint32_t>(P.HotSpot.X);
  AIconInfo.yHotspot = static_cast<uint32_t>(P.HotSpot.Y);
  AIconInfo.hbmMask = MakeHandle<HBITMAP>(Mask->Id());
  AIconInfo.hbmColor = Color ? MakeHandle<HBITMAP>(Color->Id()) : nullptr;
  return true;
}

bool DestroyIcon(HICON AIcon) { return GdiTakeFromCaller(HandleId(AIcon), TGdiObjectType::Icon) != nullptr; }

bool DeleteObject(HBITMAP ABitmap) { return GdiTakeFromCaller(HandleId(ABitmap), TGdiObjectType::Bitmap) != nullptr; }
