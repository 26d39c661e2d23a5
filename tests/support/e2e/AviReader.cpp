#include "tests/support/e2e/AviReader.h"

#include <memory>
#include <stdexcept>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

#include "tests/support/e2e/AvDecoding.h"
#include "videofile/AvHandles.h"

TDecodedFile ReadRecording(const std::string& APath) {
  TDecodedFile Out;
  TOpenedRecording File = OpenRecording(APath);
  AVStream* VS = File.Video;
  AVStream* AS = File.Audio;
  const int VIdx = VS->index, AIdx = AS->index;
  TCodecContextPtr& VDec = File.VideoDecoder;
  TCodecContextPtr& ADec = File.AudioDecoder;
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
      CheckAv(R, "avcodec_receive_frame");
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
    const int R = av_read_frame(File.Format.get(), Pkt.get());
    if (R == AVERROR_EOF) break;
    CheckAv(R, "av_read_frame");
    if (Pkt->stream_index == VIdx || Pkt->stream_index == AIdx) {
      AVCodecContext* Dec = Pkt->stream_index == VIdx ? VDec.get() : ADec.get();
      CheckAv(avcodec_send_packet(Dec, Pkt.get()), "avcodec_send_packet");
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
