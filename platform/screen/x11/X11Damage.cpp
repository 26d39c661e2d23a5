#include "platform/screen/x11/X11Damage.h"

#include <algorithm>
#include <cstring>

#include "platform/screen/x11/X11Display.h"
#include "platform/screen/x11/XErrorTrap.h"

namespace {
void CopyRows(const uint8_t* ASource, int64_t ASourceStride, uint8_t* ADest, int64_t ADestStride, int64_t ARowBytes,
              int64_t ARows) {
  for (int64_t Y = 0; Y < ARows; ++Y)
    std::memcpy(ADest + Y * ADestStride, ASource + Y * ASourceStride, static_cast<size_t>(ARowBytes));
}
}  // namespace

void TX11Damage::Open(Display* ADisplay, Window ARoot, bool AFollow) {
  FDisplay = ADisplay;
  int ErrorBase = 0;
  int Major = 0;
  int Minor = 0;
  if (!AFollow || !ServerHasExtension(ADisplay, "DAMAGE") ||
      !XDamageQueryExtension(ADisplay, &FEventBase, &ErrorBase) || !XDamageQueryVersion(ADisplay, &Major, &Minor) ||
      Major < 1)
    return;
  TXErrorTrap T(ADisplay);
  // Each part newly added to the region is reported once, until a read clears the region.
  const Damage D = XDamageCreate(ADisplay, ARoot, XDamageReportDeltaRectangles);
  if (!T.Failed()) FDamage = D;
}

TX11Damage::~TX11Damage() {
  if (FDamage == 0) return;
  TXErrorTrap T(FDisplay);
  XDamageDestroy(FDisplay, FDamage);
}

bool TX11Damage::TakeEvent(const XEvent& AEvent) {
  if (FDamage == 0 || AEvent.type != FEventBase + XDamageNotify) return false;
  const auto& E = reinterpret_cast<const XDamageNotifyEvent&>(AEvent);
  const TRect Drawn{E.area.x, E.area.y, E.area.x + E.area.width, E.area.y + E.area.height};
  for (TArea& A : FAreas)
    if (E.serial >= A.FromSerial && !IntersectRect(Drawn, A.Source).IsEmpty()) A.Drawn = true;
  return true;
}

void TX11Damage::Forget() { FAreas.clear(); }

bool TX11Damage::Unchanged(const TRect& ASource) const {
  const TArea* A = find_Area(ASource);
  return A != nullptr && A->Read && A->Kept && !A->Drawn;
}

void TX11Damage::CopyKept(const TRect& ASource, uint8_t* ADest, int64_t AStride) const {
  const TArea* A = find_Area(ASource);
  if (A == nullptr || !A->Kept) return;
  const int64_t RowBytes = static_cast<int64_t>(ASource.Width()) * 4;
  CopyRows(A->Pixels.data(), RowBytes, ADest, AStride, RowBytes, ASource.Height());
}

void TX11Damage::StartRead(const TRect& ASource) {
  if (FDamage == 0) return;
  TArea* A = find_Area(ASource);
  const bool Known = A != nullptr;
  if (!Known) {
    if (FAreas.size() >= MAX_AREAS)
      FAreas.erase(std::min_element(FAreas.begin(), FAreas.end(),
                                    [](const TArea& L, const TArea& R) { return L.LastUse < R.LastUse; }));
    A = &FAreas.emplace_back();
    A->Source = ASource;
  }
  // A first read is kept; after that only a read that found nothing drawn since the one before:
  // an area that keeps changing is not copied after each read, the copy pays only on a screen
  // that stands still.
  A->KeepNext = !Known || (A->Read && !A->Drawn);
  A->LastUse = ++FUses;
  A->FromSerial = NextRequest(FDisplay);
  XDamageSubtract(FDisplay, FDamage, 0, 0);
  A->Read = false;
  A->Drawn = false;
  A->Kept = false;
}

void TX11Damage::EndRead(const TRect& ASource, const uint8_t* ADest, int64_t AStride) {
  TArea* A = find_Area(ASource);
  if (A == nullptr) return;
  A->Read = ADest != nullptr;
  if (!A->Read || !A->KeepNext) return;
  const int64_t RowBytes = static_cast<int64_t>(ASource.Width()) * 4;
  A->Pixels.resize(static_cast<size_t>(RowBytes) * static_cast<size_t>(ASource.Height()));
  CopyRows(ADest, AStride, A->Pixels.data(), RowBytes, RowBytes, ASource.Height());
  A->Kept = true;
}

TX11Damage::TArea* TX11Damage::find_Area(const TRect& ASource) {
  for (TArea& A : FAreas)
    if (A.Source == ASource) return &A;
  return nullptr;
}

const TX11Damage::TArea* TX11Damage::find_Area(const TRect& ASource) const {
  return const_cast<TX11Damage*>(this)->find_Area(ASource);
}
