#pragma once
// The main window: Start/Stop, the preview, the capture ticks, and the recording itself.
#include <QWidget>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "app/RecordingGate.h"
#include "platform/graphics/Graphics.h"
#include "platform/rtl/Component.h"
#include "platform/rtl/SyncObjs.h"

class QCloseEvent;
class QPushButton;
class QScrollArea;
class TImage;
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
  QPushButton* btPause;
  QScrollArea* ScrollBox1;
  TImage* Image;
  TTimer* Timer;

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
  TRecordingGate FGate;
  std::string FOutputPath;
  void recording_Changed();
};

// The one window instance, set by the program entry.
extern TfmMain* fmMain;
