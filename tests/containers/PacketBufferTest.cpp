/*
 * Checks how TPacketBuffer copies bytes in through Add and AddStream, hands them out in order
 * through GetPacket, and keeps Count and Size in step. Blocks taken out are freed by the test with
 * FreeMem, while those still queued go with the buffer. Small stream classes act as sources that
 * are too large, too short or failing, and a hook makes allocations of a chosen size fail. After a
 * refused or failed add, the tests expect the buffer to be as it was before.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <sys/mman.h>
#include <vector>

#include "OtherThread.h"
#include "containers/PacketBuffer.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/Memory.h"
#include "platform/rtl/Stream.h"

namespace {

std::vector<uint8_t> Bytes(int N, uint8_t Seed) {
  std::vector<uint8_t> V(static_cast<size_t>(N));
  for (int I = 0; I < N; ++I) V[static_cast<size_t>(I)] = static_cast<uint8_t>(Seed + I);
  return V;
}

// Holds the outcome of one GetPacket call. It does not free Data: the test must do that, once,
// even if the struct was copied, since copies share the block.
struct TTaken {
  void* Data = nullptr;
  int32_t Size = 0;
  void* Tag = nullptr;
  bool Ok = false;
  std::vector<uint8_t> Copy() const {
    auto* P = static_cast<const uint8_t*>(Data);
    // The null test comes before Size is used, because a packet without data can carry a negative
    // Size such as -5.
    return P ? std::vector<uint8_t>(P, P + Size) : std::vector<uint8_t>();
  }
};

TTaken Take(TPacketBuffer& B) {
  TTaken T;
  T.Ok = B.GetPacket(T.Data, T.Size, T.Tag);
  return T;
}

// A stream that claims a size without holding the bytes.
class THugeStream : public TStream {
public:
  explicit THugeStream(int64_t ASize) : FSize(ASize) {}
  int64_t Size() const override { return FSize; }
  int64_t Position() const override { return 0; }
  void SetPosition(int64_t) override {}
  int32_t Read(void*, int32_t) override { return 0; }
  int32_t Write(const void*, int32_t) override { return 0; }

private:
  int64_t FSize;
};

// A stream that claims more bytes than its reads deliver.
class TShortStream : public TStream {
public:
  TShortStream(int64_t ASize, int32_t ADelivered) : FSize(ASize), FDelivered(ADelivered) {}
  int64_t Size() const override { return FSize; }
  int64_t Position() const override { return 0; }
  void SetPosition(int64_t) override {}
  int32_t Read(void* ABuffer, int32_t ACount) override {
    // With FDelivered = 3, a request for 256 bytes fills three and leaves the rest of the buffer
    // as it was. No position is kept, so a second call would deliver three more; the test that
    // expects exactly three relies on a single Read.
    const int32_t N = std::min(ACount, FDelivered);
    std::memset(ABuffer, 0x11, static_cast<size_t>(N));
    return N;
  }
  int32_t Write(const void*, int32_t) override { return 0; }

private:
  int64_t FSize;
  int32_t FDelivered;
};

// A stream whose read fails.
class TFailingStream : public TStream {
public:
  // Above zero, so that there is something to read and the failure is reached.
  int64_t Size() const override { return 64; }
  int64_t Position() const override { return 0; }
  void SetPosition(int64_t) override {}
  int32_t Read(void*, int32_t) override { throw Exception("TFailingStream.Read: device gone."); }
  int32_t Write(const void*, int32_t) override { return 0; }
};

}  // namespace

TEST(PacketBuffer, NewBufferIsEmpty) {
  TPacketBuffer B;
  // The outputs start with values other than null and 0, which shows that a failed GetPacket
  // resets each of them.
  void* D = &B;
  int32_t S = 7;
  void* Tag = &B;
  EXPECT_FALSE(B.GetPacket(D, S, Tag));
  EXPECT_EQ(D, nullptr);
  EXPECT_EQ(S, 0);
  EXPECT_EQ(Tag, nullptr);
  D = &B;
  EXPECT_FALSE(B.GetPacket(D, S));
  EXPECT_EQ(D, nullptr);
  EXPECT_EQ(B.Count(), 0);
  EXPECT_EQ(B.Size(), 0);
  EXPECT_TRUE(B.IsEmpty());
}

TEST(PacketBuffer, AddCopiesAndCountsAndGetHandsOver) {
  TPacketBuffer B;
  auto A = Bytes(100, 1), C = Bytes(200, 50);
  B.Add(A.data(), 100);
  B.Add(C.data(), 200);
  // Copied before A is overwritten; comparing with A itself would then expect zeros.
  const auto Expected = A;
  std::fill(A.begin(), A.end(), 0);  // the caller's block may change at once
  EXPECT_EQ(B.Count(), 2);
  EXPECT_EQ(B.Size(), 300);
  TTaken T = Take(B);
  ASSERT_TRUE(T.Ok);
  EXPECT_EQ(T.Size, 100);
  EXPECT_EQ(T.Copy(), Expected);
  EXPECT_EQ(T.Tag, nullptr);
  EXPECT_EQ(B.Count(), 1);
  EXPECT_EQ(B.Size(), 200);
  FreeMem(T.Data);
}

TEST(PacketBuffer, ZeroAndNegativeSizesQueueEmptyPackets) {
  struct Case {
    int32_t Size;
  };
  for (Case C : {Case{0}, Case{-5}}) {
    TPacketBuffer B;
    B.Add(nullptr, C.Size);  // no bytes are read
    EXPECT_EQ(B.Count(), 1);
    EXPECT_EQ(B.Size(), 0);
    EXPECT_FALSE(B.IsEmpty());
    TTaken T = Take(B);
    EXPECT_TRUE(T.Ok);
    EXPECT_EQ(T.Data, nullptr);
    EXPECT_EQ(T.Size, C.Size);
    // The packet reports its size as given, but -5 must not be subtracted from the total, which
    // would leave 5.
    EXPECT_EQ(B.Size(), 0);
    EXPECT_EQ(B.Count(), 0);
  }
}

TEST(PacketBuffer, TagsAndOrderAcrossAllAddForms) {
  TPacketBuffer B;
  int TagA = 0;
  auto One = Bytes(3, 10), Two = Bytes(4, 20), Three = Bytes(5, 30);
  TMemoryStream S;
  S.Write(Three.data(), 5);  // position at the end: the whole content still goes in
  B.Add(One.data(), 3, &TagA);
  B.Add(Two.data(), 4);
  B.AddStream(S);
  // The two calls run from left to right, so T1 is the packet added first.
  TTaken T1 = Take(B), T2 = Take(B);
  void* D = nullptr;
  int32_t Sz = 0;
  ASSERT_TRUE(B.GetPacket(D, Sz));  // the untagged form takes any packet
  EXPECT_EQ(T1.Tag, &TagA);
  EXPECT_EQ(T1.Copy(), One);
  EXPECT_EQ(T2.Tag, nullptr);
  EXPECT_EQ(T2.Copy(), Two);
  EXPECT_EQ(Sz, 5);
  EXPECT_EQ(std::memcmp(D, Three.data(), 5), 0);
  for (void* P : {T1.Data, T2.Data, D}) FreeMem(P);

  B.Add(One.data(), 3, &TagA);
  ASSERT_TRUE(B.GetPacket(D, Sz));  // tag dropped
  FreeMem(D);
}

TEST(PacketBuffer, AddStreamOfEmptyStreamAndOfTooLargeStream) {
  TPacketBuffer B;
  TMemoryStream Empty;
  B.AddStream(Empty);
  EXPECT_EQ(B.Count(), 1);
  EXPECT_EQ(B.Size(), 0);
  THugeStream Huge(int64_t{1} << 31);  // one byte past what a packet can hold
  try {
    B.AddStream(Huge);
    FAIL() << "a 2 GiB stream must be refused";
  } catch (const Exception& E) {
    EXPECT_EQ(E.Message().rfind("TPacketBuffer.AddStream: ", 0), 0u) << E.Message();
  }
  // Still the one empty packet from before; the refused stream left nothing behind.
  EXPECT_EQ(B.Count(), 1);
}

TEST(PacketBuffer, AddStreamOfAShortReadHandsOutZerosForTheBytesNotRead) {
  constexpr int32_t N = 256;
  // Leave a dirty block of that size behind, which the next request of the size tends to get.
  void* Dirty = GetMem(N);
  // 0xAA is neither the 0x11 the stream delivers nor the expected 0, so leftover bytes would show
  // in the comparison.
  std::memset(Dirty, 0xAA, N);
  FreeMem(Dirty);
  TPacketBuffer B;
  TShortStream S(N, 3);
  B.AddStream(S);
  TTaken T = Take(B);
  ASSERT_TRUE(T.Ok);
  ASSERT_EQ(T.Size, N);
  std::vector<uint8_t> Expected(N, 0);
  std::fill_n(Expected.begin(), 3, 0x11);
  EXPECT_EQ(T.Copy(), Expected);
  EXPECT_EQ(T.Tag, nullptr);
  FreeMem(T.Data);
}

TEST(PacketBuffer, AddStreamWhoseReadRaisesAddsNothing) {
  TPacketBuffer B;
  TFailingStream S;
  try {
    B.AddStream(S);  // LeakSanitizer checks that the temporary block went too
    FAIL() << "the stream's failure was swallowed";
  } catch (const Exception& E) {
    // The whole text is compared: the stream's own message must arrive without a prefix from
    // AddStream.
    EXPECT_EQ(E.Message(), "TFailingStream.Read: device gone.");
  }
  EXPECT_EQ(B.Count(), 0);
  EXPECT_EQ(B.Size(), 0);
  EXPECT_TRUE(B.IsEmpty());
}

TEST(PacketBuffer, OutOfMemoryAddsNothing) {
  // On the heap, so an add stuck behind a lock left held has a buffer to wait on.
  auto* Buffer = new TPacketBuffer;
  TPacketBuffer& B = *Buffer;
  auto A = Bytes(10, 0);
  B.Add(A.data(), 10);
  // The hook returns true for a request that is to fail. No other packet here has 777 bytes, so
  // just that packet's block is refused.
  SetGetMemFaultHook([](std::ptrdiff_t S) { return S == 777; });
  std::vector<uint8_t> Big(777);
  EXPECT_THROW(B.Add(Big.data(), 777), EOutOfMemory);
  // A failing node allocation after the packet's block was taken leaks nothing either.
  SetGetMemFaultHook([](std::ptrdiff_t S) { return S == static_cast<std::ptrdiff_t>(2 * sizeof(void*)); });
  // The 777 bytes are granted this time; the request for two pointers fails, 16 bytes where a
  // pointer has 8.
  EXPECT_THROW(B.Add(Big.data(), 777), EOutOfMemory);
  // The hook must go before the next add, whose node would otherwise be refused as well.
  SetGetMemFaultHook(nullptr);
  EXPECT_EQ(B.Count(), 1);
  EXPECT_EQ(B.Size(), 10);
  // Static, so a thread left blocked in Add can still read it after the test has returned.
  static const uint8_t More[10] = {};
  ASSERT_TRUE(FinishesOnAnotherThread([Buffer] { Buffer->Add(More, 10); })) << "a failed Add left the lock held";
  EXPECT_EQ(B.Count(), 2);
  EXPECT_EQ(B.Size(), 20);
  delete Buffer;
}

TEST(PacketBuffer, ClearAndDestroyFreeEverything) {
  auto A = Bytes(32, 0);
  TPacketBuffer B;
  for (int I = 0; I < 3; ++I) B.Add(A.data(), 32);
  B.Clear();
  EXPECT_EQ(B.Count(), 0);
  EXPECT_EQ(B.Size(), 0);
  EXPECT_TRUE(B.IsEmpty());
  B.Add(A.data(), 32);  // still usable
  auto* Other = new TPacketBuffer;
  Other->Add(A.data(), 32);
  Other->Add(A.data(), 0);
  delete Other;  // LeakSanitizer checks the blocks went with it
}

TEST(PacketBuffer, TotalIsSixtyFourBit) {
  // Two packets of 1.1 GiB copied from untouched zero pages.
  const int32_t Each = 1181116006;
  // The mapping is only read and its pages read as zeros; the real memory goes to the two copies,
  // about 2.2 GiB.
  void* Src = mmap(nullptr, static_cast<size_t>(Each), PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(Src, MAP_FAILED);
  {
    // The inner scope ends the buffer's life, which frees the second packet, as the test takes out
    // only the first.
    TPacketBuffer B;
    B.Add(Src, Each);
    B.Add(Src, Each);
    EXPECT_EQ(B.Size(), int64_t{2} * Each);
    EXPECT_GT(B.Size(), int64_t{2147483647});
    TTaken T = Take(B);
    EXPECT_EQ(B.Size(), Each);
    FreeMem(T.Data);
  }
  munmap(Src, static_cast<size_t>(Each));
}
