#include "app/session/RecordingSession.h"

#include <QMetaObject>
#include <QObject>

#include <malloc.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <utility>

#include "app/session/PendingOutput.h"
#include "audio/WaveIn.h"
#include "base/Disk.h"
#include "capture/ScreenCapture.h"
#include "platform/rtl/Exceptions.h"
#include "platform/wavein/InputStatus.h"
#include "threads/ThreadRepeater.h"
#include "videofile/kovanta.h"

void BitmapUpsideDown(const void* AData, TBitmap* ABitmap) {
  Assert(ABitmap->PixelFormat() == PIXEL_FORMAT, "ABitmap.PixelFormat <> PIXEL_FORMAT", "_fmMain", 145);
  if (ABitmap->Empty()) return;
  const auto* pSrc = static_cast<const uint8_t*>(AData);
  auto* pTop = static_cast<uint8_t*>(ABitmap->ScanLine(0));
  const size_t iLineSize = static_cast<size_t>(ABitmap->Width()) * PIXEL_SIZE;
  const int32_t Rows = ABitmap->Height();
  // Row r of the destination sits r rows below its top row, that is r lines lower in memory.
  for (int32_t R = 0; R < Rows; ++R)
    std::memcpy(pTop - static_cast<size_t>(R) * iLineSize, pSrc + static_cast<size_t>(R) * iLineSize, iLineSize);
}

void BitmapFitUpsideDown(const TBitmap* ASource, TBitmap* ABitmap) {
  Assert(ABitmap->PixelFormat() == PIXEL_FORMAT, "ABitmap.PixelFormat <> PIXEL_FORMAT", "_fmMain", 145);
  Assert(ASource->PixelFormat() == PIXEL_FORMAT, "ASource.PixelFormat <> PIXEL_FORMAT", "_fmMain", 146);
  const int32_t W = ABitmap->Width(), H = ABitmap->Height();
  const int32_t SrcH = ASource->Height();
  const size_t Line = static_cast<size_t>(W) * PIXEL_SIZE;
  const size_t Copied = static_cast<size_t>(std::min(W, ASource->Width())) * PIXEL_SIZE;
  // Line K of the frame (read from the lowest address) is the source's row K from the top.
  for (int32_t K = 0; K < H; ++K) {
    auto* Dst = static_cast<uint8_t*>(ABitmap->ScanLine(H - 1 - K));
    const size_t N = K < SrcH ? Copied : 0;
    if (N > 0) std::memcpy(Dst, ASource->ScanLine(K), N);
    std::memset(Dst + N, 0, Line - N);
  }
}

std::string KovantaErrorText(int32_t ACode) {
  switch (ACode) {
    case KOVANTA_OK: return "no error";
    case KOVANTA_E_CREATE_FILE: return "the file cannot be created";
    case KOVANTA_E_INVALID_SETTINGS: return "the video file library refused the settings";
    case KOVANTA_E_ENCODER_UNAVAILABLE: return "an encoder (libx264, libmp3lame) or the AVI writer is missing";
    case KOVANTA_E_OUT_OF_MEMORY: return "out of memory";
    case KOVANTA_E_WRITE: return "writing the file failed (disk full or an I/O error)";
    case KOVANTA_E_INVALID_HANDLE: return "the file was not open";
    case KOVANTA_E_INVALID_ARGUMENT: return "the path was empty";
    case KOVANTA_E_ENCODE: return "an encoder failed while recording";
    case KOVANTA_E_DISK_FULL: return "the disk is full (or the file size limit was reached)";
    case KOVANTA_E_UNREADABLE: return "the file holds no recording that can be read";
  }
  return "error code " + std::to_string(ACode);
}

TRecordingSession::TRecordingSession(TComponent* AOwner, IRecordingListener& AListener)
    : TComponent(AOwner), FListener(AListener), FMainThread(std::make_unique<QObject>()) {
  FCS = std::make_unique<TCriticalSection>();

  FScreenCapture = new TScreenCapture(this);
  FScreenCapture->SetWidth(SCREEN_WIDTH);
  FScreenCapture->SetHeight(SCREEN_HEIGHT);
  // The frame path copies 4 bytes a pixel, whatever the display's depth.
  FScreenCapture->SetPixelFormat(pf32bit);

  FBitmap = std::make_unique<TBitmap>();
  FBitmap->SetPixelFormat(pf32bit);
  FBitmap->SetWidth(SCREEN_WIDTH);
  FBitmap->SetHeight(SCREEN_HEIGHT);

  FWaveIn = new TWaveIn(this);
  FWaveIn->SetSampleRate(SAMPLE_RATE);
  FWaveIn->SetChannels(CHANNELS);
  FWaveIn->SetOnNewData([this](TObject* Sender, void* AData, int32_t ASize) { on_WaveIn(Sender, AData, ASize); });

  FSimpleThread = new TThreadRepeater(this);

  // Drivers report on their own threads; the session hears it on the main thread.
  SetInputStateListener([this](TInputState AState, const std::string& AInput) {
    const bool Lost = AState == TInputState::isLost;
    post([this, Lost, AInput] { on_InputState(Lost, AInput); });
  });
}

TRecordingSession::~TRecordingSession() {
  SetInputStateListener(nullptr);
  // A recording still running is finished by the Stop steps before anything is freed.
  if (FFileOpen) {
    try {
      Stop();
    } catch (...) {
      // The file is closed all the same; there is no one left to report to.
    }
  }
  // The owned components go now, while the fields their threads may still touch exist.
  DestroyComponents();
  FCS.reset();
  FBitmap.reset();
}

void TRecordingSession::post(std::function<void()> AWork) {
  QMetaObject::invokeMethod(FMainThread.get(), std::move(AWork), Qt::QueuedConnection);
}

void TRecordingSession::Tick() {
  if (FOutput && !FOutput->Committed() && FFramesWritten > 0) {
    commit_Output();
    // Refused: the recording was stopped.
    if (!FFileOpen) return;
  }
  if (!is_FrameDue()) return;

  FScreenCapture->Capture();
  const TBitmap* Captured = FScreenCapture->Bitmap();
  FListener.PictureCaptured(Captured, FEveryTick);
  flip_Captured(Captured);
}

void TRecordingSession::flip_Captured(const TBitmap* ACaptured) {
  const TBitmap* Captured = ACaptured;
  // The flip reads whole 32-bit rows of the capture.
  if (Captured->PixelFormat() != PIXEL_FORMAT)
    throw Exception("TfmMain.on_Timer: the captured picture is not 32 bits a pixel.");
  if (Captured->Width() == FFrameWidth && Captured->Height() == FFrameHeight) {
    if (Captured->TopDown()) {
      // The X server's own rows, top row first at the lowest address: already the picture
      // turned upside down as the library reads it from there. Small frames are grabbed on
      // every tick, ten times a frame: the staging bitmap shares the picture rather than
      // copying it, and the next grab goes into the other buffer of the pair, so a frame
      // being written is never overwritten. A large frame is grabbed about once a frame, and
      // there one block move costs less than a second shared segment of its size.
      if (FEveryTick) {
        TCriticalSectionGuard Lock(*FCS);
        FBitmap->Assign(Captured);
        FGate.FrameCaptured();
        return;
      }
      const void* Top = Captured->ScanLine(0);
      TCriticalSectionGuard Lock(*FCS);
      own_Staging();
      std::memcpy(FBitmap->ScanLine(FFrameHeight - 1), Top,
                  static_cast<size_t>(FFrameWidth) * PIXEL_SIZE * static_cast<size_t>(FFrameHeight));
      FGate.FrameCaptured();
      return;
    }
    // Read-only row access: the capture's picture, now shared with the preview, is not copied.
    const void* Lowest = Captured->ScanLine(FFrameHeight - 1);
    TCriticalSectionGuard Lock(*FCS);
    own_Staging();
    BitmapUpsideDown(Lowest, FBitmap.get());
    FGate.FrameCaptured();
  } else {
    // A window that changed its size since Start: cut to the frame, or padded black.
    TCriticalSectionGuard Lock(*FCS);
    own_Staging();
    BitmapFitUpsideDown(Captured, FBitmap.get());
    FGate.FrameCaptured();
  }
}

void TRecordingSession::own_Staging() {
  // The flips write rows by address, bottom-up; a shared top-down picture is let go.
  if (!FBitmap->TopDown()) return;
  auto Own = std::make_unique<TBitmap>();
  Own->SetPixelFormat(PIXEL_FORMAT);
  Own->SetSize(FFrameWidth, FFrameHeight);
  FBitmap = std::move(Own);
}

const void* TRecordingSession::staging_Frame() const {
  // The lowest address: the bottom row of a bottom-up bitmap, the top row of a top-down one.
  const TBitmap& B = *FBitmap;
  return B.ScanLine(B.TopDown() ? 0 : FFrameHeight - 1);
}

bool TRecordingSession::is_FrameDue() const {
  if (FEveryTick) return true;
  // The gate lets a frame out once the audio time leads the video time by more than
  // FRAME_DUE_LEAD; grabbing from one block before that on keeps the written picture at most
  // a tick old.
  return FAudioPTS.load() + FBlockMs > FVideoPTSSeen.load() + FRAME_DUE_LEAD;
}

void TRecordingSession::SetStopAfter(double AMs, std::function<void()> AOnReached) {
  FOnStopAfter = std::move(AOnReached);
  FStopAfterMs = AMs;
}

void TRecordingSession::apply_Plan() {
  const TRecordPlan& P = FPlan;
  switch (P.Kind) {
    case skArea:
      FScreenCapture->SetScreenSourceType(ssMonitor);
      FScreenCapture->SetMonitorNo(0);
      break;
    case skMonitor:
      FScreenCapture->SetScreenSourceType(ssMonitor);
      FScreenCapture->SetMonitorNo(P.MonitorNo);
      break;
    case skWindow:
      FScreenCapture->SetScreenSourceType(ssWindow);
      FScreenCapture->SetTargetHandle(P.Window);
      break;
    case skRegion:
      FScreenCapture->SetScreenSourceType(ssRegion);
      FScreenCapture->SetX(P.Position.X);
      FScreenCapture->SetY(P.Position.Y);
      break;
  }
  // The window source takes its size from the window at every capture.
  if (P.Kind != skWindow) {
    FScreenCapture->SetWidth(P.Width);
    FScreenCapture->SetHeight(P.Height);
  }
  FEveryTick = static_cast<int64_t>(P.Width) * P.Height <= int64_t{SCREEN_WIDTH} * SCREEN_HEIGHT;
  TCriticalSectionGuard Lock(*FCS);
  FFrameWidth = P.Width;
  FFrameHeight = P.Height;
  own_Staging();  // not the last recording's picture, shared with its capture
  if (FBitmap->Width() != P.Width || FBitmap->Height() != P.Height) FBitmap->SetSize(P.Width, P.Height);
}

bool TRecordingSession::Start(const TRecordSettings& ASettings) {
  // One recording at a time: a second file would leave the first unfinished.
  if (FFileOpen) return false;
  // Every choice is checked, and refused with its sentence, before the file is made.
  const std::time_t Now = std::time(nullptr);
  FPlan = PlanRecording(ASettings, Now);
  // The library writes under a temporary name; the file named in the plan is replaced only
  // once this recording has its first frame. Refused here when another recording holds it.
  // A folder's dated name is claimed now, so that a recording started meanwhile (here or in
  // another process) takes the next name rather than this one.
  // Recordings of this folder that a kill cut off are finished first, and the user told
  // where they are kept.
  for (const std::string& Said :
       RecoverInterrupted(ASettings.Output == okFolder ? ASettings.OutputPath : ExtractFilePath(FPlan.Path), "",
                          FPlan.Path))
    FListener.Tell(Said, "", TFindingKind::Information, TTell::Notice);
  std::unique_ptr<TPendingOutput> Output;
  try {
    if (ASettings.Output == okFolder) {
      Output = std::make_unique<TPendingOutput>(ASettings.OutputPath, Now, FormatExtension(FPlan.Format));
      FPlan.Path = Output->Target();
    } else {
      Output = std::make_unique<TPendingOutput>(FPlan.Path);
    }
  } catch (const Exception& E) {
    FListener.Tell(E.Message(), "", TFindingKind::Error, TTell::Dialog);
    return false;
  }
  for (const std::string& Said : Output->Recovered())
    FListener.Tell(Said, "", TFindingKind::Information, TTell::Notice);
  apply_Plan();

  void* Handle = create_File(Output->TempPath());
  {
    TCriticalSectionGuard Frame(*FCS);
    TCriticalSectionGuard Audio(FAudioCS);
    FHandle = Handle;
    FFileOpen = FErrorCode == 0 && Handle != nullptr;
    FVideoPTS = 0;
    FAudioPTS = 0;
    FIsNeedToSaveVideo = false;
    FVideoPTSSeen = 0;
    FStopAfterSent = false;
    FGate.Begin();
    // The file the recording becomes, not its temporary name.
    FOutputPath = FPlan.Path;
    FFramesWritten = 0;
    FWriteError = 0;
    ++FRecording;
  }
  if (!FFileOpen) {
    std::string Reason = FErrorCode == KOVANTA_E_CREATE_FILE ? Output->CreateFailureReason() : "";
    if (Reason.empty()) Reason = KovantaErrorText(FErrorCode != 0 ? FErrorCode : KOVANTA_E_CREATE_FILE);
    FListener.Tell("파일 생성 중 에러 발생!", MessageValue(Output->Target()) + ": " + Reason, TFindingKind::Error,
                   TTell::Dialog);
    return false;
  }
  FOutput = std::move(Output);
  FStopReason.clear();
  // The new recording's devices watch their inputs anew and tell a loss again: what the last
  // recording lost is not kept, or its loss now would go untold. Within a recording it is
  // kept: a device opened anew for a lost input tells it back.
  ForgetInputStates();
  if (!FLostInputs.empty()) {
    FLostInputs.clear();
    FListener.Warning("sound", "");
  }
  // A file is open from here on, however the next steps end: the choices wait for Stop.
  FListener.RecordingOpened();
  FListener.Warning("output", FPlan.InVideosFolder ? "the program's folder cannot be written: recording into " +
                                                         FPlan.Path + " in the videos folder."
                                                   : "");
  try {
    // Widened and clamped: a frame size beyond the recorder's limits meets its range check
    // instead of wrapping round to some small length.
    const int64_t BlockBytes = 4 * static_cast<int64_t>(getAudioFrameSize(FHandle));
    FWaveIn->SetBufferSize(static_cast<int32_t>(std::clamp<int64_t>(BlockBytes, INT32_MIN, INT32_MAX)));
    FBlockMs = static_cast<double>(FWaveIn->BufferSize()) / (2 * CHANNELS) * 1000 / SAMPLE_RATE;
    FWaveIn->Start(static_cast<int32_t>(FPlan.AudioDevice));
  } catch (const EWaveInOpenError& E) {
    abandon_Start();
    // The recorder's own line, and beside it why in words where the driver knew (no sound
    // server, and what --audio none does about it).
    FListener.Tell(E.Message(), E.Reason(), TFindingKind::Error, TTell::Dialog);
    return false;
  } catch (...) {
    // Nothing of this recording is kept, and the recorder is idle again.
    abandon_Start();
    throw;
  }
  return true;
}

static_assert(QUALITY_LOW == KOVANTA_CRF_LOW && QUALITY_MEDIUM == KOVANTA_CRF_MEDIUM &&
                  QUALITY_HIGH == KOVANTA_CRF_HIGH && QUALITY_NEAR_LOSSLESS == KOVANTA_CRF_NEAR_LOSSLESS,
              "the named quality levels are the library's");

void* TRecordingSession::create_File(const std::string& APath) {
  // Linux paths are 8-bit strings already (UTF-8), as the library takes them.
  // The plain AVI at a bit rate is made exactly as it always was.
  if (FPlan.Format == ffAvi && FPlan.Quality == QUALITY_BITRATE)
    return createVideoFile(APath.c_str(), FFrameWidth, FFrameHeight, FPlan.FrameRate, FPlan.VideoBitrate, SAMPLE_RATE,
                           CHANNELS, AUDIO_BITRATE, &FErrorCode);
  KovantaFileSettings K{};
  K.StructSize = sizeof K;
  K.Container = FPlan.Format == ffMp4   ? KOVANTA_CONTAINER_MP4
                : FPlan.Format == ffMkv ? KOVANTA_CONTAINER_MATROSKA
                                        : KOVANTA_CONTAINER_AVI;
  K.Width = FFrameWidth;
  K.Height = FFrameHeight;
  K.FrameRate = FPlan.FrameRate;
  if (FPlan.Quality == QUALITY_BITRATE) {
    K.QualityMode = KOVANTA_QUALITY_BITRATE;
    K.VideoBitrate = FPlan.VideoBitrate;
  } else {
    K.QualityMode = KOVANTA_QUALITY_CONSTANT;
    K.Crf = FPlan.Quality;
    K.MaxVideoBitrate = FPlan.VideoBitrateCeiling;
  }
  K.SampleRate = SAMPLE_RATE;
  K.Channels = CHANNELS;
  K.AudioCodec = KOVANTA_AUDIO_DEFAULT;  // MP3 in AVI, AAC in MP4 and Matroska
  K.AudioBitrate = AUDIO_BITRATE;
  return createVideoFileEx(APath.c_str(), &K, &FErrorCode);
}

void TRecordingSession::RunPacing() {
  FSimpleThread->Execute([this](TObject* Sender) { on_Execute(Sender); });
}

void TRecordingSession::PauseResume() {
  if (!FFileOpen) return;
  if (FGate.Paused()) {
    // The sound input first: should it fail, the recording stays paused.
    FWaveIn->Resume();
    FGate.Resume();
  } else {
    // The gate first, so a block the recorder hands over while stopping is dropped. The input
    // stays open, so that its sound is there again the moment the recording resumes.
    FGate.Pause();
    FWaveIn->Pause();
  }
}

bool TRecordingSession::VideoFrameCounts(int64_t& AWritten, int64_t& ARepeated) {
  // Either lock keeps the handle from being closed or replaced meanwhile; the audio one is
  // held only for a block's copy, the frame lock for a whole frame.
  TCriticalSectionGuard Audio(FAudioCS);
  if (!FFileOpen) return false;
  return getVideoFrameCounts(FHandle, &AWritten, &ARepeated) == KOVANTA_OK;
}

bool TRecordingSession::VideoFrameCounts(int64_t& AWritten, int64_t& ARepeated, int64_t& AUnchanged) {
  TCriticalSectionGuard Audio(FAudioCS);
  if (!FFileOpen) return false;
  KovantaFrameCounts C{};
  C.StructSize = sizeof C;
  if (getVideoFrameCountsEx(FHandle, &C) != KOVANTA_OK) return false;
  AWritten = C.Written;
  ARepeated = C.Repeated;
  AUnchanged = C.Unchanged;
  return true;
}

void TRecordingSession::Stop() {
  if (!FFileOpen) return;
  // The file is closed however the steps before it end.
  struct TCloseFile {
    TRecordingSession* Session;
    ~TCloseFile() {
      void* Handle;
      {
        TCriticalSectionGuard Frame(*Session->FCS);
        TCriticalSectionGuard Audio(Session->FAudioCS);
        Session->FFileOpen = false;
        Handle = Session->FHandle;
      }
      // Outside the locks: finishing the file may take a while, and nothing else can reach
      // the handle any more.
      Session->FFramesInFile = Session->FWriteError != KOVANTA_OK ? frames_InFile(Handle) : -1;
      Session->FCloseResult = closeVideoFile(Handle);
      Session->finish_Output(Session->FCloseResult);
    }
  } Close{this};

  FWaveIn->Stop();
  FSimpleThread->Stop();
}

int64_t TRecordingSession::frames_InFile(void* AHandle) {
  // Once a write has failed the library takes no more, and the frames that were still waiting
  // for its encoder never reach the file: it says how many did.
  KovantaFrameCounts C{};
  C.StructSize = sizeof C;
  return getVideoFrameCountsEx(AHandle, &C) == KOVANTA_OK ? C.InFile : -1;
}

void TRecordingSession::on_Execute(TObject* /*Sender*/) {
  bool Wrote = false;
  {
    TCriticalSectionGuard Lock(*FCS);
    if (FFileOpen) {
      FVideoPTS = getVideoPTS(FHandle);
      FVideoPTSSeen = FVideoPTS;
      FIsNeedToSaveVideo = FAudioPTS - FVideoPTS > FRAME_DUE_LEAD;
      if (FIsNeedToSaveVideo && FGate.MayWriteVideo()) {
        const int32_t R = writeVideoFrame(FHandle, staging_Frame());
        if (R == KOVANTA_OK) ++FFramesWritten;
        note_WriteResult(R);
        FGate.VideoWritten();
        Wrote = true;
      }
    }
  }
  // After a write the audio may still lead by more than a frame: the next pass follows in
  // 1 ms. Otherwise nothing can fall due before the next block, which ends the wait at once
  // (a block that came meanwhile left the event set); the tick's interval bounds it for what
  // does not come with audio (a picture after Resume).
  if (Wrote || !FAudioArrived)
    Sleep(1);
  else
    WaitForSingleObject(FAudioArrived, TICK_MS);
}

void TRecordingSession::on_WaveIn(TObject* /*Sender*/, void* AData, int32_t ASize) {
  TCriticalSectionGuard Lock(FAudioCS);
  // A block the recorder took out before Stop may arrive after the file was closed.
  if (!FFileOpen) return;
  if (!FGate.AudioBlock(AData, ASize)) return;
  FAudioPTS = getAudioPTS(FHandle);
  note_WriteResult(writeAudioFrame(FHandle, AData));
  SetEvent(FAudioArrived);
  // The one "stop after": recorded time, so a pause does not count.
  const double Limit = FStopAfterMs;
  if (Limit > 0 && FAudioPTS + FBlockMs >= Limit && !FStopAfterSent.exchange(true))
    post([this] {
      if (FOnStopAfter) FOnStopAfter();
    });
}

void TRecordingSession::note_WriteResult(int32_t AResult) {
  if (AResult == KOVANTA_OK) return;
  int32_t None = 0;
  if (!FWriteError.compare_exchange_strong(None, AResult)) return;
  // Read under the lock the caller holds: the recording this write belongs to.
  const uint64_t Recording = FRecording;
  post([this, Recording] {
    if (!FFileOpen || Recording != FRecording) return;
    FListener.StopWanted();
  });
}

void TRecordingSession::commit_Output() {
  try {
    FOutput->Commit();
  } catch (const Exception& E) {
    // Another recording took the name meanwhile: stop, and keep its file rather than ours.
    FStopReason = E.Message();
    FListener.StopWanted();
  }
}

void TRecordingSession::abandon_Start() noexcept {
  void* Handle;
  {
    TCriticalSectionGuard Frame(*FCS);
    TCriticalSectionGuard Audio(FAudioCS);
    FFileOpen = false;
    Handle = FHandle;
  }
  closeVideoFile(Handle);
  FOutput.reset();
}

void TRecordingSession::finish_Output(int32_t ACloseResult) noexcept {
  if (!FOutput) return;
  FLastKept = false;
  try {
    const int64_t Frames = FFramesWritten;
    const int32_t WriteError = FWriteError;
    const int32_t Error = WriteError != KOVANTA_OK ? WriteError : ACloseResult;
    // A frame written after the last tick still counts: the recording really started.
    if (!FOutput->Committed() && Frames > 0 && FStopReason.empty()) {
      try {
        FOutput->Commit();
      } catch (const Exception& E) {
        FStopReason = E.Message();
      }
    }
    FLastKept = FOutput->Committed();
    tell_Kept(Error, FFramesInFile, FNoDialogs ? TTell::StderrOnly : TTell::Notice);
  } catch (...) {
    // Telling the user failed; the file itself is done with.
  }
  FOutput.reset();
  FStopReason.clear();
  // The encoders' large buffers were freed on threads that are gone now; glibc keeps such
  // memory in its arenas unless asked, and resident memory would creep up with every cycle.
  malloc_trim(0);
}

void TRecordingSession::tell_Kept(int32_t AError, int64_t AFramesInFile, TTell AHow) {
  const std::string Target = FOutput->Target();
  if (!FOutput->Committed()) {
    FOutput->Discard();
    // Stopped by a failure rather than by Stop: an error.
    const TFindingKind Kind = AError != KOVANTA_OK || !FStopReason.empty() ? TFindingKind::Error
                                                                           : TFindingKind::Warning;
    std::string Msg = FStopReason;
    if (Msg.empty())
      Msg = AError != KOVANTA_OK ? "The recording stopped before its first frame: " + KovantaErrorText(AError) + "."
                                 : "Nothing was recorded: the recording was stopped before its first frame.";
    FListener.Tell(Msg, Target + " was left as it was.", Kind, AHow);
  } else if (AError != KOVANTA_OK) {
    // Unknown when the failure came only while the file was being finished.
    char Kept[160] = "";
    if (AFramesInFile >= 0)
      std::snprintf(Kept, sizeof Kept, ": %lld frames (%.1f s of video)", static_cast<long long>(AFramesInFile),
                    static_cast<double>(AFramesInFile) / std::max(1, FPlan.FrameRate));
    FListener.Warning("write", "the recording stopped: " + KovantaErrorText(AError) + ".");
    FListener.Tell("The recording stopped: " + KovantaErrorText(AError) + ".",
                   Target + " keeps what was recorded until then" + Kept + ".", TFindingKind::Error, AHow);
  }
}

// How a message names a sound input: in words for the sound server's own names of the defaults.
std::string SoundInputName(const std::string& AInput) {
  if (AInput.empty()) return "the sound input";
  if (AInput == "@DEFAULT_MONITOR@") return "the sound the computer plays";
  if (AInput == "@DEFAULT_SOURCE@") return "the default input";
  return "the sound input \"" + MessageValue(AInput) + "\"";
}

void TRecordingSession::on_InputState(bool ALost, const std::string& AInput) {
  // Told once per input: its loss once, and its return only after its loss.
  if (ALost ? !FLostInputs.insert(AInput).second : FLostInputs.erase(AInput) == 0) return;
  const std::string Name = SoundInputName(AInput);
  // The status line holds what is still lost, whichever input came back.
  std::string Still;
  for (const std::string& Input : FLostInputs) Still += (Still.empty() ? "" : ", ") + SoundInputName(Input);
  FListener.Warning("sound", Still.empty() ? "" : "no sound: " + Still + " stopped delivering sound.");
  if (ALost)
    FListener.Tell("No sound: " + Name + " stopped delivering sound.",
                   FFileOpen ? "The recording goes on with silence until the sound comes back." : "",
                   TFindingKind::Warning, TTell::Notice);
  else
    FListener.Tell("The sound is back: " + Name + " delivers sound again.", "", TFindingKind::Information,
                   TTell::Notice);
}
