// The portal screen's frame handling without PipeWire: frames handed in as a stream would.
#include "platform/screen/portal/PortalFrames.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

// A frame's memory in a given layout, with a count of the times it was given back.
struct TTestFrameMemory {
  std::vector<uint8_t> Bytes;
  int32_t Width = 0;
  int32_t Height = 0;
  int32_t Stride = 0;
  TPortalPixelFormat Format = TPortalPixelFormat::BGRx;
  int Released = 0;

  TPortalFrame Frame() {
    return TPortalFrame(Bytes.data(), Width, Height, Stride, Format, [this] { ++Released; });
  }
};

// Where each format keeps blue, green and red, and what it puts in the fourth byte.
struct TFormatCase {
  TPortalPixelFormat Format;
  int B, G, R, Fourth;
};
const TFormatCase FORMAT_CASES[] = {
    {TPortalPixelFormat::BGRx, 0, 1, 2, 3},
    {TPortalPixelFormat::BGRA, 0, 1, 2, 3},
    {TPortalPixelFormat::RGBx, 2, 1, 0, 3},
    {TPortalPixelFormat::xBGR, 1, 2, 3, 0},
};

uint32_t TestColor(int AX, int AY, int ASeed = 0) {
  return static_cast<uint32_t>(((AX * 37 + ASeed) & 0xFF) << 16 | ((AY * 59 + ASeed) & 0xFF) << 8 |
                               ((AX * 11 + AY * 7 + ASeed) & 0xFF));
}

// A picture of TestColor in AFormat, with AStride bytes a row (padding bytes 0xEE) and 0xAB
// in every pixel's unused or alpha byte.
TTestFrameMemory MakeFrame(int32_t AWidth, int32_t AHeight, int32_t AStride, TPortalPixelFormat AFormat,
                           int ASeed = 0) {
  const TFormatCase* Case = nullptr;
  for (const TFormatCase& C : FORMAT_CASES)
    if (C.Format == AFormat) Case = &C;
  TTestFrameMemory M;
  M.Width = AWidth;
  M.Height = AHeight;
  M.Stride = AStride;
  M.Format = AFormat;
  M.Bytes.assign(static_cast<size_t>(AStride) * AHeight, 0xEE);
  for (int32_t Y = 0; Y < AHeight; ++Y)
    for (int32_t X = 0; X < AWidth; ++X) {
      const uint32_t C = TestColor(X, Y, ASeed);
      uint8_t* P = &M.Bytes[static_cast<size_t>(Y) * AStride + X * 4];
      P[Case->B] = static_cast<uint8_t>(C);
      P[Case->G] = static_cast<uint8_t>(C >> 8);
      P[Case->R] = static_cast<uint8_t>(C >> 16);
      P[Case->Fourth] = 0xAB;
    }
  return M;
}

// A BGRX target filled with a colour no grab writes, so that every pixel left alone shows.
struct TTarget {
  int32_t Width, Height;
  std::vector<uint32_t> Pixels;
  TTarget(int32_t AWidth, int32_t AHeight) : Width(AWidth), Height(AHeight), Pixels(AWidth * AHeight, 0xDEADBEEF) {}
  uint8_t* Data() { return reinterpret_cast<uint8_t*>(Pixels.data()); }
  uint32_t At(int32_t AX, int32_t AY) const { return Pixels[AY * Width + AX]; }
};

TEST(PortalFramesTest, EveryFormatComesOutAsBgrxWithTheFourthByteZero) {
  for (const TFormatCase& Case : FORMAT_CASES) {
    SCOPED_TRACE(static_cast<int>(Case.Format));
    TPortalFrameStore Store({Rect(0, 0, 7, 3)});
    TTestFrameMemory M = MakeFrame(7, 3, 7 * 4 + 12, Case.Format);
    Store.Deliver(0, M.Frame());
    TTarget T(7, 3);
    Store.Grab(Rect(0, 0, 7, 3), T.Data(), 7 * 4);
    for (int32_t Y = 0; Y < 3; ++Y)
      for (int32_t X = 0; X < 7; ++X) ASSERT_EQ(T.At(X, Y), TestColor(X, Y)) << X << "," << Y;
  }
}

TEST(PortalFramesTest, ARegionIsACropOfTheStreamAtItsPlaceOnTheScreen) {
  // A second monitor at (100, 20); the region reaches past its right and bottom edges.
  TPortalFrameStore Store({Rect(100, 20, 140, 50)});
  EXPECT_EQ(Store.Bounds(), Rect(100, 20, 140, 50));
  TTestFrameMemory M = MakeFrame(40, 30, 40 * 4 + 8, TPortalPixelFormat::RGBx);
  Store.Deliver(0, M.Frame());
  const TRect Region = Rect(130, 45, 150, 55);
  TTarget T(20, 10);
  Store.Grab(Region, T.Data(), 20 * 4);
  for (int32_t Y = 0; Y < 10; ++Y)
    for (int32_t X = 0; X < 20; ++X) {
      const int32_t SX = Region.Left + X, SY = Region.Top + Y;
      const bool Inside = SX < 140 && SY < 50;
      ASSERT_EQ(T.At(X, Y), Inside ? TestColor(SX - 100, SY - 20) : 0u) << X << "," << Y;
    }
}

TEST(PortalFramesTest, ABottomUpTargetIsFilledInPlace) {
  TPortalFrameStore Store({Rect(0, 0, 4, 3)});
  TTestFrameMemory M = MakeFrame(4, 3, 16, TPortalPixelFormat::xBGR);
  Store.Deliver(0, M.Frame());
  TTarget T(4, 3);
  // Rows bottom-up: the top row is the last in memory.
  Store.Grab(Rect(0, 0, 4, 3), T.Data() + 2 * 16, -16);
  for (int32_t Y = 0; Y < 3; ++Y)
    for (int32_t X = 0; X < 4; ++X) ASSERT_EQ(T.At(X, 2 - Y), TestColor(X, Y));
}

TEST(PortalFramesTest, BeforeTheFirstFrameAndWhereNoFrameReachesTheGrabIsBlack) {
  TPortalFrameStore Store({Rect(0, 0, 8, 8), Rect(8, 0, 16, 8)});
  TTarget T(16, 8);
  Store.Grab(Rect(0, 0, 16, 8), T.Data(), 16 * 4);
  for (uint32_t P : T.Pixels) ASSERT_EQ(P, 0u);
  // Only the second stream has a frame, and it is smaller than its place.
  TTestFrameMemory M = MakeFrame(5, 4, 20, TPortalPixelFormat::BGRA);
  Store.Deliver(1, M.Frame());
  TTarget U(16, 8);
  Store.Grab(Rect(0, 0, 16, 8), U.Data(), 16 * 4);
  for (int32_t Y = 0; Y < 8; ++Y)
    for (int32_t X = 0; X < 16; ++X) {
      const bool Covered = X >= 8 && X < 13 && Y < 4;
      ASSERT_EQ(U.At(X, Y), Covered ? TestColor(X - 8, Y) : 0u) << X << "," << Y;
    }
}

TEST(PortalFramesTest, TheNewestFrameIsKeptAndTheOneItReplacesIsGivenBack) {
  TPortalFrameStore Store({Rect(0, 0, 6, 2)});
  TTestFrameMemory First = MakeFrame(6, 2, 24, TPortalPixelFormat::BGRx, 1);
  TTestFrameMemory Second = MakeFrame(6, 2, 24, TPortalPixelFormat::BGRx, 2);
  Store.Deliver(0, First.Frame());
  EXPECT_EQ(First.Released, 0);
  Store.Deliver(0, Second.Frame());
  EXPECT_EQ(First.Released, 1);
  EXPECT_EQ(Second.Released, 0);
  EXPECT_EQ(Store.FramesDelivered(), 2u);
  // Grabs read the kept frame again and again: a static screen sends nothing new.
  for (int Pass = 0; Pass < 3; ++Pass) {
    TTarget T(6, 2);
    Store.Grab(Rect(0, 0, 6, 2), T.Data(), 24);
    for (int32_t Y = 0; Y < 2; ++Y)
      for (int32_t X = 0; X < 6; ++X) ASSERT_EQ(T.At(X, Y), TestColor(X, Y, 2));
  }
  EXPECT_EQ(Second.Released, 0);
  // A frame for a stream that does not exist goes straight back.
  TTestFrameMemory Stray = MakeFrame(6, 2, 24, TPortalPixelFormat::BGRx);
  Store.Deliver(5, Stray.Frame());
  EXPECT_EQ(Stray.Released, 1);
  // An empty frame (the producer took its buffer away) gives the kept one back, and is no frame.
  Store.Deliver(0, TPortalFrame());
  EXPECT_EQ(Second.Released, 1);
  EXPECT_EQ(Store.FramesDelivered(), 2u);
  Store.Deliver(0, First.Frame());
  Store.Clear();
  EXPECT_EQ(First.Released, 2);
  TTarget T(6, 2);
  Store.Grab(Rect(0, 0, 6, 2), T.Data(), 24);
  for (uint32_t P : T.Pixels) ASSERT_EQ(P, 0u);
}

}  // namespace
