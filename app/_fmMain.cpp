#include "app/_fmMain.h"

#include <QCloseEvent>
#include <QFont>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>
#include <utility>

#include "audio/WaveIn.h"
#include "base/Disk.h"
#include "capture/ScreenCapture.h"
#include "platform/kernel/Kernel.h"
#include "platform/rtl/Exceptions.h"
#include "platform/ui/Application.h"
#include "platform/ui/Dialogs.h"
#include "platform/ui/Image.h"
#include "platform/ui/Timer.h"
#include "platform/wavein/WaveInApi.h"
#include "threads/ThreadRepeater.h"
#include "videofile/kovanta.h"

TfmMain* fmMain = nullptr;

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

TfmMain::TfmMain(TComponent* AOwner) : QWidget(nullptr), TComponent(AOwner) {
  // The form description.
  setObjectName("fmMain");
  setWindowTitle("Vistrel");
  QFont F("Tahoma");
  F.setPixelSize(11);
  setFont(F);
  resize(800, 600);

  auto* Layout = new QVBoxLayout(this);
  Layout->setContentsMargins(0, 0, 0, 0);
  Layout->setSpacing(0);

  Panel1 = new QWidget(this);
  Panel1->setObjectName("Panel1");
  Panel1->setFixedHeight(41);
  Layout->addWidget(Panel1);

  btStart = new QPushButton("Start", Panel1);
  btStart->setObjectName("btStart");
  btStart->setGeometry(8, 9, 75, 25);
  btStop = new QPushButton("Stop", Panel1);
  btStop->setObjectName("btStop");
  btStop->setGeometry(89, 9, 75, 25);
  btPause = new QPushButton("Pause", Panel1);
  btPause->setObjectName("btPause");
  btPause->setGeometry(170, 9, 75, 25);
  btPause->setEnabled(false);
  setTabOrder(btStart, btStop);
  setTabOrder(btStop, btPause);

  ScrollBox1 = new QScrollArea(this);
  ScrollBox1->setObjectName("ScrollBox1");
  ScrollBox1->setWidgetResizable(false);
  ScrollBox1->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  Layout->addWidget(ScrollBox1, 1);

  Image = new TImage;
  Image->setObjectName("Image");
  Image->setGeometry(0, 0, 105, 105);
  Image->SetAutoSize(true);
  ScrollBox1->setWidget(Image);

  Timer = new TTimer(this);
  Timer->SetName("Timer");
  Timer->SetInterval(10);

  // Qt's buttons are no TObjects: the handlers get the window as Sender.
  QObject::connect(btStart, &QPushButton::clicked, [this] { RunHandled(this, [this] { btStartClick(this); }); });
  QObject::connect(btStop, &QPushButton::clicked, [this] { RunHandled(this, [this] { btStopClick(this); }); });
  QObject::connect(btPause, &QPushButton::clicked, [this] { RunHandled(this, [this] { btPauseClick(this); }); });

  FormCreate(this);
}

TfmMain::~TfmMain() {
  // A recording still running is finished by the Stop steps before anything is freed.
  if (FFileOpen) {
    try {
      btStopClick(this);
    } catch (...) {
      // The file is closed all the same; there is no window left to report to.
    }
  }
  FormDestroy(this);
  // The owned components go now, while the fields their threads may still touch exist.
  DestroyComponents();
}

void TfmMain::closeEvent(QCloseEvent* AEvent) {
  if (FFileOpen) RunHandled(this, [this] { btStopClick(this); });
  QWidget::closeEvent(AEvent);
}

void TfmMain::FormCreate(TObject* /*Sender*/) {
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

  TBitmap* Preview = Image->Picture()->Bitmap();
  Preview->SetPixelFormat(pf32bit);
  Preview->SetWidth(SCREEN_WIDTH);
  Preview->SetHeight(SCREEN_HEIGHT);

  FWaveIn = new TWaveIn(this);
  FWaveIn->SetSampleRate(SAMPLE_RATE);
  FWaveIn->SetChannels(CHANNELS);
  FWaveIn->SetOnNewData([this](TObject* Sender, void* AData, int32_t ASize) { on_WaveIn(Sender, AData, ASize); });

  FSimpleThread = new TThreadRepeater(this);
}

void TfmMain::FormDestroy(TObject* /*Sender*/) {
  FCS.reset();
  FBitmap.reset();
  FreeAndNil(FScreenCapture);
}

void TfmMain::on_Timer(TObject* /*Sender*/) {
  Timer->SetEnabled(false);
  struct TEnableAgain {
    TTimer* T;
    ~TEnableAgain() { T->SetEnabled(true); }
  } Guard{Timer};

  FScreenCapture->Capture();
  const TBitmap* Captured = FScreenCapture->Bitmap();
  Image->Picture()->Bitmap()->Assign(Captured);
  // The flip reads SCREEN_HEIGHT whole 32-bit rows of the capture.
  if (Captured->PixelFormat() != PIXEL_FORMAT || Captured->Width() != SCREEN_WIDTH ||
      Captured->Height() != SCREEN_HEIGHT)
    throw Exception("TfmMain.on_Timer: the captured picture is not 640 x 480 at 32 bits a pixel.");
  // Read-only row access: the capture's picture, now shared with the preview, is not copied.
  const void* Lowest = Captured->ScanLine(SCREEN_HEIGHT - 1);
  TCriticalSectionGuard Lock(*FCS);
  BitmapUpsideDown(Lowest, FBitmap.get());
  FGate.FrameCaptured();
}

void TfmMain::btStartClick(TObject* /*Sender*/) {
  // One recording at a time: a second file would leave the first unfinished.
  if (FFileOpen) return;
  Timer->SetOnTimer(nullptr);

  // Linux paths are 8-bit strings already (UTF-8), as the library takes them.
  const std::string Path = GetExecPath() + "Test.avi";
  void* Handle = createVideoFile(Path.c_str(), SCREEN_WIDTH, SCREEN_HEIGHT, 10, 400000, SAMPLE_RATE, CHANNELS,
                                 64000, &FErrorCode);
  {
    TCriticalSectionGuard Frame(*FCS);
    TCriticalSectionGuard Audio(FAudioCS);
    FHandle = Handle;
    FFileOpen = FErrorCode == 0 && Handle != nullptr;
    FVideoPTS = 0;
    FAudioPTS = 0;
    FIsNeedToSaveVideo = false;
    FGate.Begin();
    FOutputPath = Path;
  }
  if (!FFileOpen) {
    MessageDlgPosHelp("파일 생성 중 에러 발생!", mtError, {mbOK}, 0, -1, -1, "");
    return;
  }

  // Widened and clamped: a frame size beyond the recorder's limits meets its range check
  // instead of wrapping round to some small length.
  const int64_t BlockBytes = 4 * static_cast<int64_t>(getAudioFrameSize(FHandle));
  FWaveIn->SetBufferSize(static_cast<int32_t>(std::clamp<int64_t>(BlockBytes, INT32_MIN, INT32_MAX)));
  FWaveIn->Start(static_cast<int32_t>(WAVE_MAPPER));
  Timer->SetOnTimer([this](TObject* Sender) { on_Timer(Sender); });
  FSimpleThread->Execute([this](TObject* Sender) { on_Execute(Sender); });
  recording_Changed();
}

void TfmMain::btPauseClick(TObject* /*Sender*/) {
  if (!FFileOpen) return;
  if (FGate.Paused()) {
    // The sound input first: should it fail, the recording stays paused.
    FWaveIn->Start(static_cast<int32_t>(WAVE_MAPPER));
    FGate.Resume();
  } else {
    // The gate first, so a block the recorder hands over while stopping is dropped.
    FGate.Pause();
    FWaveIn->Stop();
  }
  recording_Changed();
}

bool TfmMain::VideoFrameCounts(int64_t& AWritten, int64_t& ARepeated) {
  // Either lock keeps the handle from being closed or replaced meanwhile; the audio one is
  // held only for a block's copy, the frame lock for a whole frame.
  TCriticalSectionGuard Audio(FAudioCS);
  if (!FFileOpen) return false;
  return getVideoFrameCounts(FHandle, &AWritten, &ARepeated) == KOVANTA_OK;
}

void TfmMain::recording_Changed() {
  btPause->setEnabled(FFileOpen);
  btPause->setText(Paused() ? "Resume" : "Pause");
  if (OnRecordingChanged) OnRecordingChanged();
}

void TfmMain::btStopClick(TObject* /*Sender*/) {
  if (!FFileOpen) return;
  // The file is closed however the steps before it end.
  struct TCloseFile {
    TfmMain* Form;
    ~TCloseFile() {
      void* Handle;
      {
        TCriticalSectionGuard Frame(*Form->FCS);
        TCriticalSectionGuard Audio(Form->FAudioCS);
        Form->FFileOpen = false;
        Handle = Form->FHandle;
      }
      // Outside the locks: finishing the file may take a while, and nothing else can reach
      // the handle any more.
      closeVideoFile(Handle);
      try {
        Form->recording_Changed();
      } catch (...) {
        // Only the display of the state failed; the file is finished.
      }
    }
  } Close{this};

  FWaveIn->Stop();
  Timer->SetOnTimer(nullptr);
  FSimpleThread->Stop();
}

void TfmMain::on_Execute(TObject* /*Sender*/) {
  {
    TCriticalSectionGuard Lock(*FCS);
    if (FFileOpen) {
      FVideoPTS = getVideoPTS(FHandle);
      FIsNeedToSaveVideo = FAudioPTS - FVideoPTS > 0.8;
      if (FIsNeedToSaveVideo && FGate.MayWriteVideo()) {
        writeVideoFrame(FHandle, std::as_const(*FBitmap).ScanLine(SCREEN_HEIGHT - 1));
        FGate.VideoWritten();
      }
    }
  }
  Sleep(1);
}

void TfmMain::on_WaveIn(TObject* /*Sender*/, void* AData, int32_t ASize) {
  TCriticalSectionGuard Lock(FAudioCS);
  // A block the recorder took out before Stop may arrive after the file was closed.
  if (!FFileOpen) return;
  if (!FGate.AudioBlock(AData, ASize)) return;
  FAudioPTS = getAudioPTS(FHandle);
  writeAudioFrame(FHandle, AData);
}
