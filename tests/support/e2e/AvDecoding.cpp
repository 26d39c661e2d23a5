/*
 * Opens a media file with FFmpeg, gives its best video and audio streams a decoder each, and
 * decodes both in file order. OpenRecording comes first; DecodeRecording then reads that file to
 * its end and passes chunks, pictures and sound blocks to whichever callbacks are set. FFmpeg's
 * error codes become exceptions in CheckAv. SampleAt lets a sound callback read samples without
 * caring about their layout.
 */
#include "tests/support/e2e/AvDecoding.h"

#include <stdexcept>

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace {

TCodecContextPtr OpenDecoder(AVStream* AStream) {
  const AVCodec* Codec = avcodec_find_decoder(AStream->codecpar->codec_id);
  if (!Codec) throw std::runtime_error("no decoder for a stream of the file");
  TCodecContextPtr Ctx(avcodec_alloc_context3(Codec));
  if (!Ctx) throw std::runtime_error("avcodec_alloc_context3 failed");
  CheckAv(avcodec_parameters_to_context(Ctx.get(), AStream->codecpar), "avcodec_parameters_to_context");
  // The codec parameters carry no time base, so the decoder is told separately which unit the
  // packet timestamps count in.
  Ctx->pkt_timebase = AStream->time_base;
  CheckAv(avcodec_open2(Ctx.get(), Codec, nullptr), "avcodec_open2");
  return Ctx;
}

}  // namespace

void CheckAv(int ACode, const char* AWhat) {
  if (ACode >= 0) return;
  char Buf[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(ACode, Buf, sizeof Buf);
  throw std::runtime_error(std::string(AWhat) + ": " + Buf);
}

TOpenedRecording OpenRecording(const std::string& APath) {
  TOpenedRecording R;
  AVFormatContext* Raw = nullptr;
  CheckAv(avformat_open_input(&Raw, APath.c_str(), nullptr, nullptr), "avformat_open_input");
  // Owned from here on, so a later throw closes the file. R.Video and R.Audio only point into it
  // and must not outlive it.
  R.Format.reset(Raw);
  CheckAv(avformat_find_stream_info(R.Format.get(), nullptr), "avformat_find_stream_info");
  const int VIdx = av_find_best_stream(R.Format.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  const int AIdx = av_find_best_stream(R.Format.get(), AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
  if (VIdx < 0 || AIdx < 0) throw std::runtime_error("the file lacks a video or an audio stream");
  R.Video = R.Format->streams[VIdx];
  R.Audio = R.Format->streams[AIdx];
  R.VideoDecoder = OpenDecoder(R.Video);
  R.AudioDecoder = OpenDecoder(R.Audio);
  return R;
}

// Sample 3 of channel 1 in stereo is element 3 of plane 1 when planar, and element 3 * 2 + 1 = 7
// of plane 0 when interleaved. Integers are divided by their full scale: a 16-bit 16384 gives 0.5,
// -32768 gives -1.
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

void DecodeRecording(TOpenedRecording& AFile, const TDecodeCalls& ACalls) {
  AVStream* VS = AFile.Video;
  AVStream* AS = AFile.Audio;
  TFramePtr Frame(av_frame_alloc());
  TPacketPtr Pkt(av_packet_alloc());
  if (!Frame || !Pkt) throw std::runtime_error("av_frame_alloc or av_packet_alloc failed");
  int64_t Pictures = 0;
  bool SoundStarted = false;
  double FirstSound = 0;

  // One packet may yield no frame or several, so this takes frames until the decoder wants more
  // input (EAGAIN) or has ended. The one Frame is reused: a callback must copy what it wants to
  // keep.
  const auto Drain = [&](AVCodecContext* ADec, bool AIsVideo) {
    for (;;) {
      const int R = avcodec_receive_frame(ADec, Frame.get());
      if (R == AVERROR(EAGAIN) || R == AVERROR_EOF) return;
      CheckAv(R, "avcodec_receive_frame");
      const int64_t Ts = Frame->best_effort_timestamp;
      if (AIsVideo) {
        // AVI keeps no times of its own: a frame's time is its place in the stream.
        const double Time = Ts != AV_NOPTS_VALUE ? Ts * av_q2d(VS->time_base) : Pictures / av_q2d(VS->r_frame_rate);
        // Counted after use, so without timestamps the first picture is at 0 and, at 30 frames a
        // second, the one with Pictures at 45 is at 1.5 s.
        ++Pictures;
        if (ACalls.Picture) ACalls.Picture(*Frame, Time);
      } else {
        if (!SoundStarted) {
          SoundStarted = true;
          FirstSound = Ts != AV_NOPTS_VALUE ? Ts * av_q2d(AS->time_base) : 0;
        }
        if (ACalls.Sound) ACalls.Sound(*Frame, FirstSound);
      }
      av_frame_unref(Frame.get());
    }
  };

  for (;;) {
    const int R = av_read_frame(AFile.Format.get(), Pkt.get());
    if (R == AVERROR_EOF) break;
    CheckAv(R, "av_read_frame");
    const bool IsVideo = Pkt->stream_index == VS->index;
    if (IsVideo && ACalls.VideoChunk) ACalls.VideoChunk(Pkt->size == 0);
    // An empty chunk is no picture or sound: handed to a decoder it would mean the end.
    if ((IsVideo || Pkt->stream_index == AS->index) && Pkt->size > 0) {
      AVCodecContext* Dec = IsVideo ? AFile.VideoDecoder.get() : AFile.AudioDecoder.get();
      CheckAv(avcodec_send_packet(Dec, Pkt.get()), "avcodec_send_packet");
      Drain(Dec, IsVideo);
    }
    av_packet_unref(Pkt.get());
  }
  // A null packet marks the end of input and makes the decoder release the frames it still holds
  // back.
  avcodec_send_packet(AFile.VideoDecoder.get(), nullptr);
  Drain(AFile.VideoDecoder.get(), true);
  avcodec_send_packet(AFile.AudioDecoder.get(), nullptr);
  Drain(AFile.AudioDecoder.get(), false);
}
