#pragma once
// The main window: Start/Stop, the preview, the capture ticks, and the recording itself.
#include <QWidget>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include <vector>

#include "app/settings/RecordSettings.h"
#include "app/settings/SoundInputs.h"
#include "app/session/RecordingGate.h"
#include "platform/graphics/Graphics.h"
#include "platform/kernel/Kernel.h"
#include "platform/rtl/Component.h"
#include "platform/rtl/SyncObjs.h"

class QCloseEvent;
class QComboBox;
class QLabel;
class QSpinBox;
class TScreenPicker;
class TSettingsStore;
class QPushButton;
class QScrollArea;
class TImage;
class TPendingOutput;
class TScreenCapture;
class TThreadRepeater;
class TTimer;
class TWaveIn;

// The pixel layout of the frame path and the audio format.
constexpr TPixelFormat PIXEL_FORMAT = pf32bit;
constexpr int32_t PIXEL_SIZE = 4;
constexpr int32_t SAMPLE_RATE = 44100;
constexpr int32_t CHANNELS = 2;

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

// The one window. Main-thread object: created and destroyed on the main thread, after the
// application object and with the screen and wave-in backends installed. Owns its
// components; closing or destroying it while a recording runs finishes the file first.
class TfmMain : public QWidget, public TComponent {
public:
  explicit TfmMain(TComponent* AOwner);
  ~TfmMain() override;

  // The form's controls. The button handlers get the window as Sender.
  QWidget* Panel1;
  QPushButton* btStart;
  QPushButton* btStop;
  QPushButton* btPause;
  QScrollArea* ScrollBox1;
  TImage* Image;
  TTimer* Timer;
  // The choices, next to Stop; disabled while recording. Each change is saved at once.
  QComboBox* cbSource;  // area, each monitor, the window or region chosen, "Window…", "Region…"
  QSpinBox* seFps;
  QComboBox* cbAudio;   // default, none, mix, each sound input
  QComboBox* cbOutput;  // Test.avi next to the program, the file or folder chosen, "File…", "Folder…"
  QPushButton* btDefaults;
  QLabel* lbFile;  // the file being written, or the one the next Start writes

  // The picker "Window…" or "Region…" opened, while it is open.
  TScreenPicker* Picker() const noexcept { return FPicker; }
  // Asks for the output file (okFile) or folder (okFolder); "" when the user cancels. A file
  // dialog unless replaced (tests).
  std::function<std::string(TOutputKind AKind)> OnAskOutputPath;

  void FormCreate(TObject* Sender);
  void FormDestroy(TObject* Sender);
  // Ignored while a file is open.
  void btStartClick(TObject* Sender);
  // Ignored while no file is open.
  void btStopClick(TObject* Sender);
  // Pauses a running recording or resumes a paused one; ignored while no file is open. The
  // paused span reaches neither stream: the sound input is stopped and the pacing loop
  // writes nothing until a picture captured after Resume is in the staging bitmap.
  void btPauseClick(TObject* Sender);

  bool Recording() const { return FFileOpen; }
  bool Paused() const { return FFileOpen && FGate.Paused(); }
  // The counts of the recording running or last finished.
  TRecordingGate& Gate() { return FGate; }
  // Main thread: what the library counts of the open file's frames (those showing their own
  // picture, those repeating the one before because the encoder was behind); false, and
  // nothing set, while no file is open.
  bool VideoFrameCounts(int64_t& AWritten, int64_t& ARepeated);
  // The file of the recording running or last finished ("" before the first Start).
  const std::string& OutputPath() const { return FOutputPath; }
  // Main thread, after a recording started, paused, resumed or stopped. Empty: not called.
  std::function<void()> OnRecordingChanged;
  // Main thread, when a lasting problem starts (AText says what) or ends (AText ""), keyed
  // "sound" or "write", for a status line and a tray. Empty: not called.
  std::function<void(const std::string& AKey, const std::string& AText)> OnWarning;

  // What the next Start records; a plain window records the defaults. Ignored while
  // recording (the choices of a running recording stay as they were at its Start).
  const TRecordSettings& Settings() const noexcept { return FSettings; }
  void SetSettings(const TRecordSettings& AValue);
  // Where the choices made in the window are saved; none (the default) saves nothing.
  void SetSettingsStore(std::shared_ptr<TSettingsStore> AStore) { FStore = std::move(AStore); }
  // The file of the running or last recording; "" before the first Start.
  const std::string& RecordingPath() const noexcept { return FPlan.Path; }
  const TRecordPlan& Plan() const noexcept { return FPlan; }
  // The error code of the last createVideoFile, and what closeVideoFile reported last.
  int32_t CreateErrorCode() const noexcept { return FErrorCode; }
  int32_t CloseResult() const noexcept { return FCloseResult; }
  // Once a recording's audio presentation time reaches AMs, AOnReached runs once on the
  // main thread (through the event loop). 0 switches it off. Set before Start.
  void SetStopAfter(double AMs, std::function<void()> AOnReached);

  // For a process that ends without its event loop (exit() after the display was lost): runs
  // the Stop steps of a running recording, telling the user on stderr only. Never raises.
  void FinishBeforeExit() noexcept;
  // Whether the last recording was kept under its name; false when it ended before its first
  // frame (or its name was taken) and the file that was there before stays.
  bool LastRecordingKept() const noexcept { return FLastKept; }

protected:
  void closeEvent(QCloseEvent* AEvent) override;

private:
  void on_Timer(TObject* Sender);
  // One pass of the pacing loop, on the repeater's thread.
  void on_Execute(TObject* Sender);
  // One recorded block, on the recorder's worker thread; AData belongs to the recorder.
  void on_WaveIn(TObject* Sender, void* AData, int32_t ASize);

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

  // Frame lock held. Gives the staging bitmap a bottom-up picture of its own before a flip
  // writes it.
  void own_Staging();
  // Frame lock held. The staging bitmap's lowest address, where the library reads the frame.
  const void* staging_Frame() const;
  // Brings the capture component and the staging bitmap to the plan's source and size.
  void apply_Plan();
  // Whether this tick must grab: every tick for frames up to the default area's size; for
  // larger ones only while the next audio block may let the next frame out.
  bool is_FrameDue() const;
  // Whether this grab goes to the preview: always for small frames; for larger ones while
  // the window can be seen.
  bool is_PreviewDue() const;

  // The controls show FSettings; a user's change goes into FSettings and the store.
  void refresh_Choices();
  void choose_Settings(const TRecordSettings& AValue);
  void on_SourceChosen(int AIndex);
  void on_AudioChosen(int AIndex);
  void on_OutputChosen(int AIndex);
  void on_Picked(const TRecordSettings& ABefore, bool APicked, const TSourceSetting& ASource);

  TRecordSettings FSettings;
  std::shared_ptr<TSettingsStore> FStore;
  TScreenPicker* FPicker = nullptr;
  bool FRefreshing = false;
  std::vector<TSoundSource> FSoundSources;
  bool FSoundSourcesRead = false;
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
  void recording_Changed();

  // Keeping recordings safe and telling the user what happened to them.
  // The file being written, under its temporary name until the first frame is written.
  std::unique_ptr<TPendingOutput> FOutput;
  std::atomic<int64_t> FFramesWritten{0};  // frames the library accepted in this recording
  std::atomic<int32_t> FWriteError{0};     // the first write error of this recording
  uint64_t FRecording = 0;                 // counts Starts, so a late stop request is ignored
  std::string FStopReason;                 // why the recording was stopped, when not by Stop
  bool FInputLost = false;
  bool FNoDialogs = false;  // the display may be gone: stderr only
  bool FLastKept = false;
  // Main thread: puts the file in place once a frame is written (on a tick).
  void commit_Output();
  // Main thread: a Start that failed after the file was created closes and removes it.
  void abandon_Start() noexcept;
  // Main thread, after the file is closed: put in place, or removed, and the user told.
  void finish_Output(int32_t ACloseResult) noexcept;
  // Any thread: the first failed write of a recording asks the main thread to stop it.
  void note_WriteResult(int32_t AResult);
  void on_InputState(bool ALost, const std::string& AInput);
};

// The one window instance, set by the program entry.
extern TfmMain* fmMain;
