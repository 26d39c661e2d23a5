/*
 * Exercises a list of untyped pointers that is kept sorted by a comparison function handed in with
 * each call. Lists are filled through ordered insertion and then searched, changed or read back as
 * plain integers, while LastIndex carries the position of an insertion from one call to the next.
 * Integers are packed into the pointers themselves, except where equal keys must be told apart and
 * real structs are used. The order holds only while insertions and searches on a list use
 * consistent comparisons.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "capture/BinaryList.h"
#include "platform/rtl/Exceptions.h"

namespace {

// Items are integers compared by value.
void* I(intptr_t AValue) { return reinterpret_cast<void*>(AValue); }
intptr_t V(void* AItem) { return reinterpret_cast<intptr_t>(AItem); }

// Comparing instead of subtracting keeps the result to -1, 0 or 1; a difference of two intptr_t
// values might not fit the int32_t result.
int32_t CompareInt(void* A, void* B) {
  if (V(A) < V(B)) return -1;
  return V(A) > V(B) ? 1 : 0;
}

// Items that carry a key and a tag, so that equal keys can be told apart.
struct TTagged {
  int Key;
  char Tag;
};
// Tag is ignored on purpose: {2, 'b'} and {2, 'x'} compare as equal, and only their addresses or
// tags tell them apart.
int32_t CompareTagged(void* A, void* B) {
  const int KA = static_cast<TTagged*>(A)->Key, KB = static_cast<TTagged*>(B)->Key;
  return KA < KB ? -1 : (KA > KB ? 1 : 0);
}

std::vector<intptr_t> Values(const TBinaryList& AList) {
  std::vector<intptr_t> R;
  for (int32_t K = 0; K < AList.Count(); ++K) R.push_back(V(AList.Items(K)));
  return R;
}

// Values may come in any order, but repeated ones are dropped because Unique is true. Each call
// also moves LastIndex.
void Fill(TBinaryList& AList, std::initializer_list<intptr_t> AValues) {
  for (intptr_t X : AValues) AList.InsertByOrder(I(X), CompareInt, true);
}

TEST(BinaryListTest, NewAndClearedListsAreEmptyWithNoLastIndex) {
  TBinaryList L;
  EXPECT_EQ(L.Count(), 0);
  EXPECT_EQ(L.LastIndex(), -1);
  Fill(L, {10, 20, 30});
  EXPECT_EQ(L.LastIndex(), 2);
  L.Clear();
  EXPECT_EQ(L.Count(), 0);
  EXPECT_EQ(L.LastIndex(), -1);
}

TEST(BinaryListTest, FindNearGivesTheEqualOrLastSmallerIndex) {
  TBinaryList L;
  Fill(L, {10, 20, 30});
  // 25 lies between 20 and 30, so the answer is index 1. An item below all others gives 0, just as
  // an exact match with the first does, and so does an empty list; a caller must check Count and
  // compare the item before relying on the result.
  const std::pair<intptr_t, int32_t> Cases[] = {{5, 0}, {10, 0}, {15, 0}, {20, 1}, {25, 1}, {30, 2}, {35, 2}};
  for (auto [Item, Want] : Cases) EXPECT_EQ(L.FindNear(I(Item), CompareInt), Want) << Item;
  TBinaryList Empty;
  EXPECT_EQ(Empty.FindNear(I(7), CompareInt), 0);
}

TEST(BinaryListTest, SearchFindsEqualItemsOnly) {
  TBinaryList L;
  Fill(L, {10, 20, 30});
  // Unlike FindNear, a miss is visible here: 25 gives -1 rather than the index of 20.
  const std::pair<intptr_t, int32_t> Cases[] = {{20, 1}, {25, -1}, {10, 0}, {30, 2}, {5, -1}, {35, -1}};
  for (auto [Item, Want] : Cases) EXPECT_EQ(L.Search(I(Item), CompareInt), Want) << Item;
  TBinaryList Empty;
  EXPECT_EQ(Empty.Search(I(20), CompareInt), -1);
}

// LastIndex is the position expected after the call, even when the insertion is refused; then it
// points to the equal item already there.
struct TInsertCase {
  const char* Name;
  intptr_t Item;
  bool Unique;
  bool Result;
  int32_t LastIndex;
  std::vector<intptr_t> After;
};

TEST(BinaryListTest, InsertByOrderPlacesTheItemAndReportsWhere) {
  const TInsertCase Cases[] = {
      {"before all", 5, true, true, 0, {5, 10, 20, 30}},
      {"after all", 35, true, true, 3, {10, 20, 30, 35}},
      {"between", 25, true, true, 2, {10, 20, 25, 30}},
      {"between the first two", 15, false, true, 1, {10, 15, 20, 30}},
      {"equal, unique", 20, true, false, 1, {10, 20, 30}},
      {"equal to the first, unique", 10, true, false, 0, {10, 20, 30}},
      {"equal, not unique", 30, false, true, 2, {10, 20, 30, 30}},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Name);
    TBinaryList L;
    // Inserting 30, 10, 20 leaves LastIndex at 1, so the cases that expect 0, 2 or 3 prove that
    // the tested call sets it.
    Fill(L, {30, 10, 20});
    EXPECT_EQ(L.InsertByOrder(I(C.Item), CompareInt, C.Unique), C.Result);
    EXPECT_EQ(L.LastIndex(), C.LastIndex);
    EXPECT_EQ(Values(L), C.After);
  }
  TBinaryList Empty;
  EXPECT_TRUE(Empty.InsertByOrder(I(42), CompareInt, true));
  EXPECT_EQ(Empty.LastIndex(), 0);
  EXPECT_EQ(Values(Empty), std::vector<intptr_t>{42});
}

TEST(BinaryListTest, EqualItemWithoutUniqueGoesInFrontOfTheOneFound) {
  TTagged A{1, 'a'}, B{2, 'b'}, C{3, 'c'}, B2{2, 'x'};
  TBinaryList L;
  // The list holds the addresses of these locals, so they must outlive its use.
  for (TTagged* P : {&A, &B, &C}) L.InsertByOrder(P, CompareTagged, false);
  // B sits at index 1 when B2 arrives with the same key, so B2 takes index 1 and B moves to 2.
  ASSERT_TRUE(L.InsertByOrder(&B2, CompareTagged, false));
  EXPECT_EQ(L.LastIndex(), 1);
  EXPECT_EQ(L.Items(1), &B2);
  EXPECT_EQ(L.Items(2), &B);
  // With Unique the one found is reported and nothing moves.
  TTagged B3{2, 'y'};
  EXPECT_FALSE(L.InsertByOrder(&B3, CompareTagged, true));
  EXPECT_EQ(L.Count(), 4);
  // Two items now have key 2 and the search may meet either one, so only the key is checked, not
  // the address.
  EXPECT_EQ(static_cast<TTagged*>(L.Items(L.LastIndex()))->Key, 2);
}

TEST(BinaryListTest, RandomInsertionsKeepTheOrder) {
  // The fixed seed makes each run repeat the same sequence. Drawing 500 numbers from 100 possible
  // values guarantees many duplicates.
  std::mt19937 Rng(7);
  TBinaryList Dup, Uniq;
  std::vector<intptr_t> All;
  for (int K = 0; K < 500; ++K) {
    const intptr_t X = static_cast<intptr_t>(Rng() % 100);
    All.push_back(X);
    ASSERT_TRUE(Dup.InsertByOrder(I(X), CompareInt, false));
    ASSERT_EQ(V(Dup.Items(Dup.LastIndex())), X);
    // This must be asked before the insertion; afterwards X would be found whether it was new or
    // not.
    const bool New = Uniq.Search(I(X), CompareInt) == -1;
    ASSERT_EQ(Uniq.InsertByOrder(I(X), CompareInt, true), New);
    ASSERT_EQ(V(Uniq.Items(Uniq.LastIndex())), X);
  }
  std::sort(All.begin(), All.end());
  EXPECT_EQ(Values(Dup), All);
  // std::unique removes only adjacent repeats, so it relies on the sort above.
  All.erase(std::unique(All.begin(), All.end()), All.end());
  EXPECT_EQ(Values(Uniq), All);
}

// The result 2 lies outside the -1, 0 and 1 that the other comparisons return.
int32_t CompareBroken(void*, void*) { return 2; }

// Adds nothing to its base; it exists to show that the exception text begins with the name of the
// object's actual class.
class TMyList : public TBinaryList {};

TEST(BinaryListTest, ComparisonOutsideItsContractRaisesWithTheClassName) {
  TBinaryList L;
  Fill(L, {10, 20});
  try {
    L.InsertByOrder(I(15), CompareBroken, true);
    ADD_FAILURE() << "no exception";
  } catch (const Exception& E) {
    EXPECT_EQ(E.Message(), "TBinaryList.InsertByOrder: ");
  }
  // The exception must come before any change, so the list still holds what the valid comparison
  // put there.
  EXPECT_EQ(Values(L), (std::vector<intptr_t>{10, 20})) << "nothing inserted";

  TMyList Mine;
  Fill(Mine, {1});
  try {
    Mine.InsertByOrder(I(2), CompareBroken, false);
    ADD_FAILURE() << "no exception";
  } catch (const Exception& E) {
    EXPECT_EQ(E.Message(), "TMyList.InsertByOrder: ");
  }
  // A search under such a comparison would never end; it raises instead.
  try {
    L.Search(I(15), CompareBroken);
    ADD_FAILURE() << "no exception";
  } catch (const Exception& E) {
    EXPECT_EQ(E.Message(), "TBinaryList.Search: ");
  }
  // Unequal one way and equal the other way.
  auto OneSided = [](void* A, void* B) -> int32_t { return V(A) == 15 && V(B) != 15 ? 1 : 0; };
  // OneSided calls 15 greater than 10, yet 10 equal to 15. Each result is in range on its own;
  // only asking both ways round exposes the contradiction.
  EXPECT_THROW(L.FindNear(I(15), OneSided), Exception);
}

TEST(BinaryListTest, ItemsDeleteAndCapacity) {
  TBinaryList L;
  Fill(L, {10, 20, 30});
  L.InsertByOrder(I(25), CompareInt, true);
  ASSERT_EQ(L.LastIndex(), 2);
  // Removing 10 shifts 25 down to index 1, while LastIndex stays 2 and now refers to 30. It is
  // therefore no longer the place of the last insertion.
  L.Delete(0);
  EXPECT_EQ(Values(L), (std::vector<intptr_t>{20, 25, 30}));
  EXPECT_EQ(L.LastIndex(), 2) << "Delete leaves LastIndex alone";
  // SetItems writes without comparing, so 99 stays in front of 25 and the list is no longer
  // sorted; searches that depend on the order cannot be relied on afterwards.
  L.SetItems(0, I(99));
  EXPECT_EQ(Values(L), (std::vector<intptr_t>{99, 25, 30})) << "no reordering";
  EXPECT_EQ(L.LastIndex(), 2);
  L.SetCapacity(64);
  EXPECT_EQ(L.Capacity(), 64);
  // The bound is Count, which is 3, and not the capacity of 64: index 3 raises although room is
  // reserved for it.
  EXPECT_THROW(L.Items(3), EListError);
  EXPECT_THROW(L.Items(-1), EListError);
  EXPECT_THROW(L.Delete(3), EListError);
  EXPECT_THROW(L.SetItems(3, nullptr), EListError);
}

}  // namespace
