#pragma once
// The main window: Start/Stop, the preview, the capture ticks, and the recording itself.
#include <QWidget>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/graphics/Graphics.h"
#include "platform/rtl/Component.h"
#include "platform/rtl/SyncObjs.h"

class QCloseEvent;
class QPushButton;
class QScrollArea;
class TImage;
class TPendingOutput;
class TScreenCapture;
class TThreadRepeater;
class TTimer;
class TWaveIn;

// The recording geometry and audio format; not configurable.
inline const int32_t SCREEN_WIDTH = 640;
inline const int32_t SCREEN_HEIGHT = 480;
constexpr TPixelFormat PIXEL_FORMAT = pf32bit;
constexpr int32_t PIXEL_SIZE = 4;
constexpr int32_t SAMPLE_RATE = 44100;
constexpr int32_t CHANNELS = 2;

// Copies ABitmap->Height() rows of ABitmap->Width() x PIXEL_SIZE bytes, read upwards from
// AData, into ABitmap from its top row down: bottom-up source rows come out turned over.
// Raises EAssertionFailed ("ABitmap.PixelFormat <> PIXEL_FORMAT") for a destination that
// is not 32-bit, before copying anything. An empty destination copies nothing.
void BitmapUpsideDown(const void* AData, TBitmap* ABitmap);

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
  QScrollArea* ScrollBox1;
  TImage* Image;
  TTimer* Timer;

  void FormCreate(TObject* Sender);
  void FormDestroy(TObject* Sender);
  // Ignored while a file is open.
  void btStartClick(TObject* Sender);
  // Ignored while no file is open.
  void btStopClick(TObject* Sender);

  // For a process that ends without its event loop (exit() after the display was lost): runs
  // the Stop steps of a running recording, telling the user on stderr only. Never raises.
  void FinishBeforeExit() noexcept;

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
  std::unique_ptr<TBitmap> FBitmap;       // the staging bitmap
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

  // Keeping recordings safe and telling the user what happened to them.
  // The file being written, under its temporary name until the first frame is written.
  std::unique_ptr<TPendingOutput> FOutput;
  std::atomic<int64_t> FFramesWritten{0};  // frames the library accepted in this recording
  std::atomic<int32_t> FWriteError{0};     // the first write error of this recording
  uint64_t FRecording = 0;                 // counts Starts, so a late stop request is ignored
  std::string FStopReason;                 // why the recording was stopped, when not by Stop
  bool FInputLost = false;
  bool FNoDialogs = false;                 // the display may be gone: stderr only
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
