/*
 * Passes pictures and audio blocks from the writing threads to one consumer through a single
 * queue, recycling their memory in two bounded pools. A picture is acquired, filled by the caller,
 * then either queued or returned; a block is copied and queued in one call. The consumer takes
 * items in queue order and must release each one, or its pool runs dry and writers wait. One lock
 * guards the queue, the free lists, both counts and the finishing flag, while allocation and
 * copying run outside it.
 */
#include "MediaQueue.h"

#include "kovanta.h"

#include <cstring>
#include <new>

TMediaQueue::TMediaQueue(int AWidth, int AHeight, int APixelFormat, std::size_t AMaxPictures, std::size_t ABlockBytes,
                         std::size_t AMaxBlocks)
    : FWidth(AWidth),
      FHeight(AHeight),
      FPixelFormat(APixelFormat),
      FBlockBytes(ABlockBytes),
      FMaxPictures(AMaxPictures),
      FMaxBlocks(AMaxBlocks) {
  // Giving memory back happens in noexcept methods, where a throwing reallocation would end the
  // process, so the capacity is set aside here.
  FFreePictures.reserve(AMaxPictures);
  FFreeBlocks.reserve(AMaxBlocks);
  // Zero-filled blocks, so that the first writes copy into memory that is already mapped.
  for (int I = 0; I < 2; ++I) {
    FFreePictures.push_back(new_Picture());
    ++FPictures;
    FFreeBlocks.push_back(std::make_unique<uint8_t[]>(FBlockBytes));
    ++FBlocks;
  }
}

// Leaves FPictures alone: the caller counts the picture.
TFramePtr TMediaQueue::new_Picture() const {
  TFramePtr P(av_frame_alloc());
  if (!P) throw std::bad_alloc();
  P->format = FPixelFormat;
  P->width = FWidth;
  P->height = FHeight;
  if (av_frame_get_buffer(P.get(), 0) < 0) throw std::bad_alloc();
  return P;
}

TFramePtr TMediaQueue::AcquirePicture(std::chrono::milliseconds AWait) {
  TFramePtr Picture;
  {
    std::unique_lock Lock(FLock);
    // A pool below its maximum counts as ready: with 3 of 8 pictures allocated and none free, the
    // caller goes on at once and allocates a fourth.
    const bool Ready = FPictureFree.wait_for(Lock, AWait, [&] {
      return FFinishing || !FFreePictures.empty() || FPictures < FMaxPictures;
    });
    if (FFinishing || !Ready) return nullptr;
    if (!FFreePictures.empty()) {
      Picture = std::move(FFreePictures.back());
      FFreePictures.pop_back();
    } else {
      // Claimed before the lock is dropped, so that two threads cannot both take the last place.
      ++FPictures;
    }
  }
  try {
    // The encoder may still hold a reference to a picture it was given:
    // then this one gets new buffers rather than a copy of the old content.
    if (!Picture) {
      Picture = new_Picture();
    } else if (!av_frame_is_writable(Picture.get())) {
      // Unref also resets the format and size, which the new buffers need.
      av_frame_unref(Picture.get());
      Picture->format = FPixelFormat;
      Picture->width = FWidth;
      Picture->height = FHeight;
      if (av_frame_get_buffer(Picture.get(), 0) < 0) throw std::bad_alloc();
    }
  } catch (...) {
    std::scoped_lock Lock(FLock);
    // The picture is lost with the exception, recycled or new, so its place goes back to the pool.
    --FPictures;
    throw;
  }
  return Picture;
}

void TMediaQueue::PutPicture(TFramePtr APicture, std::atomic<int64_t>& ACount) {
  {
    std::scoped_lock Lock(FLock);
    const int64_t Index = ACount.load();
    try {
      FQueue.push_back(TMediaItem{TMediaKind::Video, std::move(APicture), nullptr, Index});
    } catch (...) {
      --FPictures;
      throw;
    }
    // Stored only after the push succeeded, so a failure leaves no gap: at 5 the picture becomes
    // number 5 and the count 6.
    ACount.store(Index + 1);
  }
  FWorkReady.notify_one();
}

void TMediaQueue::ReturnPicture(TFramePtr APicture) noexcept {
  {
    std::scoped_lock Lock(FLock);
    FFreePictures.push_back(std::move(APicture));  // reserved: never reallocates
  }
  FPictureFree.notify_all();
}

int32_t TMediaQueue::PutBlock(const void* AData, std::atomic<int64_t>& ACount) {
  std::unique_ptr<uint8_t[]> Block;
  {
    std::unique_lock Lock(FLock);
    // Unlike pictures, this wait has no time limit.
    FBlockFree.wait(Lock, [&] { return FFinishing || !FFreeBlocks.empty() || FBlocks < FMaxBlocks; });
    if (FFinishing) return KOVANTA_E_INVALID_HANDLE;
    if (!FFreeBlocks.empty()) {
      Block = std::move(FFreeBlocks.back());
      FFreeBlocks.pop_back();
    } else {
      ++FBlocks;
    }
  }
  if (!Block) {
    try {
      Block.reset(new uint8_t[FBlockBytes]);
    } catch (const std::bad_alloc&) {
      std::scoped_lock Lock(FLock);
      --FBlocks;
      return KOVANTA_E_OUT_OF_MEMORY;
    }
  }
  // The copy runs outside the lock: an audio block never waits for a picture.
  std::memcpy(Block.get(), AData, FBlockBytes);
  {
    std::scoped_lock Lock(FLock);
    const int64_t Index = ACount.load();
    try {
      FQueue.push_back(TMediaItem{TMediaKind::Audio, nullptr, std::move(Block), Index});
    } catch (const std::bad_alloc&) {
      --FBlocks;
      return KOVANTA_E_OUT_OF_MEMORY;
    }
    ACount.store(Index + 1);
  }
  FWorkReady.notify_one();
  return KOVANTA_OK;
}

bool TMediaQueue::Take(TMediaItem& AItem) {
  std::unique_lock Lock(FLock);
  FWorkReady.wait(Lock, [&] { return FFinishing || !FQueue.empty(); });
  // With three items queued at Finish, three more calls return true and the fourth false.
  if (FQueue.empty()) return false;  // finishing, and everything queued is handed out
  AItem = std::move(FQueue.front());
  FQueue.pop_front();
  return true;
}

void TMediaQueue::Release(TMediaItem& AItem) noexcept {
  {
    std::scoped_lock Lock(FLock);
    // Both lists are reserved for their pool's maximum: never reallocates.
    if (AItem.Picture) FFreePictures.push_back(std::move(AItem.Picture));
    if (AItem.Block) FFreeBlocks.push_back(std::move(AItem.Block));
  }
  (AItem.Kind == TMediaKind::Video ? FPictureFree : FBlockFree).notify_all();
}

void TMediaQueue::Finish() {
  {
    std::scoped_lock Lock(FLock);
    // Set under the lock, so a waiter between its check and its sleep cannot miss the wake-up.
    FFinishing = true;
  }
  FWorkReady.notify_all();
  FPictureFree.notify_all();
  FBlockFree.notify_all();
}

bool TMediaQueue::Finishing() {
  std::scoped_lock Lock(FLock);
  return FFinishing;
}
