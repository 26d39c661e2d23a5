// TMediaQueue: pictures and audio blocks handed in by the callers, waiting
// for the encoder thread. Pictures are already in the encoder's format (the
// caller's frame is converted straight into one), blocks are copies of the
// caller's PCM; each kind comes from a pool of its own, so a recording
// allocates only while its queue grows.
#pragma once

#include "AvHandles.h"

#include <atomic>
#include <chrono>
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
  TFramePtr Picture;                 // video
  std::unique_ptr<uint8_t[]> Block;  // audio
  int64_t Index = 0;                 // frame number, or audio block number
};

// Thread-safety: writers on any threads, Take and Release on one consumer
// thread, Finish on any thread.
class TMediaQueue {
public:
  // Up to AMaxPictures pictures of AWidth x AHeight in APixelFormat, and up to
  // AMaxBlocks blocks of ABlockBytes; two of each are allocated at once
  // (raises std::bad_alloc).
  TMediaQueue(int AWidth, int AHeight, int APixelFormat, std::size_t AMaxPictures, std::size_t ABlockBytes,
              std::size_t AMaxBlocks);
  TMediaQueue(const TMediaQueue&) = delete;
  TMediaQueue& operator=(const TMediaQueue&) = delete;

  // A writable picture from the pool, waiting at most AWait while every one
  // is in use. Nil when none came free in time, or once finishing (then
  // Finishing() is true). Raises std::bad_alloc.
  TFramePtr AcquirePicture(std::chrono::milliseconds AWait);
  // Queues a filled picture as frame number ACount, which then goes up by one.
  void PutPicture(TFramePtr APicture, std::atomic<int64_t>& ACount);
  // Gives back an acquired picture that was not queued.
  void ReturnPicture(TFramePtr APicture) noexcept;

  // Copies AData (ABlockBytes) into a free block, waiting while every block
  // is in use, and queues it as block number ACount, which then goes up by
  // one. Returns KOVANTA_OK, KOVANTA_E_INVALID_HANDLE once finishing, or
  // KOVANTA_E_OUT_OF_MEMORY.
  int32_t PutBlock(const void* AData, std::atomic<int64_t>& ACount);

  // Numbers are taken under the queue's lock, so they follow the queue's order.

  // Waits for the oldest item; false once finishing and nothing is left.
  bool Take(TMediaItem& AItem);
  // Gives the picture or block of a taken item back to its pool.
  void Release(TMediaItem& AItem) noexcept;

  // Refuses further items and wakes every waiting writer; Take hands out
  // what is queued, then returns false.
  void Finish();
  bool Finishing();

private:
  TFramePtr new_Picture() const;

  int FWidth;
  int FHeight;
  int FPixelFormat;
  std::size_t FBlockBytes;

  std::mutex FLock;
  std::condition_variable FWorkReady;
  std::condition_variable FPictureFree;
  std::condition_variable FBlockFree;
  std::deque<TMediaItem> FQueue;
  std::vector<TFramePtr> FFreePictures;
  std::size_t FPictures = 0;  // allocated: free, queued or being filled
  std::size_t FMaxPictures;
  std::vector<std::unique_ptr<uint8_t[]>> FFreeBlocks;
  std::size_t FBlocks = 0;
  std::size_t FMaxBlocks;
  bool FFinishing = false;
};
