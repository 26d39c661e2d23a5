/*
 * Decides whether video frames and sound blocks may be written around a pause, and keeps the
 * counts and sound peak of a recording in fields that several threads touch.
 */
#include "app/RecordingGate.h"

#include <cstring>

int32_t PeakOf(const void* AData, int32_t ASize) {
  if (!AData || ASize < 2) return 0;
  const auto* P = static_cast<const unsigned char*>(AData);
  int32_t Peak = 0;
  for (int32_t I = 0; I + 1 < ASize; I += 2) {
    int16_t S;
    std::memcpy(&S, P + I, 2);  // the block need not be 2-byte aligned
    const int32_t A = S < 0 ? -static_cast<int32_t>(S) : S;
    if (A > Peak) Peak = A;
  }
  return Peak;
}

void TRecordingGate::Begin() {
  FPaused = false;
  FNeedFresh = false;
  FCaptured = false;
  FAnyWritten = false;
  FWritten = 0;
  FRepeated = 0;
  FBlocks = 0;
  FPeak = 0;
}

void TRecordingGate::Pause() { FPaused = true; }

void TRecordingGate::Resume() {
  if (!FPaused.load()) return;
  // Set before the pause ends, so the loop never sees "running" with the old picture.
  FNeedFresh = true;
  FPaused = false;
}

void TRecordingGate::FrameCaptured() {
  FCaptured = true;
  if (!FPaused.load()) FNeedFresh = false;
}

bool TRecordingGate::MayWriteVideo() const { return !FPaused.load() && !FNeedFresh.load(); }

void TRecordingGate::VideoWritten() {
  ++FWritten;
  // The exchange uses up the capture, so a second write without a new one counts as repeated; the
  // first write never does.
  if (!FCaptured.exchange(false) && FAnyWritten.load()) ++FRepeated;
  FAnyWritten = true;
}

bool TRecordingGate::AudioBlock(const void* AData, int32_t ASize) {
  if (FPaused.load()) return false;
  ++FBlocks;
  const int32_t Peak = PeakOf(AData, ASize);
  int32_t Old = FPeak.load();
  // A failed exchange reloads Old, so the loop ends once the stored peak is no lower than Peak.
  while (Peak > Old && !FPeak.compare_exchange_weak(Old, Peak)) {
  }
  return true;
}
