// TX11Screen against a real X server: the test command's display ($DISPLAY), and private
// Xvfb servers where a test needs a screen of its own shape.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>

#include "platform/rtl/Exceptions.h"
#include "platform/screen/x11/X11Screen.h"
#include "tests/support/x11/XDisplayTest.h"
#include "tests/support/x11/XTestSupport.h"

// Last: Xlib's macros (None, Bool, Status) would clash with the headers above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/cursorfont.h>
#include <X11/extensions/Xfixes.h>

namespace {

// Differs from the zero of black, so a pixel that a grab skipped cannot pass for one that it
// blackened, and an overwritten padding byte shows.
constexpr uint8_t FILL = 0xAB;  // what a destination holds before a grab

// The memory a grab is written into, top row first. AExtra adds padding bytes to each row, so a
// test can tell whether a grab writes past its pixels.
struct TGrab {
  int32_t Width = 0;
  int32_t Height = 0;
  int32_t Stride = 0;
  std::vector<uint8_t> Bytes;
  // Bytes is sized from Stride, which works because members are initialised in the order they are
  // declared; Stride must stay above Bytes. A 90 by 20 grab with AExtra 8 has a stride of 368 and
  // 7360 bytes.
  TGrab(int32_t AWidth, int32_t AHeight, int32_t AExtra = 0)
      : Width(AWidth),
        Height(AHeight),
        Stride(AWidth * 4 + AExtra),
        Bytes(static_cast<size_t>(Stride) * AHeight, FILL) {}
  // Gives all 32 bits, the top byte included, so comparisons built on it also fail on a stray
  // value there. The position is not checked against the size.
  uint32_t Pixel(int AX, int AY) const {
    uint32_t P;
    std::memcpy(&P, Bytes.data() + static_cast<size_t>(AY) * Stride + 4 * AX, 4);
    return P;
  }
};

// Passes the positive stride, so rows run downwards from the start of Bytes. Taking the interface
// lets one test run the same grab on screens with and without shared memory.
bool GrabInto(IScreenDevice& AScreen, const TRect& ASource, TGrab& AGrab) {
  return AScreen.Grab(ASource, AGrab.Bytes.data(), AGrab.Stride);
}

// Every pixel of AGrab: the pattern (offset by AOrigin) where AInside says so, black elsewhere.
template <class FInside>
void ExpectPicture(const TGrab& AGrab, TPoint AOrigin, FInside AInside) {
  // AOrigin is where the picture's corner falls in the grab, and it is negative when the grab
  // starts inside the picture: with (-33, -21), grab pixel (0, 0) is pattern pixel (33, 21). All
  // wrong pixels are counted, but only the first five are printed.
  int Wrong = 0;
  for (int Y = 0; Y < AGrab.Height; ++Y)
    for (int X = 0; X < AGrab.Width; ++X) {
      const uint32_t Want = AInside(X, Y) ? PatternPixel(X - AOrigin.X, Y - AOrigin.Y) : 0u;
      if (AGrab.Pixel(X, Y) != Want && ++Wrong <= 5)
        ADD_FAILURE() << "pixel (" << X << ", " << Y << ") is 0x" << std::hex << AGrab.Pixel(X, Y) << ", expected 0x"
                      << Want;
    }
  EXPECT_EQ(Wrong, 0);
}

// Tests on the test command's display. They fail when it is missing.
class X11ScreenTest : public XDisplayTest {
protected:
  void SetUp() override {
    XDisplayTest::SetUp();
    // A fatal failure in the base SetUp returns only from that function, so it has to be asked for
    // here before the display is used.
    if (HasFatalFailure()) return;
    // The fixture's tests compare exact 24-bit colours; other depths have a private server of
    // their own further down.
    ASSERT_EQ(DefaultDepth(D(), DefaultScreen(D())), 24);
    ASSERT_NO_THROW(FScreen = std::make_unique<TX11Screen>());
  }
  std::unique_ptr<TX11Screen> FScreen;
};

TEST_F(X11ScreenTest, DescribesTheRootWindow) {
  EXPECT_EQ(FScreen->Bounds(), Rect(0, 0, FWidth, FHeight));
  EXPECT_EQ(FScreen->BitsPerPixel(), 32);
  EXPECT_TRUE(FScreen->UsesShm());
  // The test display is one plain screen: one monitor covering it.
  EXPECT_EQ(FScreen->Monitors(), std::vector<TRect>{Rect(0, 0, FWidth, FHeight)});
}

TEST_F(X11ScreenTest, KnownPictureComesBackPixelExactWithAndWithoutSharedMemory) {
  TTestWindow W(D(), 200, 150, 256, 128);
  W.PutPicture(0, 0, 256, 128, PatternPicture(256, 128));
  // A second screen on the same display with shared memory turned off. Both ways of fetching
  // pixels must give the same picture.
  TX11Screen Plain("", false);
  EXPECT_FALSE(Plain.UsesShm());

  // Origin is the window's corner less the source's corner: 200 - 233 = -33 and 150 - 171 = -21.
  // The last case is the single pixel (255, 127), the window's bottom-right one, where an error of
  // one would read outside the picture.
  struct TCase {
    const char* Name;
    TRect Source;
    TPoint Origin;  // where the picture's corner lands in the grab
  } Cases[] = {
      {"exactly the window", Rect(200, 150, 456, 278), Point(0, 0)},
      {"inside, odd offset", Rect(233, 171, 433, 250), Point(-33, -21)},
      {"one row and one column", Rect(455, 277, 456, 278), Point(-255, -127)},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Name);
    TGrab Shm(C.Source.Width(), C.Source.Height());
    TGrab NoShm(C.Source.Width(), C.Source.Height());
    ASSERT_TRUE(GrabInto(*FScreen, C.Source, Shm));
    ASSERT_TRUE(GrabInto(Plain, C.Source, NoShm));
    ExpectPicture(Shm, C.Origin, [](int, int) { return true; });
    EXPECT_EQ(Shm.Bytes, NoShm.Bytes);
  }
  // Asked again after the grabs: had the screen dropped shared memory on the way, the comparisons
  // above would have set the plain path against itself.
  EXPECT_TRUE(FScreen->UsesShm());
}

// The X server answers an image request that reaches outside the root window with an error, so the
// screen has to clip the area first and blacken the rest itself. Both screens, with and without
// shared memory, go through every case.
TEST_F(X11ScreenTest, AreaLeavingTheScreenIsBlackThereAndRaisesNoError) {
  // Pictures in the top-left and bottom-right corners of the screen.
  TTestWindow TopLeft(D(), 0, 0, 64, 64);
  TopLeft.PutPicture(0, 0, 64, 64, PatternPicture(64, 64));
  TTestWindow BottomRight(D(), FWidth - 64, FHeight - 64, 64, 64);
  BottomRight.PutPicture(0, 0, 64, 64, PatternPicture(64, 64));
  TX11Screen Plain("", false);

  // Inside is the part of the grab that must show the pattern. For the source starting at (-16,
  // -8), screen pixel (0, 0) lands at (16, 8) of a 48 by 48 grab, so Inside runs from (16, 8) to
  // (48, 48). An empty Inside means that the whole grab is black.
  struct TCase {
    const char* Name;
    TRect Source;
    TPoint Origin;
    TRect Inside;  // in grab coordinates
  } Cases[] = {
      {"past the right and bottom edge", Rect(FWidth - 32, FHeight - 32, FWidth + 32, FHeight + 24), Point(-32, -32),
       Rect(0, 0, 32, 32)},
      {"negative coordinates", Rect(-16, -8, 32, 40), Point(16, 8), Rect(16, 8, 48, 48)},
      {"wider and taller than the screen", Rect(-3, -2, FWidth + 5, FHeight + 7), Point(3, 2),
       Rect(3, 2, 3 + 64, 2 + 64)},
      {"wholly right of the screen", Rect(FWidth, 10, FWidth + 40, 30), Point(0, 0), TRect{}},
      {"wholly above and left", Rect(-100, -100, -50, -60), Point(0, 0), TRect{}},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Name);
    for (IScreenDevice* S : {static_cast<IScreenDevice*>(FScreen.get()), static_cast<IScreenDevice*>(&Plain)}) {
      // With 12 extra bytes, a row of 64 pixels takes 256 bytes of picture and 12 of padding, 268
      // in all.
      TGrab G(C.Source.Width(), C.Source.Height(), 12);
      ASSERT_TRUE(GrabInto(*S, C.Source, G));
      // Only the case wider than the screen gets here; the other sources are at most 64 pixels
      // wide. ExpectPicture would not do for it, since it wants black wherever the pattern is not,
      // and the rest of the screen may show something else.
      if (C.Source.Width() > 200) {
        // The whole screen: check only around the top-left picture.
        for (int Y = 0; Y < 80; ++Y)
          for (int X = 0; X < 80; ++X) {
            const bool In = X >= C.Inside.Left && X < C.Inside.Right && Y >= C.Inside.Top && Y < C.Inside.Bottom;
            // The source starts at (-3, -2), so the first three columns and two rows lie off the
            // screen. Pixels that are neither In nor Edge belong to the screen around the window
            // and are left unchecked.
            const bool Edge = X < 3 || Y < 2;
            if (In) {
              ASSERT_EQ(G.Pixel(X, Y), PatternPixel(X - 3, Y - 2)) << X << "," << Y;
            } else if (Edge) {
              ASSERT_EQ(G.Pixel(X, Y), 0u) << X << "," << Y;
            }
          }
        // The last column is screen column FWidth + 4 and the last row below is screen row FHeight
        // + 6, both past the edge, so they must be black over their full length.
        for (int Y = 0; Y < G.Height; ++Y) ASSERT_EQ(G.Pixel(G.Width - 1, Y), 0u) << Y;
        for (int X = 0; X < G.Width; ++X) ASSERT_EQ(G.Pixel(X, G.Height - 1), 0u) << X;
      } else {
        ExpectPicture(G, C.Origin, [&](int X, int Y) {
          return X >= C.Inside.Left && X < C.Inside.Right && Y >= C.Inside.Top && Y < C.Inside.Bottom;
        });
      }
      // The padding after each row belongs to the caller.
      for (int Y = 0; Y < G.Height; ++Y)
        for (int I = G.Width * 4; I < G.Stride; ++I) ASSERT_EQ(G.Bytes[static_cast<size_t>(Y) * G.Stride + I], FILL);
    }
  }
  // Still alive, still grabbing.
  TGrab After(64, 64);
  ASSERT_TRUE(GrabInto(*FScreen, Rect(0, 0, 64, 64), After));
  ExpectPicture(After, Point(0, 0), [](int, int) { return true; });
}

// A negative stride means that the pointer is to the top row and each following row lies lower in
// memory, as in a bottom-up bitmap. The top-down grab of the same area serves as the reference.
TEST_F(X11ScreenTest, NegativeStrideFillsABottomUpBufferInPlace) {
  TTestWindow W(D(), 30, 40, 50, 20);
  W.PutPicture(0, 0, 50, 20, PatternPicture(50, 20));
  // Past the left edge too, so the black margin lands in the right rows.
  const TRect Source = Rect(-10, 40, 80, 60);
  TX11Screen Plain("", false);
  for (IScreenDevice* S : {static_cast<IScreenDevice*>(FScreen.get()), static_cast<IScreenDevice*>(&Plain)}) {
    TGrab TopDown(90, 20);
    ASSERT_TRUE(GrabInto(*S, Source, TopDown));
    // The window's left edge at 30 falls at column 40 of a grab that starts at -10. Columns 0 to 9
    // are off the screen; columns 10 to 39 are on it, left of the window, and are expected to be
    // black as well.
    ExpectPicture(TopDown, Point(40, 0), [](int X, int) { return X >= 40; });
    TGrab BottomUp(90, 20, 8);
    // The top row is the last one in memory: row 19 of 20, at byte 19 * 368 = 6992. From there the
    // grab steps back 368 bytes a row and ends at byte 0.
    uint8_t* TopRow = BottomUp.Bytes.data() + static_cast<size_t>(19) * BottomUp.Stride;
    ASSERT_TRUE(S->Grab(Source, TopRow, -BottomUp.Stride));
    for (int Y = 0; Y < 20; ++Y) {
      // Picture row Y of the reference is compared with memory row 19 - Y; the loop after it
      // checks that the 8 padding bytes of that row still hold FILL.
      const uint8_t* Want = TopDown.Bytes.data() + static_cast<size_t>(Y) * TopDown.Stride;
      const uint8_t* Got = BottomUp.Bytes.data() + static_cast<size_t>(19 - Y) * BottomUp.Stride;
      ASSERT_EQ(std::memcmp(Want, Got, 90 * 4), 0) << "row " << Y;
      for (int I = 90 * 4; I < BottomUp.Stride; ++I) ASSERT_EQ(Got[I], FILL);
    }
  }
}

// An empty or inverted source is a success with nothing to do, while a missing destination or a
// stride too short for a row is refused. Four pixels need 16 bytes, so 15 fails in either
// direction; offset 48 is the last of the four rows, where a bottom-up grab starts.
TEST_F(X11ScreenTest, EmptyOrBadDestinationCopiesNothing) {
  TGrab G(4, 4);
  EXPECT_TRUE(FScreen->Grab(Rect(10, 10, 10, 20), G.Bytes.data(), G.Stride));
  EXPECT_TRUE(FScreen->Grab(Rect(10, 10, 5, 5), G.Bytes.data(), G.Stride));
  EXPECT_FALSE(FScreen->Grab(Rect(0, 0, 4, 4), nullptr, G.Stride));
  EXPECT_FALSE(FScreen->Grab(Rect(0, 0, 4, 4), G.Bytes.data(), 15));
  EXPECT_FALSE(FScreen->Grab(Rect(0, 0, 4, 4), G.Bytes.data() + 48, -15));
  EXPECT_EQ(G.Bytes, std::vector<uint8_t>(G.Bytes.size(), FILL));
}

TEST_F(X11ScreenTest, WindowRectangleIncludesTheBorderAndFollowsAMove) {
  // The border counts on both sides: 100 + 2 * 3 = 106 wide and 80 + 2 * 3 = 86 high, which gives
  // (50, 60) to (156, 146). Inner measures 30 + 2 * 1 = 32 each way.
  TTestWindow Outer(D(), 50, 60, 100, 80, 3);
  TTestWindow Inner(D(), 10, 20, 30, 30, 1, Outer.Id());
  TRect R;
  ASSERT_TRUE(FScreen->GetWindowRect(Outer.Id(), R));
  EXPECT_EQ(R, Rect(50, 60, 156, 146));
  // A child's place is in root coordinates: the parent's inside corner (53, 63) + (10, 20).
  ASSERT_TRUE(FScreen->GetWindowRect(Inner.Id(), R));
  EXPECT_EQ(R, Rect(63, 83, 95, 115));

  Outer.Move(400, 300);
  ASSERT_TRUE(FScreen->GetWindowRect(Outer.Id(), R));
  EXPECT_EQ(R, Rect(400, 300, 506, 386));
  // Only the parent was moved, yet the child's root position follows: 400 + 3 + 10 = 413 and 300 +
  // 3 + 20 = 323. A position remembered from the earlier call would fail here.
  ASSERT_TRUE(FScreen->GetWindowRect(Inner.Id(), R));
  EXPECT_EQ(R, Rect(413, 323, 445, 355));
}

// Xlib takes a plain function pointer as its error handler, which can carry no state, so the count
// has to be a global.
int GTestHandlerCalls = 0;
int CountingHandler(Display*, XErrorEvent*) {
  ++GTestHandlerCalls;
  return 0;
}

TEST_F(X11ScreenTest, BadWindowGivesFalseAndTheProcessLivesOn) {
  XWindowId Gone = 0;
  {
    TTestWindow W(D(), 10, 10, 10, 10);
    Gone = W.Id();
  }
  // Our own handler must be back in place after every trapped call.
  XErrorHandler Before = XSetErrorHandler(CountingHandler);
  // Gone was a real window until its scope ended. The last two values need more than 32 bits,
  // which no X window id has, so they must be refused and not cut down to some other id.
  const HWND Bad[] = {0, Gone, 0x1FFFFFFF, 0x1FFFFFFFFull, ~HWND{0}};
  for (HWND H : Bad) {
    SCOPED_TRACE(H);
    // Filled with a known rectangle, to show that a failed call leaves its result argument
    // untouched.
    TRect R = Rect(1, 2, 3, 4);
    EXPECT_FALSE(FScreen->GetWindowRect(H, R));
    EXPECT_EQ(R, Rect(1, 2, 3, 4));
  }
  // XSetErrorHandler returns the handler it replaces, so this one call both puts Before back and
  // shows that CountingHandler was in place. The zero count below shows that no error got through
  // to it.
  EXPECT_EQ(XSetErrorHandler(Before), CountingHandler);
  EXPECT_EQ(GTestHandlerCalls, 0);

  TTestWindow Live(D(), 20, 30, 40, 50);
  TRect R;
  EXPECT_TRUE(FScreen->GetWindowRect(Live.Id(), R));
  EXPECT_EQ(R, Rect(20, 30, 60, 80));
}

TEST_F(X11ScreenTest, CursorShowsAtItsPositionWithItsSerialAndPicture) {
  TTestCursor Cursor(D(), 0xFFFF);
  WarpPointer(D(), 300, 200);
  TCursorState State;
  ASSERT_TRUE(FScreen->GetCursorState(State));
  EXPECT_TRUE(State.Showing);
  EXPECT_EQ(State.Position, Point(300, 200));
  EXPECT_EQ(State.Handle, TTestCursor::CurrentSerial(D()));

  TCursorPicture P;
  ASSERT_TRUE(FScreen->GetCursorPicture(State.Handle, P));
  EXPECT_EQ(P.HotSpot, Point(3, 5));
  ASSERT_EQ(P.MaskWidth, TTestCursor::SIZE);
  ASSERT_EQ(P.MaskHeight, TTestCursor::SIZE);
  ASSERT_EQ(P.ColorWidth, TTestCursor::SIZE);
  ASSERT_EQ(P.ColorHeight, TTestCursor::SIZE);
  // 16 by 16 entries, one per pixel in both arrays and row by row, which is what the index Y * 16
  // + X relies on.
  ASSERT_EQ(P.Mask.size(), 256u);
  ASSERT_EQ(P.Color.size(), 256u);
  for (int Y = 0; Y < 16; ++Y)
    for (int X = 0; X < 16; ++X) {
      const size_t I = static_cast<size_t>(Y) * 16 + X;
      const bool Opaque = TTestCursor::InMask(X, Y);
      // The mask is 0 where the cursor covers the screen and 1 where the screen shows through.
      // Covered pixels are red in the cursor's source bits and blue elsewhere; uncovered ones must
      // have colour 0.
      const uint32_t Want = !Opaque ? 0u : TTestCursor::InSource(X, Y) ? 0xFF0000u : 0x0000FFu;
      ASSERT_EQ(P.Mask[I], Opaque ? 0 : 1) << X << "," << Y;
      ASSERT_EQ(P.Color[I], Want) << X << "," << Y;
    }

  // The same cursor elsewhere: same handle, new position.
  WarpPointer(D(), 5, 1000);
  TCursorState Moved;
  ASSERT_TRUE(FScreen->GetCursorState(Moved));
  EXPECT_EQ(Moved.Handle, State.Handle);
  EXPECT_EQ(Moved.Position, Point(5, 1000));

  // Another picture: another handle; the old one has no picture to give any more.
  TTestCursor Other(D(), 0x8000);
  TCursorState Changed;
  ASSERT_TRUE(FScreen->GetCursorState(Changed));
  EXPECT_NE(Changed.Handle, State.Handle);
  ASSERT_TRUE(FScreen->GetCursorPicture(Changed.Handle, P));
  // The cursor's 16-bit red of 0x8000 comes out as its high byte, 0x80.
  EXPECT_EQ(P.Color[0], 0x800000u);
  EXPECT_FALSE(FScreen->GetCursorPicture(State.Handle, P));
}

// The picture is fetched only when a cursor-change event says so; these changes come from
// moving the pointer in and out of a window with a cursor of its own, with grabs (which also
// read the event queue) in between.
TEST_F(X11ScreenTest, CursorOfTheWindowUnderThePointerIsSeenAndLeftAgain) {
  TTestCursor RootCursor(D(), 0xFFFF);
  TTestWindow W(D(), 100, 100, 200, 200);
  const Cursor Cross = XCreateFontCursor(D(), XC_crosshair);
  XDefineCursor(D(), W.Id(), Cross);
  XSync(D(), False);
  // Tells the two cursors apart by their pictures: the root's test cursor has pure red pixels, and
  // the crosshair from the cursor font, left in its default colours, has none.
  const auto HasRed = [](const TCursorPicture& AP) {
    for (uint32_t C : AP.Color)
      if (C == 0xFF0000u) return true;
    return false;
  };
  TGrab G(8, 8);

  WarpPointer(D(), 10, 10);
  TCursorState Outside;
  ASSERT_TRUE(FScreen->GetCursorState(Outside));
  EXPECT_EQ(Outside.Handle, TTestCursor::CurrentSerial(D()));
  TCursorPicture P;
  ASSERT_TRUE(FScreen->GetCursorPicture(Outside.Handle, P));
  EXPECT_TRUE(HasRed(P));

  // Going in and out several times shows that changes are still noticed after the first one, in
  // both directions.
  for (int Round = 0; Round < 3; ++Round) {
    SCOPED_TRACE(Round);
    WarpPointer(D(), 150, 160);
    ASSERT_TRUE(GrabInto(*FScreen, Rect(0, 0, 8, 8), G));
    TCursorState Inside;
    ASSERT_TRUE(FScreen->GetCursorState(Inside));
    EXPECT_EQ(Inside.Position, Point(150, 160));
    EXPECT_EQ(Inside.Handle, TTestCursor::CurrentSerial(D()));
    EXPECT_NE(Inside.Handle, Outside.Handle);
    ASSERT_TRUE(FScreen->GetCursorPicture(Inside.Handle, P));
    EXPECT_FALSE(HasRed(P));
    EXPECT_FALSE(P.Mask.empty());
    // No change: the same handle again, the position still followed.
    WarpPointer(D(), 151, 161);
    TCursorState Again;
    ASSERT_TRUE(FScreen->GetCursorState(Again));
    EXPECT_EQ(Again.Handle, Inside.Handle);
    EXPECT_EQ(Again.Position, Point(151, 161));

    WarpPointer(D(), 20, 30);
    ASSERT_TRUE(GrabInto(*FScreen, Rect(0, 0, 8, 8), G));
    TCursorState Back;
    ASSERT_TRUE(FScreen->GetCursorState(Back));
    EXPECT_EQ(Back.Position, Point(20, 30));
    // Compared with the server's serial of this moment, so a handle left over from inside the
    // window would be caught.
    EXPECT_EQ(Back.Handle, TTestCursor::CurrentSerial(D()));
    EXPECT_NE(Back.Handle, Inside.Handle);
    ASSERT_TRUE(FScreen->GetCursorPicture(Back.Handle, P));
    EXPECT_TRUE(HasRed(P));
  }
  XUndefineCursor(D(), W.Id());
  XFreeCursor(D(), Cross);
  XSync(D(), False);
}

TEST_F(X11ScreenTest, SharedMemorySegmentIsPrivateReusedAndGoneAfterDestruction) {
  // FScreen is already open at this point, so this also requires that a screen holds no segment
  // before it first grabs.
  ASSERT_TRUE(OwnShmSegments().empty());
  {
    TX11Screen S;
    TGrab Small(100, 100);
    ASSERT_TRUE(GrabInto(S, Rect(0, 0, 100, 100), Small));
    auto Rows = OwnShmSegments();
    ASSERT_EQ(Rows.size(), 1u);
    // The low nine bits are the access rights: 0600 lets only the owner read and write. Bit 01000
    // marks the segment for destruction, so the system frees it once the last process detaches,
    // even when this one crashes.
    EXPECT_EQ(Rows[0].Perms & 0777, 0600u);
    EXPECT_NE(Rows[0].Perms & 01000, 0u) << "segment not marked for removal";
    EXPECT_GE(Rows[0].Size, 100u * 100 * 4);
    const int First = Rows[0].Id;

    // A larger area needs a larger segment: the old one goes.
    TGrab Large(640, 480);
    ASSERT_TRUE(GrabInto(S, Rect(0, 0, 640, 480), Large));
    Rows = OwnShmSegments();
    ASSERT_EQ(Rows.size(), 1u);
    EXPECT_GE(Rows[0].Size, 640u * 480 * 4);
    const int Second = Rows[0].Id;
    EXPECT_NE(Second, First);

    // Smaller ones reuse it.
    for (const TRect& R : {Rect(0, 0, 100, 100), Rect(5, 5, 645, 485), Rect(7, 3, 300, 200)}) {
      // The second area is 640 by 480 again, exactly the size the segment was made for, and the
      // others are smaller. None of them may cause a new segment, so the id stays the same.
      TGrab G(R.Width(), R.Height());
      ASSERT_TRUE(GrabInto(S, R, G));
    }
    Rows = OwnShmSegments();
    ASSERT_EQ(Rows.size(), 1u);
    EXPECT_EQ(Rows[0].Id, Second);
  }
  EXPECT_TRUE(OwnShmSegments().empty());
}

TEST_F(X11ScreenTest, ProcessScreenIsOneSharedConnection) {
  std::shared_ptr<IScreenDevice> A = CreateX11Screen();
  std::shared_ptr<IScreenDevice> B = CreateX11Screen();
  // Both pointers are held at once, so the second call has to hand out the living screen and not
  // open another connection.
  EXPECT_EQ(A.get(), B.get());
  EXPECT_EQ(A->Bounds(), Rect(0, 0, FWidth, FHeight));
}

// Restores an environment variable at the end of a test.
class TEnvVar {
public:
  explicit TEnvVar(const char* AName) : FName(AName) {
    // The value is copied because a later setenv may invalidate getenv's pointer. FHad keeps a
    // variable that was set but empty apart from one that was not set, which the destructor has to
    // unset again.
    if (const char* V = std::getenv(AName)) FOld = V, FHad = true;
  }
  ~TEnvVar() {
    if (FHad)
      setenv(FName.c_str(), FOld.c_str(), 1);
    else
      unsetenv(FName.c_str());
  }

private:
  std::string FName;
  std::string FOld;
  bool FHad = false;
};

TEST(X11ScreenOpen, MissingDisplaySaysSoInOneSentence) {
  // Puts DISPLAY back however the test is left, so the tests that follow in this process still
  // find their display.
  TEnvVar Keep("DISPLAY");
  unsetenv("DISPLAY");
  try {
    CreateX11Screen();
    FAIL() << "no exception";
  } catch (const Exception& E) {
    EXPECT_EQ(E.Message(), "Cannot open the X display: DISPLAY is not set.");
  }
  setenv("DISPLAY", ":4711", 1);
  try {
    TX11Screen S;
    FAIL() << "no exception";
  } catch (const Exception& E) {
    EXPECT_EQ(E.Message(),
              "Cannot open the X display \":4711\": the X server is not running or refuses "
              "this user.");
  }
  try {
    TX11Screen S(":4712");
    FAIL() << "no exception";
  } catch (const Exception& E) {
    // rfind with position 0 matches only at the very start, so this checks how the message begins
    // and leaves its ending open.
    EXPECT_EQ(E.Message().rfind("Cannot open the X display \":4712\"", 0), 0u) << E.Message();
  }
}

// ---- private servers

TEST(X11ScreenPrivate, TwoMonitorsInTheOrderTheServerListsThem) {
  TXvfbServer X({"-screen", "0", "2560x1024x24"});
  TX11Screen S(X.DisplayName());
  EXPECT_EQ(S.Monitors(), std::vector<TRect>{Rect(0, 0, 2560, 1024)});
  // The right half is made first, so the server lists it first.
  ASSERT_EQ(RunProgram(
                {"xrandr", "-d", X.DisplayName(), "--setmonitor", "right", "1280/338x1024/270+1280+0", "screen"}),
            0);
  // The geometry reads width/mm x height/mm + x + y, so this is the half that starts at x = 0. It
  // is given no output, since the monitor made above was already given the one named screen.
  ASSERT_EQ(RunProgram({"xrandr", "-d", X.DisplayName(), "--setmonitor", "left", "1280/338x1024/270+0+0", "none"}), 0);
  // S was opened before these monitors were made, so the list has to come from the server anew and
  // not from what was read at opening. The order is the server's, not left to right.
  EXPECT_EQ(S.Monitors(), (std::vector<TRect>{Rect(1280, 0, 2560, 1024), Rect(0, 0, 1280, 1024)}));
  EXPECT_EQ(S.Bounds(), Rect(0, 0, 2560, 1024));

  // The right monitor's pixels are there to grab.
  TTestDisplayPtr D = OpenTestDisplay(X.DisplayName());
  ASSERT_TRUE(D);
  TTestWindow W(D.get(), 2000, 500, 40, 30);
  W.PutPicture(0, 0, 40, 30, PatternPicture(40, 30));
  TGrab G(40, 30);
  ASSERT_TRUE(GrabInto(S, Rect(2000, 500, 2040, 530), G));
  ExpectPicture(G, Point(0, 0), [](int, int) { return true; });
}

TEST(X11ScreenPrivate, WithoutRandrTheRootWindowIsTheOneMonitor) {
  // The option -extension with a name makes the server start without that extension, here the one
  // that reports monitors.
  TXvfbServer X({"-screen", "0", "800x600x24", "-extension", "RANDR"});
  TX11Screen S(X.DisplayName());
  EXPECT_EQ(S.Monitors(), std::vector<TRect>{Rect(0, 0, 800, 600)});
}

TEST(X11ScreenPrivate, WithoutSharedMemoryGrabsStillWork) {
  TXvfbServer X({"-screen", "0", "800x600x24", "-extension", "MIT-SHM"});
  TX11Screen S(X.DisplayName());
  EXPECT_FALSE(S.UsesShm());
  TTestDisplayPtr D = OpenTestDisplay(X.DisplayName());
  ASSERT_TRUE(D);
  TTestWindow W(D.get(), 780, 590, 20, 10);
  W.PutPicture(0, 0, 20, 10, PatternPicture(20, 10));
  TGrab G(40, 20);
  // Half of this 40 by 20 area lies past the 800 by 600 screen each way, so clipping is tested on
  // the path without shared memory too.
  ASSERT_TRUE(GrabInto(S, Rect(780, 590, 820, 610), G));
  ExpectPicture(G, Point(0, 0), [](int X, int Y) { return X < 20 && Y < 10; });
  EXPECT_TRUE(OwnShmSegments().empty());
}

TEST(X11ScreenPrivate, WithoutXFixesThereIsNoCursor) {
  TXvfbServer X({"-screen", "0", "800x600x24", "-extension", "XFIXES"});
  TX11Screen S(X.DisplayName());
  TCursorState State;
  EXPECT_FALSE(S.GetCursorState(State));
  TCursorPicture P;
  EXPECT_FALSE(S.GetCursorPicture(State.Handle, P));
}

TEST(X11ScreenPrivate, ShrunkenScreenIsClippedToItsNewSize) {
  TXvfbServer X({"-screen", "0", "1280x1024x24"});
  TX11Screen S(X.DisplayName());
  // A grab at the full old size, so that anything the screen remembers about its size is out of
  // date after the change.
  TGrab Before(1280, 1024);
  ASSERT_TRUE(GrabInto(S, Rect(0, 0, 1280, 1024), Before));
  // xrandr shrinks the screen, then complains about the output it no longer fits.
  RunProgram({"xrandr", "-d", X.DisplayName(), "--fb", "800x600"});
  // Xlib records the screen size when it connects, so only a connection opened after the change
  // shows the new one. The check below on its width is what proves the shrinking, as the result of
  // xrandr is not looked at.
  TTestDisplayPtr D = OpenTestDisplay(X.DisplayName());
  ASSERT_TRUE(D);
  ASSERT_EQ(DisplayWidth(D.get(), 0), 800);
  TTestWindow W(D.get(), 0, 0, 800, 600);
  W.PutPicture(0, 0, 800, 600, PatternPicture(800, 600));

  TGrab After(1280, 1024);
  ASSERT_TRUE(GrabInto(S, Rect(0, 0, 1280, 1024), After));
  ExpectPicture(After, Point(0, 0), [](int X, int Y) { return X < 800 && Y < 600; });
  EXPECT_EQ(S.Bounds(), Rect(0, 0, 800, 600));
}

// Other visuals: pixels come out as the server's colour for them.
TEST(X11ScreenPrivate, OtherDepthsConvertToTheServersColours) {
  // BitsPerPixel is the space a pixel takes in an image and can exceed the depth: 15-bit colours
  // are stored in 16 bits and 30-bit ones in 32.
  struct TCase {
    int Depth;
    int BitsPerPixel;
  } Cases[] = {{16, 16}, {15, 16}, {30, 32}, {8, 8}};
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Depth);
    TXvfbServer X({"-screen", "0", "320x240x" + std::to_string(C.Depth)});
    TTestDisplayPtr D = OpenTestDisplay(X.DisplayName());
    ASSERT_TRUE(D);
    ASSERT_EQ(DefaultDepth(D.get(), 0), C.Depth);
    TX11Screen S(X.DisplayName());
    EXPECT_EQ(S.BitsPerPixel(), C.BitsPerPixel);

    TTestWindow W(D.get(), 0, 0, 320, 240);
    const XColor Wanted[] = {
        {0, 0xFFFF, 0, 0, 0, 0},           {0, 0, 0xFFFF, 0, 0, 0},           {0, 0, 0, 0xFFFF, 0, 0},
        {0, 0xFFFF, 0xFFFF, 0xFFFF, 0, 0}, {0, 0x1234, 0x8765, 0xC0DE, 0, 0},
    };
    std::vector<uint32_t> Expected;
    GC Gc = XCreateGC(D.get(), W.Id(), 0, nullptr);
    int Column = 0;
    // Copied in each round because XAllocColor overwrites its argument with the pixel value and
    // the colour really given. Expected keeps the high byte of each 16-bit channel, so 0xFFFF
    // becomes 0xFF.
    for (XColor Color : Wanted) {
      ASSERT_TRUE(XAllocColor(D.get(), DefaultColormap(D.get(), 0), &Color));
      // XAllocColor hands back the colour the server actually shows.
      Expected.push_back(static_cast<uint32_t>(Color.red >> 8) << 16 | static_cast<uint32_t>(Color.green >> 8) << 8 |
                         (Color.blue >> 8));
      XSetForeground(D.get(), Gc, Color.pixel);
      XFillRectangle(D.get(), W.Id(), Gc, Column * 10, 0, 10, 10);
      ++Column;
    }
    XFreeGC(D.get(), Gc);
    XSync(D.get(), False);

    TGrab G(50, 10);
    ASSERT_TRUE(GrabInto(S, Rect(0, 0, 50, 10), G));
    for (int I = 0; I < 5; ++I)
      for (int Y = 0; Y < 10; ++Y)
        for (int X = I * 10; X < I * 10 + 10; ++X) {
          const uint32_t Got = G.Pixel(X, Y);
          const uint32_t Want = Expected[static_cast<size_t>(I)];
          // Channel by channel within one step of the server's rounding.
          for (int Shift : {0, 8, 16})
            ASSERT_LE(std::abs(static_cast<int>((Got >> Shift) & 0xFF) - static_cast<int>((Want >> Shift) & 0xFF)), 1)
                << "colour " << I << " at " << X << "," << Y << ": 0x" << std::hex << Got << " vs 0x" << Want;
          ASSERT_EQ(Got >> 24, 0u);
        }
    // Pure colours are exact.
    EXPECT_EQ(G.Pixel(0, 0), 0xFF0000u);
    // The check above would let a full channel come out as 0xFE; here pure red, green, blue and
    // white must reach 0xFF exactly.
    EXPECT_EQ(G.Pixel(10, 0), 0x00FF00u);
    EXPECT_EQ(G.Pixel(20, 0), 0x0000FFu);
    EXPECT_EQ(G.Pixel(30, 0), 0xFFFFFFu);
  }
}

// --- grab buffers: shared segments that the X server writes the picture into in place.

TEST_F(X11ScreenTest, GrabBufferIsFilledInPlaceExactlyAsAGrabFillsMemory) {
  TTestWindow TopLeft(D(), 0, 0, 64, 64);
  TopLeft.PutPicture(0, 0, 64, 64, PatternPicture(64, 64));
  TTestWindow W(D(), 200, 150, 256, 128);
  W.PutPicture(0, 0, 256, 128, PatternPicture(256, 128));
  struct TCase {
    const char* Name;
    TRect Source;
  } Cases[] = {
      {"exactly the window", Rect(200, 150, 456, 278)},
      {"inside, odd offset", Rect(233, 171, 433, 250)},
      {"past the right and bottom edge", Rect(FWidth - 32, FHeight - 32, FWidth + 32, FHeight + 24)},
      {"negative coordinates", Rect(-16, -8, 32, 40)},
      {"wholly outside", Rect(FWidth, 10, FWidth + 40, 30)},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Name);
    // Made anew for each case, since a buffer only takes a grab of exactly its own size.
    std::unique_ptr<IGrabBuffer> B = FScreen->NewGrabBuffer(C.Source.Width(), C.Source.Height());
    ASSERT_TRUE(B);
    EXPECT_TRUE(FScreen->OwnsGrabBuffer(*B));
    ASSERT_EQ(B->Width(), C.Source.Width());
    ASSERT_EQ(B->Height(), C.Source.Height());
    ASSERT_EQ(B->Stride(), C.Source.Width() * 4);
    // Filled first, so that the grab has to write the black part as well; the areas partly or
    // wholly off the screen would otherwise keep these bytes.
    std::memset(B->Data(), FILL, static_cast<size_t>(B->Stride()) * B->Height());
    ASSERT_TRUE(FScreen->GrabInto(C.Source, *B));
    TGrab Copy(C.Source.Width(), C.Source.Height());
    ASSERT_TRUE(GrabInto(*FScreen, C.Source, Copy));
    EXPECT_EQ(std::memcmp(B->Data(), Copy.Bytes.data(), Copy.Bytes.size()), 0);
  }
  // A buffer of another size takes no grab.
  std::unique_ptr<IGrabBuffer> B = FScreen->NewGrabBuffer(10, 10);
  ASSERT_TRUE(B);
  EXPECT_FALSE(FScreen->GrabInto(Rect(0, 0, 20, 10), *B));
}

TEST_F(X11ScreenTest, GrabBufferSegmentIsPrivateAndGoesWithTheBufferEvenAfterTheScreen) {
  ASSERT_TRUE(OwnShmSegments().empty());
  std::unique_ptr<IGrabBuffer> B;
  {
    TX11Screen S;
    B = S.NewGrabBuffer(64, 48);
    ASSERT_TRUE(B);
    auto Rows = OwnShmSegments();
    // No grab has been made yet, so this one segment was created by NewGrabBuffer and belongs to
    // the buffer.
    ASSERT_EQ(Rows.size(), 1u);
    EXPECT_EQ(Rows[0].Perms & 0777, 0600u);
    EXPECT_NE(Rows[0].Perms & 01000, 0u) << "segment not marked for removal";
    EXPECT_GE(Rows[0].Size, 64u * 48 * 4);
    ASSERT_TRUE(S.GrabInto(Rect(0, 0, 64, 48), *B));
  }
  // The screen has gone; its connection stays while the buffer needs it.
  B->Data()[0] = 1;
  // The write above needs the memory to be still mapped although S is gone. The segment goes only
  // when the buffer itself is released.
  EXPECT_EQ(OwnShmSegments().size(), 1u);
  B.reset();
  EXPECT_TRUE(OwnShmSegments().empty());
}

TEST_F(X11ScreenTest, WithoutSharedMemoryThereIsNoGrabBufferAndForeignOnesAreFilledByCopy) {
  TTestWindow W(D(), 0, 0, 64, 64);
  W.PutPicture(0, 0, 64, 64, PatternPicture(64, 64));
  TX11Screen Plain("", false);
  EXPECT_FALSE(Plain.NewGrabBuffer(64, 64));
  // Made by FScreen, so Plain does not own it and cannot have the server write into it; Plain's
  // grab must still succeed and match what it writes to ordinary memory.
  std::unique_ptr<IGrabBuffer> B = FScreen->NewGrabBuffer(64, 64);
  ASSERT_TRUE(B);
  EXPECT_FALSE(Plain.OwnsGrabBuffer(*B));
  ASSERT_TRUE(Plain.GrabInto(Rect(0, 0, 64, 64), *B));
  TGrab Want(64, 64);
  ASSERT_TRUE(GrabInto(Plain, Rect(0, 0, 64, 64), Want));
  EXPECT_EQ(std::memcmp(B->Data(), Want.Bytes.data(), Want.Bytes.size()), 0);
}

TEST_F(X11ScreenTest, CursorPositionOfAGrabIsTakenOnceByTheNextCursorQuery) {
  TTestCursor Cursor(D(), 0xFFFF);
  std::unique_ptr<IGrabBuffer> B = FScreen->NewGrabBuffer(32, 32);
  ASSERT_TRUE(B);
  TCursorState State;
  WarpPointer(D(), 300, 200);
  ASSERT_TRUE(FScreen->GrabInto(Rect(0, 0, 32, 32), *B));
  ASSERT_TRUE(FScreen->GetCursorState(State));
  EXPECT_EQ(State.Position, Point(300, 200)) << "as the grab found it";
  EXPECT_EQ(State.Handle, TTestCursor::CurrentSerial(D()));
  // Taken once: the next query asks the server again.
  WarpPointer(D(), 10, 20);
  // The pointer has moved since the grab. A position that was kept after its first use would still
  // say (300, 200).
  ASSERT_TRUE(FScreen->GetCursorState(State));
  EXPECT_EQ(State.Position, Point(10, 20));
  // Any other call in between drops the grab's position.
  ASSERT_TRUE(FScreen->GrabInto(Rect(0, 0, 32, 32), *B));
  WarpPointer(D(), 40, 50);
  // Called only for its side effect, so the result is ignored. Without a call in between, the
  // query could answer with the grab's position, (10, 20), where the pointer no longer is.
  FScreen->Bounds();
  ASSERT_TRUE(FScreen->GetCursorState(State));
  EXPECT_EQ(State.Position, Point(40, 50));
  // A cursor changed before the grab is seen with its new picture.
  TTestCursor Other(D(), 0x8000);
  ASSERT_TRUE(FScreen->GrabInto(Rect(0, 0, 32, 32), *B));
  ASSERT_TRUE(FScreen->GetCursorState(State));
  EXPECT_EQ(State.Handle, TTestCursor::CurrentSerial(D()));
  TCursorPicture P;
  ASSERT_TRUE(FScreen->GetCursorPicture(State.Handle, P));
  EXPECT_EQ(P.Color[0], 0x800000u);
}

}  // namespace
