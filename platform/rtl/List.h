#pragma once
// A growable array of untyped pointers; index errors raise EListError.
#include <cstdint>
#include <vector>

// Returns -1, 0 or 1 as Item1 orders before, equal to or after Item2.
using TListSortCompare = int32_t (*)(void* Item1, void* Item2);

class TList {
public:
  int32_t Count() const noexcept { return static_cast<int32_t>(FItems.size()); }
  int32_t Capacity() const noexcept { return FCapacity; }
  // Never below Count(); raises EListError for a smaller value.
  void SetCapacity(int32_t ACapacity);
  void* Items(int32_t AIndex) const;
  void SetItems(int32_t AIndex, void* AItem);
  int32_t Add(void* AItem);
  // AIndex may be Count() (append).
  void Insert(int32_t AIndex, void* AItem);
  void Delete(int32_t AIndex);
  int32_t IndexOf(void* AItem) const;
  void Clear();

private:
  void check_Index(int32_t AIndex) const;
  void grow_Capacity();
  std::vector<void*> FItems;
  int32_t FCapacity = 0;
};
