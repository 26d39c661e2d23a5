#pragma once
// The screen capture component: copies the current source's area into its bitmap and draws
// the mouse cursor into it. Main-thread component: no locks.
#include <cstdint>

#include "capture/CursorCaptrue.h"
#include "capture/ScreenSource.h"
#include "platform/graphics/Graphics.h"
#include "platform/rtl/Component.h"

enum TScreenSourceType : uint8_t { ssRegion = 0, ssMonitor = 1, ssWindow = 2 };

// Starts as the whole of monitor 0 with the cursor; raises Exception when the screen has no
// monitor. Geometry reads and writes go to the current source; each source keeps its own.
class TScreenCapture : public TComponent {
public:
  explicit TScreenCapture(TComponent* AOwner);
  ~TScreenCapture() override;

  // Copies the current source's area into Bitmap(), then draws the cursor if WithCursor().
  void Capture();

  // The current source's bitmap, overwritten by the next Capture.
  TBitmap* Bitmap() const noexcept { return FSource->Bitmap(); }
  bool WithCursor() const noexcept { return FWithCursor; }
  void SetWithCursor(bool AValue) noexcept { FWithCursor = AValue; }
  TPixelFormat PixelFormat() const noexcept { return FSource->PixelFormat(); }
  // Reaches all three sources: region, monitor, window.
  void SetPixelFormat(TPixelFormat AValue);
  int32_t X() const noexcept { return FSource->Position().X; }
  void SetX(int32_t AValue);
  int32_t Y() const noexcept { return FSource->Position().Y; }
  void SetY(int32_t AValue);
  int32_t Width() const noexcept { return FSource->Size().cx; }
  void SetWidth(int32_t AValue);
  int32_t Height() const noexcept { return FSource->Size().cy; }
  void SetHeight(int32_t AValue);
  TScreenSource* ScreenSource() const noexcept { return FSource; }
  TScreenSourceType ScreenSourceType() const noexcept { return FScreenSourceType; }
  // Raises Exception, changing nothing, for a value other than the three.
  void SetScreenSourceType(TScreenSourceType AValue);
  // The monitor source's, whatever the current source is.
  int32_t MonitorNo() const noexcept { return FSourceMonitor->MonitorNo(); }
  void SetMonitorNo(int32_t AValue) { FSourceMonitor->SetMonitorNo(AValue); }
  // The window source's, whatever the current source is.
  HWND TargetHandle() const noexcept { return FSourceWindow->TargetHandle(); }
  void SetTargetHandle(HWND AValue) noexcept { FSourceWindow->SetTargetHandle(AValue); }

private:
  // All four are owned as components too, so a constructor that raises half-way frees them.
  TCursorCaptrue* FCursorCaptrue = nullptr;
  TScreenSource* FSource = nullptr;
  TScreenSourceRegion* FSourceRegion = nullptr;
  TScreenSourceMonitor* FSourceMonitor = nullptr;
  TScreenSourceWindow* FSourceWindow = nullptr;
  bool FWithCursor = true;
  TScreenSourceType FScreenSourceType = ssMonitor;
};
