#include "MediaEncoder.h"

#include "AvHandles.h"
#include "MediaQueue.h"
#include "MediaWriter.h"
#include "kovanta.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
}

#include <algorithm>
#include <atomic>
#include <cstdint>

namespace {

constexpr int KEY_FRAME_SECONDS = 10;
// The bit-rate ceiling of constant quality when the caller names none: about
// a fifth of a bit per pixel and frame (12 Mbit/s for 1920 x 1080 at 30 fps),
// far above what a screen needs at any level, yet a disk is never flooded.
constexpr double CEILING_BITS_PER_PIXEL = 0.2;

const char* audio_EncoderName(TAudioCodec ACodec) {
  switch (ACodec) {
    case TAudioCodec::Aac: return "aac";
    case TAudioCodec::Opus: return "libopus";
    case TAudioCodec::Mp3: break;
  }
  return "libmp3lame";
}

}  // namespace

struct TMediaEncoder::TImpl {
  TVideoSettings FSettings;
  TCodecContextPtr FVideoCodec;
  TCodecContextPtr FAudioCodec;
  TSwrPtr FResampler;
  TFramePtr FAudioFrame;
  TPacketPtr FPacket;
  int32_t FAudioFrameSize = 0;
  int64_t FAudioDelay = 0;                 // samples the encoder dates its packets back by
  int64_t FAudioShownDelay = 0;            // samples by which the file's sound lags the samples handed in
  std::atomic<int64_t> FLastKeyFrame{-1};  // frame number of the last key frame encoded
  bool FVideoFailed = false;
  bool FAudioFailed = false;

  void open_VideoCodec();
  void open_Vp9Codec();
  // The video encoder AEncoder with the picture's size, rate, key-frame interval and threads.
  AVCodecContext* open_PictureContext(const char* AEncoder);
  int64_t ceiling_Of(const AVCodecContext* C) const;  // bit/s, of constant quality
  void open_AudioCodec();
  int32_t drain_Packets(AVCodecContext* ACodec, TMediaKind AKind, int64_t AShift, bool& AFailed, TMediaWriter& AWriter);
};

AVCodecContext* TMediaEncoder::TImpl::open_PictureContext(const char* AEncoder) {
  const AVCodec* Encoder = avcodec_find_encoder_by_name(AEncoder);
  if (!Encoder)
    throw EVideoFile(KOVANTA_E_ENCODER_UNAVAILABLE, std::string("the ") + AEncoder + " encoder is not available");
  FVideoCodec.reset(check_Alloc(avcodec_alloc_context3(Encoder), "avcodec_alloc_context3"));
  AVCodecContext* C = FVideoCodec.get();
  C->width = FSettings.Width;
  C->height = FSettings.Height;
  C->pix_fmt = AV_PIX_FMT_YUV420P;
  C->time_base = AVRational{1, FSettings.FrameRate};
  C->framerate = AVRational{FSettings.FrameRate, 1};
  C->gop_size = FSettings.FrameRate * KEY_FRAME_SECONDS;
  // Several threads for big pictures; the plain 640 x 480 stays on one.
  C->thread_count = ThreadsForPicture(C->width, C->height);
  if (FSettings.ThreadLimit > 0) C->thread_count = std::min(C->thread_count, FSettings.ThreadLimit);
  return C;
}

void TMediaEncoder::TImpl::open_Vp9Codec() {
  AVCodecContext* C = open_PictureContext("libvpx-vp9");
  // Real time: the fastest settings, no frames held back (each packet is one picture).
  av_opt_set(C->priv_data, "deadline", "realtime", 0);
  av_opt_set_int(C->priv_data, "cpu-used", 8, 0);
  av_opt_set_int(C->priv_data, "lag-in-frames", 0, 0);
  av_opt_set_int(C->priv_data, "row-mt", 1, 0);
  if (FSettings.Crf >= 0) {
    // Constrained quality: the CRF, with the ceiling as the bit rate.
    av_opt_set_int(C->priv_data, "crf", FSettings.Crf, 0);
    C->bit_rate = ceiling_Of(C);
  } else {
    C->bit_rate = FSettings.VideoBitrate;
  }
  if (int R = avcodec_open2(C, C->codec, nullptr); R < 0)
    raise_AvError(R, KOVANTA_E_ENCODER_UNAVAILABLE, "cannot open the libvpx-vp9 encoder");
}

int64_t TMediaEncoder::TImpl::ceiling_Of(const AVCodecContext* C) const {
  return FSettings.MaxVideoBitrate > 0
             ? FSettings.MaxVideoBitrate
             : std::max<int64_t>(int64_t(double(C->width) * C->height * FSettings.FrameRate * CEILING_BITS_PER_PIXEL),
                                 1000000);
}

void TMediaEncoder::TImpl::open_VideoCodec() {
  if (FSettings.Container == TContainer::Webm) return open_Vp9Codec();
  AVCodecContext* C = open_PictureContext("libx264");
  C->max_b_frames = 0;
  av_opt_set(C->priv_data, "preset", "veryfast", 0);
  av_opt_set(C->priv_data, "tune", "zerolatency", 0);
  if (FSettings.Crf >= 0) {
    const int64_t Ceiling = ceiling_Of(C);
    av_opt_set_int(C->priv_data, "crf", FSettings.Crf, 0);
    // A buffer of one second: a busy second cannot take more than the ceiling.
    C->rc_max_rate = Ceiling;
    C->rc_buffer_size = int(std::min<int64_t>(Ceiling, INT32_MAX));
  } else {
    C->bit_rate = FSettings.VideoBitrate;
  }
  // MP4 and Matroska keep the parameter sets once, in the stream's header.
  if (FSettings.Container != TContainer::Avi) C->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  // A picture the library marks as a key frame (seeking in a still screen) is one.
  av_opt_set_int(C->priv_data, "forced-idr", 1, 0);
  if (C->thread_count > 1) {
    // Frame threads rather than slices: a few frames of delay cost a file
    // nothing, and whole pictures keep about 2 dB more than four slices.
    av_opt_set(C->priv_data, "x264-params", "sliced-threads=0", 0);
  }
  if (int R = avcodec_open2(C, C->codec, nullptr); R < 0)
    raise_AvError(R, KOVANTA_E_ENCODER_UNAVAILABLE, "cannot open the libx264 encoder");
}

void TMediaEncoder::TImpl::open_AudioCodec() {
  const char* Name = audio_EncoderName(FSettings.AudioCodec);
  const AVCodec* Lame = avcodec_find_encoder_by_name(Name);
  // FFmpeg's own Opus encoder when libopus is missing.
  const bool OwnOpus = !Lame && FSettings.AudioCodec == TAudioCodec::Opus;
  if (OwnOpus) Lame = avcodec_find_encoder_by_name("opus");
  if (!Lame) throw EVideoFile(KOVANTA_E_ENCODER_UNAVAILABLE, std::string("the ") + Name + " encoder is not available");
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
  if (FSettings.Container != TContainer::Avi) C->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  if (OwnOpus) C->strict_std_compliance = FF_COMPLIANCE_EXPERIMENTAL;
  if (int R = avcodec_open2(C, Lame, nullptr); R < 0)
    raise_AvError(R, KOVANTA_E_ENCODER_UNAVAILABLE, std::string("cannot open the ") + Lame->name + " encoder");
  if (C->frame_size <= 0 || C->sample_rate != FSettings.SampleRate)
    throw EVideoFile(KOVANTA_E_ENCODER_UNAVAILABLE,
                     std::string("the ") + Lame->name + " encoder chose an unexpected format");
  FAudioFrameSize = C->frame_size;
  FAudioDelay = C->initial_padding;
  // Opus's pre-skip is in the file's header (Matroska's CodecDelay, MP4's
  // OpusHead) and readers drop it: the sound is heard where it was handed in.
  FAudioShownDelay = FSettings.AudioCodec == TAudioCodec::Opus ? 0 : FAudioDelay;

  FAudioFrame.reset(check_Alloc(av_frame_alloc(), "av_frame_alloc"));
  FAudioFrame->format = C->sample_fmt;
  FAudioFrame->nb_samples = C->frame_size;
  FAudioFrame->sample_rate = C->sample_rate;
  if (int R = av_channel_layout_copy(&FAudioFrame->ch_layout, &C->ch_layout); R < 0)
    raise_AvError(R, KOVANTA_E_OUT_OF_MEMORY, "av_channel_layout_copy");
  if (int R = av_frame_get_buffer(FAudioFrame.get(), 0); R < 0)
    raise_AvError(R, KOVANTA_E_OUT_OF_MEMORY, "av_frame_get_buffer");

  SwrContext* Swr = nullptr;
  int R = swr_alloc_set_opts2(&Swr, &C->ch_layout, C->sample_fmt, C->sample_rate, &C->ch_layout, AV_SAMPLE_FMT_S16,
                              C->sample_rate, 0, nullptr);
  FResampler.reset(Swr);
  if (R < 0) raise_AvError(R, KOVANTA_E_ENCODER_UNAVAILABLE, "cannot set up the sample conversion");
  if (R = swr_init(Swr); R < 0) raise_AvError(R, KOVANTA_E_ENCODER_UNAVAILABLE, "cannot set up the sample conversion");
}

int32_t TMediaEncoder::TImpl::drain_Packets(AVCodecContext* ACodec, TMediaKind AKind, int64_t AShift, bool& AFailed,
                                            TMediaWriter& AWriter) {
  AVPacket* Packet = FPacket.get();
  int32_t Result = KOVANTA_OK;
  for (;;) {
    const int R = avcodec_receive_packet(ACodec, Packet);
    if (R == AVERROR(EAGAIN) || R == AVERROR_EOF) return Result;
    if (R < 0) {
      AFailed = true;
      return KOVANTA_E_ENCODE;
    }
    // Drained even once the writer stopped (it then drops the packets), so
    // that the encoders end empty.
    if (AWriter.Stopped() != KOVANTA_OK) {
      av_packet_unref(Packet);
      continue;
    }
    if (Packet->pts != AV_NOPTS_VALUE) Packet->pts += AShift;
    if (Packet->dts != AV_NOPTS_VALUE) Packet->dts += AShift;
    if (AKind == TMediaKind::Video && (Packet->flags & AV_PKT_FLAG_KEY) && Packet->pts != AV_NOPTS_VALUE)
      FLastKeyFrame.store(std::max(FLastKeyFrame.load(), int64_t(Packet->pts)));
    if (int32_t W = AWriter.Write(Packet, AKind); W != KOVANTA_OK && Result == KOVANTA_OK) Result = W;
  }
}

TMediaEncoder::TMediaEncoder(const TVideoSettings& ASettings) : FImpl(std::make_unique<TImpl>()) {
  FImpl->FSettings = ASettings;
  static constexpr const char* MUXERS[] = {"avi", "mp4", "matroska", "webm"};
  const char* Muxer = MUXERS[int(ASettings.Container)];
  if (!av_guess_format(Muxer, nullptr, nullptr))
    throw EVideoFile(KOVANTA_E_ENCODER_UNAVAILABLE, std::string("the ") + Muxer + " writer is not available");
  FImpl->open_VideoCodec();
  FImpl->open_AudioCodec();
  FImpl->FPacket.reset(check_Alloc(av_packet_alloc(), "av_packet_alloc"));
}

TMediaEncoder::~TMediaEncoder() = default;

const AVCodecContext* TMediaEncoder::VideoCodec() const noexcept { return FImpl->FVideoCodec.get(); }
const AVCodecContext* TMediaEncoder::AudioCodec() const noexcept { return FImpl->FAudioCodec.get(); }
int32_t TMediaEncoder::AudioFrameSize() const noexcept { return FImpl->FAudioFrameSize; }
int64_t TMediaEncoder::AudioDelay() const noexcept { return FImpl->FAudioShownDelay; }
int64_t TMediaEncoder::LastKeyFrame() const noexcept { return FImpl->FLastKeyFrame.load(); }

int32_t TMediaEncoder::EncodeVideo(AVFrame* APicture, int64_t AIndex, TMediaWriter& AWriter) {
  TImpl& I = *FImpl;
  if (I.FVideoFailed) return KOVANTA_OK;
  APicture->pts = AIndex;
  if (int R = avcodec_send_frame(I.FVideoCodec.get(), APicture); R < 0) {
    I.FVideoFailed = true;
    return R == AVERROR(ENOMEM) ? KOVANTA_E_OUT_OF_MEMORY : KOVANTA_E_ENCODE;
  }
  return I.drain_Packets(I.FVideoCodec.get(), TMediaKind::Video, 0, I.FVideoFailed, AWriter);
}

int32_t TMediaEncoder::EncodeAudio(const uint8_t* AData, int64_t AIndex, TMediaWriter& AWriter) {
  TImpl& I = *FImpl;
  if (I.FAudioFailed) return KOVANTA_OK;
  AVFrame* Frame = I.FAudioFrame.get();
  if (int R = av_frame_make_writable(Frame); R < 0) {
    I.FAudioFailed = true;
    return R == AVERROR(ENOMEM) ? KOVANTA_E_OUT_OF_MEMORY : KOVANTA_E_ENCODE;
  }
  const uint8_t* Source[1] = {AData};
  const int Converted = swr_convert(I.FResampler.get(), Frame->data, I.FAudioFrameSize, Source, I.FAudioFrameSize);
  if (Converted != I.FAudioFrameSize) {
    I.FAudioFailed = true;
    return KOVANTA_E_ENCODE;
  }
  Frame->nb_samples = Converted;
  Frame->pts = AIndex * I.FAudioFrameSize;
  if (avcodec_send_frame(I.FAudioCodec.get(), Frame) < 0) {
    I.FAudioFailed = true;
    return KOVANTA_E_ENCODE;
  }
  // The encoder dates its first packet back by its delay; on the file the
  // audio starts at 0, delay included, which is what AudioPTS reports.
  return I.drain_Packets(I.FAudioCodec.get(), TMediaKind::Audio, I.FAudioDelay, I.FAudioFailed, AWriter);
}

int32_t TMediaEncoder::Flush(TMediaWriter& AWriter, int64_t AFrames) {
  TImpl& I = *FImpl;
  int32_t Result = KOVANTA_OK;
  auto Keep = [&](int32_t R) {
    if (Result == KOVANTA_OK) Result = R;
  };
  if (!I.FVideoFailed && avcodec_send_frame(I.FVideoCodec.get(), nullptr) >= 0)
    Keep(I.drain_Packets(I.FVideoCodec.get(), TMediaKind::Video, 0, I.FVideoFailed, AWriter));
  // Frames at the end that repeat the last picture still count.
  Keep(AWriter.EndVideo(AFrames));
  if (!I.FAudioFailed && avcodec_send_frame(I.FAudioCodec.get(), nullptr) >= 0)
    Keep(I.drain_Packets(I.FAudioCodec.get(), TMediaKind::Audio, I.FAudioDelay, I.FAudioFailed, AWriter));
  return Result;
}
