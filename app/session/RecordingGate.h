#pragma once
// What may reach the file while a recording is paused, and the counts the status shows.
// Shared by three threads without a lock: the main thread (Begin, Pause, Resume,
// FrameCaptured), the pacing loop (MayWriteVideo, VideoWritten) and the audio handler
// (AudioBlock). Every field is an atomic; nothing depends on an order between them beyond
// what each method says.
#include <atomic>
#include <cstdint>

#include "audio/LevelMeter.h"

// A frame falls due once the audio's presentation time leads the video's by more than this
// (in the library's presentation-time units); the pacing loop and the capture tick both use it.
inline constexpr double FRAME_DUE_LEAD = 0.8;

class TRecordingGate {
public:
  // A new recording: not paused, nothing counted, no picture captured yet.
  void Begin();
  // While paused neither stream is written. After Resume the pacing loop waits for a picture
  // captured after the Resume, so the first frame of the resumed span is fresh.
  void Pause();
  void Resume();
  bool Paused() const { return FPaused.load(); }

  // Main thread, under the frame lock, after a new picture went into the staging bitmap.
  void FrameCaptured();
  // Pacing loop, under the frame lock: whether a frame may be written now.
  bool MayWriteVideo() const;
  // Pacing loop, after a frame was written: a frame with no capture since the one before is
  // counted as repeated.
  void VideoWritten();

  // Audio handler, once per block of 16-bit samples: whether the block goes into the file.
  // Blocks that go in are measured; those that are dropped are not.
  bool AudioBlock(const void* AData, int32_t ASize);

  int64_t FramesWritten() const { return FWritten.load(); }
  int64_t FramesRepeated() const { return FRepeated.load(); }
  int64_t BlocksWritten() const { return FBlocks.load(); }
  // The sound level of the blocks written since the last call (any thread).
  TLevels TakeLevels() { return FMeter.Read(); }
  // The loudest channel's peak of ALevels in dBFS (LEVEL_FLOOR_DB for silence).
  static double PeakDb(const TLevels& ALevels);

private:
  std::atomic<bool> FPaused{false};
  std::atomic<bool> FNeedFresh{false};  // Resume seen, no picture captured after it yet
  std::atomic<bool> FCaptured{false};   // a picture captured since the last frame written
  std::atomic<bool> FAnyWritten{false};
  std::atomic<int64_t> FWritten{0};
  std::atomic<int64_t> FRepeated{0};
  std::atomic<int64_t> FBlocks{0};
  TLevelMeter FMeter;
};
