/*
 * Ties a uniquely named folder to an object's lifetime and answers simple questions about files on
 * disk.
 */
#include "tests/support/files/TempFolder.h"

#include <sys/stat.h>

#include <cstdlib>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <vector>

TTempFolder::TTempFolder() {
  std::string Pattern = (std::filesystem::temp_directory_path() / "kovanta-XXXXXX").string();
  // mkdtemp replaces the X's in place, so it needs a writable, null-terminated copy.
  std::vector<char> Buffer(Pattern.begin(), Pattern.end());
  Buffer.push_back('\0');
  if (!mkdtemp(Buffer.data())) throw std::runtime_error("cannot create a temporary folder");
  FPath = Buffer.data();
}

TTempFolder::~TTempFolder() {
  // With an error code remove_all reports failure without throwing, which would end the program
  // inside a destructor.
  std::error_code Ignored;
  std::filesystem::remove_all(FPath, Ignored);
}

bool FileExists(const std::string& APath) {
  // lstat does not follow links: a dangling link exists here, yet FileSize gives -1 for it.
  struct stat S;
  return ::lstat(APath.c_str(), &S) == 0;
}

long long FileSize(const std::string& APath) {
  struct stat S;
  return ::stat(APath.c_str(), &S) == 0 ? (long long)S.st_size : -1;
}

bool FileContains(const std::string& APath, const std::string& ABytes) {
  std::ifstream In(APath, std::ios::binary);
  const std::string All((std::istreambuf_iterator<char>(In)), std::istreambuf_iterator<char>());
  return All.find(ABytes) != std::string::npos;
}
