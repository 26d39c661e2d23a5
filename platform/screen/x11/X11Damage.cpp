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

void THeldPicture::NoteWritten(int32_t ATop, int32_t ABottom, int32_t AHeight) {
  ATop = std::max(ATop, 0);
  ABottom = std::min(ABottom, AHeight);
  if (ATop >= ABottom) return;
  if (WrittenTop >= WrittenBottom) {
    WrittenTop = ATop;
    WrittenBottom = ABottom;
  } else {
    WrittenTop = std::min(WrittenTop, ATop);
    WrittenBottom = std::max(WrittenBottom, ABottom);
  }
}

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
  for (TArea& A : FAreas) {
    const TRect Hit = IntersectRect(Drawn, A.Source);
    if (E.serial < A.CountFrom || Hit.IsEmpty()) continue;
    const int32_t Top = Hit.Top - A.Source.Top;
    const int32_t Bottom = Hit.Bottom - A.Source.Top;
    A.DrawnTop = A.Drawn ? std::min(A.DrawnTop, Top) : Top;
    A.DrawnBottom = A.Drawn ? std::max(A.DrawnBottom, Bottom) : Bottom;
    A.Drawn = true;
  }
  return true;
}

void TX11Damage::Forget() { FAreas.clear(); }

bool TX11Damage::Unchanged(const TRect& ASource) const {
  const TArea* A = find_Area(ASource);
  return A != nullptr && A->Read && A->Kept && !A->Drawn;
}

void TX11Damage::CopyKept(const TRect& ASource, uint8_t* ADest, int64_t AStride, THeldPicture* AHeld) const {
  const TArea* A = find_Area(ASource);
  if (A == nullptr || !A->Kept) return;
  const int64_t RowBytes = static_cast<int64_t>(ASource.Width()) * 4;
  int32_t Top = 0;
  int32_t Bottom = ASource.Height();
  if (AHeld != nullptr && AHeld->Source == ASource && AHeld->Picture == A->Picture) {
    Top = AHeld->WrittenTop;
    Bottom = std::max(AHeld->WrittenTop, AHeld->WrittenBottom);
  }
  CopyRows(A->Pixels.data() + Top * RowBytes, RowBytes, ADest + Top * AStride, AStride, RowBytes, Bottom - Top);
  if (AHeld != nullptr) *AHeld = THeldPicture{ASource, A->Picture, 0, 0};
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
  // A first read is copied whole. After that, when Pixels holds the last picture and little has
  // been drawn, only the rows drawn on: every change since the last read lies in them. An area
  // that changes much at every read is not copied (the copy would pay only on a screen that
  // stands still); the first read that finds it still then copies it whole.
  const int32_t Rows = ASource.Height();
  if (!Known || (A->Read && !A->Drawn && !A->Kept)) {
    A->KeepNext = TKeep::Whole;
  } else if (A->Read && A->Kept && (!A->Drawn || (A->DrawnBottom - A->DrawnTop) * MUCH_DRAWN <= Rows)) {
    A->KeepNext = TKeep::Rows;
    A->BandTop = A->Drawn ? A->DrawnTop : 0;
    A->BandBottom = A->Drawn ? A->DrawnBottom : 0;
  } else {
    A->KeepNext = TKeep::Nothing;
  }
  A->LastUse = ++FUses;
  const unsigned long Before = A->FromSerial;
  A->FromSerial = NextRequest(FDisplay);
  A->CountFrom = A->KeepNext == TKeep::Rows ? Before : A->FromSerial;
  XDamageSubtract(FDisplay, FDamage, 0, 0);
  A->Read = false;
  A->Drawn = false;
  A->Kept = false;
}

void TX11Damage::EndRead(const TRect& ASource, const uint8_t* ADest, int64_t AStride, THeldPicture* AHeld) {
  TArea* A = find_Area(ASource);
  if (AHeld != nullptr) *AHeld = THeldPicture{};
  if (A == nullptr) return;
  A->Read = ADest != nullptr;
  if (!A->Read) return;
  A->Picture = ++FPictures;
  if (AHeld != nullptr) *AHeld = THeldPicture{ASource, A->Picture, 0, 0};
  const int64_t RowBytes = static_cast<int64_t>(ASource.Width()) * 4;
  if (A->KeepNext == TKeep::Whole) {
    A->Pixels.resize(static_cast<size_t>(RowBytes) * static_cast<size_t>(ASource.Height()));
    CopyRows(ADest, AStride, A->Pixels.data(), RowBytes, RowBytes, ASource.Height());
  } else if (A->KeepNext == TKeep::Rows) {
    CopyRows(ADest + A->BandTop * AStride, AStride, A->Pixels.data() + A->BandTop * RowBytes, RowBytes, RowBytes,
             A->BandBottom - A->BandTop);
  }
  A->Kept = A->KeepNext != TKeep::Nothing;
}

TX11Damage::TArea* TX11Damage::find_Area(const TRect& ASource) {
  for (TArea& A : FAreas)
    if (A.Source == ASource) return &A;
  return nullptr;
}

const TX11Damage::TArea* TX11Damage::find_Area(const TRect& ASource) const {
  return const_cast<TX11Damage*>(this)->find_Area(ASource);
}
