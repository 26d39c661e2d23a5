// TMediaEncoder: the H.264 and audio (MP3, AAC or Opus) encoders of one recording, with the
// conversions from the callers' BGRX frames and 16-bit PCM. Internal to kovanta.
#pragma once

#include "VideoFile.h"

#include <cstdint>
#include <memory>

struct AVCodecContext;
struct AVFrame;
class TMediaWriter;

// Thread-safety: one thread at a time (the constructor's, then the encoder thread).
class TMediaEncoder {
public:
  // Opens both encoders; raises EVideoFile.
  explicit TMediaEncoder(const TVideoSettings& ASettings);
  ~TMediaEncoder();
  TMediaEncoder(const TMediaEncoder&) = delete;
  TMediaEncoder& operator=(const TMediaEncoder&) = delete;

  const AVCodecContext* VideoCodec() const noexcept;
  const AVCodecContext* AudioCodec() const noexcept;
  int32_t AudioFrameSize() const noexcept;  // sample frames per block
  // Samples by which the file's sound lags the samples handed in: the
  // encoder's delay (MP3, AAC), or 0 where the file's header has readers drop it (Opus).
  int64_t AudioDelay() const noexcept;
  // Frame number of the last key frame encoded, -1 before the first; any thread.
  int64_t LastKeyFrame() const noexcept;

  // Encode frame number AIndex (a picture in the video encoder's format;
  // numbers the encoder is not given show the picture before them) or audio
  // block number AIndex (16-bit PCM) and hand the packets to AWriter. Return
  // KOVANTA_OK or the code of a failure met now; a stream that failed
  // encodes nothing more.
  int32_t EncodeVideo(AVFrame* APicture, int64_t AIndex, TMediaWriter& AWriter);
  int32_t EncodeAudio(const uint8_t* AData, int64_t AIndex, TMediaWriter& AWriter);
  // Drains both encoders into AWriter; AFrames is the number of frames of
  // the recording, so that frames at its end that repeat the last picture
  // still count on the file's timeline.
  int32_t Flush(TMediaWriter& AWriter, int64_t AFrames);

private:
  struct TImpl;
  std::unique_ptr<TImpl> FImpl;
};
