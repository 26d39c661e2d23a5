#pragma once
// Opening a recorded file for decoding with FFmpeg's own reader, shared by the tests' file
// reader and the recording benchmark's streaming one.
#include <functional>
#include <string>

extern "C" {
#include <libavformat/avformat.h>
}

#include "videofile/AvHandles.h"

// A file open for reading, with its best video and audio streams and a decoder for each.
struct TOpenedRecording {
  TInputPtr Format;
  AVStream* Video = nullptr;
  AVStream* Audio = nullptr;
  TCodecContextPtr VideoDecoder;
  TCodecContextPtr AudioDecoder;
};

// Raises std::runtime_error "AWhat: FFmpeg's reason" when ACode is an FFmpeg error.
void CheckAv(int ACode, const char* AWhat);
// Raises std::runtime_error when the file cannot be opened or lacks either stream.
TOpenedRecording OpenRecording(const std::string& APath);
// Sample AIndex of channel AChannel of a decoded audio frame, as a float in -1 .. 1, whatever
// its sample format (float, 16 or 32 bits, planar or interleaved).
float SampleAt(const AVFrame* AFrame, int AChannel, int AIndex);

// What DecodeRecording hands on, in the file's order; any of them may be left empty.
struct TDecodeCalls {
  // Each video chunk read; ARepeat: it is empty, a frame that repeats the picture before,
  // and is not decoded.
  std::function<void(bool ARepeat)> VideoChunk;
  // Each decoded picture and its time in seconds.
  std::function<void(const AVFrame& APicture, double ATime)> Picture;
  // Each decoded block of sound, and the time of the file's first sound in seconds.
  std::function<void(const AVFrame& ASound, double AFirstSound)> Sound;
};
// Reads and decodes the whole file, the decoders drained at its end. Raises
// std::runtime_error, with FFmpeg's reason, when reading or decoding fails.
void DecodeRecording(TOpenedRecording& AFile, const TDecodeCalls& ACalls);
