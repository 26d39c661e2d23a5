#pragma once
// Where a recording's file is written, and how it replaces the file it is named after only
// once the recording really started: the library writes under a hidden temporary name in the
// target's folder, and the temporary file is renamed over the target at the first frame.
// A Start that fails, or a recording without a single frame, leaves the target as it was.
// Main thread only.
#include <cstdint>
#include <ctime>
#include <optional>
#include <string>

// Who holds a recording's lock on APath (the video file library locks the file it writes):
// "process 1234 (vistrel)", or "another process" when the holder cannot be seen. Nothing
// when the file does not exist or is not locked.
std::optional<std::string> RecordingHolderOf(const std::string& APath);

class TPendingOutput {
public:
  // Picks a fresh hidden temporary name next to ATarget; creates nothing, and removes the
  // temporary files that recordings of ended processes left there. Raises Exception, saying
  // why, when another recording holds ATarget, when ATarget exists and is not a regular file
  // (a device, a FIFO, a socket, a folder: the rename would replace it), or when it is a
  // regular file this user may not write; nothing is touched then.
  explicit TPendingOutput(std::string ATarget);
  // A dated name of its own in AFolder ("Vistrel YYYY-MM-DD HH-MM-SS.avi", " (2)", ...),
  // claimed at once: the name is created empty and locked, so that no other recording,
  // here or in another process, picks it; the recording replaces that empty file at its
  // first frame, and Discard removes it. Raises Exception when no name can be created.
  TPendingOutput(const std::string& AFolder, std::time_t ANow);
  // Removes the temporary file unless it was put in place.
  ~TPendingOutput();
  TPendingOutput(const TPendingOutput&) = delete;
  TPendingOutput& operator=(const TPendingOutput&) = delete;

  const std::string& Target() const { return FTarget; }
  // The name to hand to createVideoFile.
  const std::string& TempPath() const { return FTempPath; }
  bool Committed() const { return FCommitted; }

  // Renames the temporary file over the target. Raises Exception, saying why, when another
  // recording holds the target or the rename fails; the temporary file is then left alone
  // (the destructor or Discard removes it). Does nothing once committed.
  void Commit();
  // Removes the temporary file, unless committed. Never raises.
  void Discard() noexcept;
  // For a create that failed: the system's reason why the temporary file cannot be made
  // ("Permission denied", ...), found by trying; empty when it can be made after all.
  std::string CreateFailureReason() const;

private:
  void pick_TempPath();
  void release_Claim() noexcept;

  std::string FTarget;
  std::string FTempPath;
  bool FCommitted = false;
  // The locked empty file that holds a claimed name until the recording replaces it; -1
  // when the name was given rather than claimed.
  int FClaim = -1;
};
