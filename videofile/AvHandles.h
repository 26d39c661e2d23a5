// Owning pointers for the FFmpeg objects that the library and its tests hold:
// one deleter per kind, so that a handle is wrapped the moment it exists and
// released on every way out. Include only from .cpp files that use FFmpeg.
#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/error.h>
#include <libavutil/frame.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include <memory>
#include <string>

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
// A demuxer opened with avformat_open_input.
struct TInputFree {
  void operator()(AVFormatContext* P) const noexcept { avformat_close_input(&P); }
};
// A muxer writing through an I/O context of its owner's (which stays open).
struct TMuxerFree {
  void operator()(AVFormatContext* P) const noexcept { avformat_free_context(P); }
};
// An I/O context made by avio_alloc_context, with its buffer.
struct TAvioFree {
  void operator()(AVIOContext* P) const noexcept {
    av_freep(&P->buffer);
    avio_context_free(&P);
  }
};

using TCodecContextPtr = std::unique_ptr<AVCodecContext, TCodecContextFree>;
using TFramePtr = std::unique_ptr<AVFrame, TFrameFree>;
using TPacketPtr = std::unique_ptr<AVPacket, TPacketFree>;
using TSwsPtr = std::unique_ptr<SwsContext, TSwsFree>;
using TSwrPtr = std::unique_ptr<SwrContext, TSwrFree>;
using TInputPtr = std::unique_ptr<AVFormatContext, TInputFree>;
using TMuxerPtr = std::unique_ptr<AVFormatContext, TMuxerFree>;
using TAvioPtr = std::unique_ptr<AVIOContext, TAvioFree>;

// FFmpeg's sentence for an AVERROR code.
inline std::string av_ErrorText(int AError) {
  char Text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(AError, Text, sizeof Text);
  return Text;
}
