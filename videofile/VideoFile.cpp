#include "VideoFile.h"

#include "AvHandles.h"
#include "MediaWriter.h"
#include "MediaEncoder.h"
#include "MediaQueue.h"
#include "MediaWriter.h"
#include "PictureConversion.h"
#include "kovanta.h"

extern "C" {
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
}

#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <vector>
#include <new>
#include <optional>
#include <system_error>
#include <thread>

namespace {

constexpr int32_t MIN_SIDE = 2;
constexpr int32_t MAX_SIDE = 4096;
constexpr int32_t FILE_MAX_FRAME_RATE = 120;
constexpr int32_t FILE_MIN_VIDEO_BITRATE = 10000;
constexpr int32_t FILE_MAX_VIDEO_BITRATE = 100000000;
constexpr int32_t MP3_SAMPLE_RATES[] = {8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100, 48000};
// Opus takes only these; the PCM is not resampled, so another rate needs AAC.
constexpr int32_t OPUS_SAMPLE_RATES[] = {8000, 12000, 16000, 24000, 48000};
constexpr int32_t MAX_CRF = 51;
constexpr int32_t MAX_VP9_CRF = 63;
constexpr int32_t KEY_FRAME_SECONDS = 10;  // as the encoder's key-frame interval
constexpr int PIXEL_SIZE = 4;
constexpr int SAMPLE_SIZE = 2;  // 16-bit PCM
// Pictures may wait for the encoder up to this many bytes (at least two);
// then writeVideoFrame waits up to one frame's time for the encoder, and
// when it is still behind the frame repeats the picture before it.
constexpr std::size_t QUEUED_VIDEO_BYTES = 48u << 20;
constexpr std::size_t MAX_QUEUED_VIDEO_FRAMES = 32;
constexpr std::size_t MAX_QUEUED_AUDIO_BLOCKS = 256;

// Highest audio bit rate MP3 allows at a sample rate: MPEG-1 layer III above
// 24 kHz, MPEG-2 from 16 to 24 kHz, MPEG-2.5 below.
int32_t mp3_MaxBitrate(int32_t ASampleRate) {
  if (ASampleRate >= 32000) return 320000;
  if (ASampleRate >= 16000) return 160000;
  return 64000;
}
int32_t mp3_MinBitrate(int32_t ASampleRate) { return ASampleRate >= 32000 ? 32000 : 8000; }

// A new thread takes the name of the thread that starts it, so the threads libx264 starts
// for itself are named (for top -H, perf and the benchmarks) by naming
// the caller while they are started; the caller's own name comes back at the end of the scope.
class TStartedThreadsName {
public:
  explicit TStartedThreadsName(const char* AName) {
    FKept = pthread_getname_np(pthread_self(), FSaved, sizeof FSaved) == 0;
    if (FKept) pthread_setname_np(pthread_self(), AName);
  }
  ~TStartedThreadsName() {
    if (FKept) pthread_setname_np(pthread_self(), FSaved);
  }
  TStartedThreadsName(const TStartedThreadsName&) = delete;
  TStartedThreadsName& operator=(const TStartedThreadsName&) = delete;

private:
  char FSaved[16] = {};  // the kernel keeps 15 bytes and the end
  bool FKept = false;
};

}  // namespace

void raise_AvError(int AError, int32_t ACode, const std::string& AWhat) {
  if (AError == AVERROR(ENOMEM)) ACode = KOVANTA_E_OUT_OF_MEMORY;
  throw EVideoFile(ACode, AWhat + ": " + av_ErrorText(AError));
}

void raise_OutOfMemory(const char* AWhat) {
  throw EVideoFile(KOVANTA_E_OUT_OF_MEMORY, std::string(AWhat) + ": out of memory");
}

int ThreadsForPicture(int32_t AWidth, int32_t AHeight) {
  constexpr int64_t kPlain = 640 * 480;
  constexpr int kMaxThreads = 4;
  const int64_t Pixels = int64_t(AWidth) * AHeight;
  const int Wanted = int(std::clamp<int64_t>((Pixels + kPlain - 1) / kPlain, 1, kMaxThreads));
  // The processors this process may run on, not all the machine has.
  cpu_set_t Set;
  CPU_ZERO(&Set);
  const int Machine = sched_getaffinity(0, sizeof Set, &Set) == 0
                          ? std::max(1, CPU_COUNT(&Set))
                          : int(std::max(1u, std::thread::hardware_concurrency()));
  return std::min(Wanted, Machine);
}

int32_t ValidateVideoSettings(const TVideoSettings& S) {
  auto Side = [](int32_t V) { return V >= MIN_SIDE && V <= MAX_SIDE && V % 2 == 0; };
  auto VideoRate = [](int32_t V) { return V >= FILE_MIN_VIDEO_BITRATE && V <= FILE_MAX_VIDEO_BITRATE; };
  auto OneOf = [&](const auto& ARates) {
    return std::find(std::begin(ARates), std::end(ARates), S.SampleRate) != std::end(ARates);
  };
  if (!Side(S.Width) || !Side(S.Height)) return KOVANTA_E_INVALID_SETTINGS;
  if (S.FrameRate < 1 || S.FrameRate > FILE_MAX_FRAME_RATE) return KOVANTA_E_INVALID_SETTINGS;
  if (S.Crf < 0) {
    if (!VideoRate(S.VideoBitrate)) return KOVANTA_E_INVALID_SETTINGS;
  } else if (S.Crf > (S.Container == TContainer::Webm ? MAX_VP9_CRF : MAX_CRF) ||
             (S.MaxVideoBitrate != 0 && !VideoRate(S.MaxVideoBitrate))) {
    return KOVANTA_E_INVALID_SETTINGS;
  }
  if (S.ThreadLimit < 0) return KOVANTA_E_INVALID_SETTINGS;
  if (S.Channels < 1 || S.Channels > 2) return KOVANTA_E_INVALID_SETTINGS;
  switch (S.AudioCodec) {
    case TAudioCodec::Mp3:
      // MP3 in AVI and Matroska; MP4 players expect AAC or Opus.
      if (S.Container == TContainer::Mp4 || S.Container == TContainer::Webm) return KOVANTA_E_INVALID_SETTINGS;
      if (!OneOf(MP3_SAMPLE_RATES)) return KOVANTA_E_INVALID_SETTINGS;
      if (S.AudioBitrate < mp3_MinBitrate(S.SampleRate) || S.AudioBitrate > mp3_MaxBitrate(S.SampleRate))
        return KOVANTA_E_INVALID_SETTINGS;
      break;
    case TAudioCodec::Aac:
      if (S.Container == TContainer::Avi || S.Container == TContainer::Webm) return KOVANTA_E_INVALID_SETTINGS;
      if (!OneOf(MP3_SAMPLE_RATES)) return KOVANTA_E_INVALID_SETTINGS;
      if (S.AudioBitrate < 8000 || S.AudioBitrate > 320000 * S.Channels) return KOVANTA_E_INVALID_SETTINGS;
      break;
    case TAudioCodec::Opus:
      if (S.Container == TContainer::Avi) return KOVANTA_E_INVALID_SETTINGS;
      if (!OneOf(OPUS_SAMPLE_RATES)) return KOVANTA_E_INVALID_SETTINGS;
      if (S.AudioBitrate < 6000 || S.AudioBitrate > 256000 * S.Channels) return KOVANTA_E_INVALID_SETTINGS;
      break;
    default: return KOVANTA_E_INVALID_SETTINGS;
  }
  return KOVANTA_OK;
}

struct TVideoFile::TImpl {
  TVideoSettings FSettings;
  TVideoFileHooks FHooks;
  // Members are destroyed in reverse: the thread is joined before anything it uses goes.
  std::optional<TMediaEncoder> FEncoder;
  std::optional<TMediaWriter> FWriter;  // used by the encoder thread only once it runs
  std::optional<TMediaQueue> FQueue;
  // The callers' frames are converted straight into the encoder's pictures; one
  // video writer at a time, which also keeps the frame numbers in order.
  std::mutex FVideoLock;
  std::chrono::milliseconds FFrameTime{0};
  // The caller's frame behind the picture the file shows now: a frame equal
  // to it is written as a repeat, not encoded. Under FVideoLock.
  std::vector<uint8_t> FLastFrame;
  bool FHaveLastFrame = false;
  int64_t FLastForcedKey = -1;  // frame number of the last still frame made a key frame
  int64_t FKeyInterval = 0;     // frames

  std::atomic<int64_t> FVideoFrames{0};
  std::atomic<int64_t> FAudioBlocks{0};
  std::atomic<int64_t> FPicturesWritten{0};   // frames that carry their own picture
  std::atomic<int64_t> FPicturesRepeated{0};  // frames that show the picture before
  std::atomic<int64_t> FPicturesUnchanged{0};  // of the written: the picture before again, not encoded
  std::atomic<int64_t> FFramesInFile{0};       // the writer's video frames, as the encoder thread left them
  std::atomic<int32_t> FError{KOVANTA_OK};    // first failure met by the encoder thread

  std::thread FWorker;
  bool FClosed = false;
  int32_t FCloseResult = KOVANTA_OK;

  void open(const char* AFileName, const TVideoSettings& ASettings);
  int32_t write_Video(const void* AFrame);
  int32_t write_Audio(const void* AData);
  void on_Execute() noexcept;
  void set_Error(int32_t ACode) noexcept {
    if (ACode == KOVANTA_OK) return;
    int32_t Expected = KOVANTA_OK;
    FError.compare_exchange_strong(Expected, ACode);
  }
};

void TVideoFile::TImpl::open(const char* AFileName, const TVideoSettings& ASettings) {
  FSettings = ASettings;
  FFrameTime = std::chrono::milliseconds(std::max(1, 1000 / ASettings.FrameRate));
  FKeyInterval = int64_t(ASettings.FrameRate) * KEY_FRAME_SECONDS;
  {
    TStartedThreadsName Name("kovanta-x264");
    FEncoder.emplace(ASettings);
  }
  const AVCodecContext* Video = FEncoder->VideoCodec();
  const std::size_t PictureBytes = std::size_t(
      av_image_get_buffer_size(Video->pix_fmt, Video->width, Video->height, 1));
  const std::size_t BlockBytes = std::size_t(FEncoder->AudioFrameSize()) * std::size_t(ASettings.Channels) *
                                 SAMPLE_SIZE;
  try {
    FQueue.emplace(Video->width, Video->height, Video->pix_fmt,
                   std::clamp<std::size_t>(QUEUED_VIDEO_BYTES / PictureBytes, 2, MAX_QUEUED_VIDEO_FRAMES), BlockBytes,
                   MAX_QUEUED_AUDIO_BLOCKS);
  } catch (const std::bad_alloc&) {
    throw EVideoFile(KOVANTA_E_OUT_OF_MEMORY, "out of memory for the frame buffers");
  }
  try {
    FLastFrame.resize(std::size_t(ASettings.Width) * std::size_t(ASettings.Height) * PIXEL_SIZE);
  } catch (const std::bad_alloc&) {
    throw EVideoFile(KOVANTA_E_OUT_OF_MEMORY, "out of memory for the frame buffers");
  }
  FWriter.emplace(AFileName, FEncoder->VideoCodec(), FEncoder->AudioCodec(), ASettings.Container);
  try {
    FWorker = std::thread([this] {
      pthread_setname_np(pthread_self(), "kovanta");
      on_Execute();
    });
  } catch (const std::system_error& E) {
    FWriter->Discard();
    throw EVideoFile(KOVANTA_E_OUT_OF_MEMORY, std::string("cannot start the encoder thread: ") + E.what());
  }
}

int32_t TVideoFile::TImpl::write_Video(const void* AFrame) {
  std::scoped_lock Lock(FVideoLock);
  if (int32_t E = FError.load(); E == KOVANTA_E_WRITE || E == KOVANTA_E_DISK_FULL) {
    // Nothing more reaches the file, but the timeline goes on so that a
    // caller pacing video against audio keeps its rhythm.
    FVideoFrames.fetch_add(1);
    return E;
  }
  const uint8_t* Frame = static_cast<const uint8_t*>(AFrame);
  const bool Unchanged = FHaveLastFrame && std::memcmp(Frame, FLastFrame.data(), FLastFrame.size()) == 0;
  bool ForceKey = false;
  if (Unchanged) {
    // A still screen keeps a key frame at the interval, so that it seeks.
    const int64_t Index = FVideoFrames.load();
    const int64_t LastKey = std::max(FEncoder->LastKeyFrame(), FLastForcedKey);
    if (Index - std::max<int64_t>(LastKey, 0) < FKeyInterval) {
      FVideoFrames.fetch_add(1);
      FPicturesWritten.fetch_add(1);
      FPicturesUnchanged.fetch_add(1);
      return FError.load();
    }
    ForceKey = true;
  }
  TFramePtr Picture;
  try {
    Picture = FQueue->AcquirePicture(FFrameTime);
  } catch (const std::bad_alloc&) {
    return KOVANTA_E_OUT_OF_MEMORY;
  }
  if (!Picture) {
    if (FQueue->Finishing()) return KOVANTA_E_INVALID_HANDLE;
    // The encoder is behind: this frame shows the picture before it, so the
    // timeline stays right and the caller is not held up.
    FVideoFrames.fetch_add(1);
    FPicturesRepeated.fetch_add(1);
    return FError.load();
  }
  ConvertBgrxToYuv420(Frame, FSettings.Width * PIXEL_SIZE, FSettings.Width, FSettings.Height, Picture->data,
                      Picture->linesize);
  Picture->pict_type = ForceKey ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
  if (ForceKey) FLastForcedKey = FVideoFrames.load();
  try {
    FQueue->PutPicture(std::move(Picture), FVideoFrames);
  } catch (const std::bad_alloc&) {
    return KOVANTA_E_OUT_OF_MEMORY;
  }
  if (!Unchanged) std::memcpy(FLastFrame.data(), Frame, FLastFrame.size());
  FHaveLastFrame = true;
  FPicturesWritten.fetch_add(1);
  return FError.load();
}

int32_t TVideoFile::TImpl::write_Audio(const void* AData) {
  if (int32_t E = FError.load(); E == KOVANTA_E_WRITE || E == KOVANTA_E_DISK_FULL) {
    FAudioBlocks.fetch_add(1);
    return E;
  }
  if (int32_t R = FQueue->PutBlock(AData, FAudioBlocks); R != KOVANTA_OK) return R;
  return FError.load();
}

void TVideoFile::TImpl::on_Execute() noexcept {
  TMediaItem Item;
  while (FQueue->Take(Item)) {
    try {
      if (FHooks.BeforeEncode) FHooks.BeforeEncode();
      if (FWriter->Stopped() == KOVANTA_OK) {
        const int32_t R = Item.Kind == TMediaKind::Video
                              ? FEncoder->EncodeVideo(Item.Picture.get(), Item.Index, *FWriter)
                              : FEncoder->EncodeAudio(Item.Block.get(), Item.Index, *FWriter);
        // Before the error can be seen: a caller told of a full disk reads the frames the file keeps.
        FFramesInFile.store(FWriter->VideoFrames());
        set_Error(R);
      }
    } catch (...) {
      FFramesInFile.store(FWriter->VideoFrames());
      set_Error(KOVANTA_E_ENCODE);
    }
    FQueue->Release(Item);
  }
  try {
    set_Error(FEncoder->Flush(*FWriter, FVideoFrames.load()));
    // A file that could not be finished after all is a write error, even
    // when the disk filled up first.
    const int32_t Finished = FWriter->Finish();
    FFramesInFile.store(FWriter->VideoFrames());
    if (Finished == KOVANTA_E_WRITE) {
      int32_t Expected = KOVANTA_E_DISK_FULL;
      if (!FError.compare_exchange_strong(Expected, KOVANTA_E_WRITE)) set_Error(KOVANTA_E_WRITE);
    }
  } catch (...) {
    FFramesInFile.store(FWriter->VideoFrames());
    set_Error(KOVANTA_E_WRITE);
  }
}

TVideoFile::TVideoFile(const char* AFileName, const TVideoSettings& ASettings, TVideoFileHooks AHooks)
    : FImpl(std::make_unique<TImpl>()) {
  FImpl->FHooks = std::move(AHooks);
  if (int32_t Code = ValidateVideoSettings(ASettings); Code != KOVANTA_OK)
    throw EVideoFile(Code, "the recording settings are out of range");
  FImpl->open(AFileName, ASettings);
}

TVideoFile::~TVideoFile() {
  if (FImpl && FImpl->FWorker.joinable()) Close();
}

int32_t TVideoFile::AudioFrameSize() const noexcept { return FImpl->FEncoder->AudioFrameSize(); }

double TVideoFile::VideoPTS() const noexcept {
  return double(FImpl->FVideoFrames.load()) * 1000.0 / FImpl->FSettings.FrameRate;
}

double TVideoFile::AudioPTS() const noexcept {
  const double Samples = double(FImpl->FAudioBlocks.load()) * AudioFrameSize() + double(FImpl->FEncoder->AudioDelay());
  return Samples * 1000.0 / FImpl->FSettings.SampleRate;
}

int32_t TVideoFile::WriteVideoFrame(const void* AFrame) {
  if (!AFrame) return KOVANTA_E_INVALID_ARGUMENT;
  return FImpl->write_Video(AFrame);
}

int32_t TVideoFile::WriteAudioFrame(const void* AData) {
  if (!AData) return KOVANTA_E_INVALID_ARGUMENT;
  return FImpl->write_Audio(AData);
}

void TVideoFile::FrameCounts(int64_t& AWritten, int64_t& ARepeated, int64_t& AUnchanged) const noexcept {
  AWritten = FImpl->FPicturesWritten.load();
  ARepeated = FImpl->FPicturesRepeated.load();
  AUnchanged = FImpl->FPicturesUnchanged.load();
}

int64_t TVideoFile::FramesInFile() const noexcept { return FImpl->FFramesInFile.load(); }

int32_t TVideoFile::Close() {
  TImpl& I = *FImpl;
  if (I.FClosed) return I.FCloseResult;
  I.FQueue->Finish();
  I.FWorker.join();
  I.FClosed = true;
  I.FCloseResult = I.FError.load();
  return I.FCloseResult;
}
