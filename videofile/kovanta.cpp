// The C interface: a registry of live handles in front of TVideoFile.
//
// A handle is a number the registry hands out, never an address, and never
// handed out twice: a nil, unknown or closed handle is simply not found, so
// nothing is ever dereferenced through it.
#include "kovanta.h"

#include "Recovery.h"
#include "VideoFile.h"

extern "C" {
#include <libavutil/log.h>
}

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <unordered_map>

namespace {

struct TOpenFile {
  explicit TOpenFile(const char* AFileName, const TVideoSettings& ASettings) : File(AFileName, ASettings) {}
  TVideoFile File;
  // Calls that found the handle and have not returned yet.
  std::mutex CallsLock;
  std::condition_variable CallsDone;
  int Calls = 0;
};

class TCall {
public:
  explicit TCall(std::shared_ptr<TOpenFile> AFile) : FFile(std::move(AFile)) {}
  ~TCall() {
    if (!FFile) return;
    std::scoped_lock Lock(FFile->CallsLock);
    if (--FFile->Calls == 0) FFile->CallsDone.notify_all();
  }
  TCall(const TCall&) = delete;
  TCall& operator=(const TCall&) = delete;
  explicit operator bool() const noexcept { return bool(FFile); }
  TVideoFile* operator->() const noexcept { return &FFile->File; }

private:
  std::shared_ptr<TOpenFile> FFile;
};

class THandleRegistry {
public:
  void* Add(std::shared_ptr<TOpenFile> AFile) {
    std::scoped_lock Lock(FLock);
    FNext += STEP;
    FFiles.emplace(FNext, std::move(AFile));
    return reinterpret_cast<void*>(FNext);
  }

  // Counts the call in while the registry lock is held, so that Remove sees
  // every call that found the handle before it was removed.
  TCall Enter(void* AHandle) {
    std::scoped_lock Lock(FLock);
    auto It = FFiles.find(reinterpret_cast<std::uintptr_t>(AHandle));
    if (It == FFiles.end()) return TCall(nullptr);
    {
      std::scoped_lock CallsLock(It->second->CallsLock);
      ++It->second->Calls;
    }
    return TCall(It->second);
  }

  // Removes the handle and waits until no call is inside the file any more.
  std::shared_ptr<TOpenFile> Remove(void* AHandle) {
    std::shared_ptr<TOpenFile> File;
    {
      std::scoped_lock Lock(FLock);
      auto It = FFiles.find(reinterpret_cast<std::uintptr_t>(AHandle));
      if (It == FFiles.end()) return nullptr;
      File = std::move(It->second);
      FFiles.erase(It);
    }
    std::unique_lock CallsLock(File->CallsLock);
    File->CallsDone.wait(CallsLock, [&] { return File->Calls == 0; });
    return File;
  }

private:
  // Handles start far from small integers and from typical heap addresses.
  static constexpr std::uintptr_t STEP = 0x10;
  std::mutex FLock;
  std::uintptr_t FNext = 0x4B560000;
  std::unordered_map<std::uintptr_t, std::shared_ptr<TOpenFile>> FFiles;
};

// Never destroyed: a call that arrives while the process exits must still
// find a working registry. Files left open then keep what reached the disk.
THandleRegistry& Registry() {
  static THandleRegistry* R = new THandleRegistry;
  return *R;
}

void set_Code(int32_t* AErrorCode, int32_t ACode) {
  if (AErrorCode) *AErrorCode = ACode;
}

// The size of the first version of each struct: a caller's struct is never smaller.
constexpr std::size_t FILE_SETTINGS_V1 = offsetof(KovantaFileSettings, ThreadLimit) + sizeof(int32_t);
constexpr std::size_t FRAME_COUNTS_V1 = offsetof(KovantaFrameCounts, Unchanged) + sizeof(int64_t);

// The caller's settings in the library's terms; KOVANTA_OK or the code that refuses them.
int32_t settings_From(const KovantaFileSettings& A, TVideoSettings& AOut) {
  AOut = TVideoSettings{A.Width, A.Height, A.FrameRate, A.VideoBitrate, A.SampleRate, A.Channels, A.AudioBitrate};
  switch (A.Container) {
    case KOVANTA_CONTAINER_AVI: AOut.Container = TContainer::Avi; break;
    case KOVANTA_CONTAINER_MP4: AOut.Container = TContainer::Mp4; break;
    case KOVANTA_CONTAINER_MATROSKA: AOut.Container = TContainer::Matroska; break;
    case KOVANTA_CONTAINER_WEBM: AOut.Container = TContainer::Webm; break;
    default: return KOVANTA_E_INVALID_SETTINGS;
  }
  switch (A.AudioCodec) {
    case KOVANTA_AUDIO_DEFAULT:
      AOut.AudioCodec = AOut.Container == TContainer::Avi    ? TAudioCodec::Mp3
                        : AOut.Container == TContainer::Webm ? TAudioCodec::Opus
                                                             : TAudioCodec::Aac;
      break;
    case KOVANTA_AUDIO_MP3: AOut.AudioCodec = TAudioCodec::Mp3; break;
    case KOVANTA_AUDIO_AAC: AOut.AudioCodec = TAudioCodec::Aac; break;
    case KOVANTA_AUDIO_OPUS: AOut.AudioCodec = TAudioCodec::Opus; break;
    default: return KOVANTA_E_INVALID_SETTINGS;
  }
  switch (A.QualityMode) {
    case KOVANTA_QUALITY_BITRATE: AOut.Crf = -1; break;
    case KOVANTA_QUALITY_CONSTANT:
      if (A.Crf < 0) return KOVANTA_E_INVALID_SETTINGS;
      AOut.Crf = A.Crf;
      AOut.MaxVideoBitrate = A.MaxVideoBitrate;
      break;
    default: return KOVANTA_E_INVALID_SETTINGS;
  }
  AOut.ThreadLimit = A.ThreadLimit;
  return ValidateVideoSettings(AOut);
}

void* create_File(const char* AFileName, const TVideoSettings& ASettings, int32_t* AErrorCode) {
  // The encoders' statistics (FFmpeg's INFO level) would land on the recorder's stderr at every
  // close; warnings and errors still do. A host that chose a level of its own keeps it.
  static std::once_flag Quiet;
  std::call_once(Quiet, [] {
    if (av_log_get_level() == AV_LOG_INFO) av_log_set_level(AV_LOG_WARNING);
  });
  void* Handle = Registry().Add(std::make_shared<TOpenFile>(AFileName, ASettings));
  set_Code(AErrorCode, KOVANTA_OK);
  return Handle;
}

}  // namespace

extern "C" {

KOVANTA_API void* createVideoFile(const char* AFileName, int32_t AWidth, int32_t AHeight, int32_t AFrameRate,
                                  int32_t AVideoBitrate, int32_t ASampleRate, int32_t AChannels, int32_t AAudioBitrate,
                                  int32_t* AErrorCode) {
  try {
    if (!AFileName || !*AFileName) {
      set_Code(AErrorCode, KOVANTA_E_INVALID_ARGUMENT);
      return nullptr;
    }
    const TVideoSettings Settings{AWidth, AHeight, AFrameRate, AVideoBitrate, ASampleRate, AChannels, AAudioBitrate};
    if (int32_t Code = ValidateVideoSettings(Settings); Code != KOVANTA_OK) {
      set_Code(AErrorCode, Code);
      return nullptr;
    }
    return create_File(AFileName, Settings, AErrorCode);
  } catch (const EVideoFile& E) {
    set_Code(AErrorCode, E.Code());
  } catch (const std::bad_alloc&) {
    set_Code(AErrorCode, KOVANTA_E_OUT_OF_MEMORY);
  } catch (...) {
    set_Code(AErrorCode, KOVANTA_E_ENCODER_UNAVAILABLE);
  }
  return nullptr;
}

KOVANTA_API void* createVideoFileEx(const char* AFileName, const struct KovantaFileSettings* ASettings,
                                    int32_t* AErrorCode) {
  try {
    if (!AFileName || !*AFileName || !ASettings || ASettings->StructSize < FILE_SETTINGS_V1) {
      set_Code(AErrorCode, KOVANTA_E_INVALID_ARGUMENT);
      return nullptr;
    }
    if (ASettings->StructSize > sizeof(KovantaFileSettings)) {
      set_Code(AErrorCode, KOVANTA_E_INVALID_SETTINGS);
      return nullptr;
    }
    // Fields a caller of an earlier version does not have are 0.
    KovantaFileSettings Given{};
    std::memcpy(&Given, ASettings, ASettings->StructSize);
    TVideoSettings Settings;
    if (int32_t Code = settings_From(Given, Settings); Code != KOVANTA_OK) {
      set_Code(AErrorCode, Code);
      return nullptr;
    }
    return create_File(AFileName, Settings, AErrorCode);
  } catch (const EVideoFile& E) {
    set_Code(AErrorCode, E.Code());
  } catch (const std::bad_alloc&) {
    set_Code(AErrorCode, KOVANTA_E_OUT_OF_MEMORY);
  } catch (...) {
    set_Code(AErrorCode, KOVANTA_E_ENCODER_UNAVAILABLE);
  }
  return nullptr;
}

KOVANTA_API int32_t getAudioFrameSize(void* AHandle) {
  try {
    TCall Call = Registry().Enter(AHandle);
    return Call ? Call->AudioFrameSize() : 0;
  } catch (...) {
    return 0;
  }
}

KOVANTA_API double getVideoPTS(void* AHandle) {
  try {
    TCall Call = Registry().Enter(AHandle);
    return Call ? Call->VideoPTS() : 0.0;
  } catch (...) {
    return 0.0;
  }
}

KOVANTA_API double getAudioPTS(void* AHandle) {
  try {
    TCall Call = Registry().Enter(AHandle);
    return Call ? Call->AudioPTS() : 0.0;
  } catch (...) {
    return 0.0;
  }
}

KOVANTA_API int32_t writeVideoFrame(void* AHandle, const void* AFrame) {
  try {
    TCall Call = Registry().Enter(AHandle);
    return Call ? Call->WriteVideoFrame(AFrame) : KOVANTA_E_INVALID_HANDLE;
  } catch (const std::bad_alloc&) {
    return KOVANTA_E_OUT_OF_MEMORY;
  } catch (...) {
    return KOVANTA_E_ENCODE;
  }
}

KOVANTA_API int32_t writeAudioFrame(void* AHandle, const void* AData) {
  try {
    TCall Call = Registry().Enter(AHandle);
    return Call ? Call->WriteAudioFrame(AData) : KOVANTA_E_INVALID_HANDLE;
  } catch (const std::bad_alloc&) {
    return KOVANTA_E_OUT_OF_MEMORY;
  } catch (...) {
    return KOVANTA_E_ENCODE;
  }
}

KOVANTA_API int32_t getVideoFrameCounts(void* AHandle, int64_t* AWritten, int64_t* ARepeated) {
  int64_t Written = 0, Repeated = 0, Unchanged = 0;
  int32_t Result = KOVANTA_E_INVALID_HANDLE;
  try {
    TCall Call = Registry().Enter(AHandle);
    if (Call) {
      Call->FrameCounts(Written, Repeated, Unchanged);
      Result = KOVANTA_OK;
    }
  } catch (...) {
  }
  if (AWritten) *AWritten = Written;
  if (ARepeated) *ARepeated = Repeated;
  return Result;
}

KOVANTA_API int32_t getVideoFrameCountsEx(void* AHandle, struct KovantaFrameCounts* ACounts) {
  if (!ACounts || ACounts->StructSize < FRAME_COUNTS_V1) return KOVANTA_E_INVALID_ARGUMENT;
  KovantaFrameCounts Counts{};
  int32_t Result = KOVANTA_E_INVALID_HANDLE;
  try {
    TCall Call = Registry().Enter(AHandle);
    if (Call) {
      Call->FrameCounts(Counts.Written, Counts.Repeated, Counts.Unchanged);
      Counts.InFile = Call->FramesInFile();
      Result = KOVANTA_OK;
    }
  } catch (...) {
  }
  // No more than the caller's struct holds; its size stays as given.
  const uint32_t Size = ACounts->StructSize;
  const std::size_t Bytes = std::min<std::size_t>(Size, sizeof Counts) - sizeof Counts.StructSize;
  std::memcpy(reinterpret_cast<char*>(ACounts) + sizeof Counts.StructSize,
              reinterpret_cast<const char*>(&Counts) + sizeof Counts.StructSize, Bytes);
  return Result;
}

KOVANTA_API int32_t closeVideoFile(void* AHandle) {
  try {
    std::shared_ptr<TOpenFile> File = Registry().Remove(AHandle);
    return File ? File->File.Close() : KOVANTA_E_INVALID_HANDLE;
  } catch (const std::bad_alloc&) {
    return KOVANTA_E_OUT_OF_MEMORY;
  } catch (...) {
    return KOVANTA_E_WRITE;
  }
}

KOVANTA_API int32_t recoverVideoFile(const char* APartPath, const char* AOutputPath) {
  try {
    if (!APartPath || !*APartPath || !AOutputPath || !*AOutputPath) return KOVANTA_E_INVALID_ARGUMENT;
    return RecoverVideoFile(APartPath, AOutputPath);
  } catch (const EVideoFile& E) {
    return E.Code();
  } catch (const std::bad_alloc&) {
    return KOVANTA_E_OUT_OF_MEMORY;
  } catch (...) {
    return KOVANTA_E_WRITE;
  }
}

}  // extern "C"
