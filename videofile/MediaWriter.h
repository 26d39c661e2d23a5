// TMediaWriter: the file of one recording (AVI, fragmented MP4, Matroska or WebM),
// with one video and one audio stream. Internal to kovanta.
#pragma once

#include "VideoFile.h"

#include <cstdint>
#include <memory>
#include <string>

struct AVCodecContext;
struct AVCodecParameters;
struct AVPacket;
struct AVRational;

enum class TMediaKind;

// One stream of the file: its codec's parameters, the time base of the
// packets handed in, and (video) the frame rate.
struct TStreamSpec {
  const AVCodecParameters* Parameters = nullptr;
  int TimeBaseNum = 0, TimeBaseDen = 1;
  int FrameRateNum = 0, FrameRateDen = 1;
};

// Thread-safety: one thread at a time (the encoder thread).
class TMediaWriter {
public:
  // Creates AFileName (see TOutputFile: a file another recording holds is
  // refused and left alone) with a stream for each opened encoder (AAudio
  // may be nil: no audio stream) and writes the header. Raises EVideoFile
  // (KOVANTA_E_DISK_FULL when not even the header has room); a failed
  // create leaves no half-made file behind.
  TMediaWriter(const std::string& AFileName, const AVCodecContext* AVideo, const AVCodecContext* AAudio,
               TContainer AContainer = TContainer::Avi);
  TMediaWriter(const std::string& AFileName, const TStreamSpec& AVideo, const TStreamSpec* AAudio,
               TContainer AContainer);
  ~TMediaWriter();
  TMediaWriter(const TMediaWriter&) = delete;
  TMediaWriter& operator=(const TMediaWriter&) = delete;

  // Writes one packet of the kind's stream, stamped in that stream's time
  // base, and takes its data. Space for the packet and for finishing the
  // file after it is reserved first. Video frame numbers the packets skip
  // show the picture before them: an empty chunk each in AVI, a longer
  // duration of that picture elsewhere. Returns KOVANTA_OK, or the reason
  // (Stopped) why this and every later packet is dropped.
  int32_t Write(AVPacket* APacket, TMediaKind AKind);

  // The video ends after AFrames frames: frames after the last packet
  // repeat its picture. Called once, after the last video packet.
  int32_t EndVideo(int64_t AFrames);

  // KOVANTA_OK while packets are taken; KOVANTA_E_DISK_FULL once the disk
  // had no room left for the next one (the file is still finished by
  // Finish), KOVANTA_E_WRITE once a write failed.
  int32_t Stopped() const noexcept;

  // Frames of the video timeline that the file holds: up to the end of the last picture it
  // took, a picture that waits for the next one counting as long as Finish would make it.
  // Changes no more once Stopped() is not KOVANTA_OK.
  int64_t VideoFrames() const noexcept;

  // Writes what still waits for interleaving and the index (also after
  // KOVANTA_E_DISK_FULL, into the reserved room), gives back the room not
  // used and closes the file, which releases it for other recordings.
  // Returns Stopped(), or KOVANTA_E_WRITE when finishing failed.
  int32_t Finish();

  // Closes the file and removes it: for a recording that could not start.
  void Discard() noexcept;

private:
  struct TImpl;
  std::unique_ptr<TImpl> FImpl;
};
