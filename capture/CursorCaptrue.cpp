#include "CursorCaptrue.h"

#include <algorithm>
#include <cstdint>

// ---------------------------------------------------------------------------------------------
// TCursorImage

TCursorImage::TCursorImage(TComponent* AOwner) : TComponent(AOwner), FOffset{0, 0} {
  FBitmapMask = std::make_unique<TBitmap>();
  FBitmapColor = std::make_unique<TBitmap>();
  FBitmapInvert = std::make_unique<TBitmap>();
  init();
}

TCursorImage::~TCursorImage() {
  // reset clears the field before the bitmap goes.
  FBitmapMask.reset();
  FBitmapColor.reset();
  FBitmapInvert.reset();
}

void TCursorImage::init() {
  FPosition = Point(0, 0);
  FHotSpot = Point(0, 0);
  FBitmapMask->SetWidth(0);
  FBitmapColor->SetWidth(0);
  FBitmapInvert->SetWidth(0);
}

namespace {
// In 64 bits and held to the 32-bit range: a corner that far lies outside every bitmap anyway.
int32_t Corner(int32_t APosition, int32_t AHotSpot, int32_t AOffset) {
  const int64_t V = static_cast<int64_t>(APosition) - AHotSpot - AOffset;
  return static_cast<int32_t>(std::clamp<int64_t>(V, INT32_MIN, INT32_MAX));
}
}  // namespace

int32_t TCursorImage::X() const noexcept { return Corner(FPosition.X, FHotSpot.X, FOffset.X); }

int32_t TCursorImage::Y() const noexcept { return Corner(FPosition.Y, FHotSpot.Y, FOffset.Y); }

void TCursorImage::Capture() {
  init();
  if (get_CursorInfo()) get_IconInfo();
}

bool TCursorImage::get_CursorInfo() {
  FCursorInfo.cbSize = sizeof(CURSORINFO);
  if (!GetCursorInfo(FCursorInfo) || FCursorInfo.flags != CURSOR_SHOWING) return false;
  FPosition = FCursorInfo.ptScreenPos;
  return true;
}

namespace {
// Owns the bitmaps GetIconInfo handed out until a TBitmap has taken each over.
struct TIconBitmaps {
  ICONINFO& Info;
  bool MaskTaken = false;
  bool ColorTaken = false;
  ~TIconBitmaps() {
    if (!MaskTaken && Info.hbmMask) DeleteObject(Info.hbmMask);
    if (!ColorTaken && Info.hbmColor) DeleteObject(Info.hbmColor);
  }
};
}  // namespace

void TCursorImage::get_IconInfo() {
  // The temporaries free the icon copy and release the fetched bitmaps on every way out.
  TIcon Icon;
  TBitmap Mask;
  TBitmap Color;
  Icon.SetHandle(CopyIcon(FCursorInfo.hCursor));
  ICONINFO Info;
  if (!GetIconInfo(Icon.Handle(), Info)) return;
  FIconInfo = Info;
  TIconBitmaps Fetched{Info};
  FHotSpot = Point(static_cast<int32_t>(Info.xHotspot), static_cast<int32_t>(Info.yHotspot));
  Mask.SetHandle(Info.hbmMask);
  Fetched.MaskTaken = true;
  Color.SetHandle(Info.hbmColor);
  Fetched.ColorTaken = true;
  FBitmapMask->Assign(&Mask);
  FBitmapColor->Assign(&Color);

  // Monochrome: the AND mask above the XOR mask. A colour cursor may be taller than wide
  // too (X11 cursors often are), so only one without a colour image is split.
  if (FBitmapColor->Empty() && FBitmapMask->Width() < FBitmapMask->Height()) {
    const int32_t W = FBitmapMask->Width();
    const int32_t H = FBitmapMask->Height() / 2;
    FBitmapInvert->SetWidth(W);
    FBitmapInvert->SetHeight(H);
    TCanvas* Canvas = FBitmapInvert->Canvas();
    const TCopyMode Saved = Canvas->CopyMode();
    Canvas->SetCopyMode(SRCCOPY);
    struct TRestore {
      TCanvas* C;
      TCopyMode M;
      ~TRestore() { C->SetCopyMode(M); }
    } Restore{Canvas, Saved};
    // H rows at 1:1; an odd mask's last row belongs to neither half.
    Canvas->CopyRect(Rect(0, 0, W, H), FBitmapMask->Canvas(), Rect(0, H, W, H + H));
    FBitmapMask->SetHeight(H);
  } else {
    FBitmapInvert->SetSize(0, 0);
  }
}

void TCursorImage::Draw(TBitmap* ABitmap) {
  if (!ABitmap) return;
  TCanvas* Canvas = ABitmap->Canvas();
  struct TRestore {
    TCanvas* C;
    TCopyMode M;
    ~TRestore() { C->SetCopyMode(M); }
  } Restore{Canvas, Canvas->CopyMode()};
  Canvas->SetCopyMode(SRCAND);
  Canvas->Draw(X(), Y(), FBitmapMask.get());
  Canvas->SetCopyMode(SRCPAINT);
  Canvas->Draw(X(), Y(), FBitmapColor.get());
  if (FBitmapInvert->Width() != 0) {
    Canvas->SetCopyMode(SRCINVERT);
    Canvas->Draw(X(), Y(), FBitmapInvert.get());
  }
}

// ---------------------------------------------------------------------------------------------

int32_t CompareCursorImage(void* Item1, void* Item2) {
  const uint32_t A = static_cast<TCursorImage*>(Item1)->CursorInfo().hCursor;
  const uint32_t B = static_cast<TCursorImage*>(Item2)->CursorInfo().hCursor;
  if (A > B) return 1;
  if (A < B) return -1;
  return 0;
}

// ---------------------------------------------------------------------------------------------
// TCursorCaptrue

TCursorCaptrue::TCursorCaptrue(TComponent* AOwner)
    : TComponent(AOwner), FIndex(-1), FCursorImages(std::make_unique<TBinaryList>()), FOffset{0, 0} {}

TCursorCaptrue::~TCursorCaptrue() {
  clear_CursorImages();
  FCursorImages.reset();
}

void TCursorCaptrue::clear_CursorImages() {
  for (int32_t I = 0; I < FCursorImages->Count(); ++I) delete static_cast<TCursorImage*>(FCursorImages->Items(I));
  FCursorImages->Clear();
}

void TCursorCaptrue::Capture() {
  FIndex = -1;
  // Owned by this component as well, so it is freed with it whatever happens below.
  auto Image = std::make_unique<TCursorImage>(this);
  if (!Image->get_CursorInfo()) return;
  if (FCursorImages->InsertByOrder(Image.get(), CompareCursorImage, true)) {
    // In the cache before the fetch; from here on the cache frees it.
    TCursorImage* Cached = Image.release();
    Cached->get_IconInfo();
  } else {
    auto* Cached = static_cast<TCursorImage*>(FCursorImages->Items(FCursorImages->LastIndex()));
    Cached->FPosition = Image->FPosition;
  }
  FIndex = FCursorImages->LastIndex();
}

void TCursorCaptrue::Draw(TBitmap* ABitmap) {
  if (FIndex == -1) return;
  auto* Image = static_cast<TCursorImage*>(FCursorImages->Items(FIndex));
  Image->SetOffset(FOffset);
  Image->Draw(ABitmap);
}
