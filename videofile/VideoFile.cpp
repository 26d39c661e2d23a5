#include "VideoFile.h"

#include "kovanta.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/error.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

namespace {

struct TCodecContextFree {
  void operator()(AVCodecContext* P) const noexcept { avcodec_free_context(&P); }
};
struct TFrameFree {
  void operator()(AVFrame* P) const noexcept { av_frame_free(&P); }
};
struct TPacketFree {
  void operator()(AVPacket* P) const noexcept { av_packet_free(&P); }
};
struct TSwsFree {
  void operator()(SwsContext* P) const noexcept { sws_freeContext(P); }
};
struct TSwrFree {
  void operator()(SwrContext* P) const noexcept { swr_free(&P); }
};
// Closes the file (if open) before freeing the muxer and its streams.
struct TOutputFree {
  void operator()(AVFormatContext* P) const noexcept {
    if (P->pb) avio_closep(&P->pb);
    avformat_free_context(P);
  }
};
using TCodecContextPtr = std::unique_ptr<AVCodecContext, TCodecContextFree>;
using TFramePtr = std::unique_ptr<AVFrame, TFrameFree>;
using TPacketPtr = std::unique_ptr<AVPacket, TPacketFree>;
using TSwsPtr = std::unique_ptr<SwsContext, TSwsFree>;
using TSwrPtr = std::unique_ptr<SwrContext, TSwrFree>;
using TOutputPtr = std::unique_ptr<AVFormatContext, TOutputFree>;

constexpr int32_t kMinSide = 2;
constexpr int32_t kMaxSide = 4096;
constexpr int32_t kMaxFrameRate = 120;
constexpr int32_t kMinVideoBitrate = 10000;
constexpr int32_t kMaxVideoBitrate = 100000000;
constexpr int32_t kMp3SampleRates[] = {8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100, 48000};
constexpr int kPixelSize = 4;
constexpr int kSampleSize = 2;  // 16-bit PCM
// Frames may wait for the encoder up to this many bytes (at least two
// frames), then writeVideoFrame waits: losing a frame would shift the timeline.
constexpr std::size_t kQueuedVideoBytes = 48u << 20;
constexpr std::size_t kMaxQueuedVideoFrames = 32;
constexpr std::size_t kMaxQueuedAudioBlocks = 256;
// A stream with no packet for this long no longer holds the other back, so
// a stalled stream cannot keep packets from reaching the disk.
constexpr int64_t kMaxInterleaveDelta = 500000;  // microseconds
constexpr int kKeyFrameSeconds = 10;

// Removes a file that a failed create left behind. Only a regular file: the
// path may name a device or a link that must stay ("/dev/full").
void remove_Partial(const std::string& APath) noexcept {
  struct stat S;
  if (::lstat(APath.c_str(), &S) == 0 && S_ISREG(S.st_mode)) ::unlink(APath.c_str());
}

std::string av_ErrorText(int AError) {
  char Text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(AError, Text, sizeof Text);
  return Text;
}

[[noreturn]] void raise_AvError(int AError, int32_t ACode, const std::string& AWhat) {
  if (AError == AVERROR(ENOMEM)) ACode = KOVANTA_E_OUT_OF_MEMORY;
  throw EVideoFile(ACode, AWhat + ": " + av_ErrorText(AError));
}

template <class T> T* check_Alloc(T* P, const char* AWhat) {
  if (!P) throw EVideoFile(KOVANTA_E_OUT_OF_MEMORY, std::string(AWhat) + ": out of memory");
  return P;
}

// Highest audio bit rate MP3 allows at a sample rate: MPEG-1 layer III above
// 24 kHz, MPEG-2 from 16 to 24 kHz, MPEG-2.5 below.
int32_t mp3_MaxBitrate(int32_t ASampleRate) {
  if (ASampleRate >= 32000) return 320000;
  if (ASampleRate >= 16000) return 160000;
  return 64000;
}
int32_t mp3_MinBitrate(int32_t ASampleRate) { return ASampleRate >= 32000 ? 32000 : 8000; }

}  // namespace

int32_t ValidateVideoSettings(const TVideoSettings& S) {
  auto Side = [](int32_t V) { return V >= kMinSide && V <= kMaxSide && V % 2 == 0; };
  if (!Side(S.Width) || !Side(S.Height)) return KOVANTA_E_INVALID_SETTINGS;
  if (S.FrameRate < 1 || S.FrameRate > kMaxFrameRate) return KOVANTA_E_INVALID_SETTINGS;
  if (S.VideoBitrate < kMinVideoBitrate || S.VideoBitrate > kMaxVideoBitrate) return KOVANTA_E_INVALID_SETTINGS;
  if (std::find(std::begin(kMp3SampleRates), std::end(kMp3SampleRates), S.SampleRate) == std::end(kMp3SampleRates))
    return KOVANTA_E_INVALID_SETTINGS;
  if (S.Channels < 1 || S.Channels > 2) return KOVANTA_E_INVALID_SETTINGS;
  if (S.AudioBitrate < mp3_MinBitrate(S.SampleRate) || S.AudioBitrate > mp3_MaxBitrate(S.SampleRate))
    return KOVANTA_E_INVALID_SETTINGS;
  return KOVANTA_OK;
}

struct TVideoFile::TImpl {
  enum class TKind { Video, Audio };
  struct TItem {
    TKind Kind;
    std::unique_ptr<uint8_t[]> Data;
    int64_t Index;  // frame number, or audio block number
  };

  TVideoSettings FSettings;
  std::string FFileName;
  std::size_t FFrameBytes = 0;
  std::size_t FBlockBytes = 0;
  int32_t FAudioFrameSize = 0;
  int64_t FAudioDelay = 0;  // samples the MP3 encoder puts before the first one handed in
  std::size_t FMaxVideoBuffers = 0;

  // Touched by the encoder thread only (and by the constructor before it starts).
  TOutputPtr FOutput;
  AVStream* FVideoStream = nullptr;  // owned by FOutput
  AVStream* FAudioStream = nullptr;
  TCodecContextPtr FVideoCodec;
  TCodecContextPtr FAudioCodec;
  TSwsPtr FScaler;
  TSwrPtr FResampler;
  TFramePtr FVideoFrame;
  TFramePtr FAudioFrame;
  TPacketPtr FPacket;
  bool FWriteFailed = false;
  bool FVideoFailed = false;
  bool FAudioFailed = false;

  // The queue between the writing callers and the encoder thread.
  std::mutex FQueueLock;
  std::condition_variable FWorkReady;
  std::condition_variable FSpaceFree;
  std::deque<TItem> FQueue;
  std::vector<std::unique_ptr<uint8_t[]>> FFreeVideo;
  std::vector<std::unique_ptr<uint8_t[]>> FFreeAudio;
  std::size_t FVideoBuffers = 0;  // allocated, free or queued
  std::size_t FAudioBuffers = 0;
  bool FFinishing = false;

  std::atomic<int64_t> FVideoFrames{0};
  std::atomic<int64_t> FAudioBlocks{0};
  std::atomic<int32_t> FError{KOVANTA_OK};  // first failure met by the encoder thread

  std::thread FWorker;
  bool FClosed = false;
  int32_t FCloseResult = KOVANTA_OK;

  void open(const char* AFileName, const TVideoSettings& ASettings);
  void open_VideoCodec();
  void open_AudioCodec();
  void open_Output();

  int32_t write_Item(TKind AKind, const void* AData);
  void on_Execute() noexcept;
  void encode_Video(const uint8_t* AData, int64_t AIndex);
  void encode_Audio(const uint8_t* AData, int64_t AIndex);
  void drain_Packets(AVCodecContext* ACodec, AVStream* AStream, int64_t AShift, bool& AFailed);
  void write_Packet(AVPacket* APacket);
  void finish_File();
  void set_Error(int32_t ACode) noexcept {
    int32_t Expected = KOVANTA_OK;
    FError.compare_exchange_strong(Expected, ACode);
  }
};

void TVideoFile::TImpl::open(const char* AFileName, const TVideoSettings& ASettings) {
  FSettings = ASettings;
  FFileName = AFileName;
  FFrameBytes = std::size_t(ASettings.Width) * std::size_t(ASettings.Height) * kPixelSize;
  FMaxVideoBuffers = std::clamp<std::size_t>(kQueuedVideoBytes / FFrameBytes, 2, kMaxQueuedVideoFrames);

  const AVCodec* X264 = avcodec_find_encoder_by_name("libx264");
  const AVCodec* Lame = avcodec_find_encoder_by_name("libmp3lame");
  const AVOutputFormat* Avi = av_guess_format("avi", nullptr, nullptr);
  if (!X264) throw EVideoFile(KOVANTA_E_ENCODER_UNAVAILABLE, "the libx264 encoder is not available");
  if (!Lame) throw EVideoFile(KOVANTA_E_ENCODER_UNAVAILABLE, "the libmp3lame encoder is not available");
  if (!Avi) throw EVideoFile(KOVANTA_E_ENCODER_UNAVAILABLE, "the AVI writer is not available");

  open_VideoCodec();
  open_AudioCodec();
  FPacket.reset(check_Alloc(av_packet_alloc(), "av_packet_alloc"));

  // Two free buffers of each kind up front, zero-filled so that the first
  // writes copy into memory that is already mapped.
  try {
    for (int I = 0; I < 2; ++I) {
      FFreeVideo.push_back(std::make_unique<uint8_t[]>(FFrameBytes));
      FFreeAudio.push_back(std::make_unique<uint8_t[]>(FBlockBytes));
      ++FVideoBuffers;
      ++FAudioBuffers;
    }
  } catch (const std::bad_alloc&) {
    throw EVideoFile(KOVANTA_E_OUT_OF_MEMORY, "out of memory for the frame buffers");
  }

  open_Output();
  try {
    FWorker = std::thread([this] { on_Execute(); });
  } catch (const std::system_error& E) {
    FOutput.reset();
    remove_Partial(FFileName);
    throw EVideoFile(KOVANTA_E_OUT_OF_MEMORY, std::string("cannot start the encoder thread: ") + E.what());
  }
}

void TVideoFile::TImpl::open_VideoCodec() {
  const AVCodec* X264 = avcodec_find_encoder_by_name("libx264");
  FVideoCodec.reset(check_Alloc(avcodec_alloc_context3(X264), "avcodec_alloc_context3"));
  AVCodecContext* C = FVideoCodec.get();
  C->width = FSettings.Width;
  C->height = FSettings.Height;
  C->pix_fmt = AV_PIX_FMT_YUV420P;
  C->time_base = AVRational{1, FSettings.FrameRate};
  C->framerate = AVRational{FSettings.FrameRate, 1};
  C->bit_rate = FSettings.VideoBitrate;
  C->gop_size = FSettings.FrameRate * kKeyFrameSeconds;
  C->max_b_frames = 0;
  C->thread_count = 1;
  av_opt_set(C->priv_data, "preset", "veryfast", 0);
  av_opt_set(C->priv_data, "tune", "zerolatency", 0);
  if (int R = avcodec_open2(C, X264, nullptr); R < 0)
    raise_AvError(R, KOVANTA_E_ENCODER_UNAVAILABLE, "cannot open the libx264 encoder");

  FVideoFrame.reset(check_Alloc(av_frame_alloc(), "av_frame_alloc"));
  FVideoFrame->format = C->pix_fmt;
  FVideoFrame->width = C->width;
  FVideoFrame->height = C->height;
  if (int R = av_frame_get_buffer(FVideoFrame.get(), 0); R < 0) raise_AvError(R, KOVANTA_E_OUT_OF_MEMORY, "av_frame_get_buffer");

  // Same size, so the filter only matters for the chroma subsampling.
  FScaler.reset(sws_getContext(C->width, C->height, AV_PIX_FMT_BGR0, C->width, C->height, C->pix_fmt,
                               SWS_BILINEAR, nullptr, nullptr, nullptr));
  if (!FScaler) throw EVideoFile(KOVANTA_E_ENCODER_UNAVAILABLE, "cannot convert BGRX frames for libx264");
}

void TVideoFile::TImpl::open_AudioCodec() {
  const AVCodec* Lame = avcodec_find_encoder_by_name("libmp3lame");
  FAudioCodec.reset(check_Alloc(avcodec_alloc_context3(Lame), "avcodec_alloc_context3"));
  AVCodecContext* C = FAudioCodec.get();
  C->sample_rate = FSettings.SampleRate;
  av_channel_layout_default(&C->ch_layout, FSettings.Channels);
  C->bit_rate = FSettings.AudioBitrate;
  C->time_base = AVRational{1, FSettings.SampleRate};
  // Planar 16-bit keeps the samples exact; any format the encoder lists will do.
  C->sample_fmt = Lame->sample_fmts ? Lame->sample_fmts[0] : AV_SAMPLE_FMT_S16P;
  for (const AVSampleFormat* F = Lame->sample_fmts; F && *F != AV_SAMPLE_FMT_NONE; ++F)
    if (*F == AV_SAMPLE_FMT_S16P) C->sample_fmt = AV_SAMPLE_FMT_S16P;
  if (int R = avcodec_open2(C, Lame, nullptr); R < 0)
    raise_AvError(R, KOVANTA_E_ENCODER_UNAVAILABLE, "cannot open the libmp3lame encoder");
  if (C->frame_size <= 0 || C->sample_rate != FSettings.SampleRate)
    throw EVideoFile(KOVANTA_E_ENCODER_UNAVAILABLE, "the MP3 encoder chose an unexpected format");
  FAudioFrameSize = C->frame_size;
  FAudioDelay = C->initial_padding;
  FBlockBytes = std::size_t(FAudioFrameSize) * std::size_t(FSettings.Channels) * kSampleSize;

  FAudioFrame.reset(check_Alloc(av_frame_alloc(), "av_frame_alloc"));
  FAudioFrame->format = C->sample_fmt;
  FAudioFrame->nb_samples = C->frame_size;
  FAudioFrame->sample_rate = C->sample_rate;
  if (int R = av_channel_layout_copy(&FAudioFrame->ch_layout, &C->ch_layout); R < 0)
    raise_AvError(R, KOVANTA_E_OUT_OF_MEMORY, "av_channel_layout_copy");
  if (int R = av_frame_get_buffer(FAudioFrame.get(), 0); R < 0) raise_AvError(R, KOVANTA_E_OUT_OF_MEMORY, "av_frame_get_buffer");

  SwrContext* Swr = nullptr;
  int R = swr_alloc_set_opts2(&Swr, &C->ch_layout, C->sample_fmt, C->sample_rate, &C->ch_layout, AV_SAMPLE_FMT_S16,
                              C->sample_rate, 0, nullptr);
  FResampler.reset(Swr);
  if (R < 0) raise_AvError(R, KOVANTA_E_ENCODER_UNAVAILABLE, "cannot set up the sample conversion");
  if (R = swr_init(Swr); R < 0) raise_AvError(R, KOVANTA_E_ENCODER_UNAVAILABLE, "cannot set up the sample conversion");
}

void TVideoFile::TImpl::open_Output() {
  AVFormatContext* Raw = nullptr;
  if (int R = avformat_alloc_output_context2(&Raw, av_guess_format("avi", nullptr, nullptr), nullptr, nullptr); R < 0)
    raise_AvError(R, KOVANTA_E_ENCODER_UNAVAILABLE, "cannot set up the AVI writer");
  FOutput.reset(Raw);
  AVFormatContext* F = Raw;
  F->max_interleave_delta = kMaxInterleaveDelta;
  // Every packet goes to the operating system at once: a killed recorder
  // loses at most what waits for interleaving.
  F->flush_packets = 1;

  FVideoStream = check_Alloc(avformat_new_stream(F, nullptr), "avformat_new_stream");
  FVideoStream->time_base = FVideoCodec->time_base;
  FVideoStream->avg_frame_rate = FVideoCodec->framerate;
  if (int R = avcodec_parameters_from_context(FVideoStream->codecpar, FVideoCodec.get()); R < 0)
    raise_AvError(R, KOVANTA_E_OUT_OF_MEMORY, "avcodec_parameters_from_context");
  FVideoStream->codecpar->codec_tag = MKTAG('H', '2', '6', '4');

  FAudioStream = check_Alloc(avformat_new_stream(F, nullptr), "avformat_new_stream");
  FAudioStream->time_base = FAudioCodec->time_base;
  if (int R = avcodec_parameters_from_context(FAudioStream->codecpar, FAudioCodec.get()); R < 0)
    raise_AvError(R, KOVANTA_E_OUT_OF_MEMORY, "avcodec_parameters_from_context");

  // "file:" keeps a path that looks like a URL ("http://...", "pipe:1") a path.
  const std::string Url = "file:" + FFileName;
  if (int R = avio_open(&F->pb, Url.c_str(), AVIO_FLAG_WRITE); R < 0)
    raise_AvError(R, KOVANTA_E_CREATE_FILE, "cannot create " + FFileName);
  try {
    if (int R = avformat_write_header(F, nullptr); R < 0) raise_AvError(R, KOVANTA_E_WRITE, "cannot write the AVI header");
    avio_flush(F->pb);
    if (F->pb->error < 0) raise_AvError(F->pb->error, KOVANTA_E_WRITE, "cannot write the AVI header");
  } catch (...) {
    FOutput.reset();
    remove_Partial(FFileName);  // no half-made file stays behind
    throw;
  }
}

int32_t TVideoFile::TImpl::write_Item(TKind AKind, const void* AData) {
  const bool IsVideo = AKind == TKind::Video;
  std::atomic<int64_t>& Count = IsVideo ? FVideoFrames : FAudioBlocks;
  auto& FreeList = IsVideo ? FFreeVideo : FFreeAudio;
  std::size_t& Allocated = IsVideo ? FVideoBuffers : FAudioBuffers;
  const std::size_t MaxBuffers = IsVideo ? FMaxVideoBuffers : kMaxQueuedAudioBlocks;
  const std::size_t Bytes = IsVideo ? FFrameBytes : FBlockBytes;

  std::unique_ptr<uint8_t[]> Buffer;
  {
    std::unique_lock Lock(FQueueLock);
    if (FFinishing) return KOVANTA_E_INVALID_HANDLE;
    if (int32_t E = FError.load(); E == KOVANTA_E_WRITE) {
      // Nothing more reaches the file, but the timeline goes on so that a
      // caller pacing video against audio keeps its rhythm.
      Count.fetch_add(1);
      return E;
    }
    FSpaceFree.wait(Lock, [&] { return FFinishing || !FreeList.empty() || Allocated < MaxBuffers; });
    if (FFinishing) return KOVANTA_E_INVALID_HANDLE;
    if (!FreeList.empty()) {
      Buffer = std::move(FreeList.back());
      FreeList.pop_back();
    } else {
      ++Allocated;
    }
  }
  if (!Buffer) {
    try {
      Buffer.reset(new uint8_t[Bytes]);
    } catch (const std::bad_alloc&) {
      std::scoped_lock Lock(FQueueLock);
      --Allocated;
      return KOVANTA_E_OUT_OF_MEMORY;
    }
  }
  // The copy runs outside the lock: an audio block never waits for a frame copy.
  std::memcpy(Buffer.get(), AData, Bytes);
  {
    // Counted under the lock, so the numbers follow the queue's order.
    std::scoped_lock Lock(FQueueLock);
    const int64_t Index = Count.load();
    try {
      FQueue.push_back(TItem{AKind, std::move(Buffer), Index});
    } catch (const std::bad_alloc&) {
      --Allocated;
      return KOVANTA_E_OUT_OF_MEMORY;
    }
    Count.store(Index + 1);
  }
  FWorkReady.notify_one();
  return FError.load();
}

void TVideoFile::TImpl::on_Execute() noexcept {
  for (;;) {
    TItem Item;
    {
      std::unique_lock Lock(FQueueLock);
      FWorkReady.wait(Lock, [&] { return FFinishing || !FQueue.empty(); });
      if (FQueue.empty()) break;  // finishing, and everything queued is encoded
      Item = std::move(FQueue.front());
      FQueue.pop_front();
    }
    try {
      if (!FWriteFailed) {
        if (Item.Kind == TKind::Video)
          encode_Video(Item.Data.get(), Item.Index);
        else
          encode_Audio(Item.Data.get(), Item.Index);
      }
    } catch (...) {
      set_Error(KOVANTA_E_ENCODE);
    }
    {
      std::scoped_lock Lock(FQueueLock);
      (Item.Kind == TKind::Video ? FFreeVideo : FFreeAudio).push_back(std::move(Item.Data));
    }
    FSpaceFree.notify_all();
  }
  try {
    finish_File();
  } catch (...) {
    set_Error(KOVANTA_E_WRITE);
  }
}

void TVideoFile::TImpl::encode_Video(const uint8_t* AData, int64_t AIndex) {
  if (FVideoFailed) return;
  AVFrame* Frame = FVideoFrame.get();
  // The encoder may still hold a reference to the last picture.
  if (int R = av_frame_make_writable(Frame); R < 0) {
    FVideoFailed = true;
    set_Error(R == AVERROR(ENOMEM) ? KOVANTA_E_OUT_OF_MEMORY : KOVANTA_E_ENCODE);
    return;
  }
  const uint8_t* Source[1] = {AData};
  const int SourceStride[1] = {FSettings.Width * kPixelSize};
  sws_scale(FScaler.get(), Source, SourceStride, 0, FSettings.Height, Frame->data, Frame->linesize);
  Frame->pts = AIndex;
  if (avcodec_send_frame(FVideoCodec.get(), Frame) < 0) {
    FVideoFailed = true;
    set_Error(KOVANTA_E_ENCODE);
    return;
  }
  drain_Packets(FVideoCodec.get(), FVideoStream, 0, FVideoFailed);
}

void TVideoFile::TImpl::encode_Audio(const uint8_t* AData, int64_t AIndex) {
  if (FAudioFailed) return;
  AVFrame* Frame = FAudioFrame.get();
  if (int R = av_frame_make_writable(Frame); R < 0) {
    FAudioFailed = true;
    set_Error(R == AVERROR(ENOMEM) ? KOVANTA_E_OUT_OF_MEMORY : KOVANTA_E_ENCODE);
    return;
  }
  const uint8_t* Source[1] = {AData};
  const int Converted = swr_convert(FResampler.get(), Frame->data, FAudioFrameSize, Source, FAudioFrameSize);
  if (Converted != FAudioFrameSize) {
    FAudioFailed = true;
    set_Error(KOVANTA_E_ENCODE);
    return;
  }
  Frame->nb_samples = Converted;
  Frame->pts = AIndex * FAudioFrameSize;
  if (avcodec_send_frame(FAudioCodec.get(), Frame) < 0) {
    FAudioFailed = true;
    set_Error(KOVANTA_E_ENCODE);
    return;
  }
  // The encoder dates its first packet back by its delay; on the file the
  // audio starts at 0, delay included, which is what AudioPTS reports.
  drain_Packets(FAudioCodec.get(), FAudioStream, FAudioDelay, FAudioFailed);
}

void TVideoFile::TImpl::drain_Packets(AVCodecContext* ACodec, AVStream* AStream, int64_t AShift, bool& AFailed) {
  AVPacket* Packet = FPacket.get();
  for (;;) {
    const int R = avcodec_receive_packet(ACodec, Packet);
    if (R == AVERROR(EAGAIN) || R == AVERROR_EOF) return;
    if (R < 0) {
      AFailed = true;
      set_Error(KOVANTA_E_ENCODE);
      return;
    }
    if (FWriteFailed) {
      av_packet_unref(Packet);
      continue;
    }
    if (Packet->pts != AV_NOPTS_VALUE) Packet->pts += AShift;
    if (Packet->dts != AV_NOPTS_VALUE) Packet->dts += AShift;
    av_packet_rescale_ts(Packet, ACodec->time_base, AStream->time_base);
    Packet->stream_index = AStream->index;
    write_Packet(Packet);
  }
}

void TVideoFile::TImpl::write_Packet(AVPacket* APacket) {
  const int R = av_interleaved_write_frame(FOutput.get(), APacket);  // takes the packet's data
  if (R < 0 || (FOutput->pb && FOutput->pb->error < 0)) {
    FWriteFailed = true;
    set_Error(KOVANTA_E_WRITE);
  }
}

void TVideoFile::TImpl::finish_File() {
  // Drained even after a write failure (the packets are then dropped), so
  // that the encoders end empty.
  if (!FVideoFailed && avcodec_send_frame(FVideoCodec.get(), nullptr) >= 0)
    drain_Packets(FVideoCodec.get(), FVideoStream, 0, FVideoFailed);
  if (!FAudioFailed && avcodec_send_frame(FAudioCodec.get(), nullptr) >= 0)
    drain_Packets(FAudioCodec.get(), FAudioStream, FAudioDelay, FAudioFailed);
  if (!FWriteFailed) {
    if (av_interleaved_write_frame(FOutput.get(), nullptr) < 0 || av_write_trailer(FOutput.get()) < 0) {
      FWriteFailed = true;
      set_Error(KOVANTA_E_WRITE);
    }
  }
  AVIOContext*& Pb = FOutput->pb;
  if (Pb) {
    avio_flush(Pb);
    if (Pb->error < 0 && !FWriteFailed) set_Error(KOVANTA_E_WRITE);
    if (avio_closep(&Pb) < 0 && !FWriteFailed) set_Error(KOVANTA_E_WRITE);
  }
}

TVideoFile::TVideoFile(const char* AFileName, const TVideoSettings& ASettings) : FImpl(std::make_unique<TImpl>()) {
  if (int32_t Code = ValidateVideoSettings(ASettings); Code != KOVANTA_OK)
    throw EVideoFile(Code, "the recording settings are out of range");
  FImpl->open(AFileName, ASettings);
}

TVideoFile::~TVideoFile() {
  if (FImpl && FImpl->FWorker.joinable()) Close();
}

int32_t TVideoFile::AudioFrameSize() const noexcept { return FImpl->FAudioFrameSize; }

double TVideoFile::VideoPTS() const noexcept {
  return double(FImpl->FVideoFrames.load()) * 1000.0 / FImpl->FSettings.FrameRate;
}

double TVideoFile::AudioPTS() const noexcept {
  const double Samples = double(FImpl->FAudioBlocks.load()) * FImpl->FAudioFrameSize + double(FImpl->FAudioDelay);
  return Samples * 1000.0 / FImpl->FSettings.SampleRate;
}

int32_t TVideoFile::WriteVideoFrame(const void* AFrame) {
  if (!AFrame) return KOVANTA_E_INVALID_ARGUMENT;
  return FImpl->write_Item(TImpl::TKind::Video, AFrame);
}

int32_t TVideoFile::WriteAudioFrame(const void* AData) {
  if (!AData) return KOVANTA_E_INVALID_ARGUMENT;
  return FImpl->write_Item(TImpl::TKind::Audio, AData);
}

int32_t TVideoFile::Close() {
  TImpl& I = *FImpl;
  if (I.FClosed) return I.FCloseResult;
  {
    std::scoped_lock Lock(I.FQueueLock);
    I.FFinishing = true;
  }
  I.FWorkReady.notify_one();
  I.FSpaceFree.notify_all();
  I.FWorker.join();
  I.FClosed = true;
  I.FCloseResult = I.FError.load();
  return I.FCloseResult;
}
