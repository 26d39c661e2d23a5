/*
 * Keeps an array of pointers in order under a comparison that the caller passes with each call.
 * Insertion first looks up the nearest position by halving, then compares once more to choose the
 * side. The order holds only if the same comparison is used throughout.
 */
#include "BinaryList.h"

#include "platform/rtl/Exceptions.h"

TBinaryList::TBinaryList() : FLastIndex(-1), FList(std::make_unique<TList>()) {}

TBinaryList::~TBinaryList() = default;

void TBinaryList::Clear() {
  FList->Clear();
  FLastIndex = -1;
}

void TBinaryList::Delete(int32_t AIndex) { FList->Delete(AIndex); }

void TBinaryList::raise_BadCompare(const char* AMethod) const { throw Exception(ClassName() + "." + AMethod + ": "); }

int32_t TBinaryList::Search(void* AItem, TListSortCompare ACompare) const {
  if (Count() == 0) return -1;
  int32_t Start = 0;
  int32_t End = Count() - 1;
  while (Start <= End) {
    const int32_t Middle = (Start + End) / 2;
    switch (ACompare(AItem, FList->Items(Middle))) {
      case -1: End = Middle - 1; break;
      case 0: return Middle;
      case 1: Start = Middle + 1; break;
      // Any other answer would leave the bounds where they are for ever.
      default: raise_BadCompare("Search");
    }
  }
  return -1;
}

int32_t TBinaryList::FindNear(void* AItem, TListSortCompare ACompare) const {
  // With 10, 20, 30 and a search for 25, the bounds cross at Start 2 and End 1, and index 1 is
  // returned. For 5, End falls to -1 and is raised to 0.
  int32_t Start = 0;
  int32_t End = Count() - 1;
  while (Start <= End) {
    const int32_t Middle = (Start + End) / 2;
    void* P = FList->Items(Middle);
    if (ACompare(AItem, P) == 0) return Middle;
    const int32_t R = ACompare(P, AItem);
    if (R < 0)
      Start = Middle + 1;
    else if (R > 0)
      End = Middle - 1;
    else
      // Unequal one way and equal the other: an inconsistent comparison would loop for ever.
      raise_BadCompare("FindNear");
  }
  if (End < 0) End = 0;
  if (Start > End) Start = End;
  return Start;
}

bool TBinaryList::InsertByOrder(void* AItem, TListSortCompare ACompare, bool AUnique) {
  if (Count() == 0) {
    FList->Add(AItem);
    FLastIndex = 0;
    return true;
  }
  FLastIndex = FindNear(AItem, ACompare);
  // The existing item comes first here.
  switch (ACompare(FList->Items(FLastIndex), AItem)) {
    case -1:
      FList->Insert(FLastIndex + 1, AItem);
      ++FLastIndex;
      return true;
    case 0:
      // FLastIndex already points at the equal item, so the caller can fetch it after the refusal.
      if (AUnique) return false;
      // The new item goes in front of its equal, so FLastIndex is right as it stands.
      FList->Insert(FLastIndex, AItem);
      return true;
    // FindNear returns an item that orders after AItem only when none orders before it, so the
    // place is the front.
    case 1:
      FList->Insert(0, AItem);
      FLastIndex = 0;
      return true;
    default: raise_BadCompare("InsertByOrder");
  }
}
