/*
 * Gates video and sound through atomic flags: a pause stops both, while resuming reopens sound at
 * once but video only at the next capture.
 */
#include "app/session/RecordingGate.h"

#include <algorithm>

double TRecordingGate::PeakDb(const TLevels& ALevels) {
  double Peak = LEVEL_FLOOR_DB;
  for (const TChannelLevel& C : ALevels.Channels) Peak = std::max(Peak, C.PeakDb);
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
  FMeter.Reset();
}

void TRecordingGate::Pause() { FPaused = true; }

void TRecordingGate::Resume() {
  // Without this check, a Resume while running would hold video back until the next capture.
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
  // The exchange uses up the capture: three writes after one capture give 3 written, 2 repeated.
  if (!FCaptured.exchange(false) && FAnyWritten.load()) ++FRepeated;
  FAnyWritten = true;
}

bool TRecordingGate::AudioBlock(const void* AData, int32_t ASize) {
  if (FPaused.load()) return false;
  ++FBlocks;
  // A null or empty block skips the meter but still counts and returns true.
  if (AData && ASize > 0) FMeter.Add(AData, static_cast<size_t>(ASize));
  return true;
}
