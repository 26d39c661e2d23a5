/*
 * Pins down how TBitmap lays out its rows in memory, converts between pixel formats, resizes, and
 * shares one picture between bitmaps until one of them writes. The tests build bitmaps with
 * MakeBitmap and go through single pixels with Px and SetPx, or through raw bytes with ScanLine;
 * Pattern colours a pixel by its coordinates, so a shifted or flipped picture shows. Sharing is
 * watched through the bitmap handles and the count of live ones. The virtual screen matters where
 * a device-dependent format takes on the display's depth.
 */
#include <gtest/gtest.h>

#include "tests/support/graphics/GraphicsTestUtil.h"
#include "platform/graphics/Gdi.h"
#include "platform/graphics/Graphics.h"

namespace {

using BitmapTest = TWithVirtualScreen;

// Stride is the length of a row in bytes, rounded up to a multiple of four: five 24-bit pixels
// take 15 bytes and so 16, and 33 one-bit pixels take 5 bytes and so 8.
struct TLayoutCase {
  TPixelFormat Format;
  int32_t Width;
  int32_t Stride;
};

TEST_F(BitmapTest, RowsAreBottomUpPaddedToFourBytesInOneBlock) {
  const TLayoutCase Cases[] = {
      {pf32bit, 3, 12}, {pf32bit, 640, 2560}, {pf24bit, 3, 12}, {pf24bit, 4, 12},
      {pf24bit, 5, 16}, {pf1bit, 1, 4},       {pf1bit, 32, 4},  {pf1bit, 33, 8},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(testing::Message() << "format " << C.Format << ", width " << C.Width);
    auto B = MakeBitmap(C.Format, C.Width, 5);
    // std::as_const picks the reading overload of ScanLine. The last row has the lowest address,
    // so with a stride of 16 row 0 starts 64 bytes after row 4.
    const auto* Lowest = static_cast<const uint8_t*>(std::as_const(*B).ScanLine(4));
    for (int32_t Row = 0; Row < 5; ++Row)
      EXPECT_EQ(static_cast<const uint8_t*>(std::as_const(*B).ScanLine(Row)), Lowest + (4 - Row) * C.Stride);
  }
}

TEST_F(BitmapTest, RecorderFrameIsOneBlockFromTheLastRow) {
  // The recorder hands ScanLine(479) over as the start of a 640 x 480 x 4 frame.
  auto B = MakeBitmap(pf32bit, 640, 480, [](int32_t X, int32_t Y) { return Pattern(X, Y); });
  const auto* Frame = static_cast<const uint8_t*>(std::as_const(*B).ScanLine(479));
  uint32_t First, Last;
  std::memcpy(&First, Frame, 4);               // bottom-left pixel
  // 1228800 is 640 x 480 x 4, so these are the last four bytes of the block, where row 0 ends.
  std::memcpy(&Last, Frame + 1228800 - 4, 4);  // top-right pixel
  EXPECT_EQ(First, Pattern(0, 479));
  EXPECT_EQ(Last, Pattern(639, 0));
}

TEST_F(BitmapTest, PixelsAreBlueGreenRedAndOneBitRowsAreMsbFirst) {
  auto B32 = MakeBitmap(pf32bit, 2, 1);
  SetPx(*B32, 1, 0, 0x00112233);
  const auto* R32 = static_cast<const uint8_t*>(std::as_const(*B32).ScanLine(0));
  // Pixel 1 starts at byte 4, and 0x00112233 lies there as 33 22 11, lowest byte first.
  EXPECT_EQ(R32[4], 0x33);
  EXPECT_EQ(R32[5], 0x22);
  EXPECT_EQ(R32[6], 0x11);

  auto B1 = MakeBitmap(pf1bit, 10, 1);
  SetPx(*B1, 0, 0, 0xFFFFFF);
  SetPx(*B1, 9, 0, 0xFFFFFF);
  const auto* R1 = static_cast<const uint8_t*>(std::as_const(*B1).ScanLine(0));
  // Pixel 0 is the top bit of the first byte. Pixel 9 is the second bit of the next byte, 0x80 >>
  // 1 = 0x40.
  EXPECT_EQ(R1[0], 0x80);
  EXPECT_EQ(R1[1], 0x40);
}

// Bits is the depth reported while the format is still pfDevice, After the format that row access
// settles on. Without a screen both fall back to 32 bits.
struct TDeviceCase {
  bool WithScreen;
  int32_t ScreenBits;
  TPixelFormat After;
  int32_t Bits;
};

TEST_F(BitmapTest, DeviceFormatTurnsIntoTheDisplaysOnRowAccess) {
  const TDeviceCase Cases[] = {{true, 32, pf32bit, 32}, {true, 24, pf24bit, 24}, {false, 0, pf32bit, 32}};
  for (const auto& C : Cases) {
    SCOPED_TRACE(testing::Message() << "screen " << C.WithScreen << ", " << C.ScreenBits << " bits");
    if (C.WithScreen) {
      FScreen->SetBitsPerPixel(C.ScreenBits);
      InstallScreenDevice(FScreen);
    } else {
      InstallScreenDevice(nullptr);
    }
    TBitmap Writable;
    EXPECT_EQ(Writable.PixelFormat(), pfDevice);
    Writable.SetSize(7, 3);
    EXPECT_EQ(Writable.PixelFormat(), pfDevice) << "a size alone leaves the format device-dependent";
    EXPECT_EQ(Writable.BitsPerPixel(), C.Bits);
    Writable.ScanLine(0);
    EXPECT_EQ(Writable.PixelFormat(), C.After);

    // Reading through the const overload settles the format as well, so even a const bitmap can
    // change what PixelFormat gives.
    TBitmap ReadOnly;
    ReadOnly.SetSize(7, 3);
    std::as_const(ReadOnly).ScanLine(2);
    EXPECT_EQ(ReadOnly.PixelFormat(), C.After);
  }
}

TEST_F(BitmapTest, ScanLineOutsideTheRowsRaisesARangeError) {
  auto B = MakeBitmap(pf32bit, 4, 3);
  // A bitmap without a size has no rows, so row 0 is already outside. INT32_MIN shows that the
  // check holds at the end of the range.
  TBitmap Empty;
  struct {
    const TBitmap* Bitmap;
    int32_t Row;
  } Cases[] = {{B.get(), -1}, {B.get(), 3}, {B.get(), INT32_MIN}, {&Empty, 0}};
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Row);
    // The table holds const pointers to serve both overloads; the bitmaps themselves are not
    // const, so the cast may be written through.
    auto* Writable = const_cast<TBitmap*>(C.Bitmap);
    try {
      Writable->ScanLine(C.Row);
      ADD_FAILURE() << "no exception";
    } catch (const EInvalidGraphicOperation& E) {
      EXPECT_NE(E.Message().find("Scan line index out of range"), std::string::npos) << E.Message();
      EXPECT_NE(E.Message().find(std::to_string(C.Row)), std::string::npos) << E.Message();
    }
    EXPECT_THROW(C.Bitmap->ScanLine(C.Row), EInvalidGraphicOperation);
  }
  EXPECT_EQ(Empty.PixelFormat(), pfDevice) << "a failed row access changes nothing";
}

struct TResizeCase {
  int32_t Width;
  int32_t Height;
};

TEST_F(BitmapTest, ResizeKeepsWhatFitsAndBlackensTheRest) {
  // The old picture is 5 x 4; every new size keeps the overlap at the top-left.
  const TPixelFormat Formats[] = {pf32bit, pf24bit, pf1bit};
  const TResizeCase Sizes[] = {{9, 6}, {3, 2}, {8, 2}, {2, 7}, {5, 4}};
  for (TPixelFormat F : Formats) {
    for (const auto& S : Sizes) {
      SCOPED_TRACE(testing::Message() << "format " << F << " to " << S.Width << " x " << S.Height);
      // One bit can only give back black or white, so that format gets a chequerboard in place of
      // Pattern.
      auto Color = [F](int32_t X, int32_t Y) { return F == pf1bit ? ((X + Y) % 2 ? 0xFFFFFFu : 0u) : Pattern(X, Y); };
      auto B = MakeBitmap(F, 5, 4, Color);
      // Width and height change in two steps, so the picture has to survive a size in between: 5 x
      // 4 to 9 x 6 goes through 9 x 4.
      B->SetWidth(S.Width);
      B->SetHeight(S.Height);
      ASSERT_EQ(B->Width(), S.Width);
      ASSERT_EQ(B->Height(), S.Height);
      EXPECT_EQ(B->PixelFormat(), F);
      for (int32_t Y = 0; Y < S.Height; ++Y)
        for (int32_t X = 0; X < S.Width; ++X)
          ASSERT_EQ(Px(*B, X, Y), X < 5 && Y < 4 ? Color(X, Y) : 0u) << X << ", " << Y;
    }
  }
}

TEST_F(BitmapTest, ZeroOrNegativeSizeEmptiesTheBitmap) {
  auto B = MakeBitmap(pf32bit, 4, 4, Pattern);
  // A negative width counts as 0. That alone drops the picture, although the height was not
  // touched, so widening again starts from black.
  B->SetWidth(-3);
  EXPECT_EQ(B->Width(), 0);
  EXPECT_TRUE(B->Empty());
  EXPECT_EQ(B->Handle(), nullptr);
  B->SetWidth(4);
  EXPECT_EQ(Px(*B, 0, 0), 0u) << "nothing survives an empty size";
}

TEST_F(BitmapTest, AssignSharesUntilEitherSideWrites) {
  // Other bitmaps may be alive in the process, so the counts below are compared with this one.
  const int32_t Before = LiveGdiHandleCount(TGdiObjectType::Bitmap);
  auto A = MakeBitmap(pf32bit, 6, 4, Pattern);
  TBitmap B;
  B.Assign(A.get());
  EXPECT_EQ(B.Handle(), A->Handle());
  EXPECT_EQ(B.Width(), 6);
  EXPECT_EQ(B.Height(), 4);
  EXPECT_EQ(B.PixelFormat(), pf32bit);
  EXPECT_EQ(LiveGdiHandleCount(TGdiObjectType::Bitmap), Before + 1) << "sharing makes no copy";

  // Reading never copies.
  EXPECT_EQ(Px(B, 5, 3), Pattern(5, 3));
  EXPECT_EQ(B.Handle(), A->Handle());

  // The first write gives the writer its own picture, with the shared content.
  SetPx(B, 0, 0, 0x00ABCDEF);
  EXPECT_NE(B.Handle(), A->Handle());
  EXPECT_EQ(Px(B, 0, 0), 0x00ABCDEFu);
  EXPECT_EQ(Px(B, 1, 0), Pattern(1, 0));
  EXPECT_EQ(Px(*A, 0, 0), Pattern(0, 0)) << "the other side keeps the old picture";
  EXPECT_EQ(LiveGdiHandleCount(TGdiObjectType::Bitmap), Before + 2);

  // Writing the original after the split copies nothing more.
  const HBITMAP Own = A->Handle();
  SetPx(*A, 2, 2, 0);
  EXPECT_EQ(A->Handle(), Own);

  // Each side now holds a picture of its own, so both have to let go before the count is back at
  // its start.
  B.Assign(nullptr);
  EXPECT_TRUE(B.Empty());
  A.reset();
  EXPECT_EQ(LiveGdiHandleCount(TGdiObjectType::Bitmap), Before);
}

// A shared picture lives as long as one bitmap still holds it, whichever of them loaded it first.
TEST_F(BitmapTest, AssignedPictureOutlivesItsSource) {
  auto A = MakeBitmap(pf24bit, 3, 3, Pattern);
  TBitmap B;
  B.Assign(A.get());
  A.reset();
  EXPECT_EQ(Px(B, 2, 2), Pattern(2, 2));
  EXPECT_EQ(B.PixelFormat(), pf24bit);
}

struct TConvertCase {
  TPixelFormat From;
  TPixelFormat To;
  uint32_t In;
  uint32_t Out;
};

TEST_F(BitmapTest, PixelFormatChangeConvertsThePicture) {
  const TConvertCase Cases[] = {
      {pf32bit, pf24bit, 0xFF123456, 0x123456},  // the fourth byte goes
      {pf24bit, pf32bit, 0x123456, 0x00123456},  // and comes back clear
      {pf32bit, pf1bit, 0x00000000, 0},          // black gives 0
      {pf32bit, pf1bit, 0x00000100, 0xFFFFFF},   // any other colour gives 1
      {pf32bit, pf1bit, 0xFF000000, 0},          // the fourth byte is no colour
      {pf24bit, pf1bit, 0x010000, 0xFFFFFF},
      {pf1bit, pf32bit, 0xFFFFFF, 0x00FFFFFF},  // 1 gives white
      {pf1bit, pf24bit, 0, 0},                  // 0 gives black
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(testing::Message() << C.From << " -> " << C.To << ", 0x" << std::hex << C.In);
    // In a 1-bit row pixel 8 is the first bit of the second byte, so the conversion has to get
    // past the first byte and the first row. Pixel (0, 0) shows that the others stay black.
    auto B = MakeBitmap(C.From, 9, 2);
    SetPx(*B, 8, 1, C.In);
    B->SetPixelFormat(C.To);
    EXPECT_EQ(B->PixelFormat(), C.To);
    EXPECT_EQ(Px(*B, 8, 1), C.Out);
    EXPECT_EQ(Px(*B, 0, 0), 0u);
  }
}

TEST_F(BitmapTest, InvalidPixelFormatRaises) {
  TBitmap B;
  // The format is refused before anything changes, so the bitmap keeps the one it had.
  EXPECT_THROW(B.SetPixelFormat(static_cast<TPixelFormat>(9)), EInvalidGraphicOperation);
  EXPECT_EQ(B.PixelFormat(), pfDevice);
}

TEST_F(BitmapTest, CanvasIsMadeOnceAndStartsWithSourceCopy) {
  TBitmap B;
  TCanvas* C = B.Canvas();
  // Callers ask for the canvas anew at each step, so a copy mode set through one call has to be
  // there at the next. Its context belongs to the bitmap, which is why SetHandle is refused.
  EXPECT_EQ(B.Canvas(), C);
  EXPECT_EQ(C->CopyMode(), static_cast<TCopyMode>(SRCCOPY));
  EXPECT_THROW(C->SetHandle(nullptr), EInvalidGraphicOperation);
}

}  // namespace
