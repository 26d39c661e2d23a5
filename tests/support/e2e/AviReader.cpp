#include "tests/support/e2e/AviReader.h"

#include <memory>
#include <stdexcept>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

#include "videofile/AvHandles.h"

namespace {

using TFormatPtr = TInputPtr;
using TCodecPtr = TCodecContextPtr;

std::string AvError(int ACode) {
  char Buf[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(ACode, Buf, sizeof Buf);
  return Buf;
}

void Check(int ACode, const char* AWhat) {
  if (ACode < 0) throw std::runtime_error(std::string(AWhat) + ": " + AvError(ACode));
}

TCodecPtr OpenDecoder(AVStream* AStream) {
  const AVCodec* Codec = avcodec_find_decoder(AStream->codecpar->codec_id);
  if (!Codec) throw std::runtime_error("no decoder for a stream of the file");
  TCodecPtr Ctx(avcodec_alloc_context3(Codec));
  if (!Ctx) throw std::runtime_error("avcodec_alloc_context3 failed");
  Check(avcodec_parameters_to_context(Ctx.get(), AStream->codecpar), "avcodec_parameters_to_context");
  Ctx->pkt_timebase = AStream->time_base;
  Check(avcodec_open2(Ctx.get(), Codec, nullptr), "avcodec_open2");
  return Ctx;
}

float SampleAt(const AVFrame* F, int AChannel, int AIndex) {
  const bool Planar = av_sample_fmt_is_planar(static_cast<AVSampleFormat>(F->format));
  const int Channels = F->ch_layout.nb_channels;
  const int Plane = Planar ? AChannel : 0;
  const int Pos = Planar ? AIndex : AIndex * Channels + AChannel;
  switch (av_get_packed_sample_fmt(static_cast<AVSampleFormat>(F->format))) {
    case AV_SAMPLE_FMT_FLT: return reinterpret_cast<const float*>(F->extended_data[Plane])[Pos];
    case AV_SAMPLE_FMT_S16: return reinterpret_cast<const int16_t*>(F->extended_data[Plane])[Pos] / 32768.0f;
    case AV_SAMPLE_FMT_S32:
      return static_cast<float>(reinterpret_cast<const int32_t*>(F->extended_data[Plane])[Pos] / 2147483648.0);
    default: throw std::runtime_error("unexpected audio sample format");
  }
}

}  // namespace

TDecodedFile ReadRecording(const std::string& APath) {
  TDecodedFile Out;
  AVFormatContext* Raw = nullptr;
  Check(avformat_open_input(&Raw, APath.c_str(), nullptr, nullptr), "avformat_open_input");
  TFormatPtr Fmt(Raw);
  Check(avformat_find_stream_info(Fmt.get(), nullptr), "avformat_find_stream_info");
  const int VIdx = av_find_best_stream(Fmt.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  const int AIdx = av_find_best_stream(Fmt.get(), AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
  if (VIdx < 0 || AIdx < 0) throw std::runtime_error("the file lacks a video or an audio stream");
  AVStream* VS = Fmt->streams[VIdx];
  AVStream* AS = Fmt->streams[AIdx];
  TCodecPtr VDec = OpenDecoder(VS);
  TCodecPtr ADec = OpenDecoder(AS);
  Out.VideoCodec = avcodec_get_name(VS->codecpar->codec_id);
  Out.AudioCodec = avcodec_get_name(AS->codecpar->codec_id);
  Out.Width = VS->codecpar->width;
  Out.Height = VS->codecpar->height;
  Out.FrameRate = av_q2d(VS->r_frame_rate);
  Out.SampleRate = AS->codecpar->sample_rate;
  Out.Channels = AS->codecpar->ch_layout.nb_channels;

  TFramePtr Frame(av_frame_alloc());
  TPacketPtr Pkt(av_packet_alloc());
  TSwsPtr Sws;
  bool AudioStarted = false;
  int64_t VideoIndex = 0;

  auto Drain = [&](AVCodecContext* Dec, bool AIsVideo) {
    for (;;) {
      const int R = avcodec_receive_frame(Dec, Frame.get());
      if (R == AVERROR(EAGAIN) || R == AVERROR_EOF) return;
      Check(R, "avcodec_receive_frame");
      if (AIsVideo) {
        Sws.reset(sws_getCachedContext(Sws.release(), Frame->width, Frame->height,
                                       static_cast<AVPixelFormat>(Frame->format), Out.Width, Out.Height,
                                       AV_PIX_FMT_BGR0, SWS_POINT, nullptr, nullptr, nullptr));
        if (!Sws) throw std::runtime_error("sws_getCachedContext failed");
        TDecodedFrame D;
        const int64_t Ts = Frame->best_effort_timestamp;
        // AVI keeps no times of its own: a frame's time is its place in the stream.
        D.Time = Ts != AV_NOPTS_VALUE ? Ts * av_q2d(VS->time_base) : VideoIndex / Out.FrameRate;
        ++VideoIndex;
        D.Bgrx.resize(static_cast<size_t>(Out.Width) * Out.Height * 4);
        uint8_t* Dst[4] = {D.Bgrx.data(), nullptr, nullptr, nullptr};
        int DstStride[4] = {Out.Width * 4, 0, 0, 0};
        sws_scale(Sws.get(), Frame->data, Frame->linesize, 0, Frame->height, Dst, DstStride);
        Out.Frames.push_back(std::move(D));
      } else {
        if (!AudioStarted) {
          AudioStarted = true;
          const int64_t Ts = Frame->best_effort_timestamp;
          Out.AudioStart = Ts != AV_NOPTS_VALUE ? Ts * av_q2d(AS->time_base) : 0;
        }
        const int Ch = Frame->ch_layout.nb_channels;
        for (int I = 0; I < Frame->nb_samples; ++I)
          for (int C = 0; C < Ch; ++C) Out.Samples.push_back(SampleAt(Frame.get(), C, I));
      }
      av_frame_unref(Frame.get());
    }
  };

  for (;;) {
    const int R = av_read_frame(Fmt.get(), Pkt.get());
    if (R == AVERROR_EOF) break;
    Check(R, "av_read_frame");
    if (Pkt->stream_index == VIdx || Pkt->stream_index == AIdx) {
      AVCodecContext* Dec = Pkt->stream_index == VIdx ? VDec.get() : ADec.get();
      Check(avcodec_send_packet(Dec, Pkt.get()), "avcodec_send_packet");
      Drain(Dec, Pkt->stream_index == VIdx);
    }
    av_packet_unref(Pkt.get());
  }
  avcodec_send_packet(VDec.get(), nullptr);
  Drain(VDec.get(), true);
  avcodec_send_packet(ADec.get(), nullptr);
  Drain(ADec.get(), false);
  return Out;
}
