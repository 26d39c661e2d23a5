// The AVI writer past 4 GiB: the file stays one that FFmpeg's reader opens
// whole (OpenDML parts and their indexes), with its duration, and a seek
// near its end lands on the right picture. Fast: one big picture, encoded
// once without loss, is written as every frame.
#include "MediaWriter.h"

#include "DecodedFile.h"
#include "MediaQueue.h"
#include "tests/support/files/TempFolder.h"
#include "kovanta.h"
#include "videofile/AvHandles.h"

extern "C" {
#include <libavutil/opt.h>
}

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

constexpr int WIDTH = 4096;
constexpr int HEIGHT = 2160;
constexpr int FPS = 30;
constexpr int64_t TARGET = (4LL << 30) + (256LL << 20);  // past 4 GiB

// Noise: nothing to predict, so every packet is about as big as the picture.
void FillNoise(AVFrame* AFrame) {
  uint32_t State = 2463534242u;
  for (int Plane = 0; Plane < 3; ++Plane) {
    const int W = Plane ? WIDTH / 2 : WIDTH, H = Plane ? HEIGHT / 2 : HEIGHT;
    for (int Y = 0; Y < H; ++Y)
      for (int X = 0; X < W; ++X) {
        State ^= State << 13;
        State ^= State >> 17;
        State ^= State << 5;
        AFrame->data[Plane][Y * AFrame->linesize[Plane] + X] = uint8_t(State);
      }
  }
}

TEST(AviWriterLarge, FilePast4GiBStaysPlayableAndSeekable) {
  const AVCodec* X264 = avcodec_find_encoder_by_name("libx264");
  ASSERT_NE(X264, nullptr);
  TCodecContextPtr Codec(avcodec_alloc_context3(X264));
  Codec->width = WIDTH;
  Codec->height = HEIGHT;
  Codec->pix_fmt = AV_PIX_FMT_YUV420P;
  Codec->time_base = AVRational{1, FPS};
  Codec->framerate = AVRational{FPS, 1};
  Codec->max_b_frames = 0;
  av_opt_set(Codec->priv_data, "preset", "ultrafast", 0);
  av_opt_set(Codec->priv_data, "qp", "0", 0);  // lossless: the decoded picture is the source
  ASSERT_EQ(avcodec_open2(Codec.get(), X264, nullptr), 0);
  TFramePtr Source(av_frame_alloc());
  Source->format = AV_PIX_FMT_YUV420P;
  Source->width = WIDTH;
  Source->height = HEIGHT;
  ASSERT_EQ(av_frame_get_buffer(Source.get(), 0), 0);
  FillNoise(Source.get());
  Source->pts = 0;
  TPacketPtr Picture(av_packet_alloc());
  ASSERT_EQ(avcodec_send_frame(Codec.get(), Source.get()), 0);
  ASSERT_EQ(avcodec_send_frame(Codec.get(), nullptr), 0);
  ASSERT_EQ(avcodec_receive_packet(Codec.get(), Picture.get()), 0);
  ASSERT_TRUE(Picture->flags & AV_PKT_FLAG_KEY);
  const int64_t Frames = TARGET / Picture->size + 1;

  TTempFolder Folder;
  const std::string Path = Folder.File("large.avi");
  {
    TMediaWriter Writer(Path, Codec.get(), nullptr);
    TPacketPtr Packet(av_packet_alloc());
    for (int64_t F = 0; F < Frames; ++F) {
      ASSERT_EQ(av_packet_ref(Packet.get(), Picture.get()), 0);
      Packet->pts = Packet->dts = F;
      Packet->duration = 1;
      ASSERT_EQ(Writer.Write(Packet.get(), TMediaKind::Video), KOVANTA_OK) << "frame " << F;
    }
    ASSERT_EQ(Writer.Finish(), KOVANTA_OK);
  }
  ASSERT_GT(FileSize(Path), 4LL << 30);

  AVFormatContext* Raw = nullptr;
  ASSERT_EQ(avformat_open_input(&Raw, Path.c_str(), nullptr, nullptr), 0);
  TInputPtr Input(Raw);
  ASSERT_GE(avformat_find_stream_info(Raw, nullptr), 0);
  ASSERT_EQ(Raw->nb_streams, 1u);
  AVStream* Stream = Raw->streams[0];
  EXPECT_EQ(Stream->duration * av_q2d(Stream->time_base) * FPS, double(Frames)) << "the header's frame count";
  EXPECT_NEAR(double(Raw->duration) / AV_TIME_BASE, double(Frames) / FPS, 0.5 / FPS);

  // Every packet is in the index, the last ones past 4 GiB included.
  int64_t Read = 0, Last = -1;
  TPacketPtr Packet(av_packet_alloc());
  while (av_read_frame(Raw, Packet.get()) >= 0) {
    if (Packet->size > 0) {
      ++Read;
      Last = Packet->dts;  // AVI stamps decoding times only
      EXPECT_EQ(Packet->size, Picture->size);
    }
    av_packet_unref(Packet.get());
  }
  EXPECT_EQ(Read, Frames);
  EXPECT_EQ(Last, Frames - 1);

  // A seek to three frames before the end decodes there, to the source picture.
  const int64_t Target = Frames - 3;
  const AVCodec* H264 = avcodec_find_decoder(Stream->codecpar->codec_id);
  ASSERT_NE(H264, nullptr);
  TCodecContextPtr Decoder(avcodec_alloc_context3(H264));
  ASSERT_GE(avcodec_parameters_to_context(Decoder.get(), Stream->codecpar), 0);
  ASSERT_EQ(avcodec_open2(Decoder.get(), H264, nullptr), 0);
  ASSERT_GE(av_seek_frame(Raw, 0, Target, 0), 0);
  ASSERT_GE(av_read_frame(Raw, Packet.get()), 0);
  EXPECT_EQ(Packet->dts, Target);
  ASSERT_EQ(avcodec_send_packet(Decoder.get(), Packet.get()), 0);
  ASSERT_EQ(avcodec_send_packet(Decoder.get(), nullptr), 0);
  TFramePtr Decoded(av_frame_alloc());
  ASSERT_EQ(avcodec_receive_frame(Decoder.get(), Decoded.get()), 0);
  ASSERT_EQ(Decoded->width, WIDTH);
  ASSERT_EQ(Decoded->height, HEIGHT);
  int Differing = 0;
  for (int Y = 0; Y < HEIGHT; ++Y)
    Differing += std::memcmp(Decoded->data[0] + Y * Decoded->linesize[0], Source->data[0] + Y * Source->linesize[0],
                             WIDTH) != 0;
  EXPECT_EQ(Differing, 0) << "rows of the picture after the seek differ from the source";
}

}  // namespace
