// TMediaQueue: frames and audio blocks handed in by the callers, waiting for
// the encoder thread, with a pool of buffers per kind so that a recording
// allocates only while its queue grows.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

enum class TMediaKind { Video, Audio };

struct TMediaItem {
  TMediaKind Kind = TMediaKind::Video;
  std::unique_ptr<uint8_t[]> Data;
  int64_t Index = 0;  // frame number, or audio block number
};

// Thread-safety: Put from any number of writer threads, Take and Release from
// one consumer thread, Finish from any thread.
class TMediaQueue {
public:
  // Up to AMaxFrames frame buffers of AFrameBytes and AMaxBlocks block buffers
  // of ABlockBytes; two of each are allocated at once (raises std::bad_alloc).
  TMediaQueue(std::size_t AFrameBytes, std::size_t AMaxFrames, std::size_t ABlockBytes, std::size_t AMaxBlocks);
  TMediaQueue(const TMediaQueue&) = delete;
  TMediaQueue& operator=(const TMediaQueue&) = delete;

  // Copies AData (the kind's size) into a free buffer, waiting while every
  // buffer of the kind is in use, and queues it numbered ACount, which then
  // goes up by one. The number is taken under the queue's lock, so numbers
  // follow the queue's order. Returns KOVANTA_OK, KOVANTA_E_INVALID_HANDLE
  // once finishing, or KOVANTA_E_OUT_OF_MEMORY.
  int32_t Put(TMediaKind AKind, const void* AData, std::atomic<int64_t>& ACount);

  // Waits for the oldest item; false once finishing and nothing is left.
  bool Take(TMediaItem& AItem);
  // Gives the buffer of a taken item back to its pool.
  void Release(TMediaItem& AItem);

  // Refuses further Puts and wakes every waiting writer; Take hands out what
  // is queued, then returns false.
  void Finish();

private:
  struct TPool {
    std::size_t Bytes = 0;
    std::size_t Max = 0;
    std::size_t Allocated = 0;  // free, queued or being filled
    std::vector<std::unique_ptr<uint8_t[]>> Free;
  };
  TPool& pool_Of(TMediaKind AKind) { return AKind == TMediaKind::Video ? FVideo : FAudio; }

  std::mutex FLock;
  std::condition_variable FWorkReady;
  std::condition_variable FSpaceFree;
  std::deque<TMediaItem> FQueue;
  TPool FVideo;
  TPool FAudio;
  bool FFinishing = false;
};
