// The capture component on the real X screen of the test command.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>

#include "capture/ScreenCapture.h"
#include "platform/graphics/Graphics.h"
#include "platform/screen/ScreenDevice.h"
#include "platform/screen/x11/X11Screen.h"
#include "tests/support/x11/XDisplayTest.h"
#include "tests/support/x11/XTestSupport.h"

namespace {

// Needs a 32-bit bitmap, since it steps 4 bytes per pixel. The copy avoids reading through a cast
// pointer, and the mask drops the top byte, which is not part of the colour.
uint32_t BitmapPixel(const TBitmap& ABitmap, int AX, int AY) {
  uint32_t P;
  std::memcpy(&P, static_cast<const uint8_t*>(ABitmap.ScanLine(AY)) + 4 * AX, 4);
  return P & 0x00FFFFFFu;
}

// Captures through TScreenCapture in this process, with the X11 screen installed as the device,
// and compares the bitmap with pictures the tests put on the screen.
class X11CaptureTest : public XDisplayTest {
protected:
  void SetUp() override {
    XDisplayTest::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_NO_THROW(InstallScreenDevice(CreateX11Screen()));
    FCapture = std::make_unique<TScreenCapture>(nullptr);
    // BitmapPixel depends on this format.
    FCapture->SetPixelFormat(pf32bit);
    // Keep the pointer away from the pictures unless a test puts it there.
    WarpPointer(D(), FWidth - 1, FHeight / 2);
  }
  void TearDown() override {
    // The component goes before the device it was used with, the reverse of SetUp.
    FCapture.reset();
    InstallScreenDevice(nullptr);
  }
  // Each pixel of the bitmap against the pattern that starts at AOrigin; AInside says where.
  template <class FInside>
  void ExpectPattern(TPoint AOrigin, FInside AInside) {
    const TBitmap& B = *FCapture->Bitmap();
    int Wrong = 0;
    for (int Y = 0; Y < B.Height(); ++Y)
      for (int X = 0; X < B.Width(); ++X) {
        // Pixels outside the expected area must be black, not merely different from the pattern.
        const uint32_t Want = AInside(X, Y) ? PatternPixel(X - AOrigin.X, Y - AOrigin.Y) : 0u;
        // Wrong rises only for a mismatch. The first five are described and the rest just counted,
        // so a wholly wrong bitmap does not flood the output.
        if (BitmapPixel(B, X, Y) != Want && ++Wrong <= 5)
          ADD_FAILURE() << "pixel (" << X << ", " << Y << ") is 0x" << std::hex << BitmapPixel(B, X, Y)
                        << ", expected 0x" << Want;
      }
    EXPECT_EQ(Wrong, 0);
  }

  std::unique_ptr<TScreenCapture> FCapture;
};

TEST_F(X11CaptureTest, DefaultAreaIsMonitorZerosCorner) {
  TTestWindow W(D(), 0, 0, 640, 480);
  W.PutPicture(0, 0, 640, 480, PatternPicture(640, 480));
  // Before a size is set, the component reports that of the monitor; the size set below then keeps
  // the monitor's top left corner.
  EXPECT_EQ(FCapture->Width(), FWidth);
  EXPECT_EQ(FCapture->Height(), FHeight);
  FCapture->SetWidth(640);
  FCapture->SetHeight(480);
  FCapture->Capture();
  ASSERT_EQ(FCapture->Bitmap()->Width(), 640);
  ASSERT_EQ(FCapture->Bitmap()->Height(), 480);
  ExpectPattern(Point(0, 0), [](int, int) { return true; });
}

TEST_F(X11CaptureTest, RegionComesBackPixelExactAndBlackPastTheEdges) {
  TTestWindow Mid(D(), 200, 150, 256, 128);
  Mid.PutPicture(0, 0, 256, 128, PatternPicture(256, 128));
  // Flush with the bottom right corner, so a region that starts here and is larger must run off
  // the screen.
  TTestWindow Corner(D(), FWidth - 40, FHeight - 30, 40, 30);
  Corner.PutPicture(0, 0, 40, 30, PatternPicture(40, 30));
  FCapture->SetScreenSourceType(ssRegion);
  FCapture->SetWithCursor(false);

  FCapture->SetX(210);
  FCapture->SetY(155);
  FCapture->SetWidth(200);
  FCapture->SetHeight(100);
  FCapture->Capture();
  // The region starts 10 right of and 5 below the window's corner, so the pattern's origin is at
  // (-10, -5) and bitmap pixel (0, 0) must be pattern pixel (10, 5).
  ExpectPattern(Point(-10, -5), [](int, int) { return true; });

  FCapture->SetX(FWidth - 40);
  FCapture->SetY(FHeight - 30);
  FCapture->SetWidth(100);
  FCapture->SetHeight(70);
  FCapture->Capture();
  // Of the 100 x 70 pixels asked for, only the first 40 x 30 are on the screen; the bitmap keeps
  // the full size.
  ExpectPattern(Point(0, 0), [](int X, int Y) { return X < 40 && Y < 30; });
}

TEST_F(X11CaptureTest, CursorIsDrawnAtItsPositionLessItsHotSpot) {
  TTestWindow W(D(), 200, 150, 256, 128);
  W.PutPicture(0, 0, 256, 128, PatternPicture(256, 128));
  std::optional<TTestCursor> Cursor(std::in_place, D(), 0xFFFF);
  WarpPointer(D(), 260, 200);

  // WithCursor is not set in this test, so it also relies on the cursor being drawn by default.
  FCapture->SetScreenSourceType(ssRegion);
  FCapture->SetX(210);
  FCapture->SetY(160);
  FCapture->SetWidth(100);
  FCapture->SetHeight(80);
  FCapture->Capture();
  Cursor.reset();

  // The picture's corner: (260 - 3 - 210, 200 - 5 - 160) = (47, 35). Its opaque 12 x 12
  // covers the pattern; everywhere else, its transparent part included, the pattern shows.
  const TBitmap& B = *FCapture->Bitmap();
  for (int Y = 0; Y < B.Height(); ++Y)
    for (int X = 0; X < B.Width(); ++X) {
      // The 10 is the region's offset in the pattern, 210 - 200 across and 160 - 150 down.
      ASSERT_EQ(BitmapPixel(B, X, Y), PatternWithCursorPixel(X, Y, 47, 35, 10)) << X << "," << Y;
    }
}

TEST_F(X11CaptureTest, WindowSourceFollowsAWindowThatMoves) {
  TTestWindow W(D(), 100, 120, 60, 40, 2);
  W.PutPicture(0, 0, 60, 40, PatternPicture(60, 40));
  FCapture->SetScreenSourceType(ssWindow);
  FCapture->SetWithCursor(false);
  FCapture->SetTargetHandle(W.Id());
  // The border of 2 makes the bitmap 64 x 44, with the picture at 2 to 61 across and 2 to 41 down.
  const auto Inside = [](int X, int Y) { return X >= 2 && X < 62 && Y >= 2 && Y < 42; };
  // A failed assertion in here ends only the lambda, so the test still goes on to the move.
  const auto Check = [&] {
    const TBitmap& B = *FCapture->Bitmap();
    ASSERT_EQ(B.Width(), 64);
    ASSERT_EQ(B.Height(), 44);
    for (int Y = 0; Y < 44; ++Y)
      for (int X = 0; X < 64; ++X) {
        // The white border around the picture.
        const uint32_t Want = Inside(X, Y) ? PatternPixel(X - 2, Y - 2) : 0xFFFFFFu;
        ASSERT_EQ(BitmapPixel(B, X, Y), Want) << X << "," << Y;
      }
  };
  FCapture->Capture();
  // The component was given only a handle; Capture has filled in the position, which is the
  // border's outer corner.
  EXPECT_EQ(FCapture->X(), 100);
  EXPECT_EQ(FCapture->Y(), 120);
  Check();

  W.Move(700, 500);
  W.PutPicture(0, 0, 60, 40, PatternPicture(60, 40));
  // No property was set since the first capture, so the new position can only come from looking
  // the window up again.
  FCapture->Capture();
  EXPECT_EQ(FCapture->X(), 700);
  EXPECT_EQ(FCapture->Y(), 500);
  Check();
}

}  // namespace
