// Reads a recorded file back with FFmpeg's own reader and decoders.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

struct TDecodedFrame {
  double Time = 0;              // seconds on the file's timeline
  std::vector<uint8_t> Pixels;  // BGRX, top row first (empty unless asked for)
  bool Key = false;             // a key frame: decoding may start at it
};

struct TDecodedFile {
  bool Opened = false;
  std::string Error;       // why it could not be opened
  std::string FormatName;  // "avi"
  int VideoStreams = 0;
  int AudioStreams = 0;

  std::string VideoCodec;  // "h264"
  uint32_t VideoTag = 0;   // the container's FourCC
  int Width = 0;
  int Height = 0;
  double FrameRate = 0;       // frames per second the container declares
  double VideoDuration = -1;  // seconds the container declares (the stream's, else the file's), -1 if it does not
  std::vector<TDecodedFrame> Frames;

  std::string AudioCodec;  // "mp3"
  int SampleRate = 0;
  int Channels = 0;
  double AudioDuration = -1;
  double FirstAudioTime = -1;    // seconds: timeline position of Samples[0]
  bool AudioContiguous = true;   // every decoded block starts where the last ended (within half a sample)
  double MaxAudioJump = 0;       // seconds: the largest distance between a block's start and the last one's end
  std::vector<int16_t> Samples;  // interleaved

  int DecodeErrors = 0;

  double DecodedAudioSeconds() const {
    return SampleRate && Channels ? double(Samples.size()) / Channels / SampleRate : 0;
  }
};

// Called with each decoded picture (BGRX, top row first) in decoding order.
using TFrameCheck = std::function<void(std::size_t AIndex, double ATime, const uint8_t* APixels)>;

// Decodes every video frame and audio sample that the file holds, up to the
// first read error (a cut-off file ends there). Pixels are kept only if
// asked; a long file can hand them to ACheck instead.
TDecodedFile DecodeFile(const std::string& APath, bool AKeepPixels, const TFrameCheck& ACheck = nullptr);

// Seeks to ASeconds (to the key frame at or before it) and decodes video up to
// the first picture; returns its time in seconds, or -1 when the seek or
// the decoding fails.
double SeekAndDecode(const std::string& APath, double ASeconds);

// Peak signal-to-noise ratio in dB of the luma (BT.601 weights) of two BGRX
// pictures. Luma, because 4:2:0 chroma blurs every sharp colour edge by a
// pixel whatever the bit rate, which would hide the encoder's own loss.
double PsnrLuma(const uint8_t* A, const uint8_t* B, int AWidth, int AHeight);
