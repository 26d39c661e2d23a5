/*
 * Tracks one input's silence by comparing the caller's clock with the time of the last sound.
 */
#include "platform/wavein/InputWatch.h"

void TInputWatch::Start(uint64_t ANow, bool ALost) {
  FRecording = true;
  FLost = FLost || ALost;
  FLastSound = ANow;
}

void TInputWatch::Stop() { FRecording = false; }

std::optional<TInputState> TInputWatch::Sound(uint64_t ANow) {
  FLastSound = ANow;
  if (!FLost) return std::nullopt;
  FLost = false;
  return TInputState::isDelivering;
}

std::optional<TInputState> TInputWatch::Check(uint64_t ANow) {
  // The limit itself counts as lost: with FLastSound at 1,000,000, Check first answers isLost at
  // 3,500,000.
  if (!FRecording || FLost || ANow < FLastSound + LOST_AFTER) return std::nullopt;
  FLost = true;
  return TInputState::isLost;
}

uint64_t TInputWatch::LostAt() const { return FRecording && !FLost ? FLastSound + LOST_AFTER : 0; }
