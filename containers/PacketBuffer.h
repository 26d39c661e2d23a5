#pragma once
// A locked first-in first-out buffer of copied byte packets, with a running count and
// a 64-bit byte total. One thread may add while another takes out and a third clears.
#include <atomic>
#include <cstdint>

#include "platform/rtl/Component.h"
#include "platform/rtl/Stream.h"
#include "platform/rtl/SyncObjs.h"

class TDynamicQueue;

// One packet: Data is its own block of exactly Size bytes (nullptr when Size <= 0).
// Deleting a packet never frees Data: whoever deletes it frees Data or passes it on.
class TPacket : public TObject {
public:
  TPacket(const void* AData, int32_t ASize);
  TPacket(const void* AData, int32_t ASize, void* ATag);

  void* Data;
  int32_t Size;
  void* Tag;
};

class TPacketBuffer : public TObject {
public:
  TPacketBuffer();
  ~TPacketBuffer() override;

  // Frees every packet still held with its data.
  void Clear();
  // Appends a copy of ASize bytes at AData (none are read when ASize <= 0).
  // Raises EOutOfMemory with nothing added when memory runs out.
  void Add(const void* AData, int32_t ASize);
  void Add(const void* AData, int32_t ASize, void* ATag);
  // Appends the stream's whole content from its first byte as one packet; bytes that the
  // stream's read does not deliver are zeros. Raises
  // Exception for a stream of more than 2 GiB - 1 bytes, which a packet cannot hold.
  void AddStream(TStream& Stream);
  // Takes out the oldest packet; the caller owns AData and frees it with FreeMem.
  // False (AData nullptr, ASize 0, ATag nullptr) when empty.
  bool GetPacket(void*& AData, int32_t& ASize);
  bool GetPacket(void*& AData, int32_t& ASize, void*& ATag);

  // Snapshots; may be out of date by the time they are used.
  int32_t Count() const { return FCount.load(std::memory_order_relaxed); }
  int64_t Size() const { return FSize.load(std::memory_order_relaxed); }
  bool IsEmpty() const { return GetIsEmpty(); }
  bool GetIsEmpty() const;

private:
  void add_Packet(TPacket* APacket);

  TDynamicQueue* FList;  // unlocked; touched only under FCS
  TCriticalSection* FCS;
  std::atomic<int64_t> FSize{0};
  std::atomic<int32_t> FCount{0};
};
