/*
 * Turns X server images of differing depths and byte orders into 32-bit pixels. ConvertImage
 * copies whole rows when IsBgrx finds the layout already right; otherwise ReadPixel gathers each
 * pixel's value, and TChannel scales its colour fields or the palette supplies the colour.
 * ToPicture splits a cursor image into a mask and colours.
 */
#include "platform/screen/x11/PixelConversion.h"

#include <bit>
#include <cstring>

namespace {
// One colour field of a pixel, described by its mask: 0xF800 gives Shift 11 and Bits 5. The mask's
// bits must be adjacent, and an empty mask yields 0.
struct TChannel {
  unsigned long Mask = 0;
  int Shift = 0;
  int Bits = 0;
  static TChannel From(unsigned long AMask) {
    TChannel C;
    C.Mask = AMask;
    if (AMask != 0) {
      C.Shift = std::countr_zero(AMask);
      C.Bits = std::popcount(AMask);
    }
    return C;
  }
  uint32_t To8(unsigned long APixel) const {
    if (Bits == 0) return 0;
    const unsigned long V = (APixel & Mask) >> Shift;
    // Wider fields keep their top eight bits: 1023 in ten bits becomes 255.
    if (Bits >= 8) return static_cast<uint32_t>(V >> (Bits - 8));
    const unsigned long Max = (1ul << Bits) - 1;
    // Half of Max is added to round to the nearest value: 16 of 31 gives (4080 + 15) / 31 = 132,
    // and 31 gives exactly 255.
    return static_cast<uint32_t>((V * 255 + Max / 2) / Max);
  }
};

}  // namespace

bool IsDirectVisual(const Visual* AVisual) { return AVisual->c_class == TrueColor || AVisual->c_class == DirectColor; }

namespace {
// Building the value from single bytes makes the result independent of the host's byte order and
// of alignment.
unsigned long ReadPixel(const XImage& AImage, const uint8_t* ARow, int AX) {
  const bool Msb = AImage.byte_order == MSBFirst;
  switch (AImage.bits_per_pixel) {
    case 8: return ARow[AX];
    case 16: {
      const uint8_t* P = ARow + 2 * AX;
      return Msb ? (unsigned long)P[0] << 8 | P[1] : (unsigned long)P[1] << 8 | P[0];
    }
    case 24: {
      const uint8_t* P = ARow + 3 * AX;
      return Msb ? (unsigned long)P[0] << 16 | (unsigned long)P[1] << 8 | P[2]
                 : (unsigned long)P[2] << 16 | (unsigned long)P[1] << 8 | P[0];
    }
    case 32: {
      const uint8_t* P = ARow + 4 * AX;
      return Msb ? (unsigned long)P[0] << 24 | (unsigned long)P[1] << 16 | (unsigned long)P[2] << 8 | P[3]
                 : (unsigned long)P[3] << 24 | (unsigned long)P[2] << 16 | (unsigned long)P[1] << 8 | P[0];
    }
    default:
      // XGetPixel wants a row number, so it is recovered from the row's distance to the start of
      // the data.
      return XGetPixel(const_cast<XImage*>(&AImage), AX,
                       static_cast<int>((ARow - reinterpret_cast<const uint8_t*>(AImage.data)) /
                                        AImage.bytes_per_line));
  }
}

}  // namespace

bool IsBgrx(const XImage& AImage, const Visual* AVisual) {
  return std::endian::native == std::endian::little && AImage.bits_per_pixel == 32 && AImage.byte_order == LSBFirst &&
         IsDirectVisual(AVisual) && AVisual->red_mask == 0xFF0000 && AVisual->green_mask == 0xFF00 &&
         AVisual->blue_mask == 0xFF;
}

void ConvertImage(const XImage& AImage, const Visual* AVisual, const std::vector<uint32_t>& APalette, uint8_t* ADest,
                  int64_t AStride) {
  const int W = AImage.width;
  const int H = AImage.height;
  const auto* Src = reinterpret_cast<const uint8_t*>(AImage.data);
  if (IsBgrx(AImage, AVisual)) {
    // Row copies: the fourth byte is padding (X) and goes across as the server left it.
    for (int Y = 0; Y < H; ++Y)
      std::memcpy(ADest + Y * AStride, Src + static_cast<int64_t>(Y) * AImage.bytes_per_line,
                  static_cast<size_t>(W) * 4);
    return;
  }
  const bool Direct = IsDirectVisual(AVisual);
  const TChannel R = TChannel::From(AVisual->red_mask);
  const TChannel G = TChannel::From(AVisual->green_mask);
  const TChannel B = TChannel::From(AVisual->blue_mask);
  for (int Y = 0; Y < H; ++Y) {
    const uint8_t* S = Src + static_cast<int64_t>(Y) * AImage.bytes_per_line;
    uint8_t* D = ADest + Y * AStride;
    for (int X = 0; X < W; ++X) {
      const unsigned long P = ReadPixel(AImage, S, X);
      // A palette index past the end leaves this 0, which is black.
      uint32_t Out = 0;
      if (Direct)
        Out = R.To8(P) << 16 | G.To8(P) << 8 | B.To8(P);
      else if (P < APalette.size())
        Out = APalette[P];
      std::memcpy(D + 4 * X, &Out, 4);
    }
  }
}

TCursorPicture ToPicture(const XFixesCursorImage& AImage) {
  TCursorPicture P;
  P.HotSpot = TPoint{AImage.xhot, AImage.yhot};
  P.MaskWidth = P.ColorWidth = AImage.width;
  P.MaskHeight = P.ColorHeight = AImage.height;
  const size_t N = static_cast<size_t>(AImage.width) * AImage.height;
  P.Mask.resize(N);
  P.Color.resize(N);
  for (size_t I = 0; I < N; ++I) {
    // XFixes hands out premultiplied ARGB, one pixel per unsigned long.
    const auto Argb = static_cast<uint32_t>(AImage.pixels[I]);
    // Only alpha 0 counts as transparent. A half-transparent 0x80400000 becomes opaque 0x400000,
    // keeping its premultiplied, darker colour.
    const bool Transparent = (Argb >> 24) == 0;
    P.Mask[I] = Transparent ? 1 : 0;
    P.Color[I] = Transparent ? 0 : (Argb & 0x00FFFFFFu);
  }
  return P;
}
