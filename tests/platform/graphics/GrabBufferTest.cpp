// Bitmaps grabbed in place into a screen's grab buffers (the X11 screen's shared segments):
// the same pixels as a copy, top-down rows, and pictures that a grab never overwrites while
// another bitmap still shares them.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "tests/support/graphics/GraphicsTestUtil.h"
#include "platform/graphics/Gdi.h"
#include "platform/graphics/Graphics.h"

namespace {

// Fixture whose screen offers grab buffers and shows Pattern, so that the wanted colour of a pixel
// can be worked out from its screen position.
class GrabBufferTest : public TWithVirtualScreen {
protected:
  void SetUp() override {
    TWithVirtualScreen::SetUp();
    FScreen->SetOffersGrabBuffers(true);
    FScreen->Paint(Pattern);
  }

  // One screen copy into ADest's rectangle ADestRect from ASource, as TScreenSource does it.
  static void CopyScreen(TBitmap& ADest, const TRect& ADestRect, const TRect& ASource) {
    HDC DC = GetDC(0);
    ASSERT_NE(DC, nullptr);
    TCanvas Desk;
    Desk.SetHandle(DC);
    ADest.Canvas()->CopyRect(ADestRect, &Desk, ASource);
    // Take the DC off the canvas before releasing it, so that Desk is not left holding a released
    // DC.
    Desk.SetHandle(nullptr);
    EXPECT_EQ(ReleaseDC(0, DC), 1);
  }
  // Fills the whole of ADest from an equally large screen area with its top-left corner at (AX,
  // AY), so nothing is scaled and no old pixel needs to survive.
  static void Grab(TBitmap& ADest, int32_t AX, int32_t AY) {
    CopyScreen(ADest, Rect(0, 0, ADest.Width(), ADest.Height()), Rect(AX, AY, AX + ADest.Width(), AY + ADest.Height()));
  }
  // Every pixel of ABitmap against AWant(x, y); stops at the first few wrong ones.
  static void ExpectPixels(const TBitmap& ABitmap, const std::function<uint32_t(int32_t, int32_t)>& AWant) {
    // Counts the wrong pixels but reports just the first five, so a wholly wrong bitmap does not
    // flood the output.
    int Wrong = 0;
    for (int32_t Y = 0; Y < ABitmap.Height(); ++Y)
      for (int32_t X = 0; X < ABitmap.Width(); ++X)
        if (Px(ABitmap, X, Y) != AWant(X, Y) && ++Wrong <= 5)
          ADD_FAILURE() << "pixel (" << X << ", " << Y << ") is 0x" << std::hex << Px(ABitmap, X, Y) << ", want 0x"
                        << AWant(X, Y);
  }
  // The 200 x 100 screen at (AX + x, AY + y), black outside it; AColor paints the screen.
  static std::function<uint32_t(int32_t, int32_t)> ScreenAt(int32_t AX, int32_t AY,
                                                            uint32_t (*AColor)(int32_t, int32_t) = Pattern) {
    // Captures by value, because the returned function is used after AX, AY and AColor have gone
    // out of scope.
    return [=](int32_t X, int32_t Y) {
      const int32_t SX = AX + X, SY = AY + Y;
      // With AX = 180 and AY = 90, pixel (19, 9) is the screen's last one at (199, 99), while x =
      // 20 gives 200 and so black.
      return SX >= 0 && SX < 200 && SY >= 0 && SY < 100 ? AColor(SX, SY) : 0u;
    };
  }
};

// Flips all 24 colour bits, so it differs from Pattern at every pixel and an old frame cannot pass
// for a new one.
uint32_t Inverse(int32_t AX, int32_t AY) { return Pattern(AX, AY) ^ 0x00FFFFFFu; }

TEST_F(GrabBufferTest, WholeGrabIsInPlaceTopDownAndPixelExact) {
  struct TCase {
    const char* Name;
    int32_t X, Y;
  } Cases[] = {
      {"inside", 10, 20},
      {"past the right and bottom edges", 180, 90},
      {"past the top-left corner", -5, -3},
      {"wholly outside", 300, 300},
  };
  for (const TPixelFormat F : {pf32bit, pfDevice})
    for (const auto& C : Cases) {
      SCOPED_TRACE(testing::Message() << C.Name << ", format " << F);
      // Starts out white, so the parts that lie off the screen must be written black and not just
      // left as they were.
      auto Dest = MakeBitmap(F, 32, 16, [](int32_t, int32_t) { return 0x00FFFFFFu; });
      const int32_t Into = FScreen->GrabsInto();
      Grab(*Dest, C.X, C.Y);
      EXPECT_EQ(FScreen->GrabsInto(), Into + 1) << "the screen wrote the bitmap's own rows";
      EXPECT_TRUE(Dest->TopDown());
      const auto* Row0 = static_cast<const uint8_t*>(std::as_const(*Dest).ScanLine(0));
      const auto* Row1 = static_cast<const uint8_t*>(std::as_const(*Dest).ScanLine(1));
      // 32 pixels of 4 bytes make 128; bottom-up rows would give -128.
      EXPECT_EQ(Row1 - Row0, 32 * 4) << "rows follow each other downwards from the top row";
      ExpectPixels(*Dest, ScreenAt(C.X, C.Y));
    }
}

TEST_F(GrabBufferTest, ScreenWithoutGrabBuffersFillsBottomUpRowsAsBefore) {
  FScreen->SetOffersGrabBuffers(false);
  auto Dest = MakeBitmap(pf32bit, 32, 16);
  Grab(*Dest, 10, 20);
  EXPECT_FALSE(Dest->TopDown());
  EXPECT_EQ(FScreen->GrabsInto(), 0);
  ExpectPixels(*Dest, ScreenAt(10, 20));
}

// The preview shares each tick's picture; the next grab must land elsewhere, and two buffers
// must be enough however many ticks run.
TEST_F(GrabBufferTest, SharedPictureIsNeverOverwrittenAndTwoBuffersTakeTurns) {
  auto Frame = MakeBitmap(pf32bit, 40, 30);
  TBitmap Preview;
  for (int Tick = 0; Tick < 6; ++Tick) {
    SCOPED_TRACE(testing::Message() << "tick " << Tick);
    // Neighbouring ticks paint opposite colours; Before is what the previous tick painted and what
    // Preview must still show.
    auto* Color = Tick % 2 == 0 ? Pattern : Inverse;
    auto* Before = Tick % 2 == 0 ? Inverse : Pattern;
    FScreen->Paint(Color);
    Grab(*Frame, 5, 7);
    ExpectPixels(*Frame, ScreenAt(5, 7, Color));
    // Frame has just been grabbed again while Preview shares the last picture, so a grab into the
    // shared buffer would show here. At tick 0 Preview is still empty.
    if (Tick > 0) ExpectPixels(Preview, ScreenAt(5, 7, Before));
    // Moving Preview to the new picture drops its share of the older one, which frees that buffer
    // for the next grab. Tick 0 fills the first buffer, tick 1 the second, tick 2 the first again,
    // and so on.
    Preview.Assign(Frame.get());
  }
  EXPECT_EQ(FScreen->GrabBuffersMade(), 2);
}

TEST_F(GrabBufferTest, FailedGrabKeepsThePictureItHad) {
  auto Frame = MakeBitmap(pf32bit, 40, 30);
  Grab(*Frame, 0, 0);
  TBitmap Preview;
  Preview.Assign(Frame.get());
  FScreen->SetGrabFails(true);
  // The picture is shared, so this grab needs another buffer; when it fails, Frame must not be
  // left with that unfilled one.
  Grab(*Frame, 50, 50);
  EXPECT_EQ(Frame->Handle(), Preview.Handle()) << "still the shared picture";
  ExpectPixels(*Frame, ScreenAt(0, 0));
  FScreen->SetGrabFails(false);
  Grab(*Frame, 50, 50);
  ExpectPixels(*Frame, ScreenAt(50, 50));
  ExpectPixels(Preview, ScreenAt(0, 0));
}

TEST_F(GrabBufferTest, TopDownPictureKeepsItsPixelsThroughEveryOperation) {
  // Do changes a freshly grabbed bitmap, and Want gives the colour each pixel must have
  // afterwards.
  struct TCase {
    std::string Name;
    std::function<void(TBitmap&)> Do;
    std::function<uint32_t(int32_t, int32_t)> Want;  // over the grabbed 24 x 12 at (3, 4)
  };
  const auto Grabbed = ScreenAt(3, 4);
  const TCase Cases[] = {
      {"to 24 bits", [](TBitmap& B) { B.SetPixelFormat(pf24bit); }, Grabbed},
      {"wider and taller", [](TBitmap& B) { B.SetSize(30, 15); },
       [=](int32_t X, int32_t Y) { return X < 24 && Y < 12 ? Grabbed(X, Y) : 0u; }},
      {"written while shared",
       [](TBitmap& B) {
         // Other keeps its share until the lambda ends, so SetPx has to copy the top-down picture
         // before it writes.
         TBitmap Other;
         Other.Assign(&B);
         SetPx(B, 2, 1, 0x123456);
       },
       [=](int32_t X, int32_t Y) { return X == 2 && Y == 1 ? 0x123456u : Grabbed(X, Y); }},
      {"copied from itself one row down",
       [](TBitmap& B) { B.Canvas()->CopyRect(Rect(0, 1, 24, 12), B.Canvas(), Rect(0, 0, 24, 11)); },
       [=](int32_t X, int32_t Y) { return Grabbed(X, Y == 0 ? 0 : Y - 1); }},
      {"a mask drawn onto it",
       [](TBitmap& B) {
         // Columns 0 and 1 are black, 2 and 3 white. Under AND black clears and white keeps, so
         // drawn at (5, 6) the mask blackens x 5 to 6 and y 6 to 7 only.
         auto Mask = MakeBitmap(pf1bit, 4, 2, [](int32_t X, int32_t) { return X < 2 ? 0u : 0x00FFFFFFu; });
         B.Canvas()->SetCopyMode(cmSrcAnd);
         B.Canvas()->Draw(5, 6, Mask.get());
         B.Canvas()->SetCopyMode(cmSrcCopy);
       },
       [=](int32_t X, int32_t Y) { return X >= 5 && X < 7 && Y >= 6 && Y < 8 ? 0u : Grabbed(X, Y); }},
      {"part of the screen copied into it",
       [](TBitmap& B) { CopyScreen(B, Rect(4, 2, 10, 5), Rect(100, 50, 106, 53)); },
       [=](int32_t X, int32_t Y) {
         // Target x 4 comes from screen x 100 and target y 2 from screen y 50, hence 96 + X and 48
         // + Y.
         return X >= 4 && X < 10 && Y >= 2 && Y < 5 ? Pattern(96 + X, 48 + Y) : Grabbed(X, Y);
       }},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Name);
    auto B = MakeBitmap(pf32bit, 24, 12);
    Grab(*B, 3, 4);
    // Without a top-down picture the case would pass without testing what it is for.
    ASSERT_TRUE(B->TopDown());
    C.Do(*B);
    ExpectPixels(*B, C.Want);
  }
}

TEST_F(GrabBufferTest, CopiesFromATopDownPictureArriveRightWayUp) {
  auto Frame = MakeBitmap(pf32bit, 24, 12);
  Grab(*Frame, 3, 4);
  ASSERT_TRUE(Frame->TopDown());
  // Never grabbed into, so its rows run bottom-up and Draw has to turn the row order round.
  auto Copy = MakeBitmap(pf32bit, 24, 12);
  Copy->Canvas()->Draw(0, 0, Frame.get());
  EXPECT_FALSE(Copy->TopDown());
  ExpectPixels(*Copy, ScreenAt(3, 4));
}

TEST_F(GrabBufferTest, BuffersGoWithTheirBitmapsAndNothingLeaks) {
  const int32_t Before = LiveGdiHandleCount();
  {
    auto Frame = MakeBitmap(pf32bit, 40, 30);
    TBitmap Preview;
    Grab(*Frame, 0, 0);
    Preview.Assign(Frame.get());
    // Preview holds the first buffer, so this grab brings a second one into play before the size
    // changes.
    Grab(*Frame, 0, 0);
    // A new size drops the spare buffer of the old one.
    Frame->SetSize(20, 10);
    Grab(*Frame, 0, 0);
    ExpectPixels(*Frame, ScreenAt(0, 0));
  }
  // Frame and Preview ended with the block above, so their buffers must be gone too.
  EXPECT_EQ(LiveGdiHandleCount(), Before);
}

}  // namespace
