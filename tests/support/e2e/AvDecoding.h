#pragma once
// Opening a recorded file for decoding with FFmpeg's own reader, shared by the tests' file
// reader and the recording benchmark's streaming one.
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
