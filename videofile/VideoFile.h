// TVideoFile: one file being recorded (AVI, MP4, Matroska or WebM), with its encoder thread.
// Internal to kovanta; callers use the C interface of kovanta.h.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

// H.264 in all but WebM, which takes VP9.
enum class TContainer { Avi, Mp4, Matroska, Webm };
enum class TAudioCodec { Mp3, Aac, Opus };

struct TVideoSettings {
  int32_t Width = 0;
  int32_t Height = 0;
  int32_t FrameRate = 0;     // frames per second
  int32_t VideoBitrate = 0;  // bit/s
  int32_t SampleRate = 0;    // Hz, of the PCM handed in
  int32_t Channels = 0;      // of the PCM handed in
  int32_t AudioBitrate = 0;  // bit/s
  TContainer Container = TContainer::Avi;
  TAudioCodec AudioCodec = TAudioCodec::Mp3;
  // Constant quality: x264's CRF (0..51), with MaxVideoBitrate as its ceiling
  // (0: one the library picks for the picture size). -1: VideoBitrate is the bit rate.
  int32_t Crf = -1;
  int32_t MaxVideoBitrate = 0;
  int32_t ThreadLimit = 0;  // encoder threads at most; 0: the library's choice
};

// Raised by the constructor; Code() is one of the KOVANTA_E_* values.
class EVideoFile : public std::runtime_error {
public:
  EVideoFile(int32_t ACode, const std::string& AMessage) : std::runtime_error(AMessage), FCode(ACode) {}
  int32_t Code() const noexcept { return FCode; }
  std::string Message() const { return what(); }

private:
  int32_t FCode;
};

// Raise EVideoFile for an FFmpeg error code (KOVANTA_E_OUT_OF_MEMORY when
// FFmpeg ran out of memory, else ACode), or for a failed allocation.
[[noreturn]] void raise_AvError(int AError, int32_t ACode, const std::string& AWhat);
[[noreturn]] void raise_OutOfMemory(const char* AWhat);
template <class T>
T* check_Alloc(T* P, const char* AWhat) {
  if (!P) raise_OutOfMemory(AWhat);
  return P;
}

// Threads that convert and encode pictures of this size: one for the plain
// 640 x 480 and smaller, one more per 640 x 480 worth of pixels up to four
// (Full HD), never more than the machine has.
int ThreadsForPicture(int32_t AWidth, int32_t AHeight);

// Returns KOVANTA_OK or the KOVANTA_E_* code when the settings cannot be used.
int32_t ValidateVideoSettings(const TVideoSettings& ASettings);

// Called on the encoder thread before each picture or block is encoded:
// lets a test hold the encoder back. The library itself sets none.
struct TVideoFileHooks {
  std::function<void()> BeforeEncode;
};

// Thread-safety: WriteVideoFrame and WriteAudioFrame may run at the same time
// on different threads; the getters on any thread. Close must not overlap a
// write (the handle registry guarantees that) and runs once.
class TVideoFile {
public:
  // Creates the file and starts the encoder thread; raises EVideoFile.
  TVideoFile(const char* AFileName, const TVideoSettings& ASettings, TVideoFileHooks AHooks = {});
  ~TVideoFile();  // closes the file if Close was not called
  TVideoFile(const TVideoFile&) = delete;
  TVideoFile& operator=(const TVideoFile&) = delete;

  int32_t AudioFrameSize() const noexcept;
  double VideoPTS() const noexcept;
  double AudioPTS() const noexcept;

  // Frames handed in that carry their own picture (AUnchanged of them were
  // the picture before once more and were written as repeats, not encoded),
  // and frames that show the picture before them because the encoder was behind.
  void FrameCounts(int64_t& AWritten, int64_t& ARepeated, int64_t& AUnchanged) const noexcept;
  // Frames of the video timeline that reached the file (see KovantaFrameCounts.InFile). No
  // longer changes once a write has returned KOVANTA_E_WRITE or KOVANTA_E_DISK_FULL; after
  // Close, what the finished file holds.
  int64_t FramesInFile() const noexcept;

  // Convert the frame or copy the block and queue it; KOVANTA_OK or an error
  // code. A frame waits at most one frame's time for room in the queue, then
  // repeats the picture before it.
  int32_t WriteVideoFrame(const void* AFrame);
  int32_t WriteAudioFrame(const void* AData);

  // Encodes what is queued, flushes the encoders, writes the trailer and
  // closes the file; returns the first error met while recording.
  int32_t Close();

private:
  struct TImpl;
  std::unique_ptr<TImpl> FImpl;
};
