#pragma once
// Shared helpers of the graphics and capture tests: a virtual screen installed per test and pixel access.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>

#include "platform/graphics/Graphics.h"
#include "platform/screen/virtual/VirtualScreen.h"

class TWithVirtualScreen : public ::testing::Test {
protected:
  void SetUp() override {
    FScreen = std::make_shared<TVirtualScreen>(Rect(0, 0, 200, 100));
    InstallScreenDevice(FScreen);
  }
  void TearDown() override { InstallScreenDevice(nullptr); }
  std::shared_ptr<TVirtualScreen> FScreen;
};

// A pixel of a 1-, 24- or 32-bit bitmap as 0xXXRRGGBB (1-bit: 0 or 0x00FFFFFF), read without
// unsharing the picture.
inline uint32_t Px(const TBitmap& ABitmap, int32_t AX, int32_t AY) {
  const auto* Row = static_cast<const uint8_t*>(ABitmap.ScanLine(AY));
  switch (ABitmap.BitsPerPixel()) {
    case 1: return (Row[AX / 8] & (0x80 >> (AX % 8))) ? 0x00FFFFFFu : 0u;
    case 24: return Row[AX * 3] | Row[AX * 3 + 1] << 8 | Row[AX * 3 + 2] << 16;
    default: {
      uint32_t V;
      std::memcpy(&V, Row + AX * 4, 4);
      return V;
    }
  }
}

inline void SetPx(TBitmap& ABitmap, int32_t AX, int32_t AY, uint32_t AValue) {
  auto* Row = static_cast<uint8_t*>(ABitmap.ScanLine(AY));
  switch (ABitmap.BitsPerPixel()) {
    case 1:
      if (AValue & 0xFFFFFF)
        Row[AX / 8] |= static_cast<uint8_t>(0x80 >> (AX % 8));
      else
        Row[AX / 8] &= static_cast<uint8_t>(~(0x80 >> (AX % 8)));
      return;
    case 24:
      Row[AX * 3] = static_cast<uint8_t>(AValue);
      Row[AX * 3 + 1] = static_cast<uint8_t>(AValue >> 8);
      Row[AX * 3 + 2] = static_cast<uint8_t>(AValue >> 16);
      return;
    default: std::memcpy(Row + AX * 4, &AValue, 4);
  }
}

inline void Fill(TBitmap& ABitmap, const std::function<uint32_t(int32_t, int32_t)>& AColor) {
  for (int32_t Y = 0; Y < ABitmap.Height(); ++Y)
    for (int32_t X = 0; X < ABitmap.Width(); ++X) SetPx(ABitmap, X, Y, AColor(X, Y));
}

inline std::unique_ptr<TBitmap> MakeBitmap(TPixelFormat AFormat, int32_t AWidth, int32_t AHeight,
                                           const std::function<uint32_t(int32_t, int32_t)>& AColor = nullptr) {
  auto B = std::make_unique<TBitmap>();
  B->SetPixelFormat(AFormat);
  B->SetSize(AWidth, AHeight);
  if (AColor) Fill(*B, AColor);
  return B;
}

// A colour of its own for every pixel with -2048 <= x < 2048 and -1024 <= y < 1024; never
// black, the fourth byte clear.
inline uint32_t Pattern(int32_t AX, int32_t AY) {
  return 0x800000u | (static_cast<uint32_t>(AX + 2048) & 0xFFF) << 11 | (static_cast<uint32_t>(AY + 1024) & 0x7FF);
}
