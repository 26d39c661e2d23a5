/*
 * Demuxes a media file with libavformat, runs its first video and first audio stream through their
 * decoders and gathers the results in one TDecodedFile. DecodeFile records the declared
 * properties, then hands packets to TDecoder::send, which drains the codec into take_Video or
 * take_Audio; a last null packet per codec brings out the frames still held back. SeekAndDecode
 * has a shorter loop of its own that ends at the first picture with a usable time. PsnrLuma
 * compares pictures in the 4-byte pixel layout that take_Video produces.
 */
#include "DecodedFile.h"

#include "videofile/AvHandles.h"

extern "C" {
#include <libavutil/channel_layout.h>
}

#include <algorithm>
#include <cmath>
#include <memory>

namespace {

// The encoders' progress reports would bury the test output; warnings stay.
const bool QUIET_ENCODERS = (av_log_set_level(AV_LOG_WARNING), true);

// Null means that no decoder was found or that it would not open. DecodeFile then skips the
// stream's packets without counting an error, while SeekAndDecode gives up.
TCodecContextPtr open_Decoder(const AVStream* AStream) {
  const AVCodec* Codec = avcodec_find_decoder(AStream->codecpar->codec_id);
  if (!Codec) return nullptr;
  TCodecContextPtr C(avcodec_alloc_context3(Codec));
  if (!C || avcodec_parameters_to_context(C.get(), AStream->codecpar) < 0) return nullptr;
  C->pkt_timebase = AStream->time_base;
  if (avcodec_open2(C.get(), Codec, nullptr) < 0) return nullptr;
  return C;
}

// -1 stands for "no timestamp", so callers test for T >= 0. With a base of 1/30, timestamp 45
// becomes 1.5 seconds.
double seconds_Of(int64_t ATs, AVRational ABase) { return ATs == AV_NOPTS_VALUE ? -1 : double(ATs) * av_q2d(ABase); }

// Out and Check are references, so the caller's objects must outlive the decoder.
struct TDecoder {
  TDecodedFile& Out;
  bool KeepPixels;
  const TFrameCheck& Check;
  AVStream* VideoStream = nullptr;
  AVStream* AudioStream = nullptr;
  TCodecContextPtr Video;
  TCodecContextPtr Audio;
  TSwsPtr Scaler;
  TSwrPtr Resampler;
  TFramePtr Frame{av_frame_alloc()};
  // Where the next audio block should start, in seconds; negative until a block with a timestamp
  // has been seen.
  double NextAudioTime = -1;

  void take_Video(AVFrame* F) {
    TDecodedFrame D;
    D.Time = seconds_Of(F->best_effort_timestamp, VideoStream->time_base);
    D.Key = F->key_frame != 0;
    if (KeepPixels || Check) {
      // Built from the first picture and reused, so later pictures must have the same size and
      // format.
      if (!Scaler)
        Scaler.reset(sws_getContext(F->width, F->height, AVPixelFormat(F->format), F->width, F->height, AV_PIX_FMT_BGR0,
                                    SWS_BILINEAR | SWS_ACCURATE_RND, nullptr, nullptr, nullptr));
      D.Pixels.resize(std::size_t(F->width) * F->height * 4);
      uint8_t* Dest[1] = {D.Pixels.data()};
      int Stride[1] = {F->width * 4};
      sws_scale(Scaler.get(), F->data, F->linesize, 0, F->height, Dest, Stride);
      // The picture is not stored yet, so Frames.size() is its own index, 0 for the first. Without
      // KeepPixels the buffer is released right after the call, and Check must not hold on to the
      // pointer.
      if (Check) Check(Out.Frames.size(), D.Time, D.Pixels.data());
      if (!KeepPixels) D.Pixels = {};
    }
    Out.Frames.push_back(std::move(D));
  }

  void take_Audio(AVFrame* F) {
    const double T = seconds_Of(F->best_effort_timestamp, AudioStream->time_base);
    if (Out.FirstAudioTime < 0) Out.FirstAudioTime = T;
    if (NextAudioTime >= 0 && T >= 0) {
      const double Jump = std::fabs(T - NextAudioTime);
      if (Jump > 0.5 / F->sample_rate + 1e-6) Out.AudioContiguous = false;
      Out.MaxAudioJump = std::max(Out.MaxAudioJump, Jump);
    }
    // A timestamp restarts the prediction, so rounding does not add up; without one, it runs on
    // from the last. A block of 1152 samples at 48000 Hz that starts at 1.000 s puts the next at
    // 1.024 s.
    NextAudioTime = (T >= 0 ? T : NextAudioTime) + double(F->nb_samples) / F->sample_rate;
    if (!Resampler) {
      SwrContext* S = nullptr;
      // Layout and rate are the same on both sides; only the sample format changes, to interleaved
      // 16-bit. A block therefore needs no more room than its own sample count.
      swr_alloc_set_opts2(&S, &F->ch_layout, AV_SAMPLE_FMT_S16, F->sample_rate, &F->ch_layout,
                          AVSampleFormat(F->format), F->sample_rate, 0, nullptr);
      Resampler.reset(S);
      swr_init(S);
    }
    const std::size_t Start = Out.Samples.size();
    Out.Samples.resize(Start + std::size_t(F->nb_samples) * F->ch_layout.nb_channels);
    uint8_t* Dest[1] = {reinterpret_cast<uint8_t*>(Out.Samples.data() + Start)};
    const int N = swr_convert(Resampler.get(), Dest, F->nb_samples, const_cast<const uint8_t**>(F->extended_data),
                              F->nb_samples);
    // Cuts the block back to what was really converted; a failed conversion adds nothing.
    Out.Samples.resize(Start + std::size_t(N < 0 ? 0 : N) * F->ch_layout.nb_channels);
  }

  // One packet may yield no frame or several. EAGAIN asks for more input and EOF ends a flush, so
  // neither counts as an error.
  void drain(AVCodecContext* C) {
    for (;;) {
      const int R = avcodec_receive_frame(C, Frame.get());
      if (R == AVERROR(EAGAIN) || R == AVERROR_EOF) return;
      if (R < 0) {
        ++Out.DecodeErrors;
        return;
      }
      if (C == Video.get())
        take_Video(Frame.get());
      else
        take_Audio(Frame.get());
      av_frame_unref(Frame.get());
    }
  }

  // Draining after each packet leaves the codec ready to accept the next one. A null packet starts
  // the flush, after which the codec takes no more input.
  void send(AVCodecContext* C, const AVPacket* P) {
    if (avcodec_send_packet(C, P) < 0) ++Out.DecodeErrors;
    drain(C);
  }
};

}  // namespace

TDecodedFile DecodeFile(const std::string& APath, bool AKeepPixels, const TFrameCheck& ACheck) {
  TDecodedFile Out;
  AVFormatContext* Raw = nullptr;
  if (int R = avformat_open_input(&Raw, APath.c_str(), nullptr, nullptr); R < 0) {
    Out.Error = av_ErrorText(R);
    return Out;
  }
  TInputPtr Input(Raw);
  if (avformat_find_stream_info(Raw, nullptr) < 0) {
    Out.Error = "no stream information";
    return Out;
  }
  Out.Opened = true;
  Out.FormatName = Raw->iformat->name;

  // The list stops before Frame and NextAudioTime, which keep their default initialisers.
  TDecoder D{Out, AKeepPixels, ACheck, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  for (unsigned I = 0; I < Raw->nb_streams; ++I) {
    AVStream* S = Raw->streams[I];
    const AVCodecParameters* P = S->codecpar;
    // Matroska declares the file's duration only.
    const double Duration = S->duration != AV_NOPTS_VALUE     ? seconds_Of(S->duration, S->time_base)
                            : Raw->duration != AV_NOPTS_VALUE ? double(Raw->duration) / AV_TIME_BASE
                                                              : -1;
    if (P->codec_type == AVMEDIA_TYPE_VIDEO) {
      if (++Out.VideoStreams > 1) continue;
      D.VideoStream = S;
      Out.VideoCodec = avcodec_get_name(P->codec_id);
      Out.VideoTag = P->codec_tag;
      Out.Width = P->width;
      Out.Height = P->height;
      AVRational Rate = S->avg_frame_rate.num ? S->avg_frame_rate : S->r_frame_rate;
      Out.FrameRate = Rate.den ? av_q2d(Rate) : 0;
      Out.VideoDuration = Duration;
      D.Video = open_Decoder(S);
    } else if (P->codec_type == AVMEDIA_TYPE_AUDIO) {
      if (++Out.AudioStreams > 1) continue;
      D.AudioStream = S;
      Out.AudioCodec = avcodec_get_name(P->codec_id);
      Out.SampleRate = P->sample_rate;
      Out.Channels = P->ch_layout.nb_channels;
      Out.AudioDuration = Duration;
      D.Audio = open_Decoder(S);
    }
  }

  TPacketPtr Packet(av_packet_alloc());
  while (av_read_frame(Raw, Packet.get()) >= 0) {
    if (D.VideoStream && Packet->stream_index == D.VideoStream->index && D.Video)
      D.send(D.Video.get(), Packet.get());
    else if (D.AudioStream && Packet->stream_index == D.AudioStream->index && D.Audio)
      D.send(D.Audio.get(), Packet.get());
    av_packet_unref(Packet.get());
  }
  if (D.Video) D.send(D.Video.get(), nullptr);
  if (D.Audio) D.send(D.Audio.get(), nullptr);
  return Out;
}

double SeekAndDecode(const std::string& APath, double ASeconds) {
  AVFormatContext* Raw = nullptr;
  if (avformat_open_input(&Raw, APath.c_str(), nullptr, nullptr) < 0) return -1;
  TInputPtr Input(Raw);
  if (avformat_find_stream_info(Raw, nullptr) < 0) return -1;
  const int Index = av_find_best_stream(Raw, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  if (Index < 0) return -1;
  AVStream* S = Raw->streams[Index];
  TCodecContextPtr Video = open_Decoder(S);
  if (!Video) return -1;
  // Adding 0.5 rounds to the nearest tick, so a quotient of 2.9999 gives 3 and not 2.
  const int64_t Target = int64_t(ASeconds / av_q2d(S->time_base) + 0.5);
  if (av_seek_frame(Raw, Index, Target, AVSEEK_FLAG_BACKWARD) < 0) return -1;
  TPacketPtr Packet(av_packet_alloc());
  TFramePtr Frame(av_frame_alloc());
  auto Receive = [&]() -> double {
    if (avcodec_receive_frame(Video.get(), Frame.get()) < 0) return -1;
    return seconds_Of(Frame->best_effort_timestamp, S->time_base);
  };
  while (av_read_frame(Raw, Packet.get()) >= 0) {
    // Noted before the unref, which resets the packet's stream index.
    const bool Ours = Packet->stream_index == Index;
    if (Ours && avcodec_send_packet(Video.get(), Packet.get()) < 0) return -1;
    av_packet_unref(Packet.get());
    if (Ours)
      if (const double T = Receive(); T >= 0) return T;
  }
  avcodec_send_packet(Video.get(), nullptr);
  return Receive();
}

// Bytes are in B, G, R order and the fourth is ignored. A luma error of 1 at each pixel gives
// about 48.1 dB; identical pictures give 99, which avoids dividing by zero.
double PsnrLuma(const uint8_t* A, const uint8_t* B, int AWidth, int AHeight) {
  auto Luma = [](const uint8_t* P) { return 0.114 * P[0] + 0.587 * P[1] + 0.299 * P[2]; };
  double Sum = 0;
  const std::size_t Pixels = std::size_t(AWidth) * AHeight;
  for (std::size_t I = 0; I < Pixels; ++I) {
    const double E = Luma(A + I * 4) - Luma(B + I * 4);
    Sum += E * E;
  }
  const double Mse = Sum / double(Pixels);
  return Mse == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / Mse);
}
