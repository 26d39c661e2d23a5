#include "GdiObjects.h"

#include <array>
#include <atomic>
#include <cstring>
#include <limits>
#include <mutex>
#include <unordered_map>

#include "platform/rtl/Exceptions.h"

namespace {
struct TEntry {
  std::weak_ptr<TGdiObject> Object;
  std::shared_ptr<TGdiObject> CallerRef;
};

struct TTable {
  std::mutex Lock;
  std::unordered_map<uintptr_t, TEntry> Entries;
  std::array<int32_t, 3> Live{};
};

// Never destroyed: bitmaps held by static objects may still leave the table at exit.
TTable& Table() {
  static TTable* T = new TTable;
  return *T;
}

// Odd start and steps of 4 keep handle values away from small integers and never reuse one.
std::atomic<uintptr_t> GNextId{0x10004};

size_t TypeIndex(TGdiObjectType AType) { return static_cast<size_t>(AType); }
}  // namespace

TGdiObject::TGdiObject(TGdiObjectType AType) : FId(GNextId.fetch_add(4, std::memory_order_relaxed)), FType(AType) {}

TGdiObject::~TGdiObject() {
  auto& T = Table();
  std::scoped_lock L(T.Lock);
  auto It = T.Entries.find(FId);
  if (It == T.Entries.end()) return;
  // The entry's caller reference is empty here: an object never dies while the table holds it.
  T.Entries.erase(It);
  --T.Live[TypeIndex(FType)];
}

void GdiRegister(const std::shared_ptr<TGdiObject>& AObject) {
  auto& T = Table();
  std::scoped_lock L(T.Lock);
  T.Entries.emplace(AObject->Id(), TEntry{AObject, nullptr});
  ++T.Live[TypeIndex(AObject->Type())];
}

std::shared_ptr<TGdiObject> GdiFind(uintptr_t AId, TGdiObjectType AType) {
  if (AId == 0) return nullptr;
  std::shared_ptr<TGdiObject> P;
  {
    auto& T = Table();
    std::scoped_lock L(T.Lock);
    auto It = T.Entries.find(AId);
    if (It == T.Entries.end()) return nullptr;
    P = It->second.Object.lock();
  }
  // Refused outside the lock: P may be the last reference once another thread has let go,
  // and the object's destructor takes the lock.
  if (!P || P->Type() != AType) return nullptr;
  return P;
}

void GdiGiveToCaller(const std::shared_ptr<TGdiObject>& AObject) {
  auto& T = Table();
  std::scoped_lock L(T.Lock);
  auto It = T.Entries.find(AObject->Id());
  if (It != T.Entries.end()) It->second.CallerRef = AObject;
}

std::shared_ptr<TGdiObject> GdiTakeFromCaller(uintptr_t AId, TGdiObjectType AType) {
  if (AId == 0) return nullptr;
  auto& T = Table();
  std::scoped_lock L(T.Lock);
  auto It = T.Entries.find(AId);
  if (It == T.Entries.end() || !It->second.CallerRef || It->second.CallerRef->Type() != AType) return nullptr;
  // Handed out, not dropped, so that a destructor never runs under the table's lock.
  return std::move(It->second.CallerRef);
}

int32_t LiveGdiHandleCount() {
  auto& T = Table();
  std::scoped_lock L(T.Lock);
  return T.Live[0] + T.Live[1] + T.Live[2];
}

int32_t LiveGdiHandleCount(TGdiObjectType AType) {
  auto& T = Table();
  std::scoped_lock L(T.Lock);
  return T.Live[TypeIndex(AType)];
}

TBitmapImage::TBitmapImage(int32_t AWidth, int32_t AHeight, int32_t ABitsPerPixel, bool AClear)
    : TGdiObject(TGdiObjectType::Bitmap), FWidth(AWidth), FHeight(AHeight), FBitsPerPixel(ABitsPerPixel) {
  const int64_t Stride = ((static_cast<int64_t>(AWidth) * ABitsPerPixel + 31) / 32) * 4;
  if (AWidth <= 0 || AHeight <= 0 || Stride > std::numeric_limits<int32_t>::max() ||
      Stride * AHeight > std::numeric_limits<std::ptrdiff_t>::max())
    throw EOutOfMemory();
  FStride = static_cast<int32_t>(Stride);
  FBits.reset(static_cast<uint8_t*>(GetMem(static_cast<std::ptrdiff_t>(ByteSize()))));
  FData = FBits.get();
  // Row padding is cleared too, so that rows compare and hash the same however they were made.
  if (AClear || static_cast<int64_t>(FStride) * 8 != static_cast<int64_t>(FWidth) * FBitsPerPixel)
    std::memset(FBits.get(), 0, ByteSize());
}

TBitmapImage::TBitmapImage(std::unique_ptr<IGrabBuffer> ABuffer)
    : TGdiObject(TGdiObjectType::Bitmap),
      FWidth(ABuffer ? ABuffer->Width() : 0),
      FHeight(ABuffer ? ABuffer->Height() : 0),
      FBitsPerPixel(32),
      FStride(ABuffer ? ABuffer->Stride() : 0),
      FGrabBuffer(std::move(ABuffer)) {
  if (!FGrabBuffer || FWidth <= 0 || FHeight <= 0 || static_cast<int64_t>(FStride) != static_cast<int64_t>(FWidth) * 4)
    throw EOutOfMemory();
  FData = FGrabBuffer->Data();
}
