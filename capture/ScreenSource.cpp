/*
 * Copies a rectangle of the screen into a bitmap that also serves as the record of the rectangle's
 * size. The kinds of source differ only in when they set position and size: from outside, when a
 * monitor is chosen, or at each capture from the window. All of them then go through do_Capture,
 * which reads both, so the geometry has to be in place before that call.
 */
#include "ScreenSource.h"

#include <algorithm>
#include <limits>

#include "platform/graphics/Gdi.h"
#include "platform/rtl/Exceptions.h"

// ---------------------------------------------------------------------------------------------
// TScreenSource

TScreenSource::TScreenSource(TComponent* AOwner) : TComponent(AOwner), FPosition{0, 0} {
  FBitmap = std::make_unique<TBitmap>();
  FDeskCanvas = std::make_unique<TCanvas>();
}

TScreenSource::~TScreenSource() {
  FDeskCanvas.reset();
  FBitmap.reset();
}

TSize TScreenSource::Size() const noexcept { return TSize{FBitmap->Width(), FBitmap->Height()}; }

void TScreenSource::SetSize(const TSize& AValue) {
  FBitmap->SetWidth(AValue.cx);
  FBitmap->SetHeight(AValue.cy);
}

void TScreenSource::do_Capture() {
  const int32_t W = FBitmap->Width();
  const int32_t H = FBitmap->Height();
  const int32_t X = FPosition.X;
  const int32_t Y = FPosition.Y;
  // An area whose far corner leaves the 32-bit coordinate space has no screen under it.
  constexpr int64_t Max = std::numeric_limits<int32_t>::max();
  // For example, X = 2147483000 with W = 1920 gives 2147484920, above 2147483647. The sum is made
  // in 64 bits because X + W in the next statement would already have overflowed.
  if (static_cast<int64_t>(X) + W > Max || static_cast<int64_t>(Y) + H > Max) return;
  const TRect Source = Rect(X, Y, X + W, Y + H);
  const TRect Dest = Rect(0, 0, W, H);

  HDC DC = GetDC(0);
  if (!DC) return;
  // Unbound and released on every way out, so the canvas never holds a released context.
  struct TRelease {
    TCanvas* Canvas;
    HDC DC;
    ~TRelease() {
      Canvas->SetHandle(nullptr);
      ReleaseDC(0, DC);
    }
  } Release{FDeskCanvas.get(), DC};
  FDeskCanvas->SetHandle(DC);
  FBitmap->Canvas()->CopyRect(Dest, FDeskCanvas.get(), Source);
}

// ---------------------------------------------------------------------------------------------

void TScreenSourceRegion::Capture() { do_Capture(); }

TScreenSourceMonitor::TScreenSourceMonitor(TComponent* AOwner) : TScreenSource(AOwner) { SetMonitorNo(0); }

void TScreenSourceMonitor::Capture() { do_Capture(); }

void TScreenSourceMonitor::SetMonitorNo(int32_t AValue) {
  if (AValue < 0 || AValue >= Screen->MonitorCount())
    throw Exception(ClassName() + ".SetMonitorNo: 없는 모니터 번호를 지정하였습니다.");
  const TMonitor Monitor = Screen->Monitors(AValue);
  FMonitorNo = AValue;
  // The bounds are read only here, not in Capture, so a later change to the monitor's layout is
  // picked up by calling SetMonitorNo again.
  SetPosition(Point(Monitor.Left(), Monitor.Top()));
  FBitmap->SetWidth(Monitor.Width());
  FBitmap->SetHeight(Monitor.Height());
}

TScreenSourceWindow::TScreenSourceWindow(TComponent* AOwner) : TScreenSource(AOwner) { FTargetHandle = 0; }

void TScreenSourceWindow::Capture() {
  if (FTargetHandle == 0) return;
  TRect R;
  // On failure the position and bitmap stay as the last successful lookup left them.
  if (!GetWindowRect(FTargetHandle, R)) return;
  // In 64 bits: a rectangle across the whole 32-bit range would overflow its width.
  auto Extent = [](int32_t AFrom, int32_t ATo) {
    // From 100 to 900 gives 800; a reversed pair, 900 to 100, gives -800 and is clamped to 0; the
    // full 32-bit range gives 4294967295 and is clamped to 2147483647.
    return static_cast<int32_t>(std::clamp<int64_t>(static_cast<int64_t>(ATo) - AFrom, 0, INT32_MAX));
  };
  SetPosition(Point(R.Left, R.Top));
  FBitmap->SetWidth(Extent(R.Left, R.Right));
  FBitmap->SetHeight(Extent(R.Top, R.Bottom));
  do_Capture();
}
