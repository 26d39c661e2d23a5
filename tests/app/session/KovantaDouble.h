#pragma once
// A recording test double of the video file library functions (videofile/kovanta.h),
// linked into the window tests in place of the real library. It keeps every call in order,
// with its thread and handle, copies the frames and blocks it is given, and reports any call
// that comes with a nil, closed or unknown handle. Presentation times follow a simple model
// that a test may set: video = VideoBase + frames x VideoStep, audio = AudioBase + blocks x
// AudioStep. Like the library it creates (or truncates) the file at the path given; it writes
// "frames=<n> blocks=<m>" into it when the file is closed (n: the frames that reached the
// file), and closeVideoFile returns the first write error.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

struct TKovantaCall {
  std::string Func;        // "createVideoFile", "writeVideoFrame", ...
  void* Handle = nullptr;  // the handle passed in (for createVideoFile: the one returned)
  std::thread::id Thread;
  const void* Data = nullptr;  // frame or block pointer of the write calls
  std::string Path;            // the creation calls only
  // createVideoFile: width .. audio bit rate; createVideoFileEx: the settings' fields in order,
  // StructSize first.
  std::vector<int32_t> Args;
};

struct TKovantaSettings {
  int32_t CreateError = 0;  // what createVideoFile reports; non-zero makes it return nil
  int32_t AudioFrameSize = 1152;
  double VideoBase = 0;
  double VideoStep = 100;  // ms per frame at 10 fps
  double AudioBase = 0;
  double AudioStep = 1152 * 1000.0 / 44100;
  // After this many successful writes (video and audio together) every write of that file
  // fails with WriteErrorCode, as a full disk makes the library do; -1: never.
  int32_t FailAfterWrites = -1;
  int32_t WriteErrorCode = 5;  // KOVANTA_E_WRITE
  // Of the frames taken before the first failed write, this many were still waiting for the
  // encoder and never reach the file: the counts' InFile and the file leave them out.
  int32_t FramesLostAtFailure = 0;
  // What closeVideoFile reports when no write failed: a disk that filled while the file was
  // being finished.
  int32_t CloseErrorCode = 0;
};

namespace KovantaDouble {
// Forgets every call and handle and takes new settings. Not while a recording runs.
void Reset(const TKovantaSettings& ASettings = {});
// Changes the presentation-time model of the open files at once.
void SetPTS(double AVideoBase, double AAudioBase);

std::vector<TKovantaCall> Calls();
int Count(const std::string& AFunc);
// Calls that came with a nil, closed or unknown handle, as "func(handle)" texts.
std::vector<std::string> Misuses();
// Handles returned by createVideoFile and not yet closed.
int OpenFiles();
// A copy of the last frame written (width x height x 4 bytes).
std::vector<uint8_t> LastFrame();
// Copies of every audio block written, in order.
std::vector<std::vector<uint8_t>> AudioBlocks();
// Called by writeVideoFrame on the writing thread with the frame handed in and its size in
// bytes, before the double reads it and outside the double's lock: a test may hold the write
// there while the frame path goes on. Empty: none. Reset clears it.
void SetVideoWriteHook(std::function<void(const void* AFrame, size_t ABytes)> AHook);
// Waits until APred(Calls()) holds, at most ATimeoutMs; returns whether it does.
bool WaitFor(const std::function<bool(const std::vector<TKovantaCall>&)>& APred, int ATimeoutMs);
}  // namespace KovantaDouble
