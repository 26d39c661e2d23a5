#include "MediaEncoder.h"

#include "AvHandles.h"
#include "AviWriter.h"
#include "MediaQueue.h"
#include "kovanta.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
}

namespace {

constexpr int KEY_FRAME_SECONDS = 10;

}  // namespace

struct TMediaEncoder::TImpl {
  TVideoSettings FSettings;
  TCodecContextPtr FVideoCodec;
  TCodecContextPtr FAudioCodec;
  TSwrPtr FResampler;
  TFramePtr FAudioFrame;
  TPacketPtr FPacket;
  int32_t FAudioFrameSize = 0;
  int64_t FAudioDelay = 0;
  int64_t FLastVideoIndex = -1;  // of the last video packet written
  bool FVideoFailed = false;
  bool FAudioFailed = false;

  void open_VideoCodec();
  void open_AudioCodec();
  int32_t drain_Packets(AVCodecContext* ACodec, TMediaKind AKind, int64_t AShift, bool& AFailed, TAviWriter& AWriter);
};

void TMediaEncoder::TImpl::open_VideoCodec() {
  const AVCodec* X264 = avcodec_find_encoder_by_name("libx264");
  if (!X264) throw EVideoFile(KOVANTA_E_ENCODER_UNAVAILABLE, "the libx264 encoder is not available");
  FVideoCodec.reset(check_Alloc(avcodec_alloc_context3(X264), "avcodec_alloc_context3"));
  AVCodecContext* C = FVideoCodec.get();
  C->width = FSettings.Width;
  C->height = FSettings.Height;
  C->pix_fmt = AV_PIX_FMT_YUV420P;
  C->time_base = AVRational{1, FSettings.FrameRate};
  C->framerate = AVRational{FSettings.FrameRate, 1};
  C->bit_rate = FSettings.VideoBitrate;
  C->gop_size = FSettings.FrameRate * KEY_FRAME_SECONDS;
  C->max_b_frames = 0;
  // Several threads for big pictures; the plain 640 x 480 stays on one.
  C->thread_count = ThreadsForPicture(C->width, C->height);
  av_opt_set(C->priv_data, "preset", "veryfast", 0);
  av_opt_set(C->priv_data, "tune", "zerolatency", 0);
  if (C->thread_count > 1) {
    // Frame threads rather than slices: a few frames of delay cost a file
    // nothing, and whole pictures keep about 2 dB more than four slices.
    av_opt_set(C->priv_data, "x264-params", "sliced-threads=0", 0);
  }
  if (int R = avcodec_open2(C, X264, nullptr); R < 0)
    raise_AvError(R, KOVANTA_E_ENCODER_UNAVAILABLE, "cannot open the libx264 encoder");
}

void TMediaEncoder::TImpl::open_AudioCodec() {
  const AVCodec* Lame = avcodec_find_encoder_by_name("libmp3lame");
  if (!Lame) throw EVideoFile(KOVANTA_E_ENCODER_UNAVAILABLE, "the libmp3lame encoder is not available");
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
                                            TAviWriter& AWriter) {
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
    if (AKind == TMediaKind::Video && Packet->dts != AV_NOPTS_VALUE) FLastVideoIndex = Packet->dts;
    if (int32_t W = AWriter.Write(Packet, AKind); W != KOVANTA_OK && Result == KOVANTA_OK) Result = W;
  }
}

TMediaEncoder::TMediaEncoder(const TVideoSettings& ASettings) : FImpl(std::make_unique<TImpl>()) {
  FImpl->FSettings = ASettings;
  if (!av_guess_format("avi", nullptr, nullptr))
    throw EVideoFile(KOVANTA_E_ENCODER_UNAVAILABLE, "the AVI writer is not available");
  FImpl->open_VideoCodec();
  FImpl->open_AudioCodec();
  FImpl->FPacket.reset(check_Alloc(av_packet_alloc(), "av_packet_alloc"));
}

TMediaEncoder::~TMediaEncoder() = default;

const AVCodecContext* TMediaEncoder::VideoCodec() const noexcept { return FImpl->FVideoCodec.get(); }
const AVCodecContext* TMediaEncoder::AudioCodec() const noexcept { return FImpl->FAudioCodec.get(); }
int32_t TMediaEncoder::AudioFrameSize() const noexcept { return FImpl->FAudioFrameSize; }
int64_t TMediaEncoder::AudioDelay() const noexcept { return FImpl->FAudioDelay; }

int32_t TMediaEncoder::EncodeVideo(AVFrame* APicture, int64_t AIndex, TAviWriter& AWriter) {
  TImpl& I = *FImpl;
  if (I.FVideoFailed) return KOVANTA_OK;
  APicture->pts = AIndex;
  if (int R = avcodec_send_frame(I.FVideoCodec.get(), APicture); R < 0) {
    I.FVideoFailed = true;
    return R == AVERROR(ENOMEM) ? KOVANTA_E_OUT_OF_MEMORY : KOVANTA_E_ENCODE;
  }
  return I.drain_Packets(I.FVideoCodec.get(), TMediaKind::Video, 0, I.FVideoFailed, AWriter);
}

int32_t TMediaEncoder::EncodeAudio(const uint8_t* AData, int64_t AIndex, TAviWriter& AWriter) {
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

int32_t TMediaEncoder::Flush(TAviWriter& AWriter, int64_t AFrames) {
  TImpl& I = *FImpl;
  int32_t Result = KOVANTA_OK;
  auto Keep = [&](int32_t R) {
    if (Result == KOVANTA_OK) Result = R;
  };
  if (!I.FVideoFailed && avcodec_send_frame(I.FVideoCodec.get(), nullptr) >= 0)
    Keep(I.drain_Packets(I.FVideoCodec.get(), TMediaKind::Video, 0, I.FVideoFailed, AWriter));
  // The writer fills a gap between two packets with empty chunks (the
  // picture before stays); a gap at the end needs one empty packet to close it.
  if (I.FLastVideoIndex >= 0 && I.FLastVideoIndex < AFrames - 1 && AWriter.Stopped() == KOVANTA_OK) {
    AVPacket* Empty = I.FPacket.get();
    av_packet_unref(Empty);
    Empty->pts = Empty->dts = AFrames - 1;
    Empty->duration = 1;
    Keep(AWriter.Write(Empty, TMediaKind::Video));
  }
  if (!I.FAudioFailed && avcodec_send_frame(I.FAudioCodec.get(), nullptr) >= 0)
    Keep(I.drain_Packets(I.FAudioCodec.get(), TMediaKind::Audio, I.FAudioDelay, I.FAudioFailed, AWriter));
  return Result;
}
