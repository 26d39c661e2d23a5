#include "MediaQueue.h"

#include "kovanta.h"

#include <cstring>
#include <new>

TMediaQueue::TMediaQueue(std::size_t AFrameBytes, std::size_t AMaxFrames, std::size_t ABlockBytes,
                         std::size_t AMaxBlocks) {
  FVideo.Bytes = AFrameBytes;
  FVideo.Max = AMaxFrames;
  FAudio.Bytes = ABlockBytes;
  FAudio.Max = AMaxBlocks;
  // Zero-filled, so that the first writes copy into memory that is already mapped.
  for (TPool* P : {&FVideo, &FAudio})
    for (int I = 0; I < 2; ++I) {
      P->Free.push_back(std::make_unique<uint8_t[]>(P->Bytes));
      ++P->Allocated;
    }
}

int32_t TMediaQueue::Put(TMediaKind AKind, const void* AData, std::atomic<int64_t>& ACount) {
  TPool& Pool = pool_Of(AKind);
  std::unique_ptr<uint8_t[]> Buffer;
  {
    std::unique_lock Lock(FLock);
    FSpaceFree.wait(Lock, [&] { return FFinishing || !Pool.Free.empty() || Pool.Allocated < Pool.Max; });
    if (FFinishing) return KOVANTA_E_INVALID_HANDLE;
    if (!Pool.Free.empty()) {
      Buffer = std::move(Pool.Free.back());
      Pool.Free.pop_back();
    } else {
      ++Pool.Allocated;
    }
  }
  if (!Buffer) {
    try {
      Buffer.reset(new uint8_t[Pool.Bytes]);
    } catch (const std::bad_alloc&) {
      std::scoped_lock Lock(FLock);
      --Pool.Allocated;
      return KOVANTA_E_OUT_OF_MEMORY;
    }
  }
  // The copy runs outside the lock: an audio block never waits for a frame copy.
  std::memcpy(Buffer.get(), AData, Pool.Bytes);
  {
    std::scoped_lock Lock(FLock);
    const int64_t Index = ACount.load();
    try {
      FQueue.push_back(TMediaItem{AKind, std::move(Buffer), Index});
    } catch (const std::bad_alloc&) {
      --Pool.Allocated;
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
  if (FQueue.empty()) return false;  // finishing, and everything queued is handed out
  AItem = std::move(FQueue.front());
  FQueue.pop_front();
  return true;
}

void TMediaQueue::Release(TMediaItem& AItem) {
  {
    std::scoped_lock Lock(FLock);
    TPool& Pool = pool_Of(AItem.Kind);
    try {
      Pool.Free.push_back(std::move(AItem.Data));
    } catch (const std::bad_alloc&) {
      --Pool.Allocated;  // the buffer goes; a later Put allocates another
    }
  }
  AItem.Data.reset();
  FSpaceFree.notify_all();
}

void TMediaQueue::Finish() {
  {
    std::scoped_lock Lock(FLock);
    FFinishing = true;
  }
  FWorkReady.notify_all();
  FSpaceFree.notify_all();
}
