#include "AviWriter.h"

#include "AvHandles.h"
#include "MediaQueue.h"
#include "OutputFile.h"
#include "VideoFile.h"
#include "kovanta.h"

#include <sys/stat.h>
#include <unistd.h>

#include <optional>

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

struct TAviWriter::TImpl {
  // Destroyed in reverse: the muxer, then its I/O context, then the file.
  std::optional<TOutputFile> FFile;
  TAvioPtr FIo;
  TMuxerPtr FOutput;
  AVStream* FVideoStream = nullptr;  // owned by FOutput
  AVStream* FAudioStream = nullptr;
  AVRational FVideoTimeBase{0, 1};  // of the encoders
  AVRational FAudioTimeBase{0, 1};
  int64_t FSubmitted = 0;  // bytes the file holds once the muxer wrote all it was given
  int64_t FPackets = 0;
  int32_t FStopped = KOVANTA_OK;  // KOVANTA_E_DISK_FULL or KOVANTA_E_WRITE once no packet is taken
  bool FFinished = false;

  AVStream* add_Stream(const AVCodecContext* ACodec) {
    AVStream* S = check_Alloc(avformat_new_stream(FOutput.get(), nullptr), "avformat_new_stream");
    S->time_base = ACodec->time_base;
    if (int R = avcodec_parameters_from_context(S->codecpar, ACodec); R < 0)
      raise_AvError(R, KOVANTA_E_OUT_OF_MEMORY, "avcodec_parameters_from_context");
    return S;
  }
  bool io_Failed() const { return FIo->error < 0; }
  void close_File() noexcept {
    FOutput.reset();
    FIo.reset();
    if (FFile) FFile->Trim();
    FFile.reset();
  }
};

TAviWriter::TAviWriter(const std::string& AFileName, const AVCodecContext* AVideo, const AVCodecContext* AAudio)
    : FImpl(std::make_unique<TImpl>()) {
  TImpl& I = *FImpl;
  AVFormatContext* Raw = nullptr;
  if (int R = avformat_alloc_output_context2(&Raw, av_guess_format("avi", nullptr, nullptr), nullptr, nullptr); R < 0)
    raise_AvError(R, KOVANTA_E_ENCODER_UNAVAILABLE, "cannot set up the AVI writer");
  I.FOutput.reset(Raw);
  AVFormatContext* F = Raw;
  F->max_interleave_delta = MAX_INTERLEAVE_DELTA;
  // Every packet goes to the operating system at once: a killed recorder
  // loses at most what waits for interleaving.
  F->flush_packets = 1;

  I.FVideoTimeBase = AVideo->time_base;
  I.FVideoStream = I.add_Stream(AVideo);
  I.FVideoStream->avg_frame_rate = AVideo->framerate;
  I.FVideoStream->codecpar->codec_tag = MKTAG('H', '2', '6', '4');
  if (AAudio) {
    I.FAudioTimeBase = AAudio->time_base;
    I.FAudioStream = I.add_Stream(AAudio);
  }

  // Opened by the library itself, never as a URL: "pipe:1" is a file name.
  I.FFile.emplace(AFileName);
  try {
    if (!I.FFile->Reserve(HEADER_ROOM)) throw EVideoFile(KOVANTA_E_DISK_FULL, "no room on the disk for " + AFileName);
    uint8_t* Buffer = check_Alloc(static_cast<uint8_t*>(av_malloc(IO_BUFFER_SIZE)), "av_malloc");
    I.FIo.reset(avio_alloc_context(Buffer, IO_BUFFER_SIZE, 1, &*I.FFile, nullptr, write_Io, seek_Io));
    if (!I.FIo) {
      av_free(Buffer);
      raise_OutOfMemory("avio_alloc_context");
    }
    I.FIo->seekable = I.FFile->Seekable() ? AVIO_SEEKABLE_NORMAL : 0;
    F->pb = I.FIo.get();
    F->flags |= AVFMT_FLAG_CUSTOM_IO;
    if (int R = avformat_write_header(F, nullptr); R < 0)
      raise_AvError(R, KOVANTA_E_WRITE, "cannot write the AVI header");
    avio_flush(F->pb);
    if (I.io_Failed()) raise_AvError(F->pb->error, KOVANTA_E_WRITE, "cannot write the AVI header");
  } catch (...) {
    I.close_File();
    remove_Partial(AFileName);  // no half-made file stays behind
    throw;
  }
  I.FSubmitted = I.FFile->Size();
}

TAviWriter::~TAviWriter() = default;

int32_t TAviWriter::Stopped() const noexcept { return FImpl->FStopped; }

int32_t TAviWriter::Write(AVPacket* APacket, TMediaKind AKind) {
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
  const int64_t After = I.FSubmitted + APacket->size + CHUNK_OVERHEAD;
  if (!I.FFile->Reserve(After + TRAILER_ROOM + INDEX_BYTES_PER_PACKET * (I.FPackets + 1))) {
    // What is written stays, and the rest of the reserve finishes the file.
    av_packet_unref(APacket);
    I.FStopped = KOVANTA_E_DISK_FULL;
    return I.FStopped;
  }
  I.FSubmitted = After;
  ++I.FPackets;
  av_packet_rescale_ts(APacket, IsVideo ? I.FVideoTimeBase : I.FAudioTimeBase, Stream->time_base);
  APacket->stream_index = Stream->index;
  const int R = av_interleaved_write_frame(I.FOutput.get(), APacket);  // takes the packet's data
  if (R < 0 || I.io_Failed()) I.FStopped = KOVANTA_E_WRITE;
  return I.FStopped;
}

int32_t TAviWriter::Finish() {
  TImpl& I = *FImpl;
  if (I.FFinished) return I.FStopped;
  I.FFinished = true;
  // After a lack of room the file is finished all the same; after a write
  // error it keeps what reached it.
  if (I.FStopped != KOVANTA_E_WRITE) {
    AVFormatContext* F = I.FOutput.get();
    if (av_interleaved_write_frame(F, nullptr) < 0 || av_write_trailer(F) < 0) I.FStopped = KOVANTA_E_WRITE;
    avio_flush(F->pb);
    if (I.io_Failed()) I.FStopped = KOVANTA_E_WRITE;
  }
  I.close_File();
  return I.FStopped;
}

void TAviWriter::Discard() noexcept {
  FImpl->FFinished = true;
  const std::string Path = FImpl->FFile ? FImpl->FFile->Path() : std::string();
  FImpl->close_File();
  if (!Path.empty()) remove_Partial(Path);
}
