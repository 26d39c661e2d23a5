#include "tests/support/e2e/AviReader.h"

#include <cmath>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <utility>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

#include "tests/support/e2e/AvDecoding.h"
#include "videofile/AvHandles.h"

namespace {

// A frame that repeats the picture before it (the screen did not change, or
// the encoder was behind) is not decoded: an empty chunk in AVI, a picture
// that lasts longer in MP4 and Matroska. A player shows that picture for
// it, and so does the list: one frame per frame time. AChunks: the video
// chunks read (AVI's empty chunks included); ADuration: the stream's
// duration in seconds, -1 if unknown.
void show_Repeats(TDecodedFile& AOut, int64_t AChunks, double ADuration) {
  if (AOut.FrameRate <= 0 || AOut.Frames.empty()) return;
  const double Step = 1.0 / AOut.FrameRate;
  std::vector<TDecodedFrame> Timeline;
  Timeline.reserve(AOut.Frames.size());
  auto Repeat = [&] {
    TDecodedFrame Copy = Timeline.back();
    Copy.Time += Step;
    Timeline.push_back(std::move(Copy));
  };
  for (std::size_t I = 0; I < AOut.Frames.size(); ++I) {
    Timeline.push_back(std::move(AOut.Frames[I]));
    if (I + 1 < AOut.Frames.size())
      while (Timeline.back().Time + 1.5 * Step < AOut.Frames[I + 1].Time) Repeat();
  }
  // After the last picture: AVI counts its frames in chunks, the others in their duration.
  const int64_t Total = AChunks > int64_t(AOut.Frames.size()) ? AChunks
                        : ADuration > 0                       ? std::llround(ADuration / Step)
                                                              : 0;
  while (int64_t(Timeline.size()) < Total) Repeat();
  AOut.Frames = std::move(Timeline);
}

}  // namespace

TDecodedFile ReadRecording(const std::string& APath) {
  TDecodedFile Out;
  TOpenedRecording File = OpenRecording(APath);
  AVStream* VS = File.Video;
  AVStream* AS = File.Audio;
  Out.VideoCodec = avcodec_get_name(VS->codecpar->codec_id);
  Out.AudioCodec = avcodec_get_name(AS->codecpar->codec_id);
  Out.Width = VS->codecpar->width;
  Out.Height = VS->codecpar->height;
  Out.FrameRate = av_q2d(VS->r_frame_rate);
  Out.SampleRate = AS->codecpar->sample_rate;
  Out.Channels = AS->codecpar->ch_layout.nb_channels;

  TSwsPtr Sws;
  TDecodeCalls Calls;
  Calls.Picture = [&](const AVFrame& APicture, double ATime) {
    Sws.reset(sws_getCachedContext(Sws.release(), APicture.width, APicture.height,
                                   static_cast<AVPixelFormat>(APicture.format), Out.Width, Out.Height, AV_PIX_FMT_BGR0,
                                   SWS_POINT, nullptr, nullptr, nullptr));
    if (!Sws) throw std::runtime_error("sws_getCachedContext failed");
    TDecodedFrame D;
    D.Time = ATime;
    D.Bgrx.resize(static_cast<size_t>(Out.Width) * Out.Height * 4);
    uint8_t* Dst[4] = {D.Bgrx.data(), nullptr, nullptr, nullptr};
    int DstStride[4] = {Out.Width * 4, 0, 0, 0};
    sws_scale(Sws.get(), APicture.data, APicture.linesize, 0, APicture.height, Dst, DstStride);
    Out.Frames.push_back(std::move(D));
  };
  Calls.Sound = [&](const AVFrame& ASound, double AFirstSound) {
    Out.AudioStart = AFirstSound;
    const int Ch = ASound.ch_layout.nb_channels;
    for (int I = 0; I < ASound.nb_samples; ++I)
      for (int C = 0; C < Ch; ++C) Out.Samples.push_back(SampleAt(&ASound, C, I));
  };
  int64_t Chunks = 0;
  Calls.VideoChunk = [&](bool) { ++Chunks; };
  DecodeRecording(File, Calls);
  show_Repeats(Out, Chunks, VS->duration != AV_NOPTS_VALUE ? VS->duration * av_q2d(VS->time_base) : -1);
  return Out;
}
