#pragma once
// One recording, from Start to the finished file, without any widget: the frame path, the
// pacing loop and its gate, the sound, the pending output and its rename, write errors, the
// one "stop after" (counted in recorded time) and the end-of-file steps. What happens is
// reported through IRecordingListener, on the main thread.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>

#include "app/session/RecordingGate.h"
#include "app/session/RecordingListener.h"
#include "app/settings/RecordSettings.h"
#include "platform/graphics/Graphics.h"
#include "platform/kernel/Kernel.h"
#include "platform/rtl/Component.h"
#include "platform/rtl/SyncObjs.h"

class QObject;
class TPendingOutput;
class TScreenCapture;
class TThreadRepeater;
class TWaveIn;

// The pixel layout of the frame path and the audio format.
constexpr TPixelFormat PIXEL_FORMAT = pf32bit;
constexpr int32_t PIXEL_SIZE = 4;
constexpr int32_t SAMPLE_RATE = 44100;
constexpr int32_t CHANNELS = 2;
// The sound's bit rate (MP3 in AVI, AAC in MP4 and Matroska).
constexpr int32_t AUDIO_BITRATE = 64000;
// The capture tick's interval, which also bounds the pacing loop's wait for sound.
constexpr uint32_t TICK_MS = 10;

// Copies ABitmap->Height() rows of ABitmap->Width() x PIXEL_SIZE bytes, read upwards from
// AData, into ABitmap from its top row down: bottom-up source rows come out turned over.
// Raises EAssertionFailed ("ABitmap.PixelFormat <> PIXEL_FORMAT") for a destination that
// is not 32-bit, before copying anything. An empty destination copies nothing.
void BitmapUpsideDown(const void* AData, TBitmap* ABitmap);

// Like BitmapUpsideDown from ASource's lowest row, for a source whose size may differ from
// ABitmap's: what lies beyond ASource's right or bottom edge comes out black, what lies
// beyond ABitmap's is cut. Both must be 32-bit (EAssertionFailed otherwise).
void BitmapFitUpsideDown(const TBitmap* ASource, TBitmap* ABitmap);

// The video file library's error code in words ("the file cannot be created", ...).
std::string KovantaErrorText(int32_t ACode);

// A sound input as messages name it: "the sound input \"NAME\"" (a long name cut), in words
// for the sound server's names of its defaults (@DEFAULT_MONITOR@, @DEFAULT_SOURCE@).
std::string SoundInputName(const std::string& AInput);

// Main-thread object, owned by the window: Start, Pause, Resume and Stop come from the main
// thread; the pacing loop and the sound run on their own threads.
class TRecordingSession : public TComponent {
public:
  TRecordingSession(TComponent* AOwner, IRecordingListener& AListener);
  ~TRecordingSession() override;

  // Plans ASettings and opens the file, then starts the sound input. False, with the user
  // told, when the plan's file cannot be made; raises (with nothing kept) when the sound
  // input cannot start. Ignored (false) while a file is open.
  bool Start(const TRecordSettings& ASettings);
  // After a Start that returned true: the pacing loop begins writing.
  void RunPacing();
  // Pauses or resumes; ignored while no file is open. The paused span reaches neither
  // stream: the sound input is stopped and the pacing loop writes nothing until a picture
  // captured after Resume is in the staging bitmap.
  void PauseResume();
  // The Stop steps: the sound input and the pacing loop stop, the file is closed and put in
  // place (or removed) and the user told. Ignored while no file is open.
  void Stop();
  // One capture tick, on the main thread: puts the file in place once a frame is written,
  // then grabs a picture for the frame path when one may fall due.
  void Tick();

  bool Recording() const { return FFileOpen; }
  bool Paused() const { return FFileOpen && FGate.Paused(); }
  TRecordingGate& Gate() { return FGate; }
  // What the library counts of the open file's frames; false, and nothing set, while no
  // file is open.
  bool VideoFrameCounts(int64_t& AWritten, int64_t& ARepeated);
  // The same with AUnchanged: of AWritten, the frames that showed the picture before once
  // more (a still screen), written as repeats of it; ARepeated are those the encoder was too
  // busy for.
  bool VideoFrameCounts(int64_t& AWritten, int64_t& ARepeated, int64_t& AUnchanged);
  const std::string& OutputPath() const { return FOutputPath; }
  const TRecordPlan& Plan() const noexcept { return FPlan; }
  int32_t CreateErrorCode() const noexcept { return FErrorCode; }
  int32_t CloseResult() const noexcept { return FCloseResult; }
  bool LastRecordingKept() const noexcept { return FLastKept; }
  // Once a recording's recorded (audio) time reaches AMs, AOnReached runs once on the main
  // thread (through the event loop). 0 switches it off. Set before Start.
  void SetStopAfter(double AMs, std::function<void()> AOnReached);
  // The display may be gone: findings go to stderr only from here on.
  void SetNoDialogs() { FNoDialogs = true; }
  bool NoDialogs() const { return FNoDialogs; }

private:
  void on_Execute(TObject* Sender);
  void on_WaveIn(TObject* Sender, void* AData, int32_t ASize);
  void own_Staging();
  const void* staging_Frame() const;
  void apply_Plan();
  // The plan's file under APath: createVideoFile for the plain AVI, createVideoFileEx for
  // another container or a constant quality; sets FErrorCode.
  void* create_File(const std::string& APath);
  bool is_FrameDue() const;
  void flip_Captured(const TBitmap* ACaptured);
  void commit_Output();
  void abandon_Start() noexcept;
  void finish_Output(int32_t ACloseResult) noexcept;
  // AFramesInFile: the frames the file holds, -1 when the library could not tell.
  void tell_Kept(int32_t AError, int64_t AFramesInFile, TTell AHow);
  // Of a file whose writing failed: the frames that reached it, or -1.
  static int64_t frames_InFile(void* AHandle);
  void note_WriteResult(int32_t AResult);
  void on_InputState(bool ALost, const std::string& AInput);
  // Runs AWork on the main thread, through the event loop.
  void post(std::function<void()> AWork);

  IRecordingListener& FListener;
  std::unique_ptr<QObject> FMainThread;   // the context posted work runs in
  std::unique_ptr<TCriticalSection> FCS;  // the frame lock: FBitmap, FVideoPTS, FIsNeedToSaveVideo
  void* FHandle = nullptr;
  std::unique_ptr<TBitmap> FBitmap;  // the staging bitmap
  int32_t FErrorCode = 0;
  TScreenCapture* FScreenCapture = nullptr;
  TWaveIn* FWaveIn = nullptr;
  double FVideoPTS = 0;
  std::atomic<double> FAudioPTS{0};
  bool FIsNeedToSaveVideo = false;
  TThreadRepeater* FSimpleThread = nullptr;
  // Whether FHandle names a file that is open. FHandle and FFileOpen change only on the main
  // thread with both FCS and FAudioCS held; the pacing loop reads them under FCS and the audio
  // handler under FAudioCS, so neither can reach the library with a closed or replaced handle.
  bool FFileOpen = false;
  TCriticalSection FAudioCS;
  // Set by the audio handler after each block: a frame can only fall due when the audio time
  // moves on, so the pacing loop waits for it instead of waking every millisecond.
  THandle FAudioArrived = CreateEvent();
  TRecordPlan FPlan;
  int32_t FFrameWidth = SCREEN_WIDTH;  // the staging bitmap's size; changed at Start only
  int32_t FFrameHeight = SCREEN_HEIGHT;
  bool FEveryTick = true;                // small frames: grab and preview on every tick
  double FBlockMs = 0;                   // the presentation time one audio block adds
  std::atomic<double> FVideoPTSSeen{0};  // FVideoPTS as the tick may read it without FCS
  int32_t FCloseResult = 0;
  std::atomic<double> FStopAfterMs{0};
  std::atomic<bool> FStopAfterSent{false};
  std::function<void()> FOnStopAfter;
  TRecordingGate FGate;
  std::string FOutputPath;
  // The file being written, under its temporary name until the first frame is written.
  std::unique_ptr<TPendingOutput> FOutput;
  std::atomic<int64_t> FFramesWritten{0};  // frames the library accepted in this recording
  int64_t FFramesInFile = -1;              // of those, the frames the closed file holds, -1 if unknown
  std::atomic<int32_t> FWriteError{0};     // the first write error of this recording
  uint64_t FRecording = 0;                 // counts Starts, so a late stop request is ignored
  std::string FStopReason;                 // why the recording was stopped, when not by Stop
  // The inputs told lost and not yet back, each by the name its driver reports it under: a
  // mix and A+B report each input on its own.
  std::set<std::string> FLostInputs;
  bool FNoDialogs = false;
  bool FLastKept = false;
};
