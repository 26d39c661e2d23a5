/*
 * Finds the running program's folder through the /proc/self/exe link, cutting its target after the
 * last slash.
 */
#include "Disk.h"

#include <cerrno>
#include <climits>
#include <unistd.h>

#include "Strg.h"
#include "platform/rtl/Exceptions.h"

std::string ExtractFilePath(const std::string& APath) {
  const auto Slash = APath.rfind('/');
  return Slash == std::string::npos ? std::string() : APath.substr(0, Slash + 1);
}

std::string GetExecPath() {
  char Buf[PATH_MAX];
  // readlink adds no terminating zero, so N sets the string's length.
  const ssize_t N = readlink("/proc/self/exe", Buf, sizeof Buf - 1);
  if (N < 0) RaiseLastOSError();
  std::string Result = ExtractFilePath(std::string(Buf, static_cast<size_t>(N)));
  SetLastChar(Result, u'/');
  return Result;
}
