/*
 * Puts the file type that stat finds behind a path into words, with lstat asked only whether the
 * path itself is a link.
 */
#include "platform/kernel/FileKind.h"

#include <sys/stat.h>

namespace {

const char* KindOf(mode_t AMode) {
  if (S_ISCHR(AMode)) return "a character device";
  if (S_ISBLK(AMode)) return "a block device";
  if (S_ISFIFO(AMode)) return "a FIFO";
  if (S_ISSOCK(AMode)) return "a socket";
  if (S_ISDIR(AMode)) return "a folder";
  return "not a regular file";
}

}  // namespace

std::string NonRegularFileKind(const std::string& APath, bool ANameLink) {
  struct stat Target {};
  // A link whose target is gone fails stat, so it gives "" like a missing path.
  if (stat(APath.c_str(), &Target) != 0 || S_ISREG(Target.st_mode)) return "";
  struct stat Link {};
  const bool IsLink = ANameLink && lstat(APath.c_str(), &Link) == 0 && S_ISLNK(Link.st_mode);
  return std::string(IsLink ? "a symbolic link to " : "") + KindOf(Target.st_mode);
}
