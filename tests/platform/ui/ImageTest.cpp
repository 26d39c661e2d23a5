// TImage: shows a bottom-up TBitmap the right way up, takes its size, and coalesces repaints.
#include <gtest/gtest.h>

#include <QColor>
#include <QImage>
#include <QPalette>
#include <QPixmap>

#include <cstring>

#include "platform/graphics/Gdi.h"
#include "platform/graphics/Graphics.h"
#include "platform/screen/virtual/VirtualScreen.h"
#include "platform/ui/Image.h"
#include "tests/support/qt/QtTestMain.h"

namespace {

// A 32-bit bitmap whose top row is red and bottom row blue; the rest green.
void PaintRows(TBitmap& B, int32_t W, int32_t H) {
  B.SetPixelFormat(pf32bit);
  B.SetSize(W, H);
  for (int32_t R = 0; R < H; ++R) {
    auto* P = static_cast<uint8_t*>(B.ScanLine(R));
    const uint8_t Px[4] = {static_cast<uint8_t>(R == H - 1 ? 255 : 0),
                           static_cast<uint8_t>(R != 0 && R != H - 1 ? 255 : 0), static_cast<uint8_t>(R == 0 ? 255 : 0),
                           0};
    for (int32_t X = 0; X < W; ++X) std::memcpy(P + X * 4, Px, 4);
  }
}

QRgb At(const QImage& I, int X, int Y) { return I.pixel(X, Y) & 0xFFFFFF; }

TEST(Image, ShowsTheBitmapRightWayUpAndTakesItsSize) {
  TImage Image;
  Image.SetAutoSize(true);
  PaintRows(*Image.Picture()->Bitmap(), 64, 48);
  Image.show();
  ASSERT_TRUE(WaitUntil([&] { return Image.size() == QSize(64, 48) && Image.PaintCount() > 0; }, 5000));
  const QImage Shown = Image.grab().toImage();
  EXPECT_EQ(At(Shown, 0, 0), 0xFF0000u);
  EXPECT_EQ(At(Shown, 63, 0), 0xFF0000u);
  EXPECT_EQ(At(Shown, 10, 20), 0x00FF00u);
  EXPECT_EQ(At(Shown, 0, 47), 0x0000FFu);
}

TEST(Image, ShowsAnAssignedCopyAndFollowsItsNewSize) {
  TImage Image;
  Image.SetAutoSize(true);
  Image.show();
  TBitmap Source;
  PaintRows(Source, 20, 10);
  Image.Picture()->Bitmap()->Assign(&Source);
  ASSERT_TRUE(WaitUntil([&] { return Image.size() == QSize(20, 10); }, 5000));
  // Showing it must not give the preview a copy of its own: the picture stays shared.
  ProcessEventsFor(50);
  EXPECT_EQ(Image.Picture()->Bitmap()->Handle(), Source.Handle());
  EXPECT_EQ(At(Image.grab().toImage(), 5, 9), 0x0000FFu);
}

// A screen that writes the picture in place leaves it top-down; it shows the same way.
TEST(Image, ShowsAPictureGrabbedInPlaceRightWayUp) {
  auto Screen = std::make_shared<TVirtualScreen>(Rect(0, 0, 64, 48));
  Screen->SetOffersGrabBuffers(true);
  Screen->Paint([](int32_t, int32_t Y) { return Y == 0 ? 0xFF0000u : Y == 47 ? 0x0000FFu : 0x00FF00u; });
  InstallScreenDevice(Screen);
  TBitmap Frame;
  Frame.SetPixelFormat(pf32bit);
  Frame.SetSize(64, 48);
  HDC DC = GetDC(0);
  TCanvas Desk;
  Desk.SetHandle(DC);
  Frame.Canvas()->CopyRect(Rect(0, 0, 64, 48), &Desk, Rect(0, 0, 64, 48));
  Desk.SetHandle(nullptr);
  ReleaseDC(0, DC);
  ASSERT_TRUE(Frame.TopDown());

  TImage Image;
  Image.SetAutoSize(true);
  Image.Picture()->Bitmap()->Assign(&Frame);
  Image.show();
  ASSERT_TRUE(WaitUntil([&] { return Image.size() == QSize(64, 48) && Image.PaintCount() > 0; }, 5000));
  const QImage Shown = Image.grab().toImage();
  EXPECT_EQ(At(Shown, 0, 0), 0xFF0000u);
  EXPECT_EQ(At(Shown, 63, 0), 0xFF0000u);
  EXPECT_EQ(At(Shown, 10, 20), 0x00FF00u);
  EXPECT_EQ(At(Shown, 0, 47), 0x0000FFu);
  InstallScreenDevice(nullptr);
}

TEST(Image, A24BitPictureShowsItsColours) {
  TImage Image;
  Image.SetAutoSize(true);
  TBitmap* B = Image.Picture()->Bitmap();
  B->SetPixelFormat(pf24bit);
  B->SetSize(3, 2);
  // Top row: blue, green, red (bytes b, g, r).
  auto* Top = static_cast<uint8_t*>(B->ScanLine(0));
  const uint8_t Row[9] = {255, 0, 0, 0, 255, 0, 0, 0, 255};
  std::memcpy(Top, Row, sizeof Row);
  Image.show();
  ASSERT_TRUE(WaitUntil([&] { return Image.size() == QSize(3, 2); }, 5000));
  const QImage Shown = Image.grab().toImage();
  EXPECT_EQ(At(Shown, 0, 0), 0x0000FFu);
  EXPECT_EQ(At(Shown, 1, 0), 0x00FF00u);
  EXPECT_EQ(At(Shown, 2, 0), 0xFF0000u);
  EXPECT_EQ(At(Shown, 0, 1), 0x000000u);
}

TEST(Image, WithoutAutoSizeKeepsItsOwnSize) {
  TImage Image;
  Image.resize(105, 105);
  PaintRows(*Image.Picture()->Bitmap(), 20, 10);
  Image.show();
  ProcessEventsFor(100);
  EXPECT_EQ(Image.size(), QSize(105, 105));
}

// Qt does not fill the control's background before it paints (the picture covers it), so
// whatever the picture leaves uncovered, an empty picture included, gets the background.
TEST(Image, WhatThePictureLeavesUncoveredShowsTheBackground) {
  struct TCase {
    const char* Name;
    int32_t W, H;
  };
  for (const TCase C : {TCase{"smaller picture", 20, 10}, TCase{"empty picture", 0, 0}}) {
    TImage Image;
    Image.resize(105, 105);
    QPalette Pal = Image.palette();
    Pal.setColor(Image.backgroundRole(), QColor(0x12, 0x34, 0x56));
    Image.setPalette(Pal);
    if (C.W > 0) PaintRows(*Image.Picture()->Bitmap(), C.W, C.H);
    const QImage Shown = Image.grab().toImage();
    EXPECT_EQ(At(Shown, 100, 100), 0x123456u) << C.Name;
    EXPECT_EQ(At(Shown, 30, 5), 0x123456u) << C.Name;
    EXPECT_EQ(At(Shown, 5, 50), 0x123456u) << C.Name;
    EXPECT_EQ(At(Shown, 5, 0), C.W > 0 ? 0xFF0000u : 0x123456u) << C.Name;
  }
}

// A change every millisecond or so must not repaint faster than the screen refreshes.
TEST(Image, ManyChangesRepaintAtMostOncePerRefresh) {
  TImage Image;
  Image.SetAutoSize(true);
  PaintRows(*Image.Picture()->Bitmap(), 64, 48);
  Image.show();
  ASSERT_TRUE(WaitUntil([&] { return Image.PaintCount() > 0; }, 5000));
  const int64_t Before = Image.PaintCount();
  QElapsedTimer T;
  T.start();
  int Changes = 0;
  while (T.elapsed() < 500) {
    Image.Picture()->Bitmap();
    ++Changes;
    ProcessEventsFor(1);
  }
  ProcessEventsFor(50);
  const int64_t Paints = Image.PaintCount() - Before;
  ASSERT_GT(Changes, 100);
  EXPECT_GE(Paints, 5);
  // 60 Hz gives about 30 in half a second; a lot of slack for a busy machine, far below
  // the number of changes.
  EXPECT_LE(Paints, 45);
}

// A recording's preview repaints at most at its frame rate, however often the picture changes.
TEST(Image, AMaximumFrameRateHoldsTheRepaintsToIt) {
  TImage Image;
  Image.SetAutoSize(true);
  Image.SetMaxFrameRate(10);
  PaintRows(*Image.Picture()->Bitmap(), 64, 48);
  Image.show();
  ASSERT_TRUE(WaitUntil([&] { return Image.PaintCount() > 0; }, 5000));
  const int64_t Before = Image.PaintCount();
  QElapsedTimer T;
  T.start();
  while (T.elapsed() < 500) {
    Image.Picture()->Bitmap();
    ProcessEventsFor(1);
  }
  ProcessEventsFor(50);
  const int64_t Paints = Image.PaintCount() - Before;
  EXPECT_GE(Paints, 2);
  // 10 a second gives 5 in half a second; the screen's refresh would give about 30.
  EXPECT_LE(Paints, 8);
}

// Painting reads the picture; that must not count as a change and schedule the next paint.
TEST(Image, AnUnchangedPictureIsNotRepaintedOverAndOver) {
  TImage Image;
  Image.SetAutoSize(true);
  PaintRows(*Image.Picture()->Bitmap(), 64, 48);
  Image.show();
  ASSERT_TRUE(WaitUntil([&] { return Image.PaintCount() > 0; }, 5000));
  ProcessEventsFor(100);
  const int64_t Settled = Image.PaintCount();
  ProcessEventsFor(400);
  EXPECT_LE(Image.PaintCount() - Settled, 2);
}

}  // namespace
