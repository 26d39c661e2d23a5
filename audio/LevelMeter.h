#pragma once
// Level of 16-bit interleaved PCM for the window's meter: peak and RMS per channel in dBFS
// over the blocks added since the last read, and how long the sound has been digital silence.
//
// 0 dBFS is a sample of magnitude 32768, so a full-scale sine peaks at 0 dBFS and has an RMS
// of -3 dBFS. A channel that was all zero since the last read (or that got no frame at all)
// reads LEVEL_FLOOR_DB, below anything a non-zero sample gives (one step is -90.3 dBFS).
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

inline constexpr double LEVEL_FLOOR_DB = -120.0;

struct TChannelLevel {
  double PeakDb = LEVEL_FLOOR_DB;
  double RmsDb = LEVEL_FLOOR_DB;
};

struct TLevels {
  std::vector<TChannelLevel> Channels;  // in channel order, one per channel of the format
  uint64_t Frames = 0;                  // sample frames measured for these values
  // Seconds of sound (frames / sample rate) since the last non-zero sample, counted across
  // reads; 0 before the first block. The window warns when this passes 5 s.
  double SilenceSeconds = 0;
};

// Add on one thread (the recorder's worker) while Read runs on another (the window's main
// thread): every method may be called from any thread.
class TLevelMeter {
public:
  explicit TLevelMeter(uint16_t AChannels = 2, uint32_t ASampleRate = 44100);
  // Changes the format and starts over (levels, silence run).
  void SetFormat(uint16_t AChannels, uint32_t ASampleRate);
  uint16_t Channels() const;
  uint32_t SampleRate() const;
  // ASize bytes of 16-bit little-endian interleaved samples; a block need not end on a frame
  // (the next one goes on with the following channel); a trailing odd byte is ignored.
  void Add(const void* AData, size_t ASize);
  // Levels since the last Read, and starts a new measuring period (the silence run goes on).
  TLevels Read();
  double SilenceSeconds() const;
  // Forgets everything: levels and silence run.
  void Reset();

private:
  mutable std::mutex FLock;
  uint16_t FChannels;
  uint32_t FSampleRate;
  size_t FNextChannel = 0;          // channel of the next sample, across blocks
  std::vector<int32_t> FPeak;       // magnitude, 0..32768
  std::vector<double> FSumSquares;  // per channel, in units of full scale squared
  std::vector<uint64_t> FCount;     // samples per channel since the last read
  uint64_t FSilentSamples = 0;      // all-zero samples since the last non-zero one
};

// Per-input levels of the mixed device that is recording: A and B as they go into the mix
// (the mix itself is what the recorder gets, measured with a TLevelMeter of its own). The
// first call starts watching (it installs the mixing driver's input tap; nothing else may
// install one); the values are those since the previous call. False, and A and B left as
// they were, when no mixed device delivered anything since then. Any thread.
bool MixInputLevels(TLevels& A, TLevels& B);
