#include "app/session/PendingOutput.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <random>
#include <utility>

#include "app/settings/RecordSettings.h"
#include "base/Disk.h"
#include "platform/rtl/Exceptions.h"

namespace {

struct TFd {
  int Fd = -1;
  explicit TFd(int AFd) : Fd(AFd) {}
  ~TFd() {
    if (Fd >= 0) close(Fd);
  }
  TFd(const TFd&) = delete;
  TFd& operator=(const TFd&) = delete;
};

struct TDirClose {
  void operator()(DIR* D) const noexcept { closedir(D); }
};

std::string ReadFirstLine(const std::string& APath) {
  std::ifstream In(APath);
  std::string Line;
  std::getline(In, Line);
  return Line;
}

bool HasWriteLock(const std::string& AFdInfo) {
  std::ifstream In(AFdInfo);
  std::string Line;
  while (std::getline(In, Line))
    if (Line.rfind("lock:", 0) == 0 && Line.find("WRITE") != std::string::npos) return true;
  return false;
}

// An OFD lock does not record its owner's process (F_OFD_GETLK and /proc/locks give -1), so
// look for the process with an open file on this inode that carries a write lock.
std::optional<pid_t> FindHolder(dev_t ADev, ino_t AIno) {
  std::unique_ptr<DIR, TDirClose> Proc(opendir("/proc"));
  if (!Proc) return std::nullopt;
  const pid_t Self = getpid();
  while (dirent* E = readdir(Proc.get())) {
    char* End = nullptr;
    const long Pid = std::strtol(E->d_name, &End, 10);
    if (End == E->d_name || *End != '\0' || Pid == Self) continue;
    const std::string FdDir = std::string("/proc/") + E->d_name + "/fd";
    std::unique_ptr<DIR, TDirClose> Fds(opendir(FdDir.c_str()));
    if (!Fds) continue;  // another user's process
    while (dirent* F = readdir(Fds.get())) {
      if (F->d_name[0] == '.') continue;
      struct stat St {};
      if (stat((FdDir + "/" + F->d_name).c_str(), &St) != 0) continue;
      if (St.st_dev != ADev || St.st_ino != AIno) continue;
      if (HasWriteLock(std::string("/proc/") + E->d_name + "/fdinfo/" + F->d_name)) return static_cast<pid_t>(Pid);
    }
  }
  return std::nullopt;
}

std::string RandomTag() {
  std::random_device Rd;
  std::uniform_int_distribution<uint32_t> D;
  char Buf[32];
  std::snprintf(Buf, sizeof Buf, "%d.%08x", static_cast<int>(getpid()), D(Rd));
  return Buf;
}

// Temporary files of recordings whose process ended before their first frame (killed,
// crashed) are removed; those of a live process, or locked, stay.
void RemoveStaleParts(const std::string& AFolder, const std::string& AName) {
  std::unique_ptr<DIR, TDirClose> Dir(opendir(AFolder.empty() ? "." : AFolder.c_str()));
  if (!Dir) return;
  const std::string Prefix = "." + AName + ".";
  const std::string Suffix = ".part";
  while (dirent* E = readdir(Dir.get())) {
    const std::string N = E->d_name;
    if (N.size() <= Prefix.size() + Suffix.size() || N.rfind(Prefix, 0) != 0 ||
        N.compare(N.size() - Suffix.size(), Suffix.size(), Suffix) != 0)
      continue;
    char* End = nullptr;
    const long Pid = std::strtol(N.c_str() + Prefix.size(), &End, 10);
    if (End == N.c_str() + Prefix.size() || *End != '.' || Pid <= 0) continue;
    if (kill(static_cast<pid_t>(Pid), 0) == 0 || errno != ESRCH) continue;
    const std::string Path = AFolder + N;
    if (!RecordingHolderOf(Path)) unlink(Path.c_str());
  }
}

const char* KindOf(mode_t AMode) {
  if (S_ISCHR(AMode)) return "a character device";
  if (S_ISBLK(AMode)) return "a block device";
  if (S_ISFIFO(AMode)) return "a FIFO";
  if (S_ISSOCK(AMode)) return "a socket";
  if (S_ISDIR(AMode)) return "a folder";
  return "not a regular file";
}

// The recording takes the target's place through a rename, which would turn a device, a FIFO
// or a socket (or what a link points to) into a plain file: only a new name or an existing
// regular file this user may write is taken.
void CheckTarget(const std::string& ATarget) {
  struct stat St {};
  if (stat(ATarget.c_str(), &St) != 0) return;
  if (!S_ISREG(St.st_mode)) {
    struct stat Link {};
    const bool IsLink = lstat(ATarget.c_str(), &Link) == 0 && S_ISLNK(Link.st_mode);
    throw Exception("\"" + ATarget + "\" is " + (IsLink ? "a symbolic link to " : "") + KindOf(St.st_mode) +
                    ", not a regular file; give the name of a new or an existing regular file.");
  }
  // Write bits are asked for even of root, who could write anyway: a file made read-only is
  // one somebody wants kept.
  if (faccessat(AT_FDCWD, ATarget.c_str(), W_OK, AT_EACCESS) != 0 || (St.st_mode & 0222) == 0)
    throw Exception(
        "\"" + ATarget +
        "\" is write-protected: this user may not replace it; give another output file or make it writable.");
}

}  // namespace

std::optional<std::string> RecordingHolderOf(const std::string& APath) {
  TFd File(open(APath.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (File.Fd < 0) return std::nullopt;
  struct flock L {};
  L.l_type = F_WRLCK;
  L.l_whence = SEEK_SET;
  L.l_start = 0;
  L.l_len = 0;
  if (fcntl(File.Fd, F_OFD_GETLK, &L) != 0 || L.l_type == F_UNLCK) return std::nullopt;
  struct stat St {};
  if (fstat(File.Fd, &St) == 0) {
    if (const auto Pid = FindHolder(St.st_dev, St.st_ino)) {
      const std::string Comm = ReadFirstLine("/proc/" + std::to_string(*Pid) + "/comm");
      return "process " + std::to_string(*Pid) + (Comm.empty() ? "" : " (" + Comm + ")");
    }
  }
  return std::string("another process");
}

TPendingOutput::TPendingOutput(std::string ATarget) : FTarget(std::move(ATarget)) {
  if (const auto Holder = RecordingHolderOf(FTarget))
    throw Exception(FTarget + " is being recorded by " + *Holder + "; stop that recording first.");
  CheckTarget(FTarget);
  pick_TempPath();
}

TPendingOutput::TPendingOutput(const std::string& AFolder, std::time_t ANow) {
  // O_EXCL makes the choice and the claim one step: of two recordings that pick the same
  // name at once, one creates it and the other goes on to the next name.
  FTarget = DateTimeFileName(AFolder, ANow, [this](const std::string& AName) {
    const int Fd = open(AName.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (Fd < 0) {
      if (errno == EEXIST) return true;
      throw Exception("The recording cannot be saved as " + AName + ": " + std::strerror(errno) + ".");
    }
    // Locked as the library locks the file it writes: another recording aimed at this name
    // is told who holds it.
    struct flock L {};
    L.l_type = F_WRLCK;
    L.l_whence = SEEK_SET;
    fcntl(Fd, F_OFD_SETLK, &L);
    FClaim = Fd;
    return false;
  });
  pick_TempPath();
}

TPendingOutput::~TPendingOutput() { Discard(); }

void TPendingOutput::pick_TempPath() {
  const std::string Folder = ExtractFilePath(FTarget);
  const std::string Name = FTarget.substr(Folder.size());
  // Hidden, in the same folder (the rename must not cross file systems), and unique per Start.
  FTempPath = Folder + "." + Name + "." + RandomTag() + ".part";
  RemoveStaleParts(Folder, Name);
}

void TPendingOutput::Commit() {
  if (FCommitted) return;
  // A claimed name is held by this recording itself, and nobody else takes it.
  if (FClaim < 0) {
    if (const auto Holder = RecordingHolderOf(FTarget))
      throw Exception(FTarget + " is being recorded by " + *Holder + "; this recording was not kept.");
    CheckTarget(FTarget);
  }
  if (std::rename(FTempPath.c_str(), FTarget.c_str()) != 0)
    throw Exception("The recording cannot be saved as " + FTarget + ": " + std::strerror(errno) + ".");
  FCommitted = true;
  if (FClaim >= 0) close(FClaim);  // its empty file is gone with the rename
  FClaim = -1;
}

void TPendingOutput::release_Claim() noexcept {
  if (FClaim < 0) return;
  // Only the empty file this claim made: the name may have been taken over meanwhile.
  struct stat Mine {
  }, Now{};
  if (fstat(FClaim, &Mine) == 0 && stat(FTarget.c_str(), &Now) == 0 && Mine.st_dev == Now.st_dev &&
      Mine.st_ino == Now.st_ino && Now.st_size == 0)
    unlink(FTarget.c_str());
  close(FClaim);
  FClaim = -1;
}

void TPendingOutput::Discard() noexcept {
  if (FCommitted || FTempPath.empty()) return;
  unlink(FTempPath.c_str());
  release_Claim();
}

std::string TPendingOutput::CreateFailureReason() const {
  const int Fd = open(FTempPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (Fd < 0) return std::strerror(errno);
  close(Fd);
  unlink(FTempPath.c_str());
  return "";
}
