/*
 * Checks that a cursor is fetched from the screen, cached by its handle and painted onto a bitmap.
 * A test registers a picture under a handle at the virtual screen, sets the cursor's state, then
 * calls Capture and Draw, in that order, because Draw paints what the latest Capture found.
 * Results are compared pixel by pixel with the background pattern, while the screen's request
 * counter shows whether a picture was fetched again. The base fixture installs a new screen for
 * each test and compares the handle count at the end, so a leak fails a test whose own checks
 * pass.
 */
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "CaptureTestUtil.h"
#include "capture/CursorCaptrue.h"

namespace {

// The top byte is zero, so an XOR with this value flips the 24 colour bits and leaves the top byte
// as it was.
constexpr uint32_t WHITE = 0x00FFFFFF;

class CursorCaptrueTest : public TCaptureScreen {
protected:
  // A 32 x 32 target with the pattern, the cursor drawn at AAt (hot spot (0, 0), offset 0).
  std::unique_ptr<TBitmap> DrawAt(TCursorCaptrue& ACursors, TPoint AAt, uint32_t AHandle) {
    // The state has to be set before Capture, which reads it. The target is painted with the
    // pattern, so a pixel the cursor leaves alone can be told from one it has blackened.
    FScreen->SetCursor(true, AHandle, AAt);
    ACursors.Capture();
    auto Target = MakeBitmap(pf32bit, 32, 32, Pattern);
    ACursors.Draw(Target.get());
    return Target;
  }
  // Tests expect one entry per distinct handle here, however often that handle was captured.
  static int32_t CacheSize(const TCursorCaptrue& ACursors) { return ACursors.CursorImages()->Count(); }
};

// A 32 x 32 colour cursor whose four quadrants are: transparent and black (keep), opaque
// red, transparent with blue (ORed over the background), opaque black.
TCursorPicture QuadrantColourCursor() {
  // A mask value of 1 keeps the background and 0 clears it; the colour is then ORed in.
  std::vector<uint8_t> Mask(32 * 32);
  std::vector<uint32_t> Color(32 * 32);
  for (int Y = 0; Y < 32; ++Y)
    for (int X = 0; X < 32; ++X) {
      // Numbers the quadrants row by row: (20, 5) gives 0 * 2 + 1 = 1, the top right, and (5, 20)
      // gives 1 * 2 + 0 = 2, the bottom left.
      const int Q = (Y / 16) * 2 + X / 16;
      Mask[Y * 32 + X] = (Q == 0 || Q == 2) ? 1 : 0;
      Color[Y * 32 + X] = Q == 1 ? 0x00FF0000u : (Q == 2 ? 0x000000FFu : 0u);
    }
  return TVirtualScreen::ColorPicture(Point(0, 0), 32, 32, Mask, Color);
}

// A 32-wide monochrome cursor with a 64-high mask; its quadrants are the four AND/XOR pairs.
TCursorPicture QuadrantMonochromeCursor() {
  std::vector<uint8_t> And(32 * 32), Xor(32 * 32);
  for (int Y = 0; Y < 32; ++Y)
    for (int X = 0; X < 32; ++X) {
      const int Q = (Y / 16) * 2 + X / 16;
      // The result is (background AND mask) XOR invert. Quadrant 2 has AND 0 and XOR 1, so it
      // turns white on any background, while quadrant 3 has 1 and 1 and shows the background
      // inverted.
      And[Y * 32 + X] = (Q == 0 || Q == 3) ? 1 : 0;  // 0: keep, 1: clear, 2: white, 3: invert
      Xor[Y * 32 + X] = (Q == 2 || Q == 3) ? 1 : 0;
    }
  return TVirtualScreen::MonochromePicture(Point(0, 0), 32, And, Xor);
}

TEST_F(CursorCaptrueTest, ColourCursorIsMaskedThenOredInTwoPasses) {
  FScreen->SetCursorPicture(11, QuadrantColourCursor());
  TCursorCaptrue Cursors(nullptr);
  auto Target = DrawAt(Cursors, Point(0, 0), 11);
  // Only one handle was captured, so its image is entry 0. The cast is unchecked and relies on the
  // list holding nothing but TCursorImage objects.
  auto* Image = static_cast<TCursorImage*>(Cursors.CursorImages()->Items(0));
  EXPECT_EQ(Image->BitmapMask()->Width(), 32);
  EXPECT_EQ(Image->BitmapMask()->Height(), 32);
  EXPECT_EQ(Image->BitmapColor()->Width(), 32);
  EXPECT_TRUE(Image->BitmapInvert()->Empty());
  EXPECT_EQ(Image->BitmapInvert()->Width(), 0);
  for (int Y = 0; Y < 32; ++Y)
    for (int X = 0; X < 32; ++X) {
      const int Q = (Y / 16) * 2 + X / 16;
      // Indexed by quadrant, each value is (background AND mask) OR colour. Quadrant 2 tells an OR
      // from a plain copy, which would lose the background's red and green.
      const uint32_t Want[] = {Pattern(X, Y), 0x00FF0000u, Pattern(X, Y) | 0x000000FFu, 0u};
      ASSERT_EQ(Px(*Target, X, Y), Want[Q]) << X << ", " << Y;
    }
}

TEST_F(CursorCaptrueTest, MonochromeCursorIsSplitAndDrawnInThreePasses) {
  FScreen->SetCursorPicture(12, QuadrantMonochromeCursor());
  TCursorCaptrue Cursors(nullptr);
  auto Target = DrawAt(Cursors, Point(0, 0), 12);
  auto* Image = static_cast<TCursorImage*>(Cursors.CursorImages()->Items(0));
  // These sizes are asserted, not just expected, because the loops below read 32 x 32 pixels from
  // both bitmaps.
  ASSERT_EQ(Image->BitmapMask()->Width(), 32);
  ASSERT_EQ(Image->BitmapMask()->Height(), 32) << "the upper half: the AND mask";
  ASSERT_EQ(Image->BitmapInvert()->Width(), 32);
  ASSERT_EQ(Image->BitmapInvert()->Height(), 32) << "the lower half: the XOR mask";
  EXPECT_TRUE(Image->BitmapColor()->Empty());
  for (int Y = 0; Y < 32; ++Y)
    for (int X = 0; X < 32; ++X) {
      const int Q = (Y / 16) * 2 + X / 16;
      ASSERT_EQ(Px(*Image->BitmapMask(), X, Y), (Q == 0 || Q == 3) ? WHITE : 0u) << X << ", " << Y;
      ASSERT_EQ(Px(*Image->BitmapInvert(), X, Y), (Q == 2 || Q == 3) ? WHITE : 0u) << X << ", " << Y;
      // The same four AND/XOR pairs as in QuadrantMonochromeCursor, now applied to the pattern:
      // keep, clear, white, invert.
      const uint32_t Want[] = {Pattern(X, Y), 0u, WHITE, Pattern(X, Y) ^ WHITE};
      ASSERT_EQ(Px(*Target, X, Y), Want[Q]) << X << ", " << Y;
    }
}

TEST_F(CursorCaptrueTest, TallColourCursorIsNotTakenForMonochrome) {
  // A 4 x 10 text cursor: transparent left column, opaque green elsewhere.
  std::vector<uint8_t> Mask(40);
  // At 4 x 10 the picture is more than twice as high as wide, so judging by shape alone would take
  // its mask for two stacked halves. The colour data has to decide.
  std::vector<uint32_t> Color(40);
  for (int K = 0; K < 40; ++K) {
    // The rows are 4 wide, so K % 4 is the column: K = 0, 4, 8 and so on form the transparent left
    // edge.
    Mask[K] = K % 4 == 0 ? 1 : 0;
    Color[K] = K % 4 == 0 ? 0u : 0x0000FF00u;
  }
  FScreen->SetCursorPicture(13, TVirtualScreen::ColorPicture(Point(0, 0), 4, 10, Mask, Color));
  TCursorCaptrue Cursors(nullptr);
  auto Target = DrawAt(Cursors, Point(2, 3), 13);
  auto* Image = static_cast<TCursorImage*>(Cursors.CursorImages()->Items(0));
  EXPECT_EQ(Image->BitmapMask()->Height(), 10);
  EXPECT_TRUE(Image->BitmapInvert()->Empty());
  // Drawn at (2, 3), the picture covers columns 2 to 5 and rows 3 to 12. Column 2 is the
  // transparent one, so green starts at 3. W may be set before the test because ExpectScreen
  // replaces it when the lambda returns false.
  ExpectScreen(*Target, Point(0, 0), [](int32_t X, int32_t Y, uint32_t& W) {
    W = 0x0000FF00u;
    return X >= 3 && X < 6 && Y >= 3 && Y < 13;
  });
}

TEST_F(CursorCaptrueTest, MonochromeCursorWithAnOddMaskHeightSplitsIntoEqualHalves) {
  // 4 wide, 9 high: AND rows 0..3 all 1 (keep), XOR rows 4..7 all 1 (invert), row 8 spare.
  std::vector<uint8_t> Mask(36, 1);
  // The fields are filled in by hand and no colour data is given, so the height of 9 reaches the
  // code as it is.
  TCursorPicture P;
  P.MaskWidth = 4;
  P.MaskHeight = 9;
  P.Mask = Mask;
  FScreen->SetCursorPicture(14, P);
  TCursorCaptrue Cursors(nullptr);
  auto Target = DrawAt(Cursors, Point(0, 0), 14);
  auto* Image = static_cast<TCursorImage*>(Cursors.CursorImages()->Items(0));
  EXPECT_EQ(Image->BitmapMask()->Height(), 4);
  EXPECT_EQ(Image->BitmapInvert()->Height(), 4);
  // Halving 9 gives 4 rows in whole numbers, so only a 4 x 4 block is inverted. A fifth drawn row
  // would show up at Y = 4.
  ExpectScreen(*Target, Point(0, 0), [](int32_t X, int32_t Y, uint32_t& W) {
    W = Pattern(X, Y) ^ WHITE;
    return X < 4 && Y < 4;
  });
}

TEST_F(CursorCaptrueTest, PictureCornerIsPositionMinusHotSpotMinusOffsetAndClipped) {
  FScreen->SetCursorPicture(5, SolidCursor(Point(4, 2), 8, 8, 0x00ABCDEF));
  FScreen->SetCursor(true, 5, Point(100, 50));
  TCursorCaptrue Cursors(nullptr);
  Cursors.SetOffset(Point(100, 50));
  Cursors.Capture();
  auto Target = MakeBitmap(pf32bit, 16, 16, Pattern);
  Cursors.Draw(Target.get());
  auto* Image = static_cast<TCursorImage*>(Cursors.CursorImages()->Items(0));
  // The corner is 100 - 4 - 100 = -4 across and 50 - 2 - 50 = -2 down. Of the 8 x 8 picture,
  // columns 4 to 7 and rows 2 to 7 remain, which fill X < 4 and Y < 6 of the target.
  EXPECT_EQ(Image->X(), -4);
  EXPECT_EQ(Image->Y(), -2);
  EXPECT_EQ(Image->HotSpot(), Point(4, 2));
  EXPECT_EQ(Image->Position(), Point(100, 50));
  EXPECT_EQ(Image->Offset(), Point(100, 50));
  for (int Y = 0; Y < 16; ++Y)
    for (int X = 0; X < 16; ++X) ASSERT_EQ(Px(*Target, X, Y), (X < 4 && Y < 6) ? 0x00ABCDEFu : Pattern(X, Y));

  // Offset parts read and write the same point.
  Cursors.SetOffsetX(7);
  Cursors.SetOffsetY(-3);
  EXPECT_EQ(Cursors.Offset(), Point(7, -3));
  // The corner follows the image's own offset without another capture: the position stays (100,
  // 50), so X becomes 95 and Y becomes 46.
  Image->SetOffsetX(1);
  Image->SetOffsetY(2);
  EXPECT_EQ(Image->X(), 100 - 4 - 1);
  EXPECT_EQ(Image->Y(), 50 - 2 - 2);
}

TEST_F(CursorCaptrueTest, DrawRestoresTheTargetsCopyMode) {
  FScreen->SetCursorPicture(5, SolidCursor(Point(0, 0), 4, 4, 0x00ABCDEF));
  TCursorCaptrue Cursors(nullptr);
  FScreen->SetCursor(true, 5, Point(2, 2));
  Cursors.Capture();
  auto Target = MakeBitmap(pf32bit, 8, 8);
  // A mode other than the plain copy is set first, so the test can see both that drawing doesn't
  // depend on it and that it is put back.
  Target->Canvas()->SetCopyMode(SRCINVERT);
  Cursors.Draw(Target.get());
  EXPECT_EQ(Target->Canvas()->CopyMode(), static_cast<TCopyMode>(SRCINVERT));
  EXPECT_EQ(Px(*Target, 2, 2), 0x00ABCDEFu);
  // A null target must be accepted; there is nothing to check beyond the call returning.
  Cursors.Draw(nullptr);
}

TEST_F(CursorCaptrueTest, EachHandleIsFetchedOnceAndLaterCapturesOnlyMoveIt) {
  FScreen->SetCursorPicture(5, SolidCursor(Point(0, 0), 2, 2, 0x00ABCDEF));
  TCursorCaptrue Cursors(nullptr);
  DrawAt(Cursors, Point(3, 3), 5);
  // The picture changes under the same handle (an animated cursor): the first one stays.
  FScreen->SetCursorPicture(5, SolidCursor(Point(0, 0), 2, 2, 0x00111111));
  // Only the position is new: the old colour must appear at (20, 10). The target is new as well,
  // so (3, 3) shows whether the image is still drawn at its first position.
  auto Target = DrawAt(Cursors, Point(20, 10), 5);
  EXPECT_EQ(FScreen->PictureRequests(5), 1);
  EXPECT_EQ(CacheSize(Cursors), 1);
  EXPECT_EQ(Cursors.ComponentCount(), 1) << "the short-lived image of the second capture is gone";
  EXPECT_EQ(Px(*Target, 20, 10), 0x00ABCDEFu);
  EXPECT_EQ(Px(*Target, 3, 3), Pattern(3, 3));
}

TEST_F(CursorCaptrueTest, HiddenOrUnreadableCursorDrawsNothingAndLeavesTheCache) {
  FScreen->SetCursorPicture(5, SolidCursor(Point(0, 0), 2, 2, 0x00ABCDEF));
  TCursorCaptrue Cursors(nullptr);
  // This target is separate from the one DrawAt makes, so it must still hold the bare pattern
  // after all three draws.
  auto Target = MakeBitmap(pf32bit, 8, 8, Pattern);
  Cursors.Draw(Target.get());  // before any capture
  DrawAt(Cursors, Point(1, 1), 5);
  for (int Way = 0; Way < 2; ++Way) {
    SCOPED_TRACE(Way == 0 ? "hidden" : "GetCursorInfo fails");
    if (Way == 0) {
      FScreen->SetCursor(false, 5, Point(1, 1));
    } else {
      // The cursor is made visible again so that the failing state query is the only reason for
      // drawing nothing.
      FScreen->SetCursor(true, 5, Point(1, 1));
      FScreen->SetCursorStateFails(true);
    }
    Cursors.Capture();
    Cursors.Draw(Target.get());
    EXPECT_EQ(CacheSize(Cursors), 1);
    EXPECT_EQ(Cursors.ComponentCount(), 1);
  }
  ExpectScreen(*Target, Point(0, 0));
}

TEST_F(CursorCaptrueTest, CacheIsOrderedByUnsignedHandle) {
  // The values lie on both sides of the sign bit and come unsorted. A signed order would put
  // 0x80000000 first and 0xFFFFFFFF before 0. Handle 0 is a key like the others.
  const uint32_t Handles[] = {5, 0x80000000u, 0x7FFFFFFFu, 1, 0xFFFFFFFFu, 0x80000001u, 0};
  for (uint32_t H : Handles) FScreen->SetCursorPicture(H, SolidCursor(Point(0, 0), 1, 1, WHITE));
  TCursorCaptrue Cursors(nullptr);
  for (uint32_t H : Handles) {
    FScreen->SetCursor(true, H, Point(0, 0));
    Cursors.Capture();
  }
  const uint32_t Sorted[] = {0, 1, 5, 0x7FFFFFFFu, 0x80000000u, 0x80000001u, 0xFFFFFFFFu};
  ASSERT_EQ(CacheSize(Cursors), 7);
  for (int K = 0; K < 7; ++K)
    EXPECT_EQ(static_cast<TCursorImage*>(Cursors.CursorImages()->Items(K))->CursorInfo().hCursor, Sorted[K]) << K;
  // The current cursor is still the last one seen.
  auto Target = MakeBitmap(pf32bit, 2, 2);
  // This handle is entry 4 of 7, so taking the first or last entry would be wrong. The other
  // images keep their position (0, 0), hence the check that this pixel stays black.
  FScreen->SetCursor(true, 0x80000000u, Point(1, 1));
  Cursors.Capture();
  Cursors.Draw(Target.get());
  EXPECT_EQ(Px(*Target, 1, 1), WHITE);
  EXPECT_EQ(Px(*Target, 0, 0), 0u);
}

TEST_F(CursorCaptrueTest, CompareCursorImageComparesHandlesAsUnsigned) {
  // A signed comparison would give -1 for the fourth case. Subtracting and looking at the sign
  // would fail the fifth, as 0xFFFFFFFF - 0 is -1 in 32 signed bits.
  struct {
    uint32_t A, B;
    int32_t Want;
  } Cases[] = {{1, 2, -1},          {2, 1, 1},           {7, 7, 0}, {0x80000000u, 0x7FFFFFFFu, 1},
               {0xFFFFFFFFu, 0, 1}, {0, 0x80000000u, -1}};
  for (const auto& C : Cases) {
    TCursorImage A(nullptr), B(nullptr);
    FScreen->SetCursor(true, C.A, Point(0, 0));
    A.Capture();
    FScreen->SetCursor(true, C.B, Point(0, 0));
    B.Capture();
    EXPECT_EQ(CompareCursorImage(&A, &B), C.Want) << std::hex << C.A << " vs " << C.B;
  }
}

TEST_F(CursorCaptrueTest, ImageCaptureFillsPositionHotSpotAndBitmaps) {
  FScreen->SetCursorPicture(8, SolidCursor(Point(3, 1), 5, 7, 0x00102030));
  FScreen->SetCursor(true, 8, Point(40, 30));
  TCursorImage Image(nullptr);
  EXPECT_EQ(Image.Position(), Point(0, 0));
  EXPECT_TRUE(Image.BitmapMask()->Empty());
  Image.Capture();
  EXPECT_EQ(Image.Position(), Point(40, 30));
  EXPECT_EQ(Image.HotSpot(), Point(3, 1));
  // With a 4-byte handle the structure is 4 + 4 + 4 + 8 = 20 bytes: size, flags, handle and point.
  EXPECT_EQ(Image.CursorInfo().cbSize, 20u);
  EXPECT_EQ(Image.CursorInfo().flags, CURSOR_SHOWING);
  EXPECT_EQ(Image.BitmapColor()->Width(), 5);
  EXPECT_EQ(Image.BitmapColor()->Height(), 7);
  EXPECT_EQ(Px(*Image.BitmapColor(), 4, 6), 0x00102030u);
  // A hidden cursor on the next capture leaves the image empty again.
  FScreen->SetCursor(false, 8, Point(1, 1));
  // The same object is captured again, so values left over from the first capture would show here.
  Image.Capture();
  EXPECT_EQ(Image.Position(), Point(0, 0));
  EXPECT_EQ(Image.HotSpot(), Point(0, 0));
  EXPECT_EQ(Image.BitmapMask()->Width(), 0);
  EXPECT_EQ(Image.BitmapColor()->Width(), 0);
}

TEST_F(CursorCaptrueTest, FailedFetchIsCachedEmptyForGoodAndLeaksNothing) {
  const TVirtualScreen::TPictureFault Faults[] = {TVirtualScreen::TPictureFault::CopyIcon,
                                                  TVirtualScreen::TPictureFault::GetIconInfo};
  for (auto F : Faults) {
    SCOPED_TRACE(static_cast<int>(F));
    FScreen->SetCursorPicture(6, SolidCursor(Point(2, 2), 4, 4, WHITE));
    FScreen->SetPictureFault(6, F);
    TCursorCaptrue Cursors(nullptr);
    // The screen counts requests per handle over both rounds of the loop, so only the difference
    // belongs to this round.
    const int32_t Before = FScreen->PictureRequests(6);
    auto Target = DrawAt(Cursors, Point(5, 5), 6);
    // Even once the picture could be had, the empty image stays.
    FScreen->SetPictureFault(6, TVirtualScreen::TPictureFault::None);
    // Each assignment frees the previous target, which is why exactly one bitmap may be alive at
    // the end.
    for (int K = 0; K < 3; ++K) Target = DrawAt(Cursors, Point(5 + K, 5), 6);
    EXPECT_EQ(FScreen->PictureRequests(6) - Before, 1);
    ExpectScreen(*Target, Point(0, 0));
    auto* Image = static_cast<TCursorImage*>(Cursors.CursorImages()->Items(0));
    EXPECT_EQ(Image->HotSpot(), Point(0, 0));
    EXPECT_TRUE(Image->BitmapMask()->Empty());
    EXPECT_EQ(LiveGdiHandleCount(TGdiObjectType::Icon), 0);
    EXPECT_EQ(LiveGdiHandleCount(TGdiObjectType::Bitmap), 1) << "only the target";
  }
}

TEST_F(CursorCaptrueTest, DestroyFreesEveryCachedImage) {
  TComponent Owner(nullptr);
  auto* Cursors = new TCursorCaptrue(&Owner);
  for (uint32_t H : {3u, 1u, 2u}) {
    // Monochrome pictures fill two bitmaps per image, so each of the three entries has handles to
    // release.
    FScreen->SetCursorPicture(H, QuadrantMonochromeCursor());
    FScreen->SetCursor(true, H, Point(0, 0));
    Cursors->Capture();
  }
  EXPECT_EQ(Cursors->ComponentCount(), 3);
  EXPECT_GT(LiveGdiHandleCount(), FHandlesBefore);
  // Deleting the object directly must also remove it from Owner, which would otherwise delete it a
  // second time when it goes out of scope.
  delete Cursors;
  EXPECT_EQ(Owner.ComponentCount(), 0);
  EXPECT_EQ(LiveGdiHandleCount(), FHandlesBefore);
}

}  // namespace
