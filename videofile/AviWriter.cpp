#include "AviWriter.h"

#include "AvHandles.h"
#include "MediaQueue.h"
#include "VideoFile.h"
#include "kovanta.h"

#include <sys/stat.h>
#include <unistd.h>

namespace {

// A stream with no packet for this long no longer holds the other back, so
// a stalled stream cannot keep packets from reaching the disk.
constexpr int64_t kMaxInterleaveDelta = 500000;  // microseconds

// Removes a file that a failed create left behind. Only a regular file: the
// path may name a device or a link that must stay ("/dev/full").
void remove_Partial(const std::string& APath) noexcept {
  struct stat S;
  if (::lstat(APath.c_str(), &S) == 0 && S_ISREG(S.st_mode)) ::unlink(APath.c_str());
}

}  // namespace

struct TAviWriter::TImpl {
  std::string FFileName;
  TOutputPtr FOutput;
  AVStream* FVideoStream = nullptr;  // owned by FOutput
  AVStream* FAudioStream = nullptr;
  AVRational FVideoTimeBase{0, 1};   // of the encoders
  AVRational FAudioTimeBase{0, 1};
  bool FFailed = false;
  bool FFinished = false;

  AVStream* add_Stream(const AVCodecContext* ACodec) {
    AVStream* S = check_Alloc(avformat_new_stream(FOutput.get(), nullptr), "avformat_new_stream");
    S->time_base = ACodec->time_base;
    if (int R = avcodec_parameters_from_context(S->codecpar, ACodec); R < 0)
      raise_AvError(R, KOVANTA_E_OUT_OF_MEMORY, "avcodec_parameters_from_context");
    return S;
  }
};

TAviWriter::TAviWriter(const std::string& AFileName, const AVCodecContext* AVideo, const AVCodecContext* AAudio)
    : FImpl(std::make_unique<TImpl>()) {
  TImpl& I = *FImpl;
  I.FFileName = AFileName;
  AVFormatContext* Raw = nullptr;
  if (int R = avformat_alloc_output_context2(&Raw, av_guess_format("avi", nullptr, nullptr), nullptr, nullptr); R < 0)
    raise_AvError(R, KOVANTA_E_ENCODER_UNAVAILABLE, "cannot set up the AVI writer");
  I.FOutput.reset(Raw);
  AVFormatContext* F = Raw;
  F->max_interleave_delta = kMaxInterleaveDelta;
  // Every packet goes to the operating system at once: a killed recorder
  // loses at most what waits for interleaving.
  F->flush_packets = 1;

  I.FVideoTimeBase = AVideo->time_base;
  I.FAudioTimeBase = AAudio->time_base;
  I.FVideoStream = I.add_Stream(AVideo);
  I.FVideoStream->avg_frame_rate = AVideo->framerate;
  I.FVideoStream->codecpar->codec_tag = MKTAG('H', '2', '6', '4');
  I.FAudioStream = I.add_Stream(AAudio);

  // "file:" keeps a path that looks like a URL ("http://...", "pipe:1") a path.
  const std::string Url = "file:" + AFileName;
  if (int R = avio_open(&F->pb, Url.c_str(), AVIO_FLAG_WRITE); R < 0)
    raise_AvError(R, KOVANTA_E_CREATE_FILE, "cannot create " + AFileName);
  try {
    if (int R = avformat_write_header(F, nullptr); R < 0) raise_AvError(R, KOVANTA_E_WRITE, "cannot write the AVI header");
    avio_flush(F->pb);
    if (F->pb->error < 0) raise_AvError(F->pb->error, KOVANTA_E_WRITE, "cannot write the AVI header");
  } catch (...) {
    I.FOutput.reset();
    remove_Partial(AFileName);  // no half-made file stays behind
    throw;
  }
}

TAviWriter::~TAviWriter() = default;

bool TAviWriter::Failed() const noexcept { return FImpl->FFailed; }

bool TAviWriter::Write(AVPacket* APacket, TMediaKind AKind) {
  TImpl& I = *FImpl;
  if (I.FFailed || I.FFinished) {
    av_packet_unref(APacket);
    return false;
  }
  const bool IsVideo = AKind == TMediaKind::Video;
  AVStream* Stream = IsVideo ? I.FVideoStream : I.FAudioStream;
  av_packet_rescale_ts(APacket, IsVideo ? I.FVideoTimeBase : I.FAudioTimeBase, Stream->time_base);
  APacket->stream_index = Stream->index;
  const int R = av_interleaved_write_frame(I.FOutput.get(), APacket);  // takes the packet's data
  if (R < 0 || (I.FOutput->pb && I.FOutput->pb->error < 0)) I.FFailed = true;
  return !I.FFailed;
}

bool TAviWriter::Finish() {
  TImpl& I = *FImpl;
  if (I.FFinished) return !I.FFailed;
  I.FFinished = true;
  AVFormatContext* F = I.FOutput.get();
  if (!I.FFailed) {
    if (av_interleaved_write_frame(F, nullptr) < 0 || av_write_trailer(F) < 0) I.FFailed = true;
  }
  if (F->pb) {
    avio_flush(F->pb);
    if (F->pb->error < 0) I.FFailed = true;
    if (avio_closep(&F->pb) < 0) I.FFailed = true;
  }
  return !I.FFailed;
}

void TAviWriter::Discard() noexcept {
  FImpl->FFinished = true;
  FImpl->FOutput.reset();
  remove_Partial(FImpl->FFileName);
}
