/*
 * Keeps an ordered array of raw pointers in FItems and tracks its own FCapacity beside the
 * vector's. Add and Insert call grow_Capacity before they store, so FCapacity is at least Count()
 * afterwards; the objects pointed to are never freed here.
 */
#include "List.h"

#include <algorithm>

#include "Exceptions.h"

void TList::check_Index(int32_t AIndex) const {
  if (AIndex < 0 || AIndex >= Count()) throw EListError(AIndex);
}

void TList::SetCapacity(int32_t ACapacity) {
  if (ACapacity < Count()) throw EListError(ACapacity);
  FItems.reserve(static_cast<size_t>(ACapacity));
  FCapacity = ACapacity;
}

void TList::grow_Capacity() {
  if (Count() < FCapacity) return;
  // Adds 4 while below 8, then half: from 0 the steps are 4, 8, 12, 18.
  SetCapacity(FCapacity < 8 ? FCapacity + 4 : FCapacity + FCapacity / 2);
}

void* TList::Items(int32_t AIndex) const {
  check_Index(AIndex);
  return FItems[static_cast<size_t>(AIndex)];
}

void TList::SetItems(int32_t AIndex, void* AItem) {
  check_Index(AIndex);
  FItems[static_cast<size_t>(AIndex)] = AItem;
}

int32_t TList::Add(void* AItem) {
  grow_Capacity();
  FItems.push_back(AItem);
  return Count() - 1;
}

void TList::Insert(int32_t AIndex, void* AItem) {
  if (AIndex < 0 || AIndex > Count()) throw EListError(AIndex);
  grow_Capacity();
  FItems.insert(FItems.begin() + AIndex, AItem);
}

void TList::Delete(int32_t AIndex) {
  check_Index(AIndex);
  FItems.erase(FItems.begin() + AIndex);
}

int32_t TList::IndexOf(void* AItem) const {
  auto It = std::find(FItems.begin(), FItems.end(), AItem);
  return It == FItems.end() ? -1 : static_cast<int32_t>(It - FItems.begin());
}

void TList::Clear() {
  FItems.clear();
  FItems.shrink_to_fit();
  // Growth starts over at 4 with the next Add.
  FCapacity = 0;
}
