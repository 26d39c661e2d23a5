/*
 * Runs every test twice, on a TDynamicQueue built with false (unlocked) and with true (locked),
 * and expects the same behaviour from both. The fixture gives each test a fresh Q, and Drain pops
 * it empty into a vector so that order can be compared at once. Most items are addresses in a
 * static array that serve only as identities. Clear and the destructor free what is still queued,
 * so tests pop those addresses first and leave only GetMem blocks or nulls behind.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "OtherThread.h"
#include "containers/DynamicQueue.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/Memory.h"

namespace {

int GItems[8];
void* Item(int I) { return &GItems[I]; }

// Both variants behave alike apart from locking.
class DynamicQueueTest : public ::testing::TestWithParam<bool> {
protected:
  TDynamicQueue Q{GetParam()};

  // Oldest item first. Pop's result ends the loop, not the value of P, so null items are collected
  // too.
  std::vector<void*> Drain() {
    std::vector<void*> Out;
    void* P = nullptr;
    while (Q.Pop(P)) Out.push_back(P);
    return Out;
  }
};

}  // namespace

TEST_P(DynamicQueueTest, EmptyQueue) {
  // P starts non-null, so the null found below was stored by the failed Pop.
  void* P = Item(0);
  EXPECT_FALSE(Q.Pop(P));
  EXPECT_EQ(P, nullptr);
  EXPECT_EQ(Q.Peek(), nullptr);
  EXPECT_EQ(Q.Count(), 0);
  EXPECT_TRUE(Q.IsEmpty());
  int Calls = 0;
  Q.SimpleIterate([&](void*) { ++Calls; });
  Q.Iterate([&](void*, bool&) { ++Calls; });
  EXPECT_EQ(Calls, 0);
  Q.Clear();
  EXPECT_EQ(Q.Count(), 0);
}

TEST_P(DynamicQueueTest, NilIsAnItem) {
  Q.Push(nullptr);
  EXPECT_EQ(Q.Count(), 1);
  EXPECT_FALSE(Q.IsEmpty());
  // Peek gives null for an empty queue and for a null item at the head alike; Count, IsEmpty or
  // the result of Pop tells the two apart.
  EXPECT_EQ(Q.Peek(), nullptr);
  void* P = Item(0);
  EXPECT_TRUE(Q.Pop(P));
  EXPECT_EQ(P, nullptr);
  EXPECT_TRUE(Q.IsEmpty());
}

TEST_P(DynamicQueueTest, FifoOrderAcrossEmptyingAndCounts) {
  Q.Push(Item(0));
  Q.Push(Item(1));
  void* P = nullptr;
  ASSERT_TRUE(Q.Pop(P));
  EXPECT_EQ(P, Item(0));
  ASSERT_TRUE(Q.Pop(P));
  EXPECT_EQ(P, Item(1));
  // The queue ran empty: the next push must become head and tail again.
  Q.Push(Item(2));
  Q.Push(Item(3));
  Q.Push(Item(4));
  EXPECT_EQ(Q.Peek(), Item(2));
  EXPECT_EQ(Q.Count(), 3);  // 5 pushes, 2 pops
  EXPECT_EQ(Drain(), (std::vector<void*>{Item(2), Item(3), Item(4)}));
  EXPECT_EQ(Q.Count(), 0);
}

TEST_P(DynamicQueueTest, IterateStopsWhereAsked) {
  for (int I = 0; I < 4; ++I) Q.Push(Item(I));
  std::vector<void*> Seen;
  Q.Iterate([&](void* P, bool& NeedStop) {
    Seen.push_back(P);
    // The flag is set during the second call, so the walk ends after item 1 and items 2 and 3 are
    // not visited.
    if (Seen.size() == 2) NeedStop = true;
  });
  EXPECT_EQ(Seen, (std::vector<void*>{Item(0), Item(1)}));
  Seen.clear();
  Q.Iterate([&](void* P, bool&) { Seen.push_back(P); });
  EXPECT_EQ(Seen, (std::vector<void*>{Item(0), Item(1), Item(2), Item(3)}));
  Seen.clear();
  Q.SimpleIterate([&](void* P) { Seen.push_back(P); });
  EXPECT_EQ(Seen.size(), 4u);
  EXPECT_EQ(Q.Count(), 4);  // walks change nothing
  // These addresses are not heap blocks, so none may be left for the queue's destructor to free.
  Drain();
}

TEST_P(DynamicQueueTest, CallablesCarryStateAndRaisingEndsTheWalk) {
  // On the heap, so a push stuck behind a lock left held has a queue to wait on.
  auto* Walked = new TDynamicQueue(GetParam());
  for (int I = 0; I < 3; ++I) Walked->Push(Item(I));
  int Visited = 0;
  // Throws on the second of three items, so the walk is left part-way with one item unvisited.
  auto Raiser = [&Visited](void*) {
    if (++Visited == 2) throw Exception("stop here");
  };
  EXPECT_THROW(Walked->SimpleIterate(Raiser), Exception);
  EXPECT_EQ(Visited, 2);
  EXPECT_EQ(Walked->Count(), 3);
  ASSERT_TRUE(FinishesOnAnotherThread([Walked] { Walked->Push(Item(3)); })) << "the walk left its lock held";
  Visited = 0;
  auto Stopper = [&Visited](void*, bool&) {
    if (++Visited == 1) throw Exception("stop here");
  };
  EXPECT_THROW(Walked->Iterate(Stopper), Exception);
  EXPECT_EQ(Visited, 1);
  ASSERT_TRUE(FinishesOnAnotherThread([Walked] { Walked->Push(Item(4)); })) << "the walk left its lock held";
  std::vector<void*> Out;
  void* P = nullptr;
  while (Walked->Pop(P)) Out.push_back(P);
  EXPECT_EQ(Out, (std::vector<void*>{Item(0), Item(1), Item(2), Item(3), Item(4)}));
  // A failed assertion above returns before this line, so a queue with a thread still stuck in
  // Push is not destroyed.
  delete Walked;
}

TEST_P(DynamicQueueTest, WalkCallbackCannotEmptyTheQueueItWalks) {
  Q.Push(Item(0));
  Q.Push(Item(1));
  // Each visit catches both refusals itself, so the walk goes on: two items give four messages, in
  // the order Pop, Clear, Pop, Clear.
  std::vector<std::string> Errors;
  Q.SimpleIterate([&](void*) {
    void* P = nullptr;
    try {
      Q.Pop(P);
    } catch (const Exception& E) {
      Errors.push_back(E.Message());
    }
    try {
      Q.Clear();
    } catch (const Exception& E) {
      Errors.push_back(E.Message());
    }
  });
  ASSERT_EQ(Errors.size(), 4u);
  const std::string Variant = GetParam() ? "TDynamicQueueForMultiThread" : "TDynamicQueueForSingleThread";
  // rfind with position 0 is a starts-with test; the wording after the prefix is left open.
  EXPECT_EQ(Errors[0].rfind(Variant + ".Pop: ", 0), 0u) << Errors[0];
  EXPECT_EQ(Errors[1].rfind(Variant + ".Clear: ", 0), 0u) << Errors[1];
  EXPECT_EQ(Drain(), (std::vector<void*>{Item(0), Item(1)}));
  // Appending during a walk is safe: the walk sees the new tail too.
  Q.Push(Item(0));
  int Seen = 0;
  Q.SimpleIterate([&](void*) {
    // Only the first visit appends; appending on every visit would give the walk a new tail each
    // time and it would not end.
    if (++Seen == 1) Q.Push(Item(1));
  });
  EXPECT_EQ(Seen, 2);
  Drain();
}

TEST_P(DynamicQueueTest, ClearAndDestroyFreeRemainingBlocks) {
  // Run under LeakSanitizer, a block that is not freed fails the suite.
  for (int I = 0; I < 3; ++I) Q.Push(GetMem(64));
  Q.Clear();
  EXPECT_EQ(Q.Count(), 0);
  EXPECT_TRUE(Q.IsEmpty());
  auto* Other = new TDynamicQueue(GetParam());
  // One real block and one null stay queued, so the destructor has to cope with both kinds.
  Other->Push(GetMem(16));
  Other->Push(nullptr);
  delete Other;
}

INSTANTIATE_TEST_SUITE_P(Variants, DynamicQueueTest, ::testing::Values(false, true),
                         [](const auto& Info) { return Info.param ? "Locked" : "Unlocked"; });
