/*
 * Drives TCanvas through CopyRect and Draw and compares the target with the expected picture,
 * mostly pixel by pixel. The pixels come from another bitmap's canvas, or from the virtual screen
 * through a free TCanvas bound to the context of GetDC(0), and the target canvas's copy mode says
 * how they combine with what is there. A screen copy follows a fixed order: get the context, bind
 * it, copy, unbind, release. Parts outside a bitmap source leave the target alone, while parts
 * outside the screen turn black. An unusable canvas raises; a failed screen grab changes nothing.
 */
#include <gtest/gtest.h>

#include <vector>

#include "tests/support/graphics/GraphicsTestUtil.h"
#include "platform/graphics/Gdi.h"
#include "platform/graphics/Graphics.h"

namespace {

using CanvasTest = TWithVirtualScreen;

struct TRopCase {
  TCopyMode Mode;
  uint32_t Dest;
  uint32_t Source;
  uint32_t Result;
};

TEST_F(CanvasTest, RasterOperationsCombineTargetAndSourceBytewise) {
  // SRCCOPY replaces the fourth byte too, 0x11 by 0x00. SRCAND goes byte by byte: F0 & FF = F0, F0
  // & 0F = 00 and F0 & CC = C0 give 0x00F000C0.
  const TRopCase Cases[] = {
      {SRCCOPY, 0x11223344, 0x0055AA0F, 0x0055AA0F},
      {SRCAND, 0x00F0F0F0, 0x00FF0FCC, 0x00F000C0},
      {SRCPAINT, 0x00F00000, 0x000F0F01, 0x00FF0F01},
      {SRCINVERT, 0x00FF00FF, 0x00FFFF00, 0x0000FFFF},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(testing::Message() << std::hex << C.Mode);
    // One source pixel lands in the middle of nine, so a copy that spills over in any direction
    // meets a pixel with the old colour.
    auto Dest = MakeBitmap(pf32bit, 3, 3, [&](int32_t, int32_t) { return C.Dest; });
    auto Src = MakeBitmap(pf32bit, 1, 1, [&](int32_t, int32_t) { return C.Source; });
    // The mode is taken from the canvas drawn on; the source's canvas keeps its default.
    Dest->Canvas()->SetCopyMode(C.Mode);
    Dest->Canvas()->Draw(1, 1, Src.get());
    EXPECT_EQ(Px(*Dest, 1, 1), C.Result);
    EXPECT_EQ(Px(*Dest, 0, 1), C.Dest) << "only the drawn pixel changes";
    EXPECT_EQ(Px(*Dest, 2, 2), C.Dest);
  }
}

// Dest and Source fill the two bitmaps evenly, and Result is what a copied pixel reads as
// afterwards, in the target's format.
struct TFormatCase {
  TPixelFormat DestFormat;
  TPixelFormat SourceFormat;
  TCopyMode Mode;
  uint32_t Dest;
  uint32_t Source;
  uint32_t Result;
};

TEST_F(CanvasTest, BlockCopiesConvertBetweenFormats) {
  // The source is converted to the target's format first and combined second. A white 1-bit pixel
  // therefore inverts 0x123456 to 0xEDCBA9, and under SRCAND a 1-bit source works as a mask.
  const TFormatCase Cases[] = {
      // A 1-bit source is black for 0 and white for 1.
      {pf32bit, pf1bit, SRCCOPY, 0x00123456, 0, 0x00000000},
      {pf32bit, pf1bit, SRCCOPY, 0x00123456, 0xFFFFFF, 0x00FFFFFF},
      {pf32bit, pf1bit, SRCAND, 0x00123456, 0xFFFFFF, 0x00123456},  // keep
      {pf32bit, pf1bit, SRCAND, 0x00123456, 0, 0},                  // clear
      {pf32bit, pf1bit, SRCINVERT, 0x00123456, 0xFFFFFF, 0x00EDCBA9},
      {pf24bit, pf1bit, SRCCOPY, 0x123456, 0xFFFFFF, 0xFFFFFF},
      // A colour source into 1 bit: black is 0, every other colour 1.
      {pf1bit, pf32bit, SRCCOPY, 0xFFFFFF, 0x00000000, 0},
      {pf1bit, pf32bit, SRCCOPY, 0, 0x00000001, 0xFFFFFF},
      {pf1bit, pf24bit, SRCCOPY, 0, 0x800000, 0xFFFFFF},
      {pf1bit, pf32bit, SRCAND, 0xFFFFFF, 0x00000000, 0},
      {pf1bit, pf32bit, SRCPAINT, 0, 0x00400000, 0xFFFFFF},
      {pf1bit, pf1bit, SRCINVERT, 0xFFFFFF, 0xFFFFFF, 0},
      {pf1bit, pf32bit, SRCINVERT, 0xFFFFFF, 0x00000100, 0},  // 1 XOR 1, not 1 XOR colour
      // Between colour formats the fourth byte is dropped or clear.
      {pf24bit, pf32bit, SRCCOPY, 0, 0xFF010203, 0x010203},
      {pf32bit, pf24bit, SRCCOPY, 0xFF000000, 0x010203, 0x00010203},
      {pf24bit, pf24bit, SRCPAINT, 0x100000, 0x000001, 0x100001},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(testing::Message() << "into " << C.DestFormat << " from " << C.SourceFormat << " mode " << std::hex
                                    << C.Mode << " source 0x" << C.Source);
    // Odd sizes and corners so that partial bytes of 1-bit rows and row padding take part.
    auto Dest = MakeBitmap(C.DestFormat, 11, 3, [&](int32_t, int32_t) { return C.Dest; });
    auto Src = MakeBitmap(C.SourceFormat, 3, 1, [&](int32_t, int32_t) { return C.Source; });
    Dest->Canvas()->SetCopyMode(C.Mode);
    // In a 1-bit row column 7 is the last bit of the first byte, and columns 8 and 9 are the first
    // two bits of the second. A 24-bit row of 11 pixels takes 33 bytes, padded to 36.
    Dest->Canvas()->CopyRect(Rect(7, 1, 10, 2), Src->Canvas(), Rect(0, 0, 3, 1));
    for (int32_t X = 7; X < 10; ++X) EXPECT_EQ(Px(*Dest, X, 1), C.Result) << X;
    // Columns 6 and 10 share their bytes with the copied ones in a 1-bit row, so writing whole
    // bytes would show here.
    EXPECT_EQ(Px(*Dest, 6, 1), C.Dest);
    EXPECT_EQ(Px(*Dest, 10, 1), C.Dest);
    EXPECT_EQ(Px(*Dest, 8, 0), C.Dest);
  }
}

// Dest and Source have the same size in each case, since a copy that stretches raises.
struct TClipCase {
  const char* Name;
  TRect Dest;
  TRect Source;
};

TEST_F(CanvasTest, CopiesAreClippedToTargetAndSource) {
  // Source 4 x 3 with the pattern, target 6 x 5 filled with white.
  const uint32_t White = 0x00FFFFFF;
  const TClipCase Cases[] = {
      {"inside", Rect(1, 1, 5, 4), Rect(0, 0, 4, 3)},
      {"over the top-left", Rect(-2, -1, 2, 2), Rect(0, 0, 4, 3)},
      {"over the bottom-right", Rect(4, 3, 8, 6), Rect(0, 0, 4, 3)},
      {"wholly outside", Rect(6, 0, 10, 3), Rect(0, 0, 4, 3)},
      {"source over its left edge", Rect(0, 0, 4, 3), Rect(-2, 0, 2, 3)},
      {"source over its bottom edge", Rect(0, 0, 4, 3), Rect(0, 1, 4, 4)},
      {"empty", Rect(1, 1, 1, 1), Rect(2, 2, 2, 2)},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Name);
    auto Src = MakeBitmap(pf32bit, 4, 3, Pattern);
    auto Dest = MakeBitmap(pf32bit, 6, 5, [&](int32_t, int32_t) { return White; });
    Dest->Canvas()->CopyRect(C.Dest, Src->Canvas(), C.Source);
    for (int32_t Y = 0; Y < 5; ++Y)
      for (int32_t X = 0; X < 6; ++X) {
        // The source pixel that belongs to a target pixel, found by moving from one rectangle's
        // corner to the other's. For "over the top-left" target (0, 0) takes source (2, 1).
        const int32_t SX = X - C.Dest.Left + C.Source.Left;
        const int32_t SY = Y - C.Dest.Top + C.Source.Top;
        // A pixel changes only if it lies in the target rectangle and its source pixel exists. For
        // "source over its left edge" target columns 0 and 1 stay white and column 2 takes source
        // column 0.
        const bool InDest = X >= C.Dest.Left && X < C.Dest.Right && Y >= C.Dest.Top && Y < C.Dest.Bottom;
        const bool InSource = SX >= 0 && SX < 4 && SY >= 0 && SY < 3;
        ASSERT_EQ(Px(*Dest, X, Y), InDest && InSource ? Pattern(SX, SY) : White) << X << ", " << Y;
      }
  }
}

TEST_F(CanvasTest, DrawPlacesTheWholeBitmapAndClipsIt) {
  auto Src = MakeBitmap(pf32bit, 3, 2, Pattern);
  auto Dest = MakeBitmap(pf32bit, 4, 4);
  // Column -1 is cut off, so target columns 0 and 1 take source columns 1 and 2. Only the source's
  // first row fits, into row 3.
  Dest->Canvas()->Draw(-1, 3, Src.get());
  for (int32_t Y = 0; Y < 4; ++Y)
    for (int32_t X = 0; X < 4; ++X)
      EXPECT_EQ(Px(*Dest, X, Y), (Y == 3 && X < 2) ? Pattern(X + 1, 0) : 0u) << X << ", " << Y;
  // Near the ends of the coordinate range nothing overflows and nothing is drawn.
  Dest->Canvas()->Draw(INT32_MAX - 1, INT32_MAX - 1, Src.get());
  // INT32_MAX - 1 plus the width of 3 does not fit in 32 bits, so the clipping must not wrap round
  // into the picture.
  Dest->Canvas()->Draw(INT32_MIN, INT32_MIN, Src.get());
  EXPECT_EQ(Px(*Dest, 3, 3), 0u);
  // An empty bitmap and a null one are accepted and draw nothing; an exception from either would
  // fail the test.
  TBitmap Empty;
  Dest->Canvas()->Draw(0, 0, &Empty);
  Dest->Canvas()->Draw(0, 0, nullptr);
}

TEST_F(CanvasTest, CopyWithinOneBitmapReadsTheOldPicture) {
  auto B = MakeBitmap(pf32bit, 5, 5, Pattern);
  // Source and target overlap, shifted by one. A plain copy from the top would read pixels it has
  // just written: (2, 2) would get Pattern(0, 0) in place of Pattern(1, 1).
  B->Canvas()->CopyRect(Rect(1, 1, 5, 5), B->Canvas(), Rect(0, 0, 4, 4));
  for (int32_t Y = 1; Y < 5; ++Y)
    for (int32_t X = 1; X < 5; ++X) ASSERT_EQ(Px(*B, X, Y), Pattern(X - 1, Y - 1)) << X << ", " << Y;
  EXPECT_EQ(Px(*B, 0, 0), Pattern(0, 0));
}

TEST_F(CanvasTest, CopyIntoASharedPictureLeavesTheOtherBitmapAlone) {
  auto A = MakeBitmap(pf32bit, 3, 3, Pattern);
  TBitmap Copy;
  Copy.Assign(A.get());
  auto White = MakeBitmap(pf32bit, 1, 1, [](int32_t, int32_t) { return 0x00FFFFFFu; });
  // Drawing counts as a write, so A gets a picture of its own first. That one must carry over the
  // pixels the drawing does not touch, which (0, 0) checks.
  A->Canvas()->Draw(1, 1, White.get());
  EXPECT_EQ(Px(*A, 1, 1), 0x00FFFFFFu);
  EXPECT_EQ(Px(*A, 0, 0), Pattern(0, 0));
  EXPECT_EQ(Px(Copy, 1, 1), Pattern(1, 1));
}

// Each Source is 32 x 16, the size of the target, so that the copy stays 1:1.
struct TGrabCase {
  const char* Name;
  TRect Source;
};

TEST_F(CanvasTest, ScreenCopyIsExactAndBlackOutsideTheScreen) {
  // The screen is 200 x 100 at (0, 0).
  FScreen->Paint(Pattern);
  const TGrabCase Cases[] = {
      {"inside", Rect(10, 20, 42, 36)},
      {"past the right and bottom edges", Rect(180, 90, 212, 106)},
      {"past the top-left corner", Rect(-5, -3, 27, 13)},
      {"wholly outside", Rect(300, 300, 332, 316)},
      {"far outside the coordinate range", Rect(INT32_MAX - 32, 0, INT32_MAX, 16)},
  };
  const TPixelFormat Formats[] = {pf32bit, pf24bit, pfDevice};
  for (TPixelFormat F : Formats)
    for (const auto& C : Cases) {
      SCOPED_TRACE(testing::Message() << C.Name << ", format " << F);
      // The target starts white so that black outside the screen is seen to be written, not left
      // over.
      auto Dest = MakeBitmap(F, 32, 16, [](int32_t, int32_t) { return 0x00FFFFFFu; });
      HDC DC = GetDC(0);
      ASSERT_NE(DC, nullptr);
      TCanvas Desk;
      Desk.SetHandle(DC);
      Dest->Canvas()->CopyRect(Rect(0, 0, 32, 16), &Desk, C.Source);
      // The canvas lets go of the context before it is released, so that it never holds a dead
      // one.
      Desk.SetHandle(nullptr);
      EXPECT_EQ(ReleaseDC(0, DC), 1);
      for (int32_t Y = 0; Y < 16; ++Y)
        for (int32_t X = 0; X < 32; ++X) {
          // For "past the right and bottom edges" column 19 reads screen column 199 and column 20
          // would read 200, which is black; the 64-bit sums keep the test's own arithmetic from
          // overflowing.
          const int64_t SX = static_cast<int64_t>(C.Source.Left) + X;
          const int64_t SY = static_cast<int64_t>(C.Source.Top) + Y;
          const bool On = SX >= 0 && SX < 200 && SY >= 0 && SY < 100;
          ASSERT_EQ(Px(*Dest, X, Y), On ? Pattern(static_cast<int32_t>(SX), static_cast<int32_t>(SY)) : 0u)
              << X << ", " << Y;
        }
    }
}

TEST_F(CanvasTest, ScreenCopyIntoPartOfABitmapAndIntoOneBit) {
  FScreen->FillRect(Rect(0, 0, 200, 100), 0x00FFFFFF);
  // A black square of 2 x 2 in the corner of a white screen makes a copy that is off by one pixel
  // visible.
  FScreen->FillRect(Rect(0, 0, 2, 2), 0);
  auto Mono = MakeBitmap(pf1bit, 4, 4);
  auto Colour = MakeBitmap(pf32bit, 4, 4, Pattern);
  HDC DC = GetDC(0);
  TCanvas Desk;
  Desk.SetHandle(DC);
  // Target (1, 1) takes screen (0, 0) and (2, 2) takes (1, 1), both black; (3, 2) takes (2, 1),
  // which is white.
  Mono->Canvas()->CopyRect(Rect(1, 1, 4, 4), &Desk, Rect(0, 0, 3, 3));
  // Starting at screen (1, 1) puts the square's last black pixel at (2, 0) and white beside it at
  // (3, 0).
  Colour->Canvas()->CopyRect(Rect(2, 0, 4, 2), &Desk, Rect(1, 1, 3, 3));
  Desk.SetHandle(nullptr);
  ReleaseDC(0, DC);
  // 1-bit: black screen pixels at (0..1, 0..1) give 0, the rest 1.
  EXPECT_EQ(Px(*Mono, 0, 0), 0u) << "outside the copy";
  EXPECT_EQ(Px(*Mono, 1, 1), 0u);
  EXPECT_EQ(Px(*Mono, 2, 2), 0u);
  EXPECT_EQ(Px(*Mono, 3, 2), 0xFFFFFFu);
  EXPECT_EQ(Px(*Mono, 3, 3), 0xFFFFFFu);
  EXPECT_EQ(Px(*Colour, 2, 0), 0u);
  EXPECT_EQ(Px(*Colour, 3, 0), 0x00FFFFFFu);
  EXPECT_EQ(Px(*Colour, 1, 0), Pattern(1, 0));
  EXPECT_EQ(Px(*Colour, 2, 2), Pattern(2, 2));
}

TEST_F(CanvasTest, WholeScreenCopyGivesASharedBitmapItsOwnPicture) {
  FScreen->Paint(Pattern);
  auto Frame = MakeBitmap(pf32bit, 8, 8, [](int32_t, int32_t) { return 0x00FFFFFFu; });
  TBitmap Preview;
  Preview.Assign(Frame.get());
  HDC DC = GetDC(0);
  TCanvas Desk;
  Desk.SetHandle(DC);
  Frame->Canvas()->CopyRect(Rect(0, 0, 8, 8), &Desk, Rect(3, 4, 11, 12));
  // Pixel (7, 7) comes from screen (3 + 7, 4 + 7). Preview shared the picture before the copy and
  // must still show the white one.
  EXPECT_EQ(Px(*Frame, 7, 7), Pattern(10, 11));
  EXPECT_EQ(Px(Preview, 7, 7), 0x00FFFFFFu);

  // A failed grab leaves the target as it was, shared or not.
  Preview.Assign(Frame.get());
  FScreen->SetGrabFails(true);
  Frame->Canvas()->CopyRect(Rect(0, 0, 8, 8), &Desk, Rect(0, 0, 8, 8));
  EXPECT_EQ(Frame->Handle(), Preview.Handle()) << "still shared";
  // The same for a copy into a part of the target: (0, 0) still has Pattern(3, 4) from the grab
  // that worked.
  Frame->Canvas()->CopyRect(Rect(0, 0, 4, 4), &Desk, Rect(0, 0, 4, 4));
  EXPECT_EQ(Px(*Frame, 0, 0), Pattern(3, 4));
  EXPECT_EQ(Px(Preview, 0, 0), Pattern(3, 4));
  Desk.SetHandle(nullptr);
  ReleaseDC(0, DC);
}

TEST_F(CanvasTest, ScreenDeviceContext) {
  const int32_t Before = LiveGdiHandleCount(TGdiObjectType::DC);
  HDC DC = GetDC(0);
  ASSERT_NE(DC, nullptr);
  EXPECT_EQ(LiveGdiHandleCount(TGdiObjectType::DC), Before + 1);
  EXPECT_EQ(GetDC(42), nullptr) << "only the whole screen has one";
  // ReleaseDC gives 1 when it released the context and 0 when it refused, so a second release is
  // reported and does no harm to the count.
  EXPECT_EQ(ReleaseDC(0, DC), 1);
  EXPECT_EQ(ReleaseDC(0, DC), 0) << "a released context is refused";
  EXPECT_EQ(ReleaseDC(0, nullptr), 0);
  EXPECT_EQ(LiveGdiHandleCount(TGdiObjectType::DC), Before);
  InstallScreenDevice(nullptr);
  EXPECT_EQ(GetDC(0), nullptr) << "no screen, no context";
}

TEST_F(CanvasTest, CanvasWithoutAUsableContextRaises) {
  auto Dest = MakeBitmap(pf32bit, 4, 4);
  TCanvas Free;
  // Runs AFn and fails if nothing is raised or if the message lacks AText, so that a refusal for
  // another reason does not pass.
  auto Expect = [](auto AFn, const char* AText) {
    try {
      AFn();
      ADD_FAILURE() << "no exception";
    } catch (const EInvalidGraphicOperation& E) {
      EXPECT_NE(E.Message().find(AText), std::string::npos) << E.Message();
    }
  };
  // As source, unbound and bound to a released context.
  Expect([&] { Dest->Canvas()->CopyRect(Rect(0, 0, 2, 2), &Free, Rect(0, 0, 2, 2)); }, "Canvas does not allow drawing");
  HDC DC = GetDC(0);
  Free.SetHandle(DC);
  // Free still holds the released handle on purpose: the copy has to notice at the time of use
  // that the context is gone.
  ReleaseDC(0, DC);
  Expect([&] { Dest->Canvas()->CopyRect(Rect(0, 0, 2, 2), &Free, Rect(0, 0, 2, 2)); }, "Canvas does not allow drawing");
  // As target: nothing to draw on, and the screen cannot be drawn on.
  TCanvas Unbound;
  Expect([&] { Unbound.Draw(0, 0, Dest.get()); }, "Canvas does not allow drawing");
  // This context is live and would do as a source, so the refusal comes from its being the
  // screen's.
  DC = GetDC(0);
  Free.SetHandle(DC);
  Expect([&] { Free.CopyRect(Rect(0, 0, 2, 2), Dest->Canvas(), Rect(0, 0, 2, 2)); }, "Canvas does not allow drawing");
  Free.SetHandle(nullptr);
  ReleaseDC(0, DC);
  // Stretching and unknown modes.
  Expect([&] { Dest->Canvas()->CopyRect(Rect(0, 0, 2, 2), Dest->Canvas(), Rect(0, 0, 3, 2)); }, "1:1");
  // Both widths are -2 and so agree, yet a mirrored rectangle is refused like a stretched one.
  Expect([&] { Dest->Canvas()->CopyRect(Rect(2, 0, 0, 2), Dest->Canvas(), Rect(2, 0, 0, 2)); }, "1:1");
  // SetCopyMode takes any value, and the drawing is what refuses it. It comes last because the
  // mode stays on the canvas.
  Dest->Canvas()->SetCopyMode(0x00440328);  // SRCERASE
  Expect([&] { Dest->Canvas()->Draw(0, 0, Dest.get()); }, "Unsupported copy mode 0x00440328");
}

TEST_F(CanvasTest, FreeCanvasBoundToABitmapsContextDrawsOnThatBitmap) {
  const int32_t Before = LiveGdiHandleCount(TGdiObjectType::DC);
  // Held by pointer so that the bitmap can be destroyed below while Free still holds its context.
  auto Target = std::make_unique<TBitmap>();
  Target->SetPixelFormat(pf32bit);
  Target->SetSize(3, 3);
  auto Src = MakeBitmap(pf32bit, 2, 2, Pattern);
  TCanvas Free;
  Free.SetHandle(Target->Canvas()->Handle());
  EXPECT_EQ(Free.Handle(), Target->Canvas()->Handle());
  // The 2 x 2 source starts at (1, 1), so its last pixel lands on the target's (2, 2).
  Free.Draw(1, 1, Src.get());
  EXPECT_EQ(Px(*Target, 2, 2), Pattern(1, 1));
  auto Back = MakeBitmap(pf32bit, 3, 3);
  // The borrowed context works as a source as well, and gives the picture just drawn.
  Back->Canvas()->CopyRect(Rect(0, 0, 3, 3), &Free, Rect(0, 0, 3, 3));
  EXPECT_EQ(Px(*Back, 1, 1), Pattern(0, 0));

  // Once the bitmap is gone its context finds nothing.
  Target.reset();
  // Free keeps the old handle, so the drawing has to find that nothing stands behind it and raise.
  // The count shows that the context went with its bitmap.
  EXPECT_THROW(Free.Draw(0, 0, Src.get()), EInvalidGraphicOperation);
  EXPECT_EQ(LiveGdiHandleCount(TGdiObjectType::DC), Before);
}

}  // namespace
