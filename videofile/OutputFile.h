// TOutputFile: the file a recording writes, held under an exclusive lock for
// the whole recording, with disk space reserved ahead of what is written so
// that the file can still be finished (index included) when the disk fills.
// Internal to kovanta.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Thread-safety: one thread at a time.
class TOutputFile {
public:
  // Opens or creates APath without truncating it, takes an exclusive lock
  // on it (an open file description lock, so that a second recording in
  // the same process conflicts too), and only then empties it. Raises
  // EVideoFile with KOVANTA_E_CREATE_FILE when the path cannot be opened or
  // another recording holds it; that file is then left as it was.
  explicit TOutputFile(const std::string& APath);
  ~TOutputFile();  // closes the file, which releases the lock
  TOutputFile(const TOutputFile&) = delete;
  TOutputFile& operator=(const TOutputFile&) = delete;

  // Writes at the current position and moves it on. Returns ASize, or an
  // AVERROR code.
  int Write(const uint8_t* AData, int ASize) noexcept;
  // As lseek, plus AVSEEK_SIZE. Returns the new position or an AVERROR code.
  int64_t Seek(int64_t AOffset, int AWhence) noexcept;
  bool Seekable() const noexcept { return FRegular; }

  // Makes sure that space up to AEnd bytes from the start is allocated, in
  // steps of a few megabytes. False when the disk, or the process's file
  // size limit, has no room for it. A file system that cannot reserve
  // space (or a device) is never refused: writes then fail when it is full.
  bool Reserve(int64_t AEnd) noexcept;
  // Bytes up to the end of what was written.
  int64_t Size() const noexcept { return FSize; }
  // Gives back the space reserved past the end of what was written.
  void Trim() noexcept;

  const std::string& Path() const noexcept { return FPath; }

private:
  std::string FPath;
  int FFd = -1;
  bool FRegular = false;
  bool FCanReserve = false;
  int64_t FPosition = 0;
  int64_t FSize = 0;
  int64_t FReserved = 0;  // bytes from the start that are allocated
  int64_t FLimit = -1;    // the file size limit, -1 for none
};
