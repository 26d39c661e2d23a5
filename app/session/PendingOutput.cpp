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

#include "app/session/RecordingSession.h"
#include "app/settings/RecordSettings.h"
#include "base/Disk.h"
#include "platform/kernel/FileKind.h"
#include "platform/rtl/Exceptions.h"
#include "videofile/kovanta.h"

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

// A recording's file before its first frame, and the second link that marks it while it is
// recorded under its target's name.
const char* const PART_SUFFIX = ".part";
const char* const MARK_SUFFIX = ".recording";

// The parts of a hidden name ".NAME.PID.TAG.part" (or ".recording"); false for any other name.
bool ParsePartName(const std::string& AFile, std::string& AName, pid_t& APid) {
  auto EndsWith = [&](const std::string& ASuffix) {
    return AFile.size() > 1 + ASuffix.size() &&
           AFile.compare(AFile.size() - ASuffix.size(), ASuffix.size(), ASuffix) == 0;
  };
  const std::string Suffix = EndsWith(PART_SUFFIX) ? PART_SUFFIX : EndsWith(MARK_SUFFIX) ? MARK_SUFFIX : "";
  if (Suffix.empty() || AFile[0] != '.') return false;
  const std::string Stem = AFile.substr(1, AFile.size() - 1 - Suffix.size());  // NAME.PID.TAG
  const size_t TagDot = Stem.rfind('.');
  if (TagDot == std::string::npos || TagDot == 0) return false;
  const size_t PidDot = Stem.rfind('.', TagDot - 1);
  if (PidDot == std::string::npos || PidDot == 0) return false;
  const std::string Pid = Stem.substr(PidDot + 1, TagDot - PidDot - 1);
  if (Pid.empty() || Pid.find_first_not_of("0123456789") != std::string::npos || Pid.size() > 9) return false;
  AName = Stem.substr(0, PidDot);
  APid = static_cast<pid_t>(std::stol(Pid));
  return APid > 0;
}

bool ProcessGone(pid_t APid) { return kill(APid, 0) != 0 && errno == ESRCH; }

bool SameFile(const struct stat& A, const struct stat& B) { return A.st_dev == B.st_dev && A.st_ino == B.st_ino; }

// "x.avi" -> "x (recovered).avi", then "x (recovered 2).avi", ... : the first name not taken.
std::string FreeRecoveredName(const std::string& ATarget, int ATry) {
  const std::string Folder = ExtractFilePath(ATarget);
  const std::string Name = ATarget.substr(Folder.size());
  const size_t Dot = Name.rfind('.');
  const std::string Stem = Dot == std::string::npos || Dot == 0 ? Name : Name.substr(0, Dot);
  const std::string Ext = Dot == std::string::npos || Dot == 0 ? "" : Name.substr(Dot);
  return Folder + Stem + (ATry == 1 ? " (recovered)" : " (recovered " + std::to_string(ATry) + ")") + Ext;
}

// Puts the finished file AFinished in place as AName (replacing it with AReplace, when free
// with AOwnNameFirst), else as the first free "recovered" name of AName; gives the name it
// took, empty when none could be.
std::string PlaceRecovered(const std::string& AFinished, const std::string& AName, bool AReplace, bool AOwnNameFirst) {
  if (AReplace) return std::rename(AFinished.c_str(), AName.c_str()) == 0 ? AName : "";
  // A link fails on a name that exists: no file is ever replaced by a recovered one.
  for (int Try = AOwnNameFirst ? 0 : 1; Try < 1000; ++Try) {
    const std::string Name = Try == 0 ? AName : FreeRecoveredName(AName, Try);
    if (link(AFinished.c_str(), Name.c_str()) == 0) {
      unlink(AFinished.c_str());
      return Name;
    }
    if (errno != EEXIST) return "";
  }
  return "";
}

// One hidden file of a recording that was cut off, next to its target ATarget.
std::optional<std::string> RecoverPart(const std::string& APart, const std::string& ATarget, bool AKeepBeside) {
  struct stat Part {
  }, Target{};
  if (lstat(APart.c_str(), &Part) != 0 || !S_ISREG(Part.st_mode)) return std::nullopt;
  const bool TargetThere = lstat(ATarget.c_str(), &Target) == 0;
  // The recording had taken its target's name: the hidden name is a second link to it.
  const bool HadItsName = TargetThere && Part.st_nlink > 1 && SameFile(Part, Target);
  // An empty target no recording holds: the claim of a recording killed before its first frame.
  const bool EmptyClaim = TargetThere && !HadItsName && S_ISREG(Target.st_mode) && Target.st_size == 0 &&
                          !RecordingHolderOf(ATarget);
  const std::string Finished = ExtractFilePath(ATarget) + "." + ATarget.substr(ExtractFilePath(ATarget).size()) + "." +
                               RandomTag() + ".part";
  const int32_t Result = recoverVideoFile(APart.c_str(), Finished.c_str());
  if (Result == KOVANTA_E_UNREADABLE) {
    // Nothing recorded: no picture reached the file.
    unlink(APart.c_str());
    if (HadItsName)
      return "The recording that was cut off in " + ATarget + " holds nothing readable; it is left as it was.";
    if (EmptyClaim) unlink(ATarget.c_str());
    return std::nullopt;
  }
  if (Result != KOVANTA_OK) {
    unlink(Finished.c_str());
    return "The recording that was cut off in " + (HadItsName ? ATarget : APart) +
           " could not be finished: " + KovantaErrorText(Result) + "; it is left as it was.";
  }
  const std::string Kept = AKeepBeside ? PlaceRecovered(Finished, ATarget, false, false)
                                       : PlaceRecovered(Finished, ATarget, HadItsName || EmptyClaim, true);
  if (Kept.empty()) {
    const std::string Why = std::strerror(errno);
    unlink(Finished.c_str());
    return "The recording that was cut off in " + APart + " was finished but cannot be kept beside " + ATarget + ": " +
           Why + "; it is left as it was.";
  }
  unlink(APart.c_str());  // the reserve the cut-off file kept goes with its last link
  if (HadItsName) return "The recording that was cut off in " + ATarget + " was finished; it is kept as " + Kept + ".";
  return "A recording to " + ATarget + " that was cut off was finished and kept as " + Kept + ".";
}

// The recording takes the target's place through a rename, which would turn a device, a FIFO
// or a socket (or what a link points to) into a plain file: only a new name or an existing
// regular file this user may write is taken.
void CheckTarget(const std::string& ATarget) {
  struct stat St {};
  if (stat(ATarget.c_str(), &St) != 0) return;
  if (const std::string Kind = NonRegularFileKind(ATarget); !Kind.empty())
    throw Exception("\"" + ATarget + "\" is " + Kind +
                    ", not a regular file; give the name of a new or an existing regular file.");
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

std::vector<std::string> RecoverInterrupted(const std::string& AFolder, const std::string& AName,
                                            const std::string& AKeepFree) {
  std::vector<std::string> Said;
  std::string Folder = AFolder.empty() ? "./" : AFolder;
  if (Folder.back() != '/') Folder += '/';
  std::vector<std::pair<std::string, std::string>> Parts;  // hidden file, its target's name
  {
    std::unique_ptr<DIR, TDirClose> Dir(opendir(Folder.c_str()));
    if (!Dir) return Said;
    while (dirent* E = readdir(Dir.get())) {
      std::string Name;
      pid_t Pid = 0;
      if (!ParsePartName(E->d_name, Name, Pid) || (!AName.empty() && Name != AName)) continue;
      // A recording of a live process, or one held open, goes on.
      if (!ProcessGone(Pid) || RecordingHolderOf(Folder + E->d_name)) continue;
      Parts.emplace_back(Folder + E->d_name, Folder + Name);
    }
  }
  for (const auto& [Part, Target] : Parts)
    if (auto Sentence = RecoverPart(Part, Target, Target == AKeepFree)) Said.push_back(*Sentence);
  return Said;
}

std::string RecoverRecording(const std::string& APath) {
  struct stat St {};
  if (stat(APath.c_str(), &St) != 0)
    throw Exception("The recording " + APath + " cannot be read: " + std::strerror(errno) + ".");
  if (!S_ISREG(St.st_mode))
    throw Exception("\"" + APath + "\" is " + NonRegularFileKind(APath, false) + ", not a recording.");
  if (const auto Holder = RecordingHolderOf(APath))
    throw Exception(APath + " is being recorded by " + *Holder + "; it is not cut off.");
  const std::string Folder = ExtractFilePath(APath);
  std::string Name;
  pid_t Pid = 0;
  if (ParsePartName(APath.substr(Folder.size()), Name, Pid)) {
    if (!ProcessGone(Pid))
      throw Exception(APath + " belongs to process " + std::to_string(Pid) + ", which still runs.");
    const std::optional<std::string> Said = RecoverPart(APath, Folder + Name, false);
    if (!Said) throw Exception(APath + " holds nothing readable: the recording was cut off before its first picture.");
    if (Said->find("was finished") == std::string::npos) throw Exception(*Said);
    return *Said;
  }
  // The file a cut-off recording had become: its own hidden name, left beside it, says so.
  std::unique_ptr<DIR, TDirClose> Dir(opendir(Folder.empty() ? "." : Folder.c_str()));
  while (dirent* E = Dir ? readdir(Dir.get()) : nullptr) {
    struct stat Link {};
    if (ParsePartName(E->d_name, Name, Pid) && Folder + Name == APath && ProcessGone(Pid) &&
        lstat((Folder + E->d_name).c_str(), &Link) == 0 && SameFile(Link, St)) {
      const std::string Part = Folder + E->d_name;
      Dir.reset();
      const std::optional<std::string> Said = RecoverPart(Part, APath, false);
      if (!Said || Said->find("was finished") == std::string::npos)
        throw Exception(Said ? *Said : APath + " holds nothing readable.");
      return *Said;
    }
  }
  Dir.reset();
  // Any other file: left as it is, the finished copy beside it.
  const std::string Finished = Folder + "." + APath.substr(Folder.size()) + "." + RandomTag() + ".part";
  const int32_t Result = recoverVideoFile(APath.c_str(), Finished.c_str());
  if (Result == KOVANTA_E_UNREADABLE) throw Exception(APath + " holds no recording that can be read.");
  if (Result != KOVANTA_OK) {
    unlink(Finished.c_str());
    throw Exception(APath + " could not be finished: " + KovantaErrorText(Result) + ".");
  }
  const std::string Kept = PlaceRecovered(Finished, APath, false, false);
  if (Kept.empty()) {
    const std::string Why = std::strerror(errno);
    unlink(Finished.c_str());
    throw Exception("The finished copy of " + APath + " cannot be kept beside it: " + Why + ".");
  }
  return "The recording in " + APath + " was finished and kept as " + Kept + "; " + APath + " is left as it was.";
}

TPendingOutput::TPendingOutput(std::string ATarget) : FTarget(std::move(ATarget)) {
  if (const auto Holder = RecordingHolderOf(FTarget))
    throw Exception(FTarget + " is being recorded by " + *Holder + "; stop that recording first.");
  CheckTarget(FTarget);
  pick_TempPath();
}

TPendingOutput::TPendingOutput(const std::string& AFolder, std::time_t ANow, const char* AExtension) {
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
  }, AExtension);
  pick_TempPath();
}

TPendingOutput::~TPendingOutput() {
  Discard();
  if (FCommitted) unlink(MarkPath().c_str());  // finished: no longer a recording to recover
}

std::string TPendingOutput::MarkPath() const {
  return FTempPath.substr(0, FTempPath.size() - std::strlen(PART_SUFFIX)) + MARK_SUFFIX;
}

void TPendingOutput::pick_TempPath() {
  const std::string Folder = ExtractFilePath(FTarget);
  const std::string Name = FTarget.substr(Folder.size());
  // Hidden, in the same folder (the rename must not cross file systems), and unique per Start.
  FTempPath = Folder + "." + Name + "." + RandomTag() + ".part";
  FRecovered = RecoverInterrupted(Folder, Name, FTarget);
}

void TPendingOutput::Commit() {
  if (FCommitted) return;
  // A claimed name is held by this recording itself, and nobody else takes it.
  if (FClaim < 0) {
    if (const auto Holder = RecordingHolderOf(FTarget))
      throw Exception(FTarget + " is being recorded by " + *Holder + "; this recording was not kept.");
    CheckTarget(FTarget);
  }
  // A second hidden link marks the file as being recorded until it is finished: a recording
  // killed from here on is found again by it. Where links are not to be had, there is none.
  const bool Marked = link(FTempPath.c_str(), MarkPath().c_str()) == 0;
  if (std::rename(FTempPath.c_str(), FTarget.c_str()) != 0) {
    const std::string Why = std::strerror(errno);
    if (Marked) unlink(MarkPath().c_str());
    throw Exception("The recording cannot be saved as " + FTarget + ": " + Why + ".");
  }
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
