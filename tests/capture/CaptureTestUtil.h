#pragma once
// The screen of the capture tests: 2304 x 1024 with monitor 0 at (0, 0) and monitor 1 to
// its left, painted with a colour of its own for every pixel.
#include <gtest/gtest.h>

#include <memory>

#include "platform/graphics/Gdi.h"
#include "platform/screen/virtual/VirtualScreen.h"
#include "tests/support/graphics/GraphicsTestUtil.h"

inline const TRect Monitor0 = Rect(0, 0, 1280, 1024);
inline const TRect Monitor1 = Rect(-1024, 200, 0, 968);

class TCaptureScreen : public ::testing::Test {
protected:
  void SetUp() override {
    FScreen = std::make_shared<TVirtualScreen>(Rect(-1024, 0, 1280, 1024));
    FScreen->SetMonitors({Monitor0, Monitor1});
    FScreen->Paint(Pattern);
    InstallScreenDevice(FScreen);
    FHandlesBefore = LiveGdiHandleCount();
  }
  void TearDown() override {
    InstallScreenDevice(nullptr);
    EXPECT_EQ(LiveGdiHandleCount(), FHandlesBefore) << "every handle is released by the end of the test";
  }

  // Every pixel of ABitmap against the screen at AOrigin, except where AExcept says so.
  template <class F>
  static void ExpectScreen(const TBitmap& ABitmap, TPoint AOrigin, F AExcept) {
    int Wrong = 0;
    for (int32_t Y = 0; Y < ABitmap.Height(); ++Y)
      for (int32_t X = 0; X < ABitmap.Width(); ++X) {
        uint32_t Want;
        if (AExcept(X, Y, Want)) {
        } else {
          const int32_t SX = AOrigin.X + X, SY = AOrigin.Y + Y;
          Want = (SX >= -1024 && SX < 1280 && SY >= 0 && SY < 1024) ? Pattern(SX, SY) : 0u;
        }
        if (Px(ABitmap, X, Y) != Want && ++Wrong <= 5)
          ADD_FAILURE() << "pixel (" << X << ", " << Y << ") is 0x" << std::hex << Px(ABitmap, X, Y) << ", want 0x"
                        << Want;
      }
  }
  static void ExpectScreen(const TBitmap& ABitmap, TPoint AOrigin) {
    ExpectScreen(ABitmap, AOrigin, [](int32_t, int32_t, uint32_t&) { return false; });
  }

  std::shared_ptr<TVirtualScreen> FScreen;
  int32_t FHandlesBefore = 0;
};

// An opaque colour cursor, AWidth x AHeight, of one colour.
inline TCursorPicture SolidCursor(TPoint AHotSpot, int32_t AWidth, int32_t AHeight, uint32_t AColor) {
  const size_t N = static_cast<size_t>(AWidth) * static_cast<size_t>(AHeight);
  return TVirtualScreen::ColorPicture(AHotSpot, AWidth, AHeight, std::vector<uint8_t>(N, 0),
                                      std::vector<uint32_t>(N, AColor));
}
