#pragma once
// Where a recording's file is written, and how it replaces the file it is named after only
// once the recording really started: the library writes under a hidden temporary name in the
// target's folder, and the temporary file takes the target's name at the first frame (a
// second hidden link, ".NAME.PID.TAG.recording", marks it until the file is finished: what a
// killed recording leaves is found again by it). A Start that fails, or a recording without a single frame,
// leaves the target as it was. Main thread only.
#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

// Who holds a recording's lock on APath (the video file library locks the file it writes):
// "process 1234 (vistrel)", or "another process" when the holder cannot be seen. Nothing
// when the file does not exist or is not locked.
std::optional<std::string> RecordingHolderOf(const std::string& APath);

// Recordings cut off by a kill or a crash in AFolder (their hidden files, left by a process
// that is gone and held by nobody), of the target name AName or of any name when AName is
// empty: each is finished by the video file library (index, sizes and duration written, the
// space kept in reserve given back) and kept under its target's name when it already had it
// or the name is free, else as "NAME (recovered).avi"; its hidden file is removed. AKeepFree
// is the target a recording is about to replace: a recording cut off there is kept as
// "(recovered)" instead, or the new one would replace it at its first frame. One left with
// nothing readable in it is removed silently. Gives one sentence per recording kept (or that
// could not be finished, saying where it is left), for the user.
std::vector<std::string> RecoverInterrupted(const std::string& AFolder, const std::string& AName = "",
                                            const std::string& AKeepFree = "");

// Finishes the recording in APath: one of the hidden files above, the file a cut-off
// recording had become, or any file the video file library can read. A hidden file is dealt
// with as above; another file is left as it is and the finished copy written beside it as
// "NAME (recovered).avi". Gives the sentence saying where it is kept; raises Exception,
// saying why, when nothing could be kept.
std::string RecoverRecording(const std::string& APath);

class TPendingOutput {
public:
  // Picks a fresh hidden temporary name next to ATarget; creates nothing, and finishes the
  // recordings to ATarget that ended processes left there (RecoverInterrupted; what was said
  // about them is in Recovered()). Raises Exception, saying
  // why, when another recording holds ATarget, when ATarget exists and is not a regular file
  // (a device, a FIFO, a socket, a folder: the rename would replace it), or when it is a
  // regular file this user may not write; nothing is touched then.
  explicit TPendingOutput(std::string ATarget);
  // A dated name of its own in AFolder ("Vistrel YYYY-MM-DD HH-MM-SS" and AExtension, " (2)", ...),
  // claimed at once: the name is created empty and locked, so that no other recording,
  // here or in another process, picks it; the recording replaces that empty file at its
  // first frame, and Discard removes it. Raises Exception when no name can be created.
  TPendingOutput(const std::string& AFolder, std::time_t ANow, const char* AExtension = ".avi");
  // Removes the temporary file, or once put in place its mark: the file is finished.
  ~TPendingOutput();
  TPendingOutput(const TPendingOutput&) = delete;
  TPendingOutput& operator=(const TPendingOutput&) = delete;

  const std::string& Target() const { return FTarget; }
  // The name to hand to createVideoFile.
  const std::string& TempPath() const { return FTempPath; }
  bool Committed() const { return FCommitted; }
  // The sentences of RecoverInterrupted for this target, for the user.
  const std::vector<std::string>& Recovered() const { return FRecovered; }

  // Gives the temporary file the target's name (its mark stays until destruction). Raises Exception, saying why, when
  // another recording holds the target or the rename fails; the temporary file is then left alone (the destructor or
  // Discard removes it). Does nothing once committed.
  void Commit();
  // Removes the temporary file, unless committed. Never raises.
  void Discard() noexcept;
  // For a create that failed: the system's reason why the temporary file cannot be made
  // ("Permission denied", ...), found by trying; empty when it can be made after all.
  std::string CreateFailureReason() const;

private:
  void pick_TempPath();
  std::string MarkPath() const;
  void release_Claim() noexcept;

  std::string FTarget;
  std::string FTempPath;
  bool FCommitted = false;
  std::vector<std::string> FRecovered;
  // The locked empty file that holds a claimed name until the recording replaces it; -1
  // when the name was given rather than claimed.
  int FClaim = -1;
};
