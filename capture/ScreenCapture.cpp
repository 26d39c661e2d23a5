/*
 * Keeps three capture sources side by side and sends capture and geometry calls to the one FSource
 * points at, so switching sources only moves that pointer. A capture has a fixed order: the source
 * fills its bitmap, then the cursor is drawn over it, shifted by the source's position.
 */
#include "ScreenCapture.h"

#include "platform/rtl/Exceptions.h"

TScreenCapture::TScreenCapture(TComponent* AOwner) : TComponent(AOwner) {
  FWithCursor = true;
  FScreenSourceType = ssMonitor;
  FSourceRegion = new TScreenSourceRegion(this);
  FSourceMonitor = new TScreenSourceMonitor(this);
  FSourceWindow = new TScreenSourceWindow(this);
  FSource = FSourceMonitor;
  FCursorCaptrue = new TCursorCaptrue(this);
}

TScreenCapture::~TScreenCapture() {
  FreeAndNil(FCursorCaptrue);
  // FSource only aliases one of the three sources below, so it is cleared, not freed.
  FSource = nullptr;
  FreeAndNil(FSourceRegion);
  FreeAndNil(FSourceMonitor);
  FreeAndNil(FSourceWindow);
}

void TScreenCapture::Capture() {
  FSource->Capture();
  if (!FWithCursor) return;
  // Read after the source's capture: a window source may just have moved.
  FCursorCaptrue->SetOffset(FSource->Position());
  FCursorCaptrue->Capture();
  // With the source at (1920, 0), a cursor picture whose corner is at screen (2000, 50) lands at
  // (80, 50) in the bitmap.
  FCursorCaptrue->Draw(FSource->Bitmap());
}

void TScreenCapture::SetPixelFormat(TPixelFormat AValue) {
  FSourceRegion->SetPixelFormat(AValue);
  FSourceMonitor->SetPixelFormat(AValue);
  FSourceWindow->SetPixelFormat(AValue);
}

// For the window source this lasts only until a capture finds its window and takes over the
// window's own position.
void TScreenCapture::SetX(int32_t AValue) { FSource->SetPosition(Point(AValue, FSource->Position().Y)); }

void TScreenCapture::SetY(int32_t AValue) { FSource->SetPosition(Point(FSource->Position().X, AValue)); }

void TScreenCapture::SetWidth(int32_t AValue) { FSource->SetSize(TSize{AValue, FSource->Size().cy}); }

void TScreenCapture::SetHeight(int32_t AValue) { FSource->SetSize(TSize{FSource->Size().cx, AValue}); }

void TScreenCapture::SetScreenSourceType(TScreenSourceType AValue) {
  switch (AValue) {
    case ssRegion: FSource = FSourceRegion; break;
    case ssMonitor: FSource = FSourceMonitor; break;
    case ssWindow: FSource = FSourceWindow; break;
    default: throw Exception(ClassName() + ".SetScreenSourceType: 알 수 없는 타입입니다.");
  }
  FScreenSourceType = AValue;
}
