#include "MediaWriter.h"

#include "AvHandles.h"
#include "MediaQueue.h"
#include "OutputFile.h"
#include "VideoFile.h"
#include "kovanta.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <optional>
#include <utility>

namespace {

// A stream with no packet for this long no longer holds the other back, so
// a stalled stream cannot keep packets from reaching the disk.
constexpr int64_t MAX_INTERLEAVE_DELTA = 500000;  // microseconds
constexpr int IO_BUFFER_SIZE = 256 << 10;
// Room kept free past what was handed to the muxer, so that the file can be
// finished in it: the index takes 16 bytes a packet in the first part of the
// file and 8 in each OpenDML part, plus the headers of those indexes.
constexpr int64_t CHUNK_OVERHEAD = 16;  // chunk header and padding of one packet
constexpr int64_t INDEX_BYTES_PER_PACKET = 32;
constexpr int64_t TRAILER_ROOM = 4 << 10;
// Room the header needs: if even that is missing, no recording starts.
constexpr int64_t HEADER_ROOM = 32 << 10;

// Removes a file that a failed create left behind. Only a regular file: the
// path may name a device or a link that must stay ("/dev/full").
void remove_Partial(const std::string& APath) noexcept {
  struct stat S;
  if (::lstat(APath.c_str(), &S) == 0 && S_ISREG(S.st_mode)) ::unlink(APath.c_str());
}

int write_Io(void* AOpaque, uint8_t* AData, int ASize) {
  return static_cast<TOutputFile*>(AOpaque)->Write(AData, ASize);
}
int64_t seek_Io(void* AOpaque, int64_t AOffset, int AWhence) {
  return static_cast<TOutputFile*>(AOpaque)->Seek(AOffset, AWhence);
}

}  // namespace

struct TMediaWriter::TImpl {
  // Destroyed in reverse: the muxer, then its I/O context, then the file.
  std::optional<TOutputFile> FFile;
  TAvioPtr FIo;
  TMuxerPtr FOutput;
  TContainer FContainer = TContainer::Avi;
  AVStream* FVideoStream = nullptr;  // owned by FOutput
  AVStream* FAudioStream = nullptr;
  AVRational FVideoTimeBase{0, 1};  // of the packets handed in
  AVRational FAudioTimeBase{0, 1};
  AVRational FFrameRate{0, 1};
  // MP4 and Matroska: the last video packet waits for the next one, which
  // tells how long its picture stays (a repeat lengthens it).
  TPacketPtr FHeld;
  int64_t FLastVideoIndex = -1;  // of the last video packet taken
  int64_t FVideoEnd = 0;         // where the last video packet muxed ends, in FVideoTimeBase
  int64_t FSubmitted = 0;        // bytes the file holds once the muxer wrote all it was given
  int64_t FPackets = 0;
  int32_t FStopped = KOVANTA_OK;  // KOVANTA_E_DISK_FULL or KOVANTA_E_WRITE once no packet is taken
  bool FFinished = false;

  AVStream* add_Stream(const TStreamSpec& ASpec) {
    AVStream* S = check_Alloc(avformat_new_stream(FOutput.get(), nullptr), "avformat_new_stream");
    S->time_base = AVRational{ASpec.TimeBaseNum, ASpec.TimeBaseDen};
    if (int R = avcodec_parameters_copy(S->codecpar, ASpec.Parameters); R < 0)
      raise_AvError(R, KOVANTA_E_OUT_OF_MEMORY, "avcodec_parameters_copy");
    // Each container names the codec its own way.
    S->codecpar->codec_tag = 0;
    return S;
  }
  bool io_Failed() const { return FIo->error < 0; }
  int32_t mux_Packet(AVPacket* APacket, AVStream* AStream, AVRational AFrom) {
    // In the time base handed in, which is that of the frames.
    const int64_t End = APacket->pts == AV_NOPTS_VALUE ? 0 : APacket->pts + std::max<int64_t>(APacket->duration, 1);
    av_packet_rescale_ts(APacket, AFrom, AStream->time_base);
    APacket->stream_index = AStream->index;
    const int R = av_interleaved_write_frame(FOutput.get(), APacket);  // takes the packet's data
    if (R < 0 || io_Failed()) FStopped = KOVANTA_E_WRITE;
    if (FStopped == KOVANTA_OK && AStream == FVideoStream) FVideoEnd = std::max(FVideoEnd, End);
    return FStopped;
  }
  // How long the held picture lasts if nothing comes after it, in FVideoTimeBase.
  int64_t held_Duration() const {
    int64_t Duration = FHeld->duration;
    if (Duration <= 0 && FFrameRate.num > 0) Duration = av_rescale_q(1, av_inv_q(FFrameRate), FVideoTimeBase);
    return std::max<int64_t>(Duration, 1);
  }
  // Writes the held picture, lasting until frame number AUntil.
  int32_t release_Held(int64_t AUntil) {
    if (!FHeld) return FStopped;
    TPacketPtr Packet = std::move(FHeld);
    if (AUntil > Packet->pts) Packet->duration = AUntil - Packet->pts;
    if (Packet->duration <= 0) Packet->duration = 1;
    const int32_t R = mux_Packet(Packet.get(), FVideoStream, FVideoTimeBase);
    av_packet_unref(Packet.get());
    return R;
  }
  void close_File() noexcept {
    FHeld.reset();
    FOutput.reset();
    FIo.reset();
    if (FFile) FFile->Trim();
    FFile.reset();
  }
  void open(const std::string& AFileName, const TStreamSpec& AVideo, const TStreamSpec* AAudio);
};

namespace {

const char* muxer_Name(TContainer AContainer) {
  switch (AContainer) {
    case TContainer::Mp4: return "mp4";
    case TContainer::Matroska: return "matroska";
    case TContainer::Webm: return "webm";
    case TContainer::Avi: break;
  }
  return "avi";
}

// A stream's description taken from an opened encoder.
struct TCodecStream {
  explicit TCodecStream(const AVCodecContext* ACodec) {
    if (!ACodec) return;
    Parameters.reset(check_Alloc(avcodec_parameters_alloc(), "avcodec_parameters_alloc"));
    if (int R = avcodec_parameters_from_context(Parameters.get(), ACodec); R < 0)
      raise_AvError(R, KOVANTA_E_OUT_OF_MEMORY, "avcodec_parameters_from_context");
    Spec.Parameters = Parameters.get();
    Spec.TimeBaseNum = ACodec->time_base.num;
    Spec.TimeBaseDen = ACodec->time_base.den;
    Spec.FrameRateNum = ACodec->framerate.num;
    Spec.FrameRateDen = ACodec->framerate.den ? ACodec->framerate.den : 1;
  }
  struct TFree {
    void operator()(AVCodecParameters* P) const noexcept { avcodec_parameters_free(&P); }
  };
  std::unique_ptr<AVCodecParameters, TFree> Parameters;
  TStreamSpec Spec;
};

}  // namespace

TMediaWriter::TMediaWriter(const std::string& AFileName, const AVCodecContext* AVideo, const AVCodecContext* AAudio,
                           TContainer AContainer)
    : FImpl(std::make_unique<TImpl>()) {
  FImpl->FContainer = AContainer;
  const TCodecStream Video(AVideo), Audio(AAudio);
  FImpl->open(AFileName, Video.Spec, AAudio ? &Audio.Spec : nullptr);
}

TMediaWriter::TMediaWriter(const std::string& AFileName, const TStreamSpec& AVideo, const TStreamSpec* AAudio,
                           TContainer AContainer)
    : FImpl(std::make_unique<TImpl>()) {
  FImpl->FContainer = AContainer;
  FImpl->open(AFileName, AVideo, AAudio);
}

void TMediaWriter::TImpl::open(const std::string& AFileName, const TStreamSpec& AVideo, const TStreamSpec* AAudio) {
  AVFormatContext* Raw = nullptr;
  const AVOutputFormat* Format = av_guess_format(muxer_Name(FContainer), nullptr, nullptr);
  if (!Format)
    throw EVideoFile(KOVANTA_E_ENCODER_UNAVAILABLE,
                     std::string("the ") + muxer_Name(FContainer) + " writer is not available");
  if (int R = avformat_alloc_output_context2(&Raw, Format, nullptr, nullptr); R < 0)
    raise_AvError(R, KOVANTA_E_ENCODER_UNAVAILABLE, "cannot set up the file writer");
  FOutput.reset(Raw);
  AVFormatContext* F = Raw;
  F->max_interleave_delta = MAX_INTERLEAVE_DELTA;
  // Every packet goes to the operating system at once: a killed recorder
  // loses at most what waits for interleaving.
  F->flush_packets = 1;

  FVideoTimeBase = AVRational{AVideo.TimeBaseNum, AVideo.TimeBaseDen};
  FVideoStream = add_Stream(AVideo);
  FFrameRate = AVRational{AVideo.FrameRateNum, AVideo.FrameRateDen};
  FVideoStream->avg_frame_rate = FFrameRate;
  if (FContainer == TContainer::Avi) FVideoStream->codecpar->codec_tag = MKTAG('H', '2', '6', '4');
  if (AAudio) {
    FAudioTimeBase = AVRational{AAudio->TimeBaseNum, AAudio->TimeBaseDen};
    FAudioStream = add_Stream(*AAudio);
  }

  AVDictionary* Options = nullptr;
  if (FContainer == TContainer::Mp4) {
    // A fragment at each key frame and at least every second, each on its
    // own (no index up front): a file cut off anywhere plays up to its last
    // whole fragment. The fragment index (mfra) is written at the end.
    av_dict_set(&Options, "movflags", "frag_keyframe+empty_moov+default_base_moof", 0);
    av_dict_set(&Options, "frag_duration", "1000000", 0);
  } else if (FContainer == TContainer::Matroska || FContainer == TContainer::Webm) {
    // A cluster reaches the disk at least every second; the cues follow at the end.
    av_dict_set(&Options, "cluster_time_limit", "1000", 0);
  }

  // Opened by the library itself, never as a URL: "pipe:1" is a file name.
  FFile.emplace(AFileName);
  try {
    if (!FFile->Reserve(HEADER_ROOM)) throw EVideoFile(KOVANTA_E_DISK_FULL, "no room on the disk for " + AFileName);
    uint8_t* Buffer = check_Alloc(static_cast<uint8_t*>(av_malloc(IO_BUFFER_SIZE)), "av_malloc");
    FIo.reset(avio_alloc_context(Buffer, IO_BUFFER_SIZE, 1, &*FFile, nullptr, write_Io, seek_Io));
    if (!FIo) {
      av_free(Buffer);
      raise_OutOfMemory("avio_alloc_context");
    }
    FIo->seekable = FFile->Seekable() ? AVIO_SEEKABLE_NORMAL : 0;
    F->pb = FIo.get();
    F->flags |= AVFMT_FLAG_CUSTOM_IO;
    const int R = avformat_write_header(F, &Options);
    av_dict_free(&Options);
    if (R < 0) raise_AvError(R, KOVANTA_E_WRITE, "cannot write the file header");
    avio_flush(F->pb);
    if (io_Failed()) raise_AvError(F->pb->error, KOVANTA_E_WRITE, "cannot write the file header");
  } catch (...) {
    av_dict_free(&Options);
    close_File();
    remove_Partial(AFileName);  // no half-made file stays behind
    throw;
  }
  FSubmitted = FFile->Size();
}

TMediaWriter::~TMediaWriter() = default;

int32_t TMediaWriter::Stopped() const noexcept { return FImpl->FStopped; }

int64_t TMediaWriter::VideoFrames() const noexcept {
  const TImpl& I = *FImpl;
  int64_t End = I.FVideoEnd;
  // Its room was reserved when it came: Finish writes it even after the disk filled.
  if (I.FHeld && I.FHeld->pts != AV_NOPTS_VALUE) End = std::max(End, I.FHeld->pts + I.held_Duration());
  if (I.FFrameRate.num <= 0) return End;
  return av_rescale_q(End, I.FVideoTimeBase, av_inv_q(I.FFrameRate));
}

int32_t TMediaWriter::Write(AVPacket* APacket, TMediaKind AKind) {
  TImpl& I = *FImpl;
  if (I.FStopped != KOVANTA_OK || I.FFinished) {
    av_packet_unref(APacket);
    return I.FFinished && I.FStopped == KOVANTA_OK ? KOVANTA_E_INVALID_HANDLE : I.FStopped;
  }
  const bool IsVideo = AKind == TMediaKind::Video;
  AVStream* Stream = IsVideo ? I.FVideoStream : I.FAudioStream;
  if (!Stream) {
    av_packet_unref(APacket);
    return KOVANTA_E_INVALID_ARGUMENT;
  }
  const bool Holds = IsVideo && I.FContainer != TContainer::Avi;
  if (Holds && APacket->size == 0) {
    // A repeat: the held picture lasts longer.
    av_packet_unref(APacket);
    return I.FStopped;
  }
  if (IsVideo && APacket->dts != AV_NOPTS_VALUE) I.FLastVideoIndex = APacket->dts;
  const int64_t After = I.FSubmitted + APacket->size + CHUNK_OVERHEAD;
  if (!I.FFile->Reserve(After + TRAILER_ROOM + INDEX_BYTES_PER_PACKET * (I.FPackets + 1))) {
    // What is written stays, and the rest of the reserve finishes the file.
    av_packet_unref(APacket);
    I.FStopped = KOVANTA_E_DISK_FULL;
    return I.FStopped;
  }
  I.FSubmitted = After;
  ++I.FPackets;
  if (!Holds) return I.mux_Packet(APacket, Stream, IsVideo ? I.FVideoTimeBase : I.FAudioTimeBase);
  if (I.release_Held(APacket->pts) != KOVANTA_OK) {
    av_packet_unref(APacket);
    return I.FStopped;
  }
  I.FHeld.reset(check_Alloc(av_packet_alloc(), "av_packet_alloc"));
  av_packet_move_ref(I.FHeld.get(), APacket);
  return I.FStopped;
}

int32_t TMediaWriter::EndVideo(int64_t AFrames) {
  TImpl& I = *FImpl;
  if (I.FStopped != KOVANTA_OK || I.FFinished) return I.FStopped;
  if (I.FContainer != TContainer::Avi) return I.release_Held(AFrames);
  // The muxer fills a gap between two packets with empty chunks (the
  // picture before stays); a gap at the end needs one empty packet to close it.
  if (I.FLastVideoIndex < 0 || I.FLastVideoIndex >= AFrames - 1) return KOVANTA_OK;
  TPacketPtr Empty(check_Alloc(av_packet_alloc(), "av_packet_alloc"));
  Empty->pts = Empty->dts = AFrames - 1;
  Empty->duration = 1;
  return Write(Empty.get(), TMediaKind::Video);
}

int32_t TMediaWriter::Finish() {
  TImpl& I = *FImpl;
  if (I.FFinished) return I.FStopped;
  // After a lack of room the file is finished all the same; after a write
  // error it keeps what reached it.
  if (I.FStopped != KOVANTA_E_WRITE) {
    if (I.FHeld) {
      // Its room was reserved when it came.
      const int32_t Stopped = I.FStopped;
      I.FStopped = KOVANTA_OK;
      // The last picture lasts one frame, unless its packet says how long.
      I.release_Held(I.FHeld->pts + I.held_Duration());
      if (I.FStopped == KOVANTA_OK) I.FStopped = Stopped;
    }
    I.FFinished = true;
    AVFormatContext* F = I.FOutput.get();
    if (I.FStopped != KOVANTA_E_WRITE) {
      if (av_interleaved_write_frame(F, nullptr) < 0 || av_write_trailer(F) < 0) I.FStopped = KOVANTA_E_WRITE;
      avio_flush(F->pb);
      if (I.io_Failed()) I.FStopped = KOVANTA_E_WRITE;
    }
  }
  I.FFinished = true;
  I.close_File();
  return I.FStopped;
}

void TMediaWriter::Discard() noexcept {
  FImpl->FFinished = true;
  const std::string Path = FImpl->FFile ? FImpl->FFile->Path() : std::string();
  FImpl->close_File();
  if (!Path.empty()) remove_Partial(Path);
}
