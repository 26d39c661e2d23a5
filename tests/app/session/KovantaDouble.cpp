/*
 * Plays the video file library for tests by creating real files, logging each library call and
 * computing presentation times from counters. A creation call stores a TFile whose own address
 * becomes the handle; later calls look that handle up, and the close writes a short text and
 * retires the entry. The state is one object behind one mutex, so recording threads and a test's
 * queries may overlap. Logging a call also signals Changed, which WaitFor sleeps on. Reset belongs
 * between recordings, since it closes whatever is still open.
 */
#include "tests/app/session/KovantaDouble.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <set>

#include "videofile/kovanta.h"

namespace {

struct TFile {
  std::FILE* File = nullptr;  // open from create to close, as the library's own

  int32_t Error = 0;  // the first write error
  // Successful video and audio writes together, the number FailAfterWrites is compared with.
  int32_t Writes = 0;
  int32_t Width = 0;
  int32_t Height = 0;
  // Frames taken by successful writes. The video time is computed from this, so frames counted in
  // Lost still advance it.
  int32_t Frames = 0;
  int32_t Blocks = 0;
  int32_t Lost = 0;  // of Frames, those that never reach the file

  int32_t InFile() const { return Frames - Lost; }
};

struct TState {
  std::mutex Lock;
  std::condition_variable Changed;
  TKovantaSettings Settings;
  std::vector<TKovantaCall> Calls;
  std::vector<std::string> Misuses;
  std::map<void*, std::unique_ptr<TFile>> Open;
  std::set<void*> Closed;  // kept allocated so a closed handle's address is never reused
  // Owns the retired files and is not emptied, even by Reset. Were they freed, a new file could
  // get an old address, and a late call on the old handle would pass as a valid one.
  std::vector<std::unique_ptr<TFile>> Graveyard;
  std::vector<uint8_t> LastFrame;
  std::vector<std::vector<uint8_t>> AudioBlocks;
  std::function<void(const void*, size_t)> VideoWriteHook;
};

TState& S() {
  static TState State;
  return State;
}

// Under the lock: notes the call and gives its file, or nullptr (and a misuse) for a bad handle.
TFile* Note(std::unique_lock<std::mutex>&, const char* AFunc, void* AHandle, const void* AData = nullptr) {
  TState& St = S();
  // Logged before the handle is checked, so a misuse appears in Calls as well.
  St.Calls.push_back(TKovantaCall{AFunc, AHandle, std::this_thread::get_id(), AData, {}, {}});
  // The caller still holds the lock here, so a waiter tests its predicate only once the lock is
  // released.
  St.Changed.notify_all();
  auto It = St.Open.find(AHandle);
  if (It != St.Open.end()) return It->second.get();
  char Buf[64];
  // A write after the close, for example, is noted as "writeVideoFrame(closed)".
  std::snprintf(Buf, sizeof Buf, "%s(%s)", AFunc,
                AHandle == nullptr ? "nil" : (St.Closed.count(AHandle) ? "closed" : "unknown"));
  St.Misuses.emplace_back(Buf);
  return nullptr;
}

// Under the lock: the error a write meets now, or 0 when it goes through.
int32_t WriteFails(TFile& AFile) {
  const TKovantaSettings& Set = S().Settings;
  // With FailAfterWrites = 3 the first three writes meet Writes = 0, 1 and 2 and pass; the fourth
  // meets 3 and fails. 0 fails the very first write, and a negative value turns this off.
  if (AFile.Error == 0 && Set.FailAfterWrites >= 0 && AFile.Writes >= Set.FailAfterWrites) {
    AFile.Error = Set.WriteErrorCode;
    // Capped so that InFile cannot go negative: 4 frames taken with 6 set as lost gives Lost = 4
    // and InFile = 0.
    AFile.Lost = std::min(AFile.Frames, Set.FramesLostAtFailure);
  }
  if (AFile.Error != 0) return AFile.Error;
  ++AFile.Writes;
  return 0;
}

}  // namespace

namespace KovantaDouble {

void Reset(const TKovantaSettings& ASettings) {
  TState& St = S();
  std::lock_guard L(St.Lock);
  St.Settings = ASettings;
  St.Calls.clear();
  St.Misuses.clear();
  // Files left open are closed without the "frames=" text that closeVideoFile writes. Their
  // handles go to Closed, so a late call from an earlier test is reported as "closed" and not as
  // "unknown".
  for (auto& [H, F] : St.Open) {
    if (F->File) std::fclose(F->File);
    F->File = nullptr;
    St.Closed.insert(H);
    St.Graveyard.push_back(std::move(F));
  }
  St.Open.clear();
  St.LastFrame.clear();
  St.AudioBlocks.clear();
  St.VideoWriteHook = nullptr;
}

void SetVideoWriteHook(std::function<void(const void*, size_t)> AHook) {
  std::lock_guard L(S().Lock);
  S().VideoWriteHook = std::move(AHook);
}

void SetPTS(double AVideoBase, double AAudioBase) {
  std::lock_guard L(S().Lock);
  S().Settings.VideoBase = AVideoBase;
  S().Settings.AudioBase = AAudioBase;
}

std::vector<TKovantaCall> Calls() {
  std::lock_guard L(S().Lock);
  return S().Calls;
}

int Count(const std::string& AFunc) {
  std::lock_guard L(S().Lock);
  int N = 0;
  for (const TKovantaCall& C : S().Calls) N += C.Func == AFunc;
  return N;
}

std::vector<std::string> Misuses() {
  std::lock_guard L(S().Lock);
  return S().Misuses;
}

int OpenFiles() {
  std::lock_guard L(S().Lock);
  return static_cast<int>(S().Open.size());
}

std::vector<uint8_t> LastFrame() {
  std::lock_guard L(S().Lock);
  return S().LastFrame;
}

std::vector<std::vector<uint8_t>> AudioBlocks() {
  std::lock_guard L(S().Lock);
  return S().AudioBlocks;
}

bool WaitFor(const std::function<bool(const std::vector<TKovantaCall>&)>& APred, int ATimeoutMs) {
  std::unique_lock L(S().Lock);
  // APred runs with the lock held, on the live list. It must not call Calls, Count or another
  // function that takes the lock, as the mutex is not recursive. It is tested before the first
  // wait, so a call already logged counts.
  return S().Changed.wait_for(L, std::chrono::milliseconds(ATimeoutMs), [&] { return APred(S().Calls); });
}

}  // namespace KovantaDouble

namespace {

// Both creation calls: the file made at AFileName, the call kept with AArgs.
void* OpenDoubleFile(const char* AFunc, const char* AFileName, int32_t AWidth, int32_t AHeight,
                      std::vector<int32_t> AArgs, int32_t* AErrorCode) {
  TState& St = S();
  std::unique_lock L(St.Lock);
  void* Handle = nullptr;
  int32_t Error = St.Settings.CreateError;
  // As the library: the file exists from the create on, and stays open until the close.
  std::FILE* File = nullptr;
  // A set CreateError skips the fopen, so a file already at that path is not truncated.
  if (Error == 0) {
    File = AFileName && *AFileName ? std::fopen(AFileName, "wb") : nullptr;
    if (!File) Error = KOVANTA_E_CREATE_FILE;
  }
  if (Error == 0) {
    auto F = std::make_unique<TFile>();
    F->File = File;
    F->Width = AWidth;
    F->Height = AHeight;
    // Taken before the move below, which leaves F empty; the object itself stays at this address.
    Handle = F.get();
    St.Open.emplace(Handle, std::move(F));
  }
  // A failed creation is logged too, with a null handle.
  St.Calls.push_back(
      TKovantaCall{AFunc, Handle, std::this_thread::get_id(), nullptr, AFileName ? AFileName : "", std::move(AArgs)});
  St.Changed.notify_all();
  if (AErrorCode) *AErrorCode = Error;
  return Handle;
}

}  // namespace

extern "C" {

void* createVideoFile(const char* AFileName, int32_t AWidth, int32_t AHeight, int32_t AFrameRate, int32_t AVideoBitrate,
                      int32_t ASampleRate, int32_t AChannels, int32_t AAudioBitrate, int32_t* AErrorCode) {
  return OpenDoubleFile("createVideoFile", AFileName, AWidth, AHeight,
                    {AWidth, AHeight, AFrameRate, AVideoBitrate, ASampleRate, AChannels, AAudioBitrate}, AErrorCode);
}

void* createVideoFileEx(const char* AFileName, const KovantaFileSettings* ASettings, int32_t* AErrorCode) {
  const KovantaFileSettings& K = *ASettings;
  return OpenDoubleFile("createVideoFileEx", AFileName, K.Width, K.Height,
                    {static_cast<int32_t>(K.StructSize), K.Container, K.Width, K.Height, K.FrameRate, K.QualityMode,
                     K.VideoBitrate, K.Crf, K.MaxVideoBitrate, K.SampleRate, K.Channels, K.AudioCodec,
                     K.AudioBitrate, K.ThreadLimit},
                    AErrorCode);
}

int32_t getAudioFrameSize(void* AHandle) {
  std::unique_lock L(S().Lock);
  return Note(L, "getAudioFrameSize", AHandle) ? S().Settings.AudioFrameSize : 0;
}

double getVideoPTS(void* AHandle) {
  std::unique_lock L(S().Lock);
  TFile* F = Note(L, "getVideoPTS", AHandle);
  // With the default settings, three frames taken give 0 + 3 x 100 = 300. A bad handle gives 0.
  return F ? S().Settings.VideoBase + F->Frames * S().Settings.VideoStep : 0;
}

double getAudioPTS(void* AHandle) {
  std::unique_lock L(S().Lock);
  TFile* F = Note(L, "getAudioPTS", AHandle);
  return F ? S().Settings.AudioBase + F->Blocks * S().Settings.AudioStep : 0;
}

int32_t writeVideoFrame(void* AHandle, const void* AFrame) {
  std::function<void(const void*, size_t)> Hook;
  size_t Bytes = 0;
  {
    std::lock_guard L(S().Lock);
    auto It = S().Open.find(AHandle);
    if (It != S().Open.end()) {
      // Copied under the lock and run after it is released, so the hook may block or query the
      // double, and SetVideoWriteHook or Reset may replace the stored one meanwhile.
      Hook = S().VideoWriteHook;
      Bytes = static_cast<size_t>(It->second->Width) * It->second->Height * 4;
    }
  }
  // The write is logged only after the hook returns, so Count does not yet include a write held
  // here.
  if (Hook && AFrame) Hook(AFrame, Bytes);
  std::unique_lock L(S().Lock);
  // The handle is looked up afresh because the file may have been closed while the lock was free.
  TFile* F = Note(L, "writeVideoFrame", AHandle, AFrame);
  if (!F) return KOVANTA_E_INVALID_HANDLE;
  // A failed write stays in the call log but changes neither LastFrame nor the frame count.
  if (const int32_t E = WriteFails(*F)) return E;
  const auto* P = static_cast<const uint8_t*>(AFrame);
  S().LastFrame.assign(P, P + static_cast<size_t>(F->Width) * F->Height * 4);
  ++F->Frames;
  return KOVANTA_OK;
}

int32_t writeAudioFrame(void* AHandle, const void* AData) {
  std::unique_lock L(S().Lock);
  TFile* F = Note(L, "writeAudioFrame", AHandle, AData);
  if (!F) return KOVANTA_E_INVALID_HANDLE;
  if (const int32_t E = WriteFails(*F)) return E;
  const auto* P = static_cast<const uint8_t*>(AData);
  // The block must hold AudioFrameSize x 4 bytes, 4608 with the default of 1152.
  S().AudioBlocks.emplace_back(P, P + static_cast<size_t>(S().Settings.AudioFrameSize) * 4);
  ++F->Blocks;
  return KOVANTA_OK;
}

// Every frame the double takes carries its own picture: it never repeats one.
int32_t getVideoFrameCounts(void* AHandle, int64_t* AWritten, int64_t* ARepeated) {
  std::unique_lock L(S().Lock);
  TFile* F = Note(L, "getVideoFrameCounts", AHandle);
  // Includes frames lost at a failure; only getVideoFrameCountsEx tells them apart.
  if (AWritten) *AWritten = F ? F->Frames : 0;
  if (ARepeated) *ARepeated = 0;
  return F ? KOVANTA_OK : KOVANTA_E_INVALID_HANDLE;
}

int32_t getVideoFrameCountsEx(void* AHandle, KovantaFrameCounts* ACounts) {
  std::unique_lock L(S().Lock);
  TFile* F = Note(L, "getVideoFrameCountsEx", AHandle);
  KovantaFrameCounts C{};
  C.Written = F ? F->Frames : 0;
  // With 10 frames taken and 3 lost, Written is 10 and InFile is 7.
  C.InFile = F ? F->InFile() : 0;
  // No more than the caller's struct holds, as the library.
  const size_t Bytes = std::min<size_t>(ACounts->StructSize, sizeof C) - sizeof C.StructSize;
  // The copy starts behind StructSize, which keeps the caller's value. A bad handle still gets its
  // counts overwritten, with zeros.
  std::memcpy(reinterpret_cast<char*>(ACounts) + sizeof C.StructSize,
              reinterpret_cast<const char*>(&C) + sizeof C.StructSize, Bytes);
  return F ? KOVANTA_OK : KOVANTA_E_INVALID_HANDLE;
}

int32_t closeVideoFile(void* AHandle) {
  TState& St = S();
  std::unique_lock L(St.Lock);
  if (!Note(L, "closeVideoFile", AHandle)) return KOVANTA_E_INVALID_HANDLE;
  auto It = St.Open.find(AHandle);
  TFile& F = *It->second;
  // File is open for each entry in Open: a creation adds none without it, and Reset empties the
  // map under the same lock.
  std::fprintf(F.File, "frames=%d blocks=%d", F.InFile(), F.Blocks);
  std::fclose(F.File);
  F.File = nullptr;
  // A write error takes precedence over CloseErrorCode. Whatever the result, the handle is
  // retired, so a second close is a misuse.
  const int32_t Result = F.Error != 0 ? F.Error : St.Settings.CloseErrorCode;
  St.Closed.insert(AHandle);
  St.Graveyard.push_back(std::move(It->second));
  St.Open.erase(It);
  return Result;
}

// As the library: a file it can read ("frames=..." here, what the double writes at the close,
// or "cut:" for what a killed recording left) is written finished to AOutputPath as
// "recovered <what it held>"; anything else is unreadable and leaves no output.
int32_t recoverVideoFile(const char* APartPath, const char* AOutputPath) {
  TState& St = S();
  std::unique_lock L(St.Lock);
  St.Calls.push_back(
      TKovantaCall{"recoverVideoFile", nullptr, std::this_thread::get_id(), nullptr, APartPath ? APartPath : "", {}});
  St.Changed.notify_all();
  // Equal paths are refused because opening the output truncates it, which would destroy the part
  // file.
  if (!APartPath || !*APartPath || !AOutputPath || !*AOutputPath || std::strcmp(APartPath, AOutputPath) == 0)
    return KOVANTA_E_INVALID_ARGUMENT;
  std::FILE* In = std::fopen(APartPath, "rb");
  if (!In) return KOVANTA_E_CREATE_FILE;
  std::string Held;
  char Buf[4096];
  for (size_t N; (N = std::fread(Buf, 1, sizeof Buf, In)) > 0;) Held.append(Buf, N);
  std::fclose(In);
  // rfind with position 0 tests only the start of the text. This comes before the output is
  // opened, so an unreadable part leaves an existing output untouched.
  if (Held.rfind("frames=", 0) != 0 && Held.rfind("cut:", 0) != 0) return KOVANTA_E_UNREADABLE;
  std::FILE* Out = std::fopen(AOutputPath, "wb");
  if (!Out) return KOVANTA_E_CREATE_FILE;
  // A part holding "frames=10 blocks=20" becomes "recovered frames=10 blocks=20".
  std::fprintf(Out, "recovered %s", Held.c_str());
  std::fclose(Out);
  return KOVANTA_OK;
}

}  // extern "C"
