/*
 * Tests the capture component as a whole: an area of the screen is copied into a bitmap and the
 * cursor is painted over it. The component holds a region, a monitor and a window source, and its
 * geometry and bitmap are those of the source currently selected. Tests arrange monitors, windows
 * and cursor on the virtual screen first, because Capture reads them when it is called. They then
 * compare the bitmap with the pattern, and the screen's counters tell a skipped copy or fetch from
 * one that merely gave the same pixels.
 */
#include <gtest/gtest.h>

#include <memory>

#include "CaptureTestUtil.h"
#include "capture/ScreenCapture.h"
#include "capture/ScreenSource.h"
#include "platform/rtl/Exceptions.h"

namespace {

// The texts are compared in full. They begin with the class and method name, and the class part
// changes with a subclass, as MessagesNameTheRunTimeClass shows.
const char* const MONITOR_MESSAGE = "TScreenSourceMonitor.SetMonitorNo: 없는 모니터 번호를 지정하였습니다.";
const char* const TYPE_MESSAGE = "TScreenCapture.SetScreenSourceType: 알 수 없는 타입입니다.";
constexpr uint32_t CURSOR_COLOUR = 0x00C0FFEE;

class ScreenCaptureTest : public TCaptureScreen {
protected:
  // A new component draws the cursor by default. Switching that off lets the bitmap be compared
  // with the bare screen.
  std::unique_ptr<TScreenCapture> NewCapture() {
    auto C = std::make_unique<TScreenCapture>(nullptr);
    C->SetWithCursor(false);
    return C;
  }
};

TEST_F(ScreenCaptureTest, NewComponentIsMonitorZeroWithTheCursor) {
  TScreenCapture C(nullptr);
  EXPECT_EQ(C.ScreenSourceType(), ssMonitor);
  EXPECT_TRUE(C.WithCursor());
  EXPECT_EQ(C.MonitorNo(), 0);
  EXPECT_EQ(C.TargetHandle(), 0u);
  EXPECT_EQ(C.X(), 0);
  EXPECT_EQ(C.Y(), 0);
  EXPECT_EQ(C.Width(), 1280);
  EXPECT_EQ(C.Height(), 1024);
  EXPECT_EQ(C.PixelFormat(), pfDevice);
  EXPECT_EQ(C.Bitmap(), C.ScreenSource()->Bitmap());
  EXPECT_NE(dynamic_cast<TScreenSourceMonitor*>(C.ScreenSource()), nullptr);
  // The type is one byte and its values run from 0 to 2, so 3 is the first value outside it. The
  // tests for unknown types rely on that.
  EXPECT_EQ(sizeof(TScreenSourceType), 1u);
  EXPECT_EQ(static_cast<int>(ssRegion), 0);
  EXPECT_EQ(static_cast<int>(ssWindow), 2);
}

TEST_F(ScreenCaptureTest, MonitorZeroIsAtTheFirstMonitorsCornerWhereverThatIs) {
  // The number is a place in the monitor list, not a position on the desktop: with the list
  // reversed, 0 means the monitor at (-1024, 200).
  FScreen->SetMonitors({Monitor1, Monitor0});
  TScreenCapture C(nullptr);
  EXPECT_EQ(C.X(), -1024);
  EXPECT_EQ(C.Y(), 200);
  EXPECT_EQ(C.Width(), 1024);
  EXPECT_EQ(C.Height(), 768);
}

TEST_F(ScreenCaptureTest, OwnerHoldsTheComponentAndTheComponentItsParts) {
  TComponent Owner(nullptr);
  auto* C = new TScreenCapture(&Owner);
  EXPECT_EQ(Owner.ComponentCount(), 1);
  EXPECT_EQ(C->ComponentCount(), 4) << "three sources and the cursor capture";
  EXPECT_EQ(C->ScreenSource()->Owner(), C);
  // Capturing first means the delete also has to release what a capture leaves behind.
  C->Capture();
  delete C;
  EXPECT_EQ(Owner.ComponentCount(), 0);
}

TEST_F(ScreenCaptureTest, NoMonitorMeansNoComponent) {
  FScreen->SetMonitors({});
  TComponent Owner(nullptr);
  try {
    // The constructor already selects monitor 0, so with an empty list it throws. The language
    // frees the memory, but the half-built object must also leave Owner's list, or Owner would
    // keep a dangling pointer.
    new TScreenCapture(&Owner);
    ADD_FAILURE() << "no exception";
  } catch (const Exception& E) {
    EXPECT_EQ(E.Message(), MONITOR_MESSAGE);
  }
  EXPECT_EQ(Owner.ComponentCount(), 0);
}

TEST_F(ScreenCaptureTest, RecorderAreaCopiesExactlyThe640By480AtTheMonitorsCorner) {
  for (int32_t Monitor : {0, 1}) {
    SCOPED_TRACE(Monitor);
    auto C = NewCapture();
    // The number has to come before the size, because writing it resets the area to the full
    // monitor.
    C->SetMonitorNo(Monitor);
    C->SetWidth(640);
    C->SetHeight(480);
    C->Capture();
    const TRect M = Monitor == 0 ? Monitor0 : Monitor1;
    // ExpectScreen walks over the bitmap's own size, so a bitmap that is too small would pass it.
    // The size therefore needs its own check.
    ASSERT_EQ(C->Bitmap()->Width(), 640);
    ASSERT_EQ(C->Bitmap()->Height(), 480);
    ExpectScreen(*C->Bitmap(), Point(M.Left, M.Top));
    EXPECT_EQ(C->Bitmap()->PixelFormat(), pf32bit) << "the display's format, 32 bits here";
  }
}

TEST_F(ScreenCaptureTest, CaptureReusesTheBitmapAndSeesTheScreenChange) {
  auto C = NewCapture();
  C->SetWidth(64);
  C->SetHeight(32);
  C->Capture();
  TBitmap* B = C->Bitmap();
  const HBITMAP H = B->Handle();
  // The screen is changed between the captures, so an old picture can't pass for a new one. The
  // pixel checked below, (63, 31), is the last one of the area.
  FScreen->FillRect(Rect(0, 0, 64, 32), 0x00123456);
  C->Capture();
  EXPECT_EQ(C->Bitmap(), B);
  EXPECT_EQ(B->Handle(), H) << "no new picture while nobody shares it";
  EXPECT_EQ(Px(*B, 63, 31), 0x00123456u);
  EXPECT_EQ(FScreen->GrabCount(), 2);
}

TEST_F(ScreenCaptureTest, OutOfRangeMonitorRaisesAndKeepsNumberAndGeometry) {
  auto C = NewCapture();
  C->SetMonitorNo(1);
  // The size differs from the monitor's 1024 x 768, so a reset done before the range check would
  // be noticed.
  C->SetWidth(640);
  C->SetHeight(480);
  // With two monitors -1 and 2 are the nearest invalid numbers; the extremes cover arithmetic on
  // the number that could overflow.
  for (int32_t Bad : {-1, 2, INT32_MIN, INT32_MAX}) {
    SCOPED_TRACE(Bad);
    try {
      C->SetMonitorNo(Bad);
      ADD_FAILURE() << "no exception";
    } catch (const Exception& E) {
      EXPECT_EQ(E.Message(), MONITOR_MESSAGE);
    }
    EXPECT_EQ(C->MonitorNo(), 1);
    EXPECT_EQ(C->X(), -1024);
    EXPECT_EQ(C->Y(), 200);
    EXPECT_EQ(C->Width(), 640);
    EXPECT_EQ(C->Height(), 480);
  }
}

// These two subclasses add nothing but a name, which is what the messages below must contain.
class TMyMonitorSource : public TScreenSourceMonitor {
public:
  using TScreenSourceMonitor::TScreenSourceMonitor;
};
class TMyScreenCapture : public TScreenCapture {
public:
  using TScreenCapture::TScreenCapture;
};

TEST_F(ScreenCaptureTest, MessagesNameTheRunTimeClass) {
  TMyMonitorSource Source(nullptr);
  try {
    Source.SetMonitorNo(5);
    ADD_FAILURE() << "no exception";
  } catch (const Exception& E) {
    EXPECT_EQ(E.Message(), "TMyMonitorSource.SetMonitorNo: 없는 모니터 번호를 지정하였습니다.");
  }
  TMyScreenCapture C(nullptr);
  try {
    C.SetScreenSourceType(static_cast<TScreenSourceType>(3));
    ADD_FAILURE() << "no exception";
  } catch (const Exception& E) {
    EXPECT_EQ(E.Message(), "TMyScreenCapture.SetScreenSourceType: 알 수 없는 타입입니다.");
  }
}

TEST_F(ScreenCaptureTest, WritingMonitorNoRestoresTheFullMonitor) {
  auto C = NewCapture();
  C->SetX(10);
  C->SetY(20);
  C->SetWidth(640);
  C->SetHeight(480);
  // The number is 0 already, yet writing it again must still restore the corner and size. A
  // shortcut for an unchanged value would break this.
  C->SetMonitorNo(0);
  EXPECT_EQ(C->X(), 0);
  EXPECT_EQ(C->Y(), 0);
  EXPECT_EQ(C->Width(), 1280);
  EXPECT_EQ(C->Height(), 1024);
  C->SetMonitorNo(1);
  EXPECT_EQ(C->X(), -1024);
  EXPECT_EQ(C->Y(), 200);
  EXPECT_EQ(C->Width(), 1024);
  EXPECT_EQ(C->Height(), 768);
  C->Capture();
  ExpectScreen(*C->Bitmap(), Point(-1024, 200));
}

TEST_F(ScreenCaptureTest, UnknownSourceTypeRaisesAndKeepsTheCurrentSource) {
  auto C = NewCapture();
  // The region source is chosen because it isn't the default, so falling back to the monitor
  // source would be seen.
  C->SetScreenSourceType(ssRegion);
  TScreenSource* Before = C->ScreenSource();
  for (int Bad : {3, 255}) {
    try {
      C->SetScreenSourceType(static_cast<TScreenSourceType>(Bad));
      ADD_FAILURE() << "no exception";
    } catch (const Exception& E) {
      EXPECT_EQ(E.Message(), TYPE_MESSAGE);
    }
    EXPECT_EQ(C->ScreenSource(), Before);
    EXPECT_EQ(C->ScreenSourceType(), ssRegion);
  }
}

TEST_F(ScreenCaptureTest, TargetHandleWrittenUnderTheMonitorSourceWaitsForTheWindowSource) {
  FScreen->SetWindow(77, Rect(100, 100, 300, 250));
  auto C = NewCapture();
  // The handle goes to the window source even though another source is selected, and the current
  // geometry must not react to it.
  C->SetTargetHandle(77);
  EXPECT_EQ(C->TargetHandle(), 77u);
  EXPECT_EQ(C->MonitorNo(), 0);
  EXPECT_EQ(C->Width(), 1280);
  C->Capture();
  EXPECT_EQ(C->Width(), 1280) << "the monitor source is still current";
  C->SetScreenSourceType(ssWindow);
  // The window's rectangle is taken over by this capture: 300 - 100 = 200 wide and 250 - 100 = 150
  // high.
  C->Capture();
  EXPECT_EQ(C->X(), 100);
  EXPECT_EQ(C->Y(), 100);
  EXPECT_EQ(C->Width(), 200);
  EXPECT_EQ(C->Height(), 150);
  ExpectScreen(*C->Bitmap(), Point(100, 100));
}

TEST_F(ScreenCaptureTest, WindowSourceWithoutAWindowDoesNothing) {
  // The cursor stays on and visible, so the test also covers the drawing step when the bitmap is
  // empty.
  auto C = std::make_unique<TScreenCapture>(nullptr);  // with the cursor
  FScreen->SetCursorPicture(1, SolidCursor(Point(0, 0), 4, 4, CURSOR_COLOUR));
  FScreen->SetCursor(true, 1, Point(5, 5));
  C->SetScreenSourceType(ssWindow);
  C->Capture();
  EXPECT_TRUE(C->Bitmap()->Empty()) << "handle 0 leaves the empty bitmap as it was";
  EXPECT_EQ(C->X(), 0);
  EXPECT_EQ(FScreen->GrabCount(), 0);
  // An unknown window does nothing either.
  C->SetTargetHandle(4242);
  C->Capture();
  EXPECT_TRUE(C->Bitmap()->Empty());
  EXPECT_EQ(FScreen->GrabCount(), 0);
}

TEST_F(ScreenCaptureTest, WindowSourceFollowsAMovingWindowAndKeepsTheLastPictureWhenItGoes) {
  auto C = NewCapture();
  C->SetScreenSourceType(ssWindow);
  C->SetTargetHandle(9);
  // The second window starts 76 pixels left of the screen's edge at -1024, so columns 0 to 75 are
  // black. The third passes the right edge at 1280 after 80 columns and the bottom edge at 1024
  // after 24 rows.
  struct {
    TRect Window;
  } Moves[] = {{Rect(100, 100, 300, 250)}, {Rect(-1100, 50, -900, 200)}, {Rect(1200, 1000, 1400, 1150)}};
  for (const auto& M : Moves) {
    SCOPED_TRACE(testing::Message() << M.Window.Left << ", " << M.Window.Top);
    FScreen->SetWindow(9, M.Window);
    C->Capture();
    EXPECT_EQ(C->X(), M.Window.Left);
    EXPECT_EQ(C->Y(), M.Window.Top);
    ASSERT_EQ(C->Width(), 200);
    ASSERT_EQ(C->Height(), 150);
    // Partly beyond the screen's edges the picture is black there.
    ExpectScreen(*C->Bitmap(), Point(M.Window.Left, M.Window.Top));
  }
  FScreen->RemoveWindow(9);
  // The screen is blackened so that another copy would be visible. ExpectScreen computes its
  // pattern and doesn't read the screen, so it still describes the old picture.
  FScreen->FillRect(Rect(-1024, 0, 1280, 1024), 0);
  C->Capture();
  EXPECT_EQ(C->X(), 1200) << "position, size and content stay";
  ExpectScreen(*C->Bitmap(), Point(1200, 1000));
}

TEST_F(ScreenCaptureTest, PixelFormatReachesAllThreeSources) {
  auto C = NewCapture();
  // The format is written once, while the monitor source is selected; the loop then asks each
  // source for it.
  C->SetPixelFormat(pf24bit);
  for (TScreenSourceType T : {ssRegion, ssMonitor, ssWindow}) {
    C->SetScreenSourceType(T);
    EXPECT_EQ(C->PixelFormat(), pf24bit) << int(T);
  }
  C->SetScreenSourceType(ssMonitor);
  C->SetWidth(16);
  C->SetHeight(8);
  C->Capture();
  // The display has 32 bits per pixel, so this copy also has to convert.
  EXPECT_EQ(C->Bitmap()->PixelFormat(), pf24bit);
  ExpectScreen(*C->Bitmap(), Point(0, 0));
}

TEST_F(ScreenCaptureTest, EachSourceKeepsItsOwnGeometryAndPicture) {
  auto C = NewCapture();
  C->SetScreenSourceType(ssRegion);
  // The area runs from X = -50 to 50 and so crosses the border between the two monitors at 0.
  C->SetX(-50);
  C->SetY(700);
  C->SetWidth(100);
  C->SetHeight(40);
  C->Capture();
  C->SetScreenSourceType(ssMonitor);
  EXPECT_EQ(C->X(), 0);
  EXPECT_EQ(C->Y(), 0);
  EXPECT_EQ(C->Width(), 1280);
  EXPECT_EQ(C->Height(), 1024);
  C->SetX(5);
  C->SetWidth(10);
  C->SetScreenSourceType(ssRegion);
  EXPECT_EQ(C->X(), -50);
  EXPECT_EQ(C->Y(), 700);
  EXPECT_EQ(C->Width(), 100);
  EXPECT_EQ(C->Height(), 40);
  // Nothing was captured since the switch back, so this is the picture the region source kept
  // while the monitor source was in use.
  ExpectScreen(*C->Bitmap(), Point(-50, 700));
  C->SetScreenSourceType(ssWindow);
  EXPECT_TRUE(C->Bitmap()->Empty());
  C->SetScreenSourceType(ssMonitor);
  EXPECT_EQ(C->X(), 5);
  EXPECT_EQ(C->Width(), 10);
  EXPECT_EQ(C->Height(), 1024);
}

TEST_F(ScreenCaptureTest, EmptyRegionCopiesNothing) {
  auto C = std::make_unique<TScreenCapture>(nullptr);
  C->SetScreenSourceType(ssRegion);
  EXPECT_EQ(C->Width(), 0);
  EXPECT_EQ(C->X(), 0);
  EXPECT_NO_THROW(C->Capture());
  EXPECT_TRUE(C->Bitmap()->Empty());
  C->SetWidth(10);  // 10 x 0 is still empty
  EXPECT_NO_THROW(C->Capture());
  EXPECT_TRUE(C->Bitmap()->Empty());
}

TEST_F(ScreenCaptureTest, WithoutAScreenOrWhenItCannotBeReadTheBitmapKeepsItsContent) {
  auto C = NewCapture();
  C->SetWidth(32);
  C->SetHeight(16);
  C->Capture();
  // White replaces the pattern before reading starts to fail, so a copy that went through after
  // all would be seen.
  FScreen->FillRect(Rect(0, 0, 32, 16), 0x00FFFFFF);
  FScreen->SetGrabFails(true);
  EXPECT_NO_THROW(C->Capture());
  ExpectScreen(*C->Bitmap(), Point(0, 0), [](int32_t X, int32_t Y, uint32_t& W) {
    W = Pattern(X, Y);
    return true;
  });
  // Without a device neither the area nor the cursor can be read, so the cursor is switched on to
  // cover both steps.
  InstallScreenDevice(nullptr);
  C->SetWithCursor(true);
  EXPECT_NO_THROW(C->Capture());
  EXPECT_EQ(Px(*C->Bitmap(), 31, 15), Pattern(31, 15));
}

TEST_F(ScreenCaptureTest, CopyThatRaisesReleasesTheScreenContextFirst) {
  FScreen->SetCursorPicture(3, SolidCursor(Point(0, 0), 4, 4, CURSOR_COLOUR));
  FScreen->SetCursor(true, 3, Point(2, 2));
  auto C = std::make_unique<TScreenCapture>(nullptr);
  C->SetWidth(16);
  C->SetHeight(16);
  TCanvas* Canvas = C->Bitmap()->Canvas();
  Canvas->SetCopyMode(0x00440328);  // SRCERASE: no such block copy here
  // Counted after the bitmap's canvas was set up and compared later, so a context that exists
  // before the capture doesn't count as a leak.
  const int32_t Contexts = LiveGdiHandleCount(TGdiObjectType::DC);
  try {
    C->Capture();
    ADD_FAILURE() << "no exception";
  } catch (const EInvalidGraphicOperation& E) {
    EXPECT_EQ(E.Message(), "Unsupported copy mode 0x00440328");
  }
  EXPECT_EQ(LiveGdiHandleCount(TGdiObjectType::DC), Contexts) << "the screen's context is released";
  // The copy comes first and its exception leaves Capture, so the cursor's picture is never
  // requested.
  EXPECT_EQ(FScreen->PictureRequests(3), 0) << "no cursor after a failed copy";
  // The next capture works as before: the desk canvas holds no released context.
  Canvas->SetCopyMode(SRCCOPY);
  C->Capture();
  ExpectScreen(*C->Bitmap(), Point(0, 0), [](int32_t X, int32_t Y, uint32_t& W) {
    W = CURSOR_COLOUR;
    return X >= 2 && X < 6 && Y >= 2 && Y < 6;
  });
}

TEST_F(ScreenCaptureTest, AreaBeyondTheCoordinateRangeCopiesNothing) {
  auto C = NewCapture();
  C->SetScreenSourceType(ssRegion);
  // The right edge would be INT32_MAX - 5 + 10, which doesn't fit in 32 signed bits. The area has
  // to be dropped before anything is read from the screen.
  C->SetX(INT32_MAX - 5);
  C->SetY(INT32_MAX - 5);
  C->SetWidth(10);
  C->SetHeight(10);
  EXPECT_NO_THROW(C->Capture());
  EXPECT_EQ(FScreen->GrabCount(), 0);
}

TEST_F(ScreenCaptureTest, CursorLandsAtItsPlaceInTheArea) {
  FScreen->SetCursorPicture(3, SolidCursor(Point(4, 2), 8, 6, CURSOR_COLOUR));
  struct TCase {
    const char* Name;
    TPoint Cursor;
  } Cases[] = {
      {"at the corner: clipped top-left", Point(100, 50)},
      {"inside", Point(120, 60)},
      {"at the bottom-right edge", Point(160, 95)},
      {"outside", Point(90, 10)},
  };
  // The area covers (100, 50) to (164, 98). At the corner the picture starts at (-4, -2), so 4 x 4
  // pixels remain. At the bottom right it starts at (56, 43): its 8 columns just fit, and the last
  // of its 6 rows is cut off. Outside it starts at (-14, -42) and nothing is left.
  for (const auto& K : Cases) {
    SCOPED_TRACE(K.Name);
    auto C = std::make_unique<TScreenCapture>(nullptr);
    C->SetScreenSourceType(ssRegion);
    C->SetX(100);
    C->SetY(50);
    C->SetWidth(64);
    C->SetHeight(48);
    FScreen->SetCursor(true, 3, K.Cursor);
    C->Capture();
    // Top-left corner of the picture: position - hot spot - area corner.
    const int32_t CX = K.Cursor.X - 4 - 100, CY = K.Cursor.Y - 2 - 50;
    ExpectScreen(*C->Bitmap(), Point(100, 50), [&](int32_t X, int32_t Y, uint32_t& W) {
      W = CURSOR_COLOUR;
      return X >= CX && X < CX + 8 && Y >= CY && Y < CY + 6;
    });
  }
}

TEST_F(ScreenCaptureTest, WithoutWithCursorNoCursorIsDrawnOrAskedFor) {
  FScreen->SetCursorPicture(3, SolidCursor(Point(0, 0), 8, 8, CURSOR_COLOUR));
  FScreen->SetCursor(true, 3, Point(10, 10));
  auto C = NewCapture();
  C->SetWidth(32);
  C->SetHeight(32);
  C->Capture();
  ExpectScreen(*C->Bitmap(), Point(0, 0));
  // The pixels show that no cursor was drawn; the counter shows that its picture wasn't even
  // fetched.
  EXPECT_EQ(FScreen->PictureRequests(3), 0);
  C->SetWithCursor(true);
  C->Capture();
  EXPECT_EQ(Px(*C->Bitmap(), 10, 10), CURSOR_COLOUR);
}

TEST_F(ScreenCaptureTest, CursorFollowsTheWindowSourcesNewPosition) {
  FScreen->SetCursorPicture(3, SolidCursor(Point(0, 0), 2, 2, CURSOR_COLOUR));
  FScreen->SetCursor(true, 3, Point(410, 320));
  FScreen->SetWindow(5, Rect(400, 300, 500, 400));
  auto C = std::make_unique<TScreenCapture>(nullptr);
  C->SetScreenSourceType(ssWindow);
  C->SetTargetHandle(5);
  C->Capture();
  EXPECT_EQ(Px(*C->Bitmap(), 10, 20), CURSOR_COLOUR);
  // The cursor stays at (410, 320) while the window moves, so its place in the picture becomes
  // (410 - 380, 320 - 310) = (30, 10). Capture has to take over the window's new corner before
  // placing the cursor; with the old one it would land on (10, 20) again.
  FScreen->SetWindow(5, Rect(380, 310, 480, 410));
  C->Capture();
  EXPECT_EQ(Px(*C->Bitmap(), 30, 10), CURSOR_COLOUR);
  EXPECT_EQ(Px(*C->Bitmap(), 10, 20), Pattern(390, 330));
}

TEST_F(ScreenCaptureTest, ThousandCapturesLeakNoHandle) {
  // Three cursors and one whose picture cannot be had, a preview that shares each frame.
  FScreen->SetCursorPicture(1, SolidCursor(Point(1, 1), 16, 16, CURSOR_COLOUR));
  // With AND 0 and XOR 1 throughout, this is a solid white 8 x 8 square.
  FScreen->SetCursorPicture(2, TVirtualScreen::MonochromePicture(Point(0, 0), 8, std::vector<uint8_t>(64, 0),
                                                                 std::vector<uint8_t>(64, 1)));
  FScreen->SetCursorPicture(0x80000000u, SolidCursor(Point(0, 0), 4, 4, 0x00FF0000));
  FScreen->SetPictureFault(4, TVirtualScreen::TPictureFault::GetIconInfo);
  FScreen->SetCursorPicture(4, SolidCursor(Point(0, 0), 4, 4, 0x000000FF));
  const uint32_t Handles[] = {1, 2, 0x80000000u, 4};
  {
    auto C = std::make_unique<TScreenCapture>(nullptr);
    C->SetWidth(640);
    C->SetHeight(480);
    TBitmap Preview;
    int32_t AfterFirstRound = 0;
    for (int K = 0; K < 1000; ++K) {
      // The cursor is hidden on every seventh capture, first at K = 6, and the four handles take
      // turns.
      FScreen->SetCursor(K % 7 != 6, Handles[K % 4], Point(K % 640, K % 480));
      C->Capture();
      // Sharing the frame means the next capture can't simply overwrite it, unlike in
      // CaptureReusesTheBitmapAndSeesTheScreenChange, so pictures are replaced all the time.
      Preview.Assign(C->Bitmap());
      // K = 0 to 3 shows each handle once, so the cache is complete here and the handle count must
      // not grow afterwards.
      if (K == 3) AfterFirstRound = LiveGdiHandleCount();
    }
    EXPECT_EQ(LiveGdiHandleCount(), AfterFirstRound) << "nothing accumulates from capture to capture";
    EXPECT_EQ(LiveGdiHandleCount(TGdiObjectType::Icon), 0);
    EXPECT_EQ(LiveGdiHandleCount(TGdiObjectType::DC), 0);
    // Handle 4 counts as well: its failed fetch is remembered and not tried again.
    for (uint32_t H : Handles) EXPECT_EQ(FScreen->PictureRequests(H), 1) << H;
  }
  // TearDown checks that everything is back to where it started.
}

}  // namespace
