#pragma once
// Reads a recorded file back with FFmpeg's own reader: every video frame as 32-bit BGRX
// pixels with its time, and the whole audio track as interleaved float samples.
#include <cstdint>
#include <string>
#include <vector>

struct TDecodedFrame {
  double Time = 0;            // seconds on the file's timeline
  std::vector<uint8_t> Bgrx;  // Width x Height x 4, top row first
};

struct TDecodedFile {
  std::string VideoCodec;
  std::string AudioCodec;
  int32_t Width = 0;
  int32_t Height = 0;
  double FrameRate = 0;  // the stream's frame rate
  std::vector<TDecodedFrame> Frames;
  int32_t SampleRate = 0;
  int32_t Channels = 0;
  double AudioStart = 0;       // seconds: the time of the first decoded sample
  std::vector<float> Samples;  // interleaved

  double AudioDuration() const {
    return Channels > 0 && SampleRate > 0 ? static_cast<double>(Samples.size()) / Channels / SampleRate : 0;
  }
  // Pixel (X, Y) of a frame: {blue, green, red}.
  const uint8_t* Pixel(const TDecodedFrame& AFrame, int32_t AX, int32_t AY) const {
    return AFrame.Bgrx.data() + (static_cast<size_t>(AY) * Width + AX) * 4;
  }
};

// Frames that repeat the picture before them (not decoded: an empty AVI chunk, a longer
// picture elsewhere) are in Frames as that picture at their own time, as a player shows them.
// Raises std::runtime_error with FFmpeg's reason when the file cannot be read.
TDecodedFile ReadRecording(const std::string& APath);
