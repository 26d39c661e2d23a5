/*
 * Races threads against one TPacketBuffer or one TDynamicQueue and checks that order, contents and
 * totals still hold. The final checks of each test come after its threads are joined, so nothing
 * changes the container under them. Packets that GetPacket hands out belong to the taker, who
 * frees them with FreeMem.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>

#include "containers/DynamicQueue.h"
#include "containers/PacketBuffer.h"
#include "platform/rtl/Memory.h"

TEST(PacketBufferConcurrent, ProducerAndConsumerSeeEveryPacketOnceInOrder) {
  constexpr int N = 10000;
  TPacketBuffer B;
  std::thread Producer([&] {
    for (int I = 0; I < N; ++I) {
      // The second word is the complement of the first, so a torn or mixed-up packet shows: I = 5
      // sends {5, -6}.
      int32_t Payload[2] = {I, ~I};
      B.Add(Payload, sizeof Payload);
    }
  });
  int Next = 0;
  while (Next < N) {
    void* D = nullptr;
    int32_t S = 0;
    // False means empty at this moment, not finished; only N packets taken end the loop.
    if (!B.GetPacket(D, S)) {
      std::this_thread::yield();
      continue;
    }
    ASSERT_EQ(S, 8);
    int32_t Payload[2];
    std::memcpy(Payload, D, sizeof Payload);
    FreeMem(D);
    ASSERT_EQ(Payload[0], Next);
    ASSERT_EQ(Payload[1], ~Next);
    ++Next;
  }
  Producer.join();
  EXPECT_EQ(B.Count(), 0);
  EXPECT_EQ(B.Size(), 0);
}

TEST(PacketBufferConcurrent, ClearBesideAddAndGetKeepsTotalsConsistent) {
  TPacketBuffer B;
  std::atomic<bool> Done{false};
  std::thread Producer([&] {
    char Block[64] = {};
    for (int I = 0; I < 20000; ++I) B.Add(Block, 1 + I % 64);
    Done = true;
  });
  std::thread Clearer([&] {
    while (!Done) B.Clear();
  });
  while (!Done) {
    void* D = nullptr;
    int32_t S = 0;
    if (B.GetPacket(D, S)) FreeMem(D);
  }
  Producer.join();
  Clearer.join();
  int64_t Left = 0;
  int32_t Packets = 0;
  void* D = nullptr;
  int32_t S = 0;
  // Both totals are read before the drain below, which brings them down to zero.
  const int64_t Size = B.Size();
  const int32_t Count = B.Count();
  while (B.GetPacket(D, S)) {
    Left += S;
    ++Packets;
    FreeMem(D);
  }
  EXPECT_EQ(Size, Left);
  EXPECT_EQ(Count, Packets);
}

TEST(DynamicQueueConcurrent, PushWaitsForAClearOnAnotherThread) {
  constexpr int N = 1000000;
  // Retried in the rare case the clear ends before the pusher sees it running.
  for (int Attempt = 0; Attempt < 20; ++Attempt) {
    TDynamicQueue Q(true);
    for (int I = 0; I < N; ++I) Q.Push(nullptr);
    std::atomic<bool> Started{false};
    std::thread Clearer([&] {
      Started = true;
      Q.Clear();
    });
    while (!Started) std::this_thread::yield();
    // N means the clear has removed nothing yet, 0 that it is over, a value between that it is at
    // work. This needs a Count that returns during a clear.
    int32_t C;
    while ((C = Q.Count()) == N) std::this_thread::yield();
    if (C == 0) {  // too late to see the clear at work
      Clearer.join();
      continue;
    }
    int Marker = 0;
    Q.Push(&Marker);
    Clearer.join();
    // A marker linked in before the clear ended could have been removed with the rest, leaving 0.
    EXPECT_EQ(Q.Count(), 1);
    void* P = nullptr;
    ASSERT_TRUE(Q.Pop(P));
    EXPECT_EQ(P, &Marker);
    EXPECT_FALSE(Q.Pop(P));
    return;
  }
  GTEST_SKIP() << "the clear was always over before the push could race it";
}

TEST(DynamicQueueConcurrent, LockedQueueServesManyThreads) {
  TDynamicQueue Q(true);
  constexpr int PerThread = 5000;
  std::vector<std::thread> Threads;
  std::atomic<int> Popped{0};
  for (int T = 0; T < 4; ++T)
    Threads.emplace_back([&] {
      for (int I = 0; I < PerThread; ++I) {
        Q.Push(nullptr);
        void* P;
        if (Q.Pop(P)) ++Popped;
      }
    });
  for (auto& T : Threads) T.join();
  EXPECT_EQ(Popped.load() + Q.Count(), 4 * PerThread);
  // Each thread pushes before it pops, so a Pop always finds an item: 4 x 5000 = 20000 pops.
  EXPECT_EQ(Popped.load(), 4 * PerThread);
}
