/*
 * Checks the basic run-time classes one by one: component ownership, exceptions, the pointer list,
 * raw memory, the memory stream, the critical section and rectangles. The component tests pass a
 * log to TProbe objects, whose destructors write their ids to it, so the order of destruction can
 * be compared as a list of numbers. The other tests work on local objects and look mostly at the
 * edges, such as an index one past the end or a position beyond the size. The memory test installs
 * a process-wide fault hook and removes it again.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "platform/rtl/Component.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/List.h"
#include "platform/rtl/Memory.h"
#include "platform/rtl/Stream.h"
#include "platform/rtl/SyncObjs.h"
#include "platform/rtl/Types.h"

namespace {

// Records the order in which components die.
class TProbe : public TComponent {
public:
  TProbe(TComponent* AOwner, int AId, std::vector<int>& ALog) : TComponent(AOwner), FId(AId), FLog(ALog) {}
  // Runs before the base destructor, so a probe logs its own id ahead of those of the components
  // it owns.
  ~TProbe() override { FLog.push_back(FId); }

private:
  int FId;
  // A reference, so the log must outlive the probe; the tests declare it before the owner.
  std::vector<int>& FLog;
};

class TSomeDerived : public TComponent {
public:
  using TComponent::TComponent;
};

}  // namespace

TEST(Component, OwnerDeletesWhatItStillOwnsLastAddedFirst) {
  std::vector<int> Log;
  auto* Owner = new TComponent(nullptr);
  new TProbe(Owner, 1, Log);
  auto* Second = new TProbe(Owner, 2, Log);
  new TProbe(Owner, 3, Log);
  ASSERT_EQ(Owner->ComponentCount(), 3);
  delete Second;  // leaves the owner's list
  EXPECT_EQ(Owner->ComponentCount(), 2);
  EXPECT_EQ(Log, (std::vector<int>{2}));
  delete Owner;
  // Component 2 left the list when it was deleted directly, so the owner has 1 and 3 left and
  // deletes 3 first.
  EXPECT_EQ(Log, (std::vector<int>{2, 3, 1}));
}

TEST(Component, OwnedComponentsOfOwnedComponentsGoToo) {
  std::vector<int> Log;
  auto* Owner = new TComponent(nullptr);
  auto* Middle = new TProbe(Owner, 1, Log);
  new TProbe(Middle, 2, Log);
  delete Owner;
  EXPECT_EQ(Log, (std::vector<int>{1, 2}));
}

TEST(Component, ClassNameIsTheRunTimeClass) {
  TSomeDerived D(nullptr);
  TComponent& AsBase = D;
  EXPECT_EQ(AsBase.ClassName(), "TSomeDerived");
  EXPECT_EQ(EListError(3).ClassName(), "EListError");
}

TEST(Component, NameAndComponentsIndex) {
  TComponent Owner(nullptr);
  // Not deleted here: Owner is on the stack and deletes it at the end of the test.
  auto* C = new TComponent(&Owner);
  C->SetName("Repeater");
  EXPECT_EQ(Owner.Components(0)->Name(), "Repeater");
  EXPECT_THROW(Owner.Components(1), EListError);
  EXPECT_EQ(C->Owner(), &Owner);
}

TEST(Exceptions, MessagesCarryTheirDetails) {
  EXPECT_EQ(EListError(7).Message(), "List index out of bounds (7)");
  EAssertionFailed A("X <> Y", "_fmMain", 145);
  EXPECT_EQ(A.Text(), "X <> Y");
  EXPECT_EQ(A.FileName(), "_fmMain");
  EXPECT_EQ(A.Line(), 145);
  EXPECT_NE(A.Message().find("X <> Y"), std::string::npos);
  try {
    RaiseLastOSError(ENOENT);
    FAIL();
  } catch (const EOSError& E) {
    EXPECT_EQ(E.ErrorCode(), static_cast<uint32_t>(ENOENT));
    EXPECT_NE(E.Message().find("No such file"), std::string::npos);
  }
  EXPECT_NO_THROW(Assert(true, "t", "f", 1));
  EXPECT_THROW(Assert(false, "t", "f", 1), EAssertionFailed);
}

TEST(List, GrowsInsertsDeletesAndChecksIndexes) {
  TList L;
  // Only their addresses are used, so they need no values.
  int A, B, C;
  EXPECT_EQ(L.Add(&A), 0);
  EXPECT_EQ(L.Add(&C), 1);
  // The list goes from A, C to A, B, C and then A, B, C, A. Deleting index 0 leaves B, C, A, and
  // replacing index 0 gives C, C, A, which is why A is found at 2.
  L.Insert(1, &B);
  L.Insert(3, &A);  // Count() appends
  ASSERT_EQ(L.Count(), 4);
  EXPECT_EQ(L.Items(1), &B);
  EXPECT_GE(L.Capacity(), L.Count());
  L.Delete(0);
  EXPECT_EQ(L.Items(0), &B);
  L.SetItems(0, &C);
  EXPECT_EQ(L.Items(0), &C);
  EXPECT_EQ(L.IndexOf(&A), 2);
  // Three items remain, so these are the nearest indexes outside 0 to 2. Insert also accepts 3,
  // the count, and first fails at 4.
  for (int Bad : {-1, 3}) {
    EXPECT_THROW(L.Items(Bad), EListError);
    EXPECT_THROW(L.SetItems(Bad, nullptr), EListError);
    EXPECT_THROW(L.Delete(Bad), EListError);
  }
  EXPECT_THROW(L.Insert(4, nullptr), EListError);
  EXPECT_THROW(L.SetCapacity(1), EListError);
  L.Clear();
  EXPECT_EQ(L.Count(), 0);
}

TEST(Memory, ZeroSizeIsNilAndHookFailsRequests) {
  EXPECT_EQ(GetMem(0), nullptr);
  EXPECT_EQ(GetMem(-5), nullptr);
  FreeMem(nullptr);
  // The hook picks requests by size: 1234 fails while it is installed, and 10 still succeeds.
  SetGetMemFaultHook([](std::ptrdiff_t S) { return S == 1234; });
  EXPECT_THROW(GetMem(1234), EOutOfMemory);
  void* P = GetMem(10);
  EXPECT_NE(P, nullptr);
  FreeMem(P);
  SetGetMemFaultHook(nullptr);
  P = GetMem(1234);
  EXPECT_NE(P, nullptr);
  FreeMem(P);
}

TEST(MemoryStream, ReadsWritesAndClampsPosition) {
  TMemoryStream S;
  EXPECT_EQ(S.Write("abcdef", 6), 6);
  EXPECT_EQ(S.Size(), 6);
  EXPECT_EQ(S.Position(), 6);
  char Buf[8] = {};
  // Writing left the position at the end, so there is nothing to read until it is moved back.
  EXPECT_EQ(S.Read(Buf, 4), 0);
  S.SetPosition(2);
  // Asks for 8 bytes from position 2 of 6 and gets the 4 that are left.
  EXPECT_EQ(S.Read(Buf, 8), 4);
  EXPECT_EQ(std::memcmp(Buf, "cdef", 4), 0);
  S.SetPosition(100);
  EXPECT_EQ(S.Position(), 6);
  S.SetPosition(-1);
  EXPECT_EQ(S.Position(), 0);
}

TEST(CriticalSection, IsReentrant) {
  TCriticalSection CS;
  TCriticalSectionGuard G1(CS);
  TCriticalSectionGuard G2(CS);
  // The third entry by the same thread; it has no guard, so it is released by hand.
  EXPECT_TRUE(CS.TryEnter());
  CS.Release();
}

TEST(Types, IntersectRect) {
  EXPECT_EQ(IntersectRect(Rect(0, 0, 10, 10), Rect(5, 5, 20, 20)), Rect(5, 5, 10, 10));
  // The two share only the edge at X = 10, so the overlap has no width.
  EXPECT_TRUE(IntersectRect(Rect(0, 0, 10, 10), Rect(10, 0, 20, 10)).IsEmpty());
}
