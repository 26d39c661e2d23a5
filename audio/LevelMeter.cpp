/*
 * Adds up peak, sum of squares and sample count per channel as PCM blocks arrive, and turns them
 * into decibels only when a reader asks, which also starts the next period. The run of silent
 * samples is kept apart and survives reads. The lower half holds one meter for each of two mixer
 * inputs, fed by a tap callback that marks an input fresh after adding its block; the reader takes
 * both meters once either is fresh.
 */
#include "audio/LevelMeter.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "platform/wavein/mix/MixWaveIn.h"

namespace {

double ToDb(double AFullScaleRatio) {
  if (AFullScaleRatio <= 0) return LEVEL_FLOOR_DB;
  return std::max(LEVEL_FLOOR_DB, 20.0 * std::log10(AFullScaleRatio));
}

}  // namespace

TLevelMeter::TLevelMeter(uint16_t AChannels, uint32_t ASampleRate) { SetFormat(AChannels, ASampleRate); }

void TLevelMeter::SetFormat(uint16_t AChannels, uint32_t ASampleRate) {
  std::lock_guard L(FLock);
  FChannels = std::max<uint16_t>(AChannels, 1);
  FSampleRate = std::max<uint32_t>(ASampleRate, 1);
  FPeak.assign(FChannels, 0);
  FSumSquares.assign(FChannels, 0.0);
  FCount.assign(FChannels, 0);
  FNextChannel = 0;
  FSilentSamples = 0;
}

uint16_t TLevelMeter::Channels() const {
  std::lock_guard L(FLock);
  return FChannels;
}

uint32_t TLevelMeter::SampleRate() const {
  std::lock_guard L(FLock);
  return FSampleRate;
}

void TLevelMeter::Add(const void* AData, size_t ASize) {
  const size_t Samples = ASize / 2;
  if (!AData || Samples == 0) return;
  const auto* P = static_cast<const uint8_t*>(AData);
  // A block is a few thousand samples: summing it under the lock keeps a reader waiting for
  // microseconds at most, and blocks from two adders cannot interleave mid-frame.
  std::lock_guard L(FLock);
  size_t Channel = FNextChannel;
  size_t LastNonZero = Samples;  // none
  for (size_t I = 0; I < Samples; ++I) {
    // Low byte first: 0x00 0x80 gives -32768, whose magnitude 32768 fits only after widening to 32
    // bits.
    const int16_t S = static_cast<int16_t>(P[2 * I] | (P[2 * I + 1] << 8));
    const int32_t M = std::abs(int32_t{S});
    if (M != 0) LastNonZero = I;
    FPeak[Channel] = std::max(FPeak[Channel], M);
    FSumSquares[Channel] += double(S) * double(S);
    ++FCount[Channel];
    if (++Channel == FChannels) Channel = 0;
  }
  FNextChannel = Channel;
  if (LastNonZero == Samples) {
    FSilentSamples += Samples;
  } else {
    // Only the tail after the last non-zero sample counts, and earlier runs are dropped: 6 samples
    // with the last sound at index 3 leave 6 - 1 - 3 = 2.
    FSilentSamples = Samples - 1 - LastNonZero;
  }
}

TLevels TLevelMeter::Read() {
  std::lock_guard L(FLock);
  TLevels R;
  R.Channels.resize(FChannels);
  uint64_t MaxCount = 0;
  for (size_t C = 0; C < FChannels; ++C) {
    if (FCount[C] > 0) {
      R.Channels[C].PeakDb = ToDb(FPeak[C] / 32768.0);
      R.Channels[C].RmsDb = ToDb(std::sqrt(FSumSquares[C] / double(FCount[C])) / 32768.0);
    }
    MaxCount = std::max(MaxCount, FCount[C]);
    FPeak[C] = 0;
    FSumSquares[C] = 0;
    FCount[C] = 0;
  }
  R.Frames = MaxCount;
  // The whole-number division drops a partial frame: 88201 silent stereo samples at 44100 Hz make
  // 44100 frames, so 1 second.
  R.SilenceSeconds = double(FSilentSamples / FChannels) / FSampleRate;
  return R;
}

double TLevelMeter::SilenceSeconds() const {
  std::lock_guard L(FLock);
  return double(FSilentSamples / FChannels) / FSampleRate;
}

void TLevelMeter::Reset() {
  uint16_t C;
  uint32_t R;
  {
    std::lock_guard L(FLock);
    C = FChannels;
    R = FSampleRate;
  }
  // SetFormat takes FLock itself and the mutex is not recursive, so the lock above must be
  // released first.
  SetFormat(C, R);
}

namespace {

struct TMixInputMeters {
  std::once_flag Installed;
  std::mutex Lock;  // guards the fresh flags
  bool Fresh[2] = {false, false};
  TLevelMeter Meter[2];
};

// Never destroyed: the tap may still be called while static objects go away at exit.
TMixInputMeters& InputMeters() {
  static auto* M = new TMixInputMeters;
  return *M;
}

void OnMixInput(int AInput, const int16_t* ASamples, size_t AFrames, uint16_t AChannels, uint32_t ASampleRate) {
  if (AInput < 0 || AInput > 1) return;
  TMixInputMeters& M = InputMeters();
  TLevelMeter& Meter = M.Meter[AInput];
  // A new format clears the meter, so its sums do not mix samples of two layouts.
  if (Meter.Channels() != AChannels || Meter.SampleRate() != ASampleRate) Meter.SetFormat(AChannels, ASampleRate);
  Meter.Add(ASamples, AFrames * AChannels * sizeof(int16_t));
  std::lock_guard L(M.Lock);
  M.Fresh[AInput] = true;
}

}  // namespace

bool MixInputLevels(TLevels& A, TLevels& B) {
  TMixInputMeters& M = InputMeters();
  // Outside M.Lock: the tap's own lock is held around calls that take M.Lock.
  std::call_once(M.Installed, [] { SetMixInputTap(&OnMixInput); });
  {
    std::lock_guard L(M.Lock);
    if (!M.Fresh[0] && !M.Fresh[1]) return false;
    // Cleared before the meters are read, so a block arriving meanwhile sets its flag again and
    // the next call returns true.
    M.Fresh[0] = M.Fresh[1] = false;
  }
  A = M.Meter[0].Read();
  B = M.Meter[1].Read();
  return true;
}
