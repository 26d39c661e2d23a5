/*
 * Stores each added block as a private copy inside a TPacket and passes that copy on, without
 * copying again, to whoever takes it out. One lock covers both the queue and the two totals, so
 * adding, taking out and clearing each change them together. The totals are atomic as well, which
 * lets the snapshot methods read them without waiting.
 */
#include "PacketBuffer.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>
#include <new>

#include "DynamicQueue.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/Memory.h"

TPacket::TPacket(const void* AData, int32_t ASize) : TPacket(AData, ASize, nullptr) {}

TPacket::TPacket(const void* AData, int32_t ASize, void* ATag) : Data(nullptr), Size(ASize), Tag(ATag) {
  // Size keeps the value given even when nothing is copied: a size of -5 stays -5 with Data
  // nullptr. This is why the byte total counts only sizes above 0.
  if (ASize > 0) {
    Data = GetMem(ASize);
    std::memcpy(Data, AData, static_cast<size_t>(ASize));
  }
}

TPacketBuffer::TPacketBuffer() : FList(new TDynamicQueue(false)), FCS(new TCriticalSection) {}

TPacketBuffer::~TPacketBuffer() {
  // The packets have to go before the queue does: its own clearing would pass the TPacket objects,
  // made with new, to FreeMem and would not free their Data.
  Clear();
  FreeAndNil(FCS);
  FreeAndNil(FList);
}

void TPacketBuffer::Clear() {
  TCriticalSectionGuard Lock(*FCS);
  void* Item = nullptr;
  while (FList->Pop(Item)) {
    auto* Packet = static_cast<TPacket*>(Item);
    FreeMem(Packet->Data);
    delete Packet;
  }
  FCount.store(0, std::memory_order_relaxed);
  FSize.store(0, std::memory_order_relaxed);
}

void TPacketBuffer::add_Packet(TPacket* APacket) {
  // Holds the packet (and its block) until the queue has taken it, so a failed push leaks nothing.
  struct TPacketFree {
    void operator()(TPacket* P) const noexcept {
      FreeMem(P->Data);
      delete P;
    }
  };
  std::unique_ptr<TPacket, TPacketFree> Owned(APacket);
  FList->Push(Owned.get());
  // Ownership is given up only once Push has returned. The packet can still be read afterwards
  // because the caller holds FCS, so no other thread can take it out and delete it.
  const int32_t Size = Owned.release()->Size;
  FCount.fetch_add(1, std::memory_order_relaxed);
  if (Size > 0) FSize.fetch_add(Size, std::memory_order_relaxed);
}

void TPacketBuffer::Add(const void* AData, int32_t ASize) { Add(AData, ASize, nullptr); }

void TPacketBuffer::Add(const void* AData, int32_t ASize, void* ATag) {
  TCriticalSectionGuard Lock(*FCS);
  TPacket* Packet = nullptr;
  try {
    Packet = new TPacket(AData, ASize, ATag);
  } catch (const std::bad_alloc&) {
    throw EOutOfMemory();
  }
  add_Packet(Packet);
}

void TPacketBuffer::AddStream(TStream& Stream) {
  const int64_t Size = Stream.Size();
  if (Size > std::numeric_limits<int32_t>::max())
    throw Exception(ClassName() + ".AddStream: a stream of " + std::to_string(Size) +
                    " bytes is larger than a packet can hold (2147483647 bytes).");
  const auto N = static_cast<int32_t>(Size);
  // The stream is read into a temporary block before Add takes the lock, so a slow stream does not
  // hold up other threads. Add makes its own copy, and this block is freed on return.
  std::unique_ptr<void, decltype(&FreeMem)> Temp(GetMem(N), &FreeMem);
  Stream.SetPosition(0);
  if (N > 0) {
    // A short read would otherwise hand out whatever the heap left in the rest of the block.
    const int32_t Got = std::clamp(Stream.Read(Temp.get(), N), 0, N);
    // With N = 10 and 6 bytes read, the last 4 become zero; a negative read result counts as 0 and
    // clears the whole block.
    std::memset(static_cast<uint8_t*>(Temp.get()) + Got, 0, static_cast<size_t>(N - Got));
  }
  Add(Temp.get(), N);
}

bool TPacketBuffer::GetPacket(void*& AData, int32_t& ASize) {
  void* Tag = nullptr;
  return GetPacket(AData, ASize, Tag);
}

bool TPacketBuffer::GetPacket(void*& AData, int32_t& ASize, void*& ATag) {
  AData = nullptr;
  ASize = 0;
  ATag = nullptr;
  TCriticalSectionGuard Lock(*FCS);
  void* Item = nullptr;
  if (!FList->Pop(Item)) return false;
  // Frees the packet object on return but not its Data, which goes to the caller.
  std::unique_ptr<TPacket> Packet(static_cast<TPacket*>(Item));
  ASize = Packet->Size;
  AData = Packet->Data;
  ATag = Packet->Tag;
  FCount.fetch_sub(1, std::memory_order_relaxed);
  // Uses the same condition as add_Packet; otherwise the total would drift with packets of
  // negative size.
  if (ASize > 0) FSize.fetch_sub(ASize, std::memory_order_relaxed);
  return true;
}

bool TPacketBuffer::GetIsEmpty() const { return FList->IsEmpty(); }
