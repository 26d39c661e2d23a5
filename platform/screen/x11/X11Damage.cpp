/*
 * Decides from the serials of damage reports whether a grab can be answered with a kept picture.
 * StartRead clears the server's region and notes the serial of that request, TakeEvent sorts
 * reports by it, and EndRead may copy the new picture, or its changed rows, into Pixels. A later
 * grab checks Unchanged and then calls CopyKept. StartRead must come before the reading request,
 * and EndRead after the reports ahead of its reply are taken. While FDamage is 0 no area is
 * entered, so nothing is reused.
 */
#include "platform/screen/x11/X11Damage.h"

#include <algorithm>
#include <cstring>

#include "platform/screen/x11/X11Display.h"
#include "platform/screen/x11/XErrorTrap.h"

namespace {
// Strides are signed, so a negative one walks up through a bottom-up bitmap; zero rows copy
// nothing.
void CopyRows(const uint8_t* ASource, int64_t ASourceStride, uint8_t* ADest, int64_t ADestStride, int64_t ARowBytes,
              int64_t ARows) {
  for (int64_t Y = 0; Y < ARows; ++Y)
    std::memcpy(ADest + Y * ADestStride, ASource + Y * ASourceStride, static_cast<size_t>(ARowBytes));
}
}  // namespace

// One span covers all writes, gaps included: rows 10 to 20 and then 50 to 60 give 10 to 60. A
// range wholly outside the picture is dropped.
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

void TX11Damage::TDrawnRows::Add(int32_t ATop, int32_t ABottom) {
  Top = Any ? std::min(Top, ATop) : ATop;
  Bottom = Any ? std::max(Bottom, ABottom) : ABottom;
  Any = true;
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
    // A serial below BetweenFrom is of drawing already in the picture. With BetweenFrom 100 and
    // FromSerial 200, a report of 150 goes to Between during a read, but to Drawn once the read is
    // over, since the kept copy may lack it.
    if (E.serial < A.BetweenFrom || Hit.IsEmpty()) continue;
    TDrawnRows& Rows = E.serial >= A.FromSerial || !A.Reading ? A.Drawn : A.Between;
    Rows.Add(Hit.Top - A.Source.Top, Hit.Bottom - A.Source.Top);
  }
  return true;
}

// When this comes between StartRead and EndRead, EndRead finds no area and keeps nothing.
void TX11Damage::Forget() { FAreas.clear(); }

bool TX11Damage::Unchanged(const TRect& ASource) const {
  const TArea* A = find_Area(ASource);
  return A != nullptr && A->Read && A->Kept && !A->Drawn.Any;
}

void TX11Damage::CopyKept(const TRect& ASource, uint8_t* ADest, int64_t AStride, THeldPicture* AHeld) const {
  const TArea* A = find_Area(ASource);
  if (A == nullptr || !A->Kept) return;
  const int64_t RowBytes = static_cast<int64_t>(ASource.Width()) * 4;
  int32_t Top = 0;
  int32_t Bottom = ASource.Height();
  // A buffer nothing was written over since has an empty span, so no row is copied.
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
  A->LastUse = ++FUses;
  // Taken before FromSerial is overwritten. A new area gets two equal serials, by which EndRead
  // knows a first read.
  A->BetweenFrom = Known ? A->FromSerial : NextRequest(FDisplay);
  // This is the serial the XDamageSubtract below will get, so no other request may come between
  // the two.
  A->FromSerial = NextRequest(FDisplay);
  XDamageSubtract(FDisplay, FDamage, 0, 0);
  A->Reading = true;
  A->Between = A->Drawn;
  A->Drawn = TDrawnRows{};
  A->KeptBefore = Known && A->Read && A->Kept;
  A->Read = false;
  A->Kept = false;
}

void TX11Damage::EndRead(const TRect& ASource, const uint8_t* ADest, int64_t AStride, THeldPicture* AHeld) {
  TArea* A = find_Area(ASource);
  // Cleared first, so that an early return leaves the buffer's content marked unknown.
  if (AHeld != nullptr) *AHeld = THeldPicture{};
  if (A == nullptr || !A->Reading) return;
  const bool First = A->BetweenFrom == A->FromSerial;
  A->Reading = false;
  A->Read = ADest != nullptr;
  if (!A->Read) {
    A->BetweenFrom = A->FromSerial;
    return;
  }
  A->Picture = ++FPictures;
  if (AHeld != nullptr) *AHeld = THeldPicture{ASource, A->Picture, 0, 0};
  const int32_t Rows = ASource.Height();
  const int64_t RowBytes = static_cast<int64_t>(ASource.Width()) * 4;
  const TDrawnRows& B = A->Between;
  // At 1080 rows a span of 270 is still copied alone (270 * 4 = 1080); 271 is too much.
  if (A->KeptBefore && (!B.Any || (B.Bottom - B.Top) * MUCH_DRAWN <= Rows)) {
    // Every change since the read before lies in the rows drawn on between the two.
    if (B.Any)
      CopyRows(ADest + B.Top * AStride, AStride, A->Pixels.data() + B.Top * RowBytes, RowBytes, RowBytes,
               B.Bottom - B.Top);
    A->Kept = true;
    // A report of drawing before this read that is taken from now on still counts.
    return;
  }
  // From here the picture is kept whole from this read or not at all, so late reports from before
  // it no longer matter.
  A->BetweenFrom = A->FromSerial;
  // A first read, or one that found nothing drawn since the read before: copied whole. An area
  // that changes much at every read is not copied; the copy would pay only on a screen that
  // stands still, and the first read that finds it still copies it then.
  if (!First && B.Any) return;
  A->Pixels.resize(static_cast<size_t>(RowBytes) * static_cast<size_t>(Rows));
  CopyRows(ADest, AStride, A->Pixels.data(), RowBytes, RowBytes, Rows);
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
