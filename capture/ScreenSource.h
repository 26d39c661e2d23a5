#pragma once
// Where a screen capture copies from: a region, a whole monitor or a window's rectangle.
// Main-thread components: no locks.
#include <cstdint>
#include <memory>

#include "platform/graphics/Graphics.h"
#include "platform/rtl/Component.h"
#include "platform/rtl/Types.h"
#include "platform/screen/Screen.h"

class TScreenSource : public TComponent {
public:
  explicit TScreenSource(TComponent* AOwner);
  ~TScreenSource() override;

  // Copies the source's area of the screen into Bitmap(). The bitmap is overwritten by the
  // next capture; a caller that keeps the image copies it.
  virtual void Capture() = 0;

  TBitmap* Bitmap() const noexcept { return FBitmap.get(); }
  TPixelFormat PixelFormat() const noexcept { return FBitmap->PixelFormat(); }
  void SetPixelFormat(TPixelFormat AValue) { FBitmap->SetPixelFormat(AValue); }
  // The area's top-left corner in screen coordinates.
  TPoint Position() const noexcept { return FPosition; }
  void SetPosition(const TPoint& AValue) noexcept { FPosition = AValue; }
  // The area's size: the bitmap's. Writing sets the width, then the height.
  TSize Size() const noexcept;
  void SetSize(const TSize& AValue);

protected:
  // Copies Size() pixels at Position() from the whole screen into the bitmap. Without a
  // screen nothing is copied and the bitmap keeps its content.
  void do_Capture();

  std::unique_ptr<TCanvas> FDeskCanvas;
  std::unique_ptr<TBitmap> FBitmap;
  TPoint FPosition;
};

// Whatever Position and Size were set to; at first (0, 0) and 0 x 0.
class TScreenSourceRegion : public TScreenSource {
public:
  explicit TScreenSourceRegion(TComponent* AOwner) : TScreenSource(AOwner) {}
  void Capture() override;
};

// One monitor, selected by its index in Screen->Monitors. Raises Exception when the screen
// has no monitor.
class TScreenSourceMonitor : public TScreenSource {
public:
  explicit TScreenSourceMonitor(TComponent* AOwner);
  void Capture() override;

  int32_t MonitorNo() const noexcept { return FMonitorNo; }
  // Takes the monitor's full bounds as position and size. Raises Exception, changing
  // nothing, outside 0 .. Screen->MonitorCount() - 1.
  void SetMonitorNo(int32_t AValue);

private:
  int32_t FMonitorNo = 0;
};

// The outer rectangle of one window, looked up at every capture.
class TScreenSourceWindow : public TScreenSource {
public:
  explicit TScreenSourceWindow(TComponent* AOwner);
  // Does nothing for handle 0 or an unknown window.
  void Capture() override;

  HWND TargetHandle() const noexcept { return FTargetHandle; }
  void SetTargetHandle(HWND AValue) noexcept { FTargetHandle = AValue; }

private:
  HWND FTargetHandle = 0;
};
