// Grabs of the X11 screen that follow the server's damage reports: a grab of an area nothing has
// been drawn on since gives the last picture again, and every grab is the picture the screen
// shows, to the pixel.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "capture/ScreenCapture.h"
#include "platform/graphics/Graphics.h"
#include "platform/screen/ScreenDevice.h"
#include "platform/screen/x11/X11Screen.h"
#include "tests/support/x11/XDisplayTest.h"
#include "tests/support/x11/XTestSupport.h"

namespace {

constexpr uint8_t FILL = 0xAB;  // what a destination holds before a grab
constexpr uint32_t RED = 0xFF0000u;

// What the screen should show at (AX, AY) of a grab.
using TExpected = std::function<uint32_t(int AX, int AY)>;

void ExpectPixels(const uint8_t* ATop, int64_t AStride, int AWidth, int AHeight, const TExpected& AWant) {
  int Wrong = 0;
  for (int Y = 0; Y < AHeight; ++Y)
    for (int X = 0; X < AWidth; ++X) {
      uint32_t P;
      std::memcpy(&P, ATop + Y * AStride + 4 * X, 4);
      P &= 0x00FFFFFFu;
      if (P != AWant(X, Y) && ++Wrong <= 5)
        ADD_FAILURE() << "pixel (" << X << ", " << Y << ") is 0x" << std::hex << P << ", expected 0x" << AWant(X, Y);
    }
  EXPECT_EQ(Wrong, 0);
}

// One way of grabbing into a destination of the grab's size, filled with FILL before each grab.
class TDestination {
public:
  virtual ~TDestination() = default;
  virtual bool Grab(TX11Screen& AScreen, const TRect& ASource) = 0;
  virtual void Expect(const TExpected& AWant) const = 0;
};

class TMemory : public TDestination {
public:
  TMemory(int AWidth, int AHeight, bool ABottomUp)
      : FWidth(AWidth), FHeight(AHeight), FBottomUp(ABottomUp), FBytes(static_cast<size_t>(AWidth) * AHeight * 4) {}
  bool Grab(TX11Screen& AScreen, const TRect& ASource) override {
    std::fill(FBytes.begin(), FBytes.end(), FILL);
    return AScreen.Grab(ASource, Top(), static_cast<int32_t>(Stride()));
  }
  void Expect(const TExpected& AWant) const override {
    ExpectPixels(const_cast<TMemory*>(this)->Top(), Stride(), FWidth, FHeight, AWant);
  }

private:
  int64_t Stride() const { return FBottomUp ? -4 * FWidth : 4 * FWidth; }
  uint8_t* Top() { return FBytes.data() + (FBottomUp ? static_cast<size_t>(FHeight - 1) * FWidth * 4 : 0); }
  int FWidth;
  int FHeight;
  bool FBottomUp;
  std::vector<uint8_t> FBytes;
};

class TBuffer : public TDestination {
public:
  // ARows: the rows written over before each grab (empty: all).
  TBuffer(TX11Screen& AScreen, int AWidth, int AHeight, TRect ARows = {})
      : FBuffer(AScreen.NewGrabBuffer(AWidth, AHeight)), FRows(ARows) {}
  bool Grab(TX11Screen& AScreen, const TRect& ASource) override {
    if (!FBuffer) return false;
    // Written over as a cursor is, and said so; with AOnlyRows only those rows.
    const int32_t Top = FRows.IsEmpty() ? 0 : FRows.Top;
    const int32_t Bottom = FRows.IsEmpty() ? FBuffer->Height() : FRows.Bottom;
    std::memset(FBuffer->Data() + static_cast<ptrdiff_t>(Top) * FBuffer->Stride(), FILL,
                static_cast<size_t>(FBuffer->Stride()) * (Bottom - Top));
    FBuffer->NoteWritten(Top, Bottom);
    return AScreen.GrabInto(ASource, *FBuffer);
  }
  void Expect(const TExpected& AWant) const override {
    ExpectPixels(FBuffer->Data(), FBuffer->Stride(), FBuffer->Width(), FBuffer->Height(), AWant);
  }

private:
  std::unique_ptr<IGrabBuffer> FBuffer;
  TRect FRows;
};

enum class TWay { Memory, BottomUp, Buffer, BufferRows };
struct TWayCase {
  const char* Name;
  TWay Way;
};
constexpr TWayCase WAYS[] = {{"into memory", TWay::Memory},
                             {"into a bottom-up bitmap", TWay::BottomUp},
                             {"into a grab buffer", TWay::Buffer},
                             {"into a grab buffer written over in a few rows", TWay::BufferRows}};

std::unique_ptr<TDestination> MakeDestination(TWay AWay, TX11Screen& AScreen, int AWidth, int AHeight) {
  if (AWay == TWay::Buffer) return std::make_unique<TBuffer>(AScreen, AWidth, AHeight);
  if (AWay == TWay::BufferRows) return std::make_unique<TBuffer>(AScreen, AWidth, AHeight, Rect(0, 5, AWidth, 12));
  return std::make_unique<TMemory>(AWidth, AHeight, AWay == TWay::BottomUp);
}

class X11DamageTest : public XDisplayTest {
protected:
  void SetUp() override {
    XDisplayTest::SetUp();
    if (HasFatalFailure()) return;
    // The pointer stays off the pictures unless a test puts it there.
    WarpPointer(D(), FWidth - 1, FHeight / 2);
  }
  // A grab with AExpect, and whether it asked the server.
  static void GrabAndExpect(TX11Screen& AScreen, TDestination& ADest, const TRect& ASource, const TExpected& AWant,
                            bool* ARead = nullptr) {
    const uint64_t Before = AScreen.ServerReads();
    ASSERT_TRUE(ADest.Grab(AScreen, ASource));
    ADest.Expect(AWant);
    if (ARead != nullptr) *ARead = AScreen.ServerReads() != Before;
  }
};

TEST_F(X11DamageTest, StillAreaGivesItsPictureAgainAndOneChangedPixelIsSeen) {
  for (const TWayCase& C : WAYS) {
    SCOPED_TRACE(C.Name);
    TTestWindow W(D(), 200, 150, 64, 48);
    W.PutPicture(0, 0, 64, 48, PatternPicture(64, 48));
    TX11Screen Screen;
    ASSERT_TRUE(Screen.FollowsDamage());
    std::unique_ptr<TDestination> Dest = MakeDestination(C.Way, Screen, 64, 48);
    const TRect Source = Rect(200, 150, 264, 198);
    const TExpected Pattern = [](int X, int Y) { return PatternPixel(X, Y); };

    GrabAndExpect(Screen, *Dest, Source, Pattern);
    // Nothing drawn: the same picture, with no read of the server.
    bool Read = true;
    GrabAndExpect(Screen, *Dest, Source, Pattern, &Read);
    EXPECT_FALSE(Read);

    W.PutPicture(17, 9, 1, 1, {RED});
    const TExpected Changed = [](int X, int Y) { return X == 17 && Y == 9 ? RED : PatternPixel(X, Y); };
    GrabAndExpect(Screen, *Dest, Source, Changed, &Read);
    EXPECT_TRUE(Read);
    // Still again: the changed picture, and before long no more reads.
    GrabAndExpect(Screen, *Dest, Source, Changed);
    GrabAndExpect(Screen, *Dest, Source, Changed, &Read);
    EXPECT_FALSE(Read);

    W.PutPicture(63, 47, 1, 1, {RED});
    const TExpected Twice = [&](int X, int Y) { return X == 63 && Y == 47 ? RED : Changed(X, Y); };
    GrabAndExpect(Screen, *Dest, Source, Twice, &Read);
    EXPECT_TRUE(Read);
    GrabAndExpect(Screen, *Dest, Source, Twice, &Read);
    EXPECT_FALSE(Read);

    // All of it drawn anew: read until it stands still, then given again.
    std::vector<uint32_t> Shifted;
    for (int Y = 0; Y < 48; ++Y)
      for (int X = 0; X < 64; ++X) Shifted.push_back(PatternPixel(X + 1, Y));
    W.PutPicture(0, 0, 64, 48, Shifted);
    const TExpected Redrawn = [](int X, int Y) { return PatternPixel(X + 1, Y); };
    GrabAndExpect(Screen, *Dest, Source, Redrawn, &Read);
    EXPECT_TRUE(Read);
    for (int I = 0; I < 3; ++I) GrabAndExpect(Screen, *Dest, Source, Redrawn, &Read);
    EXPECT_FALSE(Read);
  }
}

TEST_F(X11DamageTest, AreaPartlyOffTheScreenKeepsItsBlackAndSeesItsChange) {
  for (const TWayCase& C : WAYS) {
    SCOPED_TRACE(C.Name);
    TTestWindow Corner(D(), FWidth - 40, FHeight - 30, 40, 30);
    Corner.PutPicture(0, 0, 40, 30, PatternPicture(40, 30));
    TX11Screen Screen;
    std::unique_ptr<TDestination> Dest = MakeDestination(C.Way, Screen, 100, 70);
    const TRect Source = Rect(FWidth - 40, FHeight - 30, FWidth + 60, FHeight + 40);
    const TExpected Before = [](int X, int Y) { return X < 40 && Y < 30 ? PatternPixel(X, Y) : 0u; };
    GrabAndExpect(Screen, *Dest, Source, Before);
    GrabAndExpect(Screen, *Dest, Source, Before);
    Corner.PutPicture(39, 0, 1, 1, {RED});
    const TExpected After = [&](int X, int Y) { return X == 39 && Y == 0 ? RED : Before(X, Y); };
    GrabAndExpect(Screen, *Dest, Source, After);
    GrabAndExpect(Screen, *Dest, Source, After);
  }
}

TEST_F(X11DamageTest, TwoAreasEachSeeWhatIsDrawnOnTheirOwnPart) {
  TTestWindow W(D(), 300, 200, 96, 32);
  W.PutPicture(0, 0, 96, 32, PatternPicture(96, 32));
  TX11Screen Screen;
  TMemory Left(64, 32, false);
  TMemory Right(64, 32, false);
  const TRect LeftSource = Rect(300, 200, 364, 232);
  const TRect RightSource = Rect(332, 200, 396, 232);
  std::vector<std::pair<int, int>> RedAt;  // window coordinates
  const auto Window = [&](int AX, int AY) {
    for (const auto& [X, Y] : RedAt)
      if (X == AX && Y == AY) return RED;
    return PatternPixel(AX, AY);
  };
  const TExpected LeftWant = [&](int X, int Y) { return Window(X, Y); };
  const TExpected RightWant = [&](int X, int Y) { return Window(X + 32, Y); };
  const auto Both = [&] {
    GrabAndExpect(Screen, Left, LeftSource, LeftWant);
    GrabAndExpect(Screen, Right, RightSource, RightWant);
  };
  Both();
  Both();
  // Drawn on the right part only, then the left read first: its clearing of the server's damage
  // must not hide the drawing from the right one.
  W.PutPicture(90, 5, 1, 1, {RED});
  RedAt.emplace_back(90, 5);
  Both();
  Both();
  // On the part both areas share.
  W.PutPicture(40, 20, 1, 1, {RED});
  RedAt.emplace_back(40, 20);
  Both();
  // On the left part only, read after the right one.
  W.PutPicture(3, 3, 1, 1, {RED});
  RedAt.emplace_back(3, 3);
  GrabAndExpect(Screen, Right, RightSource, RightWant);
  GrabAndExpect(Screen, Left, LeftSource, LeftWant);
}

// The capture component on the process's screen, as a recording uses it.
class X11DamageCaptureTest : public X11DamageTest {
protected:
  void SetUp() override {
    X11DamageTest::SetUp();
    if (HasFatalFailure()) return;
    FScreen = std::make_shared<TX11Screen>();
    InstallScreenDevice(FScreen);
    FCapture = std::make_unique<TScreenCapture>(nullptr);
    FCapture->SetPixelFormat(pf32bit);
  }
  void TearDown() override {
    FCapture.reset();
    InstallScreenDevice(nullptr);
  }
  void ExpectBitmap(const TExpected& AWant) {
    const TBitmap& B = *FCapture->Bitmap();
    const auto* Top = static_cast<const uint8_t*>(B.ScanLine(0));
    const int64_t Stride = B.Height() > 1 ? static_cast<const uint8_t*>(B.ScanLine(1)) - Top : 0;
    ExpectPixels(Top, Stride, B.Width(), B.Height(), AWant);
  }
  std::shared_ptr<TX11Screen> FScreen;
  std::unique_ptr<TScreenCapture> FCapture;
};

TEST_F(X11DamageCaptureTest, OnlyTheCursorMovingGivesTheStillScreenWithTheCursorWhereItIsNow) {
  TTestWindow W(D(), 200, 150, 256, 128);
  W.PutPicture(0, 0, 256, 128, PatternPicture(256, 128));
  std::optional<TTestCursor> Cursor(std::in_place, D(), 0xFFFF);
  FCapture->SetScreenSourceType(ssRegion);
  FCapture->SetX(210);
  FCapture->SetY(160);
  FCapture->SetWidth(100);
  FCapture->SetHeight(80);
  struct TStep {
    int PointerX;
    int PointerY;
  } Steps[] = {{260, 200}, {260, 200}, {281, 214}, {215, 230}, {400, 400}};
  for (const TStep& S : Steps) {
    SCOPED_TRACE(testing::Message() << S.PointerX << "," << S.PointerY);
    WarpPointer(D(), S.PointerX, S.PointerY);
    FCapture->Capture();
    // The cursor picture's corner is the pointer less the hot spot (3, 5), in the capture.
    const int CornerX = S.PointerX - 3 - 210;
    const int CornerY = S.PointerY - 5 - 160;
    ExpectBitmap([&](int X, int Y) { return PatternWithCursorPixel(X, Y, CornerX, CornerY, 10); });
  }
  // Once the still screen had been kept, the cursor's moves needed no read of the screen.
  const uint64_t Reads = FScreen->ServerReads();
  WarpPointer(D(), 250, 190);
  FCapture->Capture();
  ExpectBitmap([&](int X, int Y) { return PatternWithCursorPixel(X, Y, 250 - 3 - 210, 190 - 5 - 160, 10); });
  EXPECT_EQ(FScreen->ServerReads(), Reads);
  Cursor.reset();
}

TEST_F(X11DamageCaptureTest, WindowSourceThatMovesIsRightWhereverItIs) {
  TTestWindow W(D(), 100, 120, 60, 40, 2);
  W.PutPicture(0, 0, 60, 40, PatternPicture(60, 40));
  FCapture->SetScreenSourceType(ssWindow);
  FCapture->SetWithCursor(false);
  FCapture->SetTargetHandle(W.Id());
  // The window and its white border.
  const TExpected Window = [](int X, int Y) {
    return X >= 2 && X < 62 && Y >= 2 && Y < 42 ? PatternPixel(X - 2, Y - 2) : 0xFFFFFFu;
  };
  struct TPlace {
    int X;
    int Y;
  } Places[] = {{100, 120}, {100, 120}, {300, 260}, {100, 120}, {130, 130}, {100, 120}};
  for (const TPlace& P : Places) {
    SCOPED_TRACE(testing::Message() << P.X << "," << P.Y);
    // Moved with the pixels it has: the server copies them, nobody draws them again.
    W.Move(P.X, P.Y);
    FCapture->Capture();
    EXPECT_EQ(FCapture->X(), P.X);
    EXPECT_EQ(FCapture->Y(), P.Y);
    ExpectBitmap(Window);
  }
}

struct TPlainCase {
  const char* Name;
  std::vector<std::string> ServerArgs;  // empty: the test command's display
  bool FollowDamage;
};

TEST(X11DamagePrivate, WithoutDamageEveryGrabReadsTheScreen) {
  const TPlainCase Cases[] = {
      {"server without DAMAGE", {"-screen", "0", "320x240x24", "-extension", "DAMAGE"}, true},
      {"damage not followed", {"-screen", "0", "320x240x24"}, false},
  };
  for (const TPlainCase& C : Cases) {
    SCOPED_TRACE(C.Name);
    TXvfbServer X(C.ServerArgs);
    TX11Screen Screen(X.DisplayName(), true, C.FollowDamage);
    EXPECT_FALSE(Screen.FollowsDamage());
    TTestDisplayPtr D = OpenTestDisplay(X.DisplayName());
    ASSERT_TRUE(D);
    TTestWindow W(D.get(), 10, 20, 30, 20);
    W.PutPicture(0, 0, 30, 20, PatternPicture(30, 20));
    TMemory Dest(30, 20, false);
    for (int I = 1; I <= 3; ++I) {
      ASSERT_TRUE(Dest.Grab(Screen, Rect(10, 20, 40, 40)));
      Dest.Expect([](int AX, int AY) { return PatternPixel(AX, AY); });
      EXPECT_EQ(Screen.ServerReads(), static_cast<uint64_t>(I));
    }
  }
}

}  // namespace
