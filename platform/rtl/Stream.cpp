/*
 * Reads and writes a byte vector through one shared position; a read stops at the end, while a
 * write grows the vector as needed.
 */
#include "Stream.h"

#include <algorithm>
#include <cstring>

void TMemoryStream::SetPosition(int64_t APosition) { FPosition = std::clamp<int64_t>(APosition, 0, Size()); }

int32_t TMemoryStream::Read(void* ABuffer, int32_t ACount) {
  if (ACount <= 0) return 0;
  const int64_t N = std::min<int64_t>(ACount, Size() - FPosition);
  if (N <= 0) return 0;
  std::memcpy(ABuffer, FData.data() + FPosition, static_cast<size_t>(N));
  FPosition += N;
  return static_cast<int32_t>(N);
}

int32_t TMemoryStream::Write(const void* ABuffer, int32_t ACount) {
  if (ACount <= 0) return 0;
  const int64_t End = FPosition + ACount;
  // At position 8 of 10 bytes, writing 4 gives End 12: two bytes are overwritten, two added.
  if (End > Size()) FData.resize(static_cast<size_t>(End));
  std::memcpy(FData.data() + FPosition, ABuffer, static_cast<size_t>(ACount));
  FPosition = End;
  return ACount;
}

void TMemoryStream::SetSize(int64_t ASize) {
  FData.resize(static_cast<size_t>(std::max<int64_t>(ASize, 0)));
  FPosition = std::min(FPosition, Size());
}
