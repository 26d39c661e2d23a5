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
  DecodeRecording(File, Calls);
  return Out;
}
