// A private folder under the system's temporary folder, removed with its files.
#pragma once

#include <string>

class TTempFolder {
public:
  TTempFolder();
  ~TTempFolder();
  TTempFolder(const TTempFolder&) = delete;
  TTempFolder& operator=(const TTempFolder&) = delete;

  const std::string& Path() const { return FPath; }
  std::string File(const std::string& AName) const { return FPath + "/" + AName; }

private:
  std::string FPath;
};

bool FileExists(const std::string& APath);
long long FileSize(const std::string& APath);  // -1 if missing
// Whether the file's bytes hold ABytes anywhere.
bool FileContains(const std::string& APath, const std::string& ABytes);
