#include "Recovery.h"

#include "AvHandles.h"
#include "MediaQueue.h"
#include "MediaWriter.h"
#include "VideoFile.h"
#include "kovanta.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <deque>
#include <optional>
#include <vector>

namespace {

constexpr int IO_BUFFER_SIZE = 256 << 10;
// Sound that comes before the first picture waits for it (a file with no
// picture is not a recording); more than this and the file is not ours.
constexpr std::size_t MAX_WAITING_PACKETS = 1024;

// The cut-off file, open for reading under a shared lock: a recording that
// still writes it holds the exclusive one.
class TPartFile {
public:
  explicit TPartFile(const std::string& APath) {
    FFd = ::open(APath.c_str(), O_RDONLY | O_CLOEXEC);
    if (FFd < 0) throw EVideoFile(KOVANTA_E_CREATE_FILE, "cannot open " + APath + ": " + std::strerror(errno));
    struct flock Lock {};
    Lock.l_type = F_RDLCK;
    Lock.l_whence = SEEK_SET;
    if (::fcntl(FFd, F_OFD_SETLK, &Lock) != 0)
      throw EVideoFile(KOVANTA_E_CREATE_FILE, APath + " is being written by a recording");
    struct stat S;
    if (::fstat(FFd, &S) != 0 || !S_ISREG(S.st_mode))
      throw EVideoFile(KOVANTA_E_CREATE_FILE, APath + " is not a regular file");
    FSize = S.st_size;
  }
  ~TPartFile() {
    if (FFd >= 0) ::close(FFd);
  }
  TPartFile(const TPartFile&) = delete;
  TPartFile& operator=(const TPartFile&) = delete;

  static int Read(void* AOpaque, uint8_t* AData, int ASize) {
    auto* F = static_cast<TPartFile*>(AOpaque);
    for (;;) {
      const ssize_t N = ::read(F->FFd, AData, std::size_t(ASize));
      if (N < 0 && errno == EINTR) continue;
      if (N < 0) return AVERROR(errno);
      return N == 0 ? AVERROR_EOF : int(N);
    }
  }
  static int64_t Seek(void* AOpaque, int64_t AOffset, int AWhence) {
    auto* F = static_cast<TPartFile*>(AOpaque);
    if (AWhence & AVSEEK_SIZE) return F->FSize;
    const off_t R = ::lseek(F->FFd, AOffset, AWhence & ~AVSEEK_FORCE);
    return R < 0 ? AVERROR(errno) : int64_t(R);
  }

private:
  int FFd = -1;
  int64_t FSize = 0;
};

std::optional<TContainer> container_Of(const char* AReader) {
  const std::string Name = AReader;
  if (Name == "avi") return TContainer::Avi;
  if (Name.find("mp4") != std::string::npos) return TContainer::Mp4;
  if (Name.find("matroska") != std::string::npos) return TContainer::Matroska;
  return std::nullopt;
}

// One reader reads both: a WebM file is the Matroska file of VP9 (or VP8, AV1) and Opus.
bool is_Webm(const AVFormatContext* AInput, int AVideo) {
  const AVCodecID Id = AInput->streams[AVideo]->codecpar->codec_id;
  return Id == AV_CODEC_ID_VP9 || Id == AV_CODEC_ID_VP8 || Id == AV_CODEC_ID_AV1;
}

TStreamSpec spec_Of(const AVStream* AStream) {
  TStreamSpec S;
  S.Parameters = AStream->codecpar;
  S.TimeBaseNum = AStream->time_base.num;
  S.TimeBaseDen = AStream->time_base.den;
  const AVRational Rate = AStream->avg_frame_rate.num ? AStream->avg_frame_rate : AStream->r_frame_rate;
  S.FrameRateNum = Rate.num;
  S.FrameRateDen = Rate.den ? Rate.den : 1;
  return S;
}

bool same_File(const std::string& A, const std::string& B) {
  if (A == B) return true;
  struct stat SA, SB;
  return ::stat(A.c_str(), &SA) == 0 && ::stat(B.c_str(), &SB) == 0 && SA.st_dev == SB.st_dev && SA.st_ino == SB.st_ino;
}

}  // namespace

int32_t RecoverVideoFile(const std::string& APartPath, const std::string& AOutputPath) {
  if (same_File(APartPath, AOutputPath)) return KOVANTA_E_INVALID_ARGUMENT;
  TPartFile Part(APartPath);

  uint8_t* Buffer = static_cast<uint8_t*>(av_malloc(IO_BUFFER_SIZE));
  if (!Buffer) return KOVANTA_E_OUT_OF_MEMORY;
  TAvioPtr Io(avio_alloc_context(Buffer, IO_BUFFER_SIZE, 0, &Part, TPartFile::Read, nullptr, TPartFile::Seek));
  if (!Io) {
    av_free(Buffer);
    return KOVANTA_E_OUT_OF_MEMORY;
  }
  AVFormatContext* Raw = avformat_alloc_context();
  if (!Raw) return KOVANTA_E_OUT_OF_MEMORY;
  Raw->pb = Io.get();
  Raw->flags |= AVFMT_FLAG_CUSTOM_IO;
  // A cut-off file is read as far as it goes; the last, partial packet is left out.
  Raw->flags |= AVFMT_FLAG_DISCARD_CORRUPT;
  if (avformat_open_input(&Raw, nullptr, nullptr, nullptr) < 0) return KOVANTA_E_UNREADABLE;  // frees Raw
  TInputPtr Input(Raw);
  if (avformat_find_stream_info(Raw, nullptr) < 0) return KOVANTA_E_UNREADABLE;
  std::optional<TContainer> Container = container_Of(Raw->iformat->name);
  if (!Container) return KOVANTA_E_UNREADABLE;
  const int VideoIndex = av_find_best_stream(Raw, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  const int AudioIndex = av_find_best_stream(Raw, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
  if (VideoIndex < 0) return KOVANTA_E_UNREADABLE;
  if (*Container == TContainer::Matroska && is_Webm(Raw, VideoIndex)) Container = TContainer::Webm;
  const TStreamSpec VideoSpec = spec_Of(Raw->streams[VideoIndex]);
  const TStreamSpec AudioSpec = AudioIndex >= 0 ? spec_Of(Raw->streams[AudioIndex]) : TStreamSpec{};

  // Matroska's reader dates sound back by the codec delay its header names
  // (Opus's pre-skip); the writer names it again, so it is given back.
  int64_t AudioShift = 0;
  if ((*Container == TContainer::Matroska || *Container == TContainer::Webm) && AudioIndex >= 0) {
    const AVStream* A = Raw->streams[AudioIndex];
    if (A->codecpar->initial_padding > 0 && A->codecpar->sample_rate > 0)
      AudioShift = av_rescale_q(A->codecpar->initial_padding, AVRational{1, A->codecpar->sample_rate}, A->time_base);
  }

  std::optional<TMediaWriter> Writer;
  std::deque<TPacketPtr> Waiting;  // before the first picture
  int64_t LastDts[2] = {AV_NOPTS_VALUE, AV_NOPTS_VALUE};
  int32_t Result = KOVANTA_OK;
  for (;;) {
    TPacketPtr Packet(av_packet_alloc());
    if (!Packet) return KOVANTA_E_OUT_OF_MEMORY;
    if (av_read_frame(Raw, Packet.get()) < 0) break;  // the end, or where the file was cut
    const bool IsVideo = Packet->stream_index == VideoIndex;
    if (!IsVideo && Packet->stream_index != AudioIndex) continue;
    if (Packet->flags & AV_PKT_FLAG_CORRUPT) continue;
    if (Packet->dts == AV_NOPTS_VALUE) Packet->dts = Packet->pts;
    if (Packet->pts == AV_NOPTS_VALUE) Packet->pts = Packet->dts;
    if (Packet->dts == AV_NOPTS_VALUE) continue;
    if (!IsVideo) {
      Packet->pts += AudioShift;
      Packet->dts += AudioShift;
    }
    // A stamp going back is not a packet of this recording.
    int64_t& Last = LastDts[IsVideo ? 0 : 1];
    if (Last != AV_NOPTS_VALUE && Packet->dts <= Last) continue;
    Last = Packet->dts;
    Packet->stream_index = IsVideo ? 0 : 1;
    if (!Writer) {
      if (!IsVideo || Packet->size == 0) {
        if (Waiting.size() >= MAX_WAITING_PACKETS) return KOVANTA_E_UNREADABLE;
        Waiting.push_back(std::move(Packet));
        continue;
      }
      Writer.emplace(AOutputPath, VideoSpec, AudioIndex >= 0 ? &AudioSpec : nullptr, *Container);
      for (TPacketPtr& W : Waiting) {
        const TMediaKind Kind = W->stream_index == 0 ? TMediaKind::Video : TMediaKind::Audio;
        if (int32_t R = Writer->Write(W.get(), Kind); R != KOVANTA_OK && Result == KOVANTA_OK) Result = R;
      }
      Waiting.clear();
    }
    if (int32_t R = Writer->Write(Packet.get(), IsVideo ? TMediaKind::Video : TMediaKind::Audio);
        R != KOVANTA_OK && Result == KOVANTA_OK)
      Result = R;
    if (Writer->Stopped() != KOVANTA_OK) break;
  }
  if (!Writer) return KOVANTA_E_UNREADABLE;
  const int32_t Finished = Writer->Finish();
  return Result != KOVANTA_OK ? Result : Finished;
}
