// The outline around the recorded area on the test environment's real X server: its strips are
// on the screen, just outside the area, and a grab of the area, as a recording makes it, holds
// none of their pixels.
#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QRect>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "app/desktop/RecordingOutline.h"
#include "capture/ScreenCapture.h"
#include "platform/screen/ScreenDevice.h"
#include "platform/screen/x11/X11Screen.h"

namespace {

void Settle() {
  QElapsedTimer T;
  T.start();
  while (T.elapsed() < 400) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

// Pixels of the outline's recording colour in a grab of ARect.
struct TGrab {
  int Width = 0, Height = 0;
  std::vector<bool> Red;  // top row first
  bool At(int AX, int AY) const { return Red[static_cast<size_t>(AY) * Width + AX]; }
  int Count() const { return static_cast<int>(std::count(Red.begin(), Red.end(), true)); }
};

TGrab GrabRed(const QRect& ARect) {
  TScreenCapture C(nullptr);
  C.SetPixelFormat(pf32bit);
  C.SetWithCursor(false);
  C.SetScreenSourceType(ssRegion);
  C.SetX(ARect.x());
  C.SetY(ARect.y());
  C.SetWidth(ARect.width());
  C.SetHeight(ARect.height());
  C.Capture();
  const TBitmap* B = C.Bitmap();
  TGrab G{B->Width(), B->Height(), {}};
  G.Red.resize(static_cast<size_t>(G.Width) * G.Height);
  for (int Y = 0; Y < G.Height; ++Y) {
    // Rows are bottom-up in memory unless the bitmap says otherwise.
    const auto* Row = static_cast<const uint8_t*>(B->ScanLine(B->TopDown() ? Y : G.Height - 1 - Y));
    for (int X = 0; X < G.Width; ++X) {
      const uint8_t* P = Row + 4 * X;  // blue, green, red, x
      G.Red[static_cast<size_t>(Y) * G.Width + X] = P[2] > 180 && P[1] < 80 && P[0] < 80;
    }
  }
  return G;
}

TEST(RecordingOutline, IsOnTheScreenButNeverInTheGrabOfTheArea) {
  std::shared_ptr<IScreenDevice> X = CreateX11Screen();
  ASSERT_TRUE(X) << "the test environment's X display";
  InstallScreenDevice(X);
  const QRect Area(200, 150, 320, 240);
  const int T = TRecordingOutline::THICKNESS;
  const QRect Around = Area.adjusted(-T, -T, T, T);
  {
    TRecordingOutline Outline;
    Outline.Show(Area, false);
    Settle();
    const TGrab Inside = GrabRed(Area);
    EXPECT_EQ(Inside.Count(), 0) << "no pixel of the frame in what is recorded";
    const TGrab Outside = GrabRed(Around);
    // The frame is there, all the way round, on the pixels just outside the area.
    for (int I = 0; I < Outside.Width; I += 7) {
      EXPECT_TRUE(Outside.At(I, 0)) << I;
      EXPECT_TRUE(Outside.At(I, Outside.Height - 1)) << I;
    }
    for (int I = 0; I < Outside.Height; I += 7) {
      EXPECT_TRUE(Outside.At(0, I)) << I;
      EXPECT_TRUE(Outside.At(Outside.Width - 1, I)) << I;
    }
    EXPECT_EQ(Outside.Count(), Around.width() * Around.height() - Area.width() * Area.height());
    Outline.Hide();
    Settle();
    EXPECT_EQ(GrabRed(Around).Count(), 0) << "gone after Stop";
  }
  InstallScreenDevice(nullptr);
}

}  // namespace

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  // Listing the tests (the build does) needs no display.
  if (GTEST_FLAG_GET(list_tests)) return RUN_ALL_TESTS();
  // The real X server of the test environment, not the offscreen platform.
  setenv("QT_QPA_PLATFORM", "xcb", 1);
  QApplication App(argc, argv);
  return RUN_ALL_TESTS();
}
