/*
 * Checks who owns the icon and bitmap handles that CopyIcon and GetIconInfo give out, using cursor
 * pictures planted in a virtual screen. SetUp plants cursors 7 and 9 and then notes the live
 * handle count, and tests compare with that figure once they have let go of their handles, so a
 * leak shows up as a difference. Bitmaps from GetIconInfo are the caller's to delete until a
 * TBitmap takes them over with SetHandle. An icon goes through DestroyIcon or with the TIcon that
 * holds it.
 */
#include <gtest/gtest.h>

#include <vector>

#include "tests/support/graphics/GraphicsTestUtil.h"
#include "platform/graphics/Gdi.h"
#include "platform/graphics/Graphics.h"

namespace {

class GdiHandleTest : public TWithVirtualScreen {
protected:
  void SetUp() override {
    TWithVirtualScreen::SetUp();
    // Handle 7: a 3 x 2 colour cursor, transparent in its top-left pixel.
    FScreen->SetCursorPicture(7, TVirtualScreen::ColorPicture(Point(1, 2), 3, 2, {1, 0, 0, 0, 0, 1},
                                                              {0, 0x00FF0000, 0x0000FF00, 0x000000FF, 0x00123456, 0}));
    // Handle 9: a 4-wide monochrome cursor, AND mask above XOR mask.
    FScreen->SetCursorPicture(9, TVirtualScreen::MonochromePicture(Point(3, 0), 4, {1, 1, 0, 0, 1, 0, 1, 0},
                                                                   {0, 1, 0, 1, 0, 0, 1, 1}));
    // Counted last, so that handles made during set-up belong to the baseline.
    FBefore = LiveGdiHandleCount();
  }
  int32_t FBefore = 0;
};

TEST_F(GdiHandleTest, ColourCursorGivesAMaskAndAColourBitmapThatTheCallerOwns) {
  HICON Icon = CopyIcon(7);
  ASSERT_NE(Icon, nullptr);
  EXPECT_EQ(LiveGdiHandleCount(TGdiObjectType::Icon), 1);
  ICONINFO Info;
  ASSERT_TRUE(GetIconInfo(Icon, Info));
  EXPECT_FALSE(Info.fIcon);
  EXPECT_EQ(Info.xHotspot, 1u);
  EXPECT_EQ(Info.yHotspot, 2u);
  ASSERT_NE(Info.hbmMask, nullptr);
  ASSERT_NE(Info.hbmColor, nullptr);
  EXPECT_EQ(LiveGdiHandleCount(TGdiObjectType::Bitmap), 2);

  TBitmap Mask, Color;
  Mask.SetHandle(Info.hbmMask);
  Color.SetHandle(Info.hbmColor);
  EXPECT_EQ(Mask.PixelFormat(), pf1bit);
  EXPECT_EQ(Mask.Width(), 3);
  EXPECT_EQ(Mask.Height(), 2);
  // A set mask bit reads back as white: the planted 1s at index 0 and 5 give 0xFFFFFF at (0, 0)
  // and (2, 1).
  const uint32_t WantMask[] = {0xFFFFFF, 0, 0, 0, 0, 0xFFFFFF};
  const uint32_t WantColor[] = {0, 0x00FF0000, 0x0000FF00, 0x000000FF, 0x00123456, 0};
  for (int32_t I = 0; I < 6; ++I) {
    EXPECT_EQ(Px(Mask, I % 3, I / 3), WantMask[I]) << I;
    EXPECT_EQ(Px(Color, I % 3, I / 3), WantColor[I]) << I;
  }
  // Taken over: no longer the caller's to delete, and freed with the bitmaps.
  EXPECT_FALSE(DeleteObject(Info.hbmMask));
  EXPECT_TRUE(DestroyIcon(Icon));
  EXPECT_FALSE(DestroyIcon(Icon)) << "a destroyed icon is refused";
  // Assign(nullptr) and SetHandle(nullptr) both have to let the picture go at once, as the two
  // objects are still in scope when the count is checked.
  Mask.Assign(nullptr);
  Color.SetHandle(nullptr);
  EXPECT_EQ(LiveGdiHandleCount(), FBefore);
}

TEST_F(GdiHandleTest, MonochromeCursorGivesADoubleHeightMaskAndNoColour) {
  TIcon Icon;
  Icon.SetHandle(CopyIcon(9));
  ICONINFO Info;
  ASSERT_TRUE(GetIconInfo(Icon.Handle(), Info));
  EXPECT_EQ(Info.hbmColor, nullptr);
  EXPECT_EQ(Info.xHotspot, 3u);
  TBitmap Mask;
  Mask.SetHandle(Info.hbmMask);
  ASSERT_EQ(Mask.Width(), 4);
  // Eight mask entries at 4 per row make 2 rows; the AND rows 0 and 1 stand above the XOR rows 2
  // and 3.
  ASSERT_EQ(Mask.Height(), 4);
  const int Bits[] = {1, 1, 0, 0, 1, 0, 1, 0, 0, 1, 0, 1, 0, 0, 1, 1};
  for (int32_t I = 0; I < 16; ++I) EXPECT_EQ(Px(Mask, I % 4, I / 4), Bits[I] ? 0xFFFFFFu : 0u) << I;
}

TEST_F(GdiHandleTest, CallerDeletesWhatItDidNotHandOver) {
  HICON Icon = CopyIcon(7);
  ICONINFO Info;
  ASSERT_TRUE(GetIconInfo(Icon, Info));
  EXPECT_TRUE(DeleteObject(Info.hbmMask));
  EXPECT_FALSE(DeleteObject(Info.hbmMask)) << "twice is refused";
  EXPECT_TRUE(DeleteObject(Info.hbmColor));
  EXPECT_TRUE(DestroyIcon(Icon));
  EXPECT_EQ(LiveGdiHandleCount(), FBefore);

  // Stale, made-up and mixed-up handles find nothing.
  TBitmap B;
  EXPECT_THROW(B.SetHandle(Info.hbmMask), EInvalidGraphicOperation);
  EXPECT_THROW(B.SetHandle(reinterpret_cast<HBITMAP>(uintptr_t{12345})), EInvalidGraphicOperation);
  EXPECT_FALSE(GetIconInfo(Icon, Info));
  EXPECT_FALSE(GetIconInfo(nullptr, Info));
  HICON Live = CopyIcon(7);
  // Destroying Live afterwards must still work, which shows that the refused call left the icon
  // alone.
  EXPECT_FALSE(DeleteObject(reinterpret_cast<HBITMAP>(Live))) << "an icon is no bitmap";
  EXPECT_TRUE(DestroyIcon(Live));
}

TEST_F(GdiHandleTest, BitmapsSharingAFetchedPictureReleaseItWithTheLastOne) {
  HICON Icon = CopyIcon(7);
  ICONINFO Info;
  ASSERT_TRUE(GetIconInfo(Icon, Info));
  // The mask is used after this, so fetched bitmaps must not depend on the icon they came from.
  DestroyIcon(Icon);
  DeleteObject(Info.hbmColor);
  auto Temp = std::make_unique<TBitmap>();
  Temp->SetHandle(Info.hbmMask);
  TBitmap Kept;
  // Assign shares the picture instead of making a second one, so one bitmap handle is left once
  // Temp is gone.
  Kept.Assign(Temp.get());
  Temp.reset();
  EXPECT_EQ(LiveGdiHandleCount(TGdiObjectType::Bitmap), 1) << "still in use";
  EXPECT_EQ(Px(Kept, 0, 0), 0xFFFFFFu);
  // A handle another bitmap holds is shared, not stolen.
  TBitmap Other;
  Other.SetHandle(Kept.Handle());
  EXPECT_EQ(Other.Handle(), Kept.Handle());
  Kept.Assign(nullptr);
  EXPECT_EQ(Px(Other, 2, 1), 0xFFFFFFu);
  Other.Assign(nullptr);
  EXPECT_EQ(LiveGdiHandleCount(), FBefore);
}

// One way for fetching a cursor to fail. CopyWorks tells the step: false when CopyIcon already
// gives nothing, true when only GetIconInfo fails.
struct TFailCase {
  const char* Name;
  uint32_t Handle;
  TVirtualScreen::TPictureFault Fault;
  bool CopyWorks;
};

TEST_F(GdiHandleTest, FailuresGiveNoHandleAndLeakNothing) {
  const TFailCase Cases[] = {
      {"unknown cursor", 1234, TVirtualScreen::TPictureFault::None, false},
      {"CopyIcon fails", 7, TVirtualScreen::TPictureFault::CopyIcon, false},
      {"GetIconInfo fails", 7, TVirtualScreen::TPictureFault::GetIconInfo, true},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Name);
    FScreen->SetPictureFault(C.Handle, C.Fault);
    TIcon Icon;
    Icon.SetHandle(CopyIcon(C.Handle));
    EXPECT_EQ(!Icon.Empty(), C.CopyWorks);
    ICONINFO Info;
    // A marker value, to show that a failed call writes nothing into Info.
    Info.xHotspot = 77;
    EXPECT_FALSE(GetIconInfo(Icon.Handle(), Info));
    EXPECT_EQ(Info.xHotspot, 77u) << "left unchanged";
    EXPECT_EQ(Info.hbmMask, nullptr);
    FScreen->SetPictureFault(C.Handle, TVirtualScreen::TPictureFault::None);
  }
  EXPECT_EQ(LiveGdiHandleCount(), FBefore);
  // The faults on cursor 7 are cleared by now, so a null handle here can only come from the
  // missing screen.
  InstallScreenDevice(nullptr);
  EXPECT_EQ(CopyIcon(7), nullptr) << "no screen, no cursor";
}

TEST_F(GdiHandleTest, IconObjectOwnsOneHandle) {
  {
    TIcon Icon;
    Icon.SetHandle(CopyIcon(7));
    Icon.SetHandle(CopyIcon(9));  // the first one goes
    EXPECT_EQ(LiveGdiHandleCount(TGdiObjectType::Icon), 1);
    HICON Kept = CopyIcon(7);
    TIcon Other;
    Other.SetHandle(Kept);
    // ReleaseHandle gives the icon up without destroying it, so DestroyIcon below must still find
    // it.
    EXPECT_EQ(Other.ReleaseHandle(), Kept);
    EXPECT_TRUE(Other.Empty());
    EXPECT_TRUE(DestroyIcon(Kept));
  }
  EXPECT_EQ(LiveGdiHandleCount(), FBefore);
}

}  // namespace
