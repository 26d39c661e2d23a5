/*
 * Writes a file through one descriptor that stays open and locked for the object's lifetime. Write
 * and Seek share FPosition, and for a regular file the offset goes to pwrite, so Seek makes no
 * system call. Reserve allocates blocks ahead without changing the file's size, Write raises FSize
 * as data arrives, and Trim cuts the allocation back to FSize. Write does not check the
 * reservation, so callers reserve first and trim last, before destruction.
 */
#include "OutputFile.h"

#include "VideoFile.h"
#include "kovanta.h"

extern "C" {
#include <libavformat/avio.h>
#include <libavutil/error.h>
}

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace {

// Reserved in steps of this size: one fallocate per few seconds of a Full
// HD recording.
constexpr int64_t RESERVE_STEP = 8 << 20;

}  // namespace

TOutputFile::TOutputFile(const std::string& APath) : FPath(APath) {
  FFd = ::open(APath.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
  if (FFd < 0) throw EVideoFile(KOVANTA_E_CREATE_FILE, "cannot create " + APath + ": " + std::strerror(errno));
  struct flock Lock {};
  Lock.l_type = F_WRLCK;
  Lock.l_whence = SEEK_SET;
  Lock.l_start = 0;
  Lock.l_len = 0;  // the whole file, however long it grows
  if (::fcntl(FFd, F_OFD_SETLK, &Lock) != 0) {
    // Saved first because close may change errno. The descriptor is closed by hand since the
    // destructor does not run when a constructor throws.
    const int E = errno;
    ::close(FFd);
    FFd = -1;
    if (E == EAGAIN || E == EACCES)
      throw EVideoFile(KOVANTA_E_CREATE_FILE, APath + " is being written by another recording");
    throw EVideoFile(KOVANTA_E_CREATE_FILE, "cannot lock " + APath + ": " + std::strerror(E));
  }
  struct stat S;
  FRegular = ::fstat(FFd, &S) == 0 && S_ISREG(S.st_mode);
  if (FRegular && ::ftruncate(FFd, 0) != 0) {
    const int E = errno;
    ::close(FFd);
    FFd = -1;
    throw EVideoFile(KOVANTA_E_CREATE_FILE, "cannot empty " + APath + ": " + std::strerror(E));
  }
  FCanReserve = FRegular;
  rlimit Limit{};
  if (::getrlimit(RLIMIT_FSIZE, &Limit) == 0 && Limit.rlim_cur != RLIM_INFINITY) FLimit = int64_t(Limit.rlim_cur);
}

TOutputFile::~TOutputFile() {
  if (FFd >= 0) ::close(FFd);
}

int TOutputFile::Write(const uint8_t* AData, int ASize) noexcept {
  int Done = 0;
  while (Done < ASize) {
    const ssize_t N = FRegular ? ::pwrite(FFd, AData + Done, std::size_t(ASize - Done), FPosition)
                               : ::write(FFd, AData + Done, std::size_t(ASize - Done));
    if (N < 0) {
      if (errno == EINTR) continue;
      return AVERROR(errno);
    }
    if (N == 0) return AVERROR(EIO);
    Done += int(N);
    FPosition += N;
    // Rewriting earlier bytes does not shrink the size: 100 bytes written at offset 0 of a
    // 5000-byte file leave FSize at 5000.
    FSize = std::max(FSize, FPosition);
  }
  return Done;
}

int64_t TOutputFile::Seek(int64_t AOffset, int AWhence) noexcept {
  if (AWhence & AVSEEK_SIZE) return FRegular ? FSize : AVERROR(ENOSYS);
  if (!FRegular) return AVERROR(ESPIPE);
  int64_t Target;
  switch (AWhence & ~AVSEEK_FORCE) {
    case SEEK_SET: Target = AOffset; break;
    case SEEK_CUR: Target = FPosition + AOffset; break;
    case SEEK_END: Target = FSize + AOffset; break;
    default: return AVERROR(EINVAL);
  }
  if (Target < 0) return AVERROR(EINVAL);
  FPosition = Target;
  return FPosition;
}

bool TOutputFile::Reserve(int64_t AEnd) noexcept {
  if (FLimit >= 0 && AEnd > FLimit) return false;
  if (!FCanReserve || AEnd <= FReserved) return true;
  // With nothing reserved and AEnd at 32 KiB, the first try is for 8 MiB, or for FLimit if that is
  // lower. If that fails, the loop asks for just AEnd, so a nearly full disk refuses only what
  // really does not fit.
  int64_t Target = std::max(AEnd, FReserved + RESERVE_STEP);
  if (FLimit >= 0) Target = std::min(Target, FLimit);
  // Past the end of the file, which keeps its size: a recording cut off by
  // a kill ends where its data ends.
  for (int64_t Want : {Target, AEnd}) {
    if (::fallocate(FFd, FALLOC_FL_KEEP_SIZE, FReserved, Want - FReserved) == 0) {
      FReserved = Want;
      return true;
    }
    if (errno == EOPNOTSUPP || errno == ENOSYS) {
      FCanReserve = false;  // this file system cannot reserve: no refusals
      return true;
    }
  }
  return false;
}

void TOutputFile::Trim() noexcept {
  if (!FRegular) return;
  if (FReserved > FSize) (void)::fallocate(FFd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, FSize, FReserved - FSize);
  // A later Reserve must allocate again from here, as the blocks beyond are given up.
  FReserved = FSize;
  (void)::ftruncate(FFd, FSize);
}
