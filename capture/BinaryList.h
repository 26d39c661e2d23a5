#pragma once
// A sorted list of untyped pointers with binary search, nearest-position search and ordered
// insertion under the caller's comparison. The list never owns its items. No lock.
#include <cstdint>
#include <memory>

#include "platform/rtl/Component.h"
#include "platform/rtl/List.h"

// The comparison must return exactly -1, 0 or 1 and be consistent (Compare(a, b) = -Compare(b, a)).
class TBinaryList : public TObject {
public:
  TBinaryList();
  ~TBinaryList() override;

  // Items, SetItems and Delete raise EListError outside 0 .. Count() - 1.
  void* Items(int32_t AIndex) const { return FList->Items(AIndex); }
  // Replaces the item without reordering: keeping the order is then the caller's business.
  void SetItems(int32_t AIndex, void* AItem) { FList->SetItems(AIndex, AItem); }
  int32_t Count() const noexcept { return FList->Count(); }
  int32_t Capacity() const noexcept { return FList->Capacity(); }
  void SetCapacity(int32_t AValue) { FList->SetCapacity(AValue); }
  // Where the last insertion placed Item, or the equal item it found; -1 before any.
  int32_t LastIndex() const noexcept { return FLastIndex; }

  void Clear();
  void Delete(int32_t AIndex);

  // The index of an item equal to AItem, or -1.
  int32_t Search(void* AItem, TListSortCompare ACompare) const;
  // The index of an equal item if the halving meets one, else of the last item that orders
  // before AItem, else 0 (also for an empty list).
  int32_t FindNear(void* AItem, TListSortCompare ACompare) const;
  // Inserts AItem in order and returns true; with AUnique, returns false and inserts nothing
  // when an equal item is there. Raises Exception when the comparison breaks its contract.
  bool InsertByOrder(void* AItem, TListSortCompare ACompare, bool AUnique);

private:
  [[noreturn]] void raise_BadCompare(const char* AMethod) const;

  int32_t FLastIndex;
  std::unique_ptr<TList> FList;
};
