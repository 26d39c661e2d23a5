#include "app/_fmMain.h"

#include <QCloseEvent>
#include <QMetaObject>
#include <QFont>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include <malloc.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <utility>

#include "app/PendingOutput.h"
#include "app/UserNotice.h"
#include "audio/WaveIn.h"
#include "base/Disk.h"
#include "capture/ScreenCapture.h"
#include "platform/kernel/Kernel.h"
#include "platform/rtl/Exceptions.h"
#include "platform/ui/Application.h"
#include "platform/ui/Dialogs.h"
#include "platform/ui/Image.h"
#include "platform/ui/Timer.h"
#include "platform/wavein/InputStatus.h"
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
  setTabOrder(btStart, btStop);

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

  FormCreate(this);

  // Drivers report on their own threads; the window hears it on the main thread.
  SetInputStateListener([this](TInputState AState, const std::string& AInput) {
    const bool Lost = AState == TInputState::isLost;
    QMetaObject::invokeMethod(this, [this, Lost, AInput] { on_InputState(Lost, AInput); }, Qt::QueuedConnection);
  });
}

TfmMain::~TfmMain() {
  SetInputStateListener(nullptr);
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

void TfmMain::FinishBeforeExit() noexcept {
  FNoDialogs = true;
  SetInputStateListener(nullptr);
  if (FFileOpen) {
    std::fprintf(stderr, "vistrel: the program is ending without its window; the recording is finished first.\n");
    std::fflush(stderr);
  }
  try {
    btStopClick(this);
  } catch (...) {
    // The file is closed all the same.
  }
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
  if (FOutput && !FOutput->Committed() && FFramesWritten > 0) {
    commit_Output();
    // Refused: the recording was stopped.
    if (!FFileOpen) return;
  }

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
}

void TfmMain::btStartClick(TObject* /*Sender*/) {
  // One recording at a time: a second file would leave the first unfinished.
  if (FFileOpen) return;
  Timer->SetOnTimer(nullptr);

  // The library writes under a temporary name; the file named Test.avi is replaced only once
  // this recording has its first frame. Refused here when another recording holds it.
  std::unique_ptr<TPendingOutput> Output;
  try {
    Output = std::make_unique<TPendingOutput>(DefaultOutputPath());
  } catch (const Exception& E) {
    TellUser(E.Message(), "", mtError, TTell::Dialog);
    return;
  }
  // Linux paths are 8-bit strings already (UTF-8), as the library takes them.
  const std::string Path = Output->TempPath();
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
    FFramesWritten = 0;
    FWriteError = 0;
    ++FRecording;
  }
  if (!FFileOpen) {
    std::string Reason = FErrorCode == KOVANTA_E_CREATE_FILE ? Output->CreateFailureReason() : "";
    if (Reason.empty()) Reason = KovantaErrorText(FErrorCode != 0 ? FErrorCode : KOVANTA_E_CREATE_FILE);
    TellUser("파일 생성 중 에러 발생!", Output->Target() + ": " + Reason, mtError, TTell::Dialog);
    return;
  }
  FOutput = std::move(Output);
  FStopReason.clear();
  try {

  // Widened and clamped: a frame size beyond the recorder's limits meets its range check
  // instead of wrapping round to some small length.
  const int64_t BlockBytes = 4 * static_cast<int64_t>(getAudioFrameSize(FHandle));
  FWaveIn->SetBufferSize(static_cast<int32_t>(std::clamp<int64_t>(BlockBytes, INT32_MIN, INT32_MAX)));
  FWaveIn->Start(static_cast<int32_t>(WAVE_MAPPER));
  } catch (...) {
    // Nothing of this recording is kept, and the window is idle again.
    abandon_Start();
    throw;
  }
  Timer->SetOnTimer([this](TObject* Sender) { on_Timer(Sender); });
  FSimpleThread->Execute([this](TObject* Sender) { on_Execute(Sender); });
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
      Form->finish_Output(closeVideoFile(Handle));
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
      if (FIsNeedToSaveVideo) {
        const int32_t R = writeVideoFrame(FHandle, std::as_const(*FBitmap).ScanLine(SCREEN_HEIGHT - 1));
        if (R == KOVANTA_OK) ++FFramesWritten;
        note_WriteResult(R);
      }
    }
  }
  Sleep(1);
}

void TfmMain::on_WaveIn(TObject* /*Sender*/, void* AData, int32_t /*ASize*/) {
  TCriticalSectionGuard Lock(FAudioCS);
  // A block the recorder took out before Stop may arrive after the file was closed.
  if (!FFileOpen) return;
  FAudioPTS = getAudioPTS(FHandle);
  note_WriteResult(writeAudioFrame(FHandle, AData));
}

void TfmMain::note_WriteResult(int32_t AResult) {
  if (AResult == KOVANTA_OK) return;
  int32_t None = 0;
  if (!FWriteError.compare_exchange_strong(None, AResult)) return;
  // Read under the lock the caller holds: the recording this write belongs to.
  const uint64_t Recording = FRecording;
  QMetaObject::invokeMethod(
      this,
      [this, Recording] {
        if (!FFileOpen || Recording != FRecording) return;
        RunHandled(this, [this] { btStopClick(this); });
      },
      Qt::QueuedConnection);
}

void TfmMain::commit_Output() {
  try {
    FOutput->Commit();
  } catch (const Exception& E) {
    // Another recording took the name meanwhile: stop, and keep its file rather than ours.
    FStopReason = E.Message();
    btStopClick(this);
  }
}

void TfmMain::abandon_Start() noexcept {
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

void TfmMain::finish_Output(int32_t ACloseResult) noexcept {
  if (!FOutput) return;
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
    const std::string Target = FOutput->Target();
    const TTell How = FNoDialogs ? TTell::StderrOnly : TTell::Notice;
    if (!FOutput->Committed()) {
      FOutput->Discard();
      std::string Msg = FStopReason;
      if (Msg.empty())
        Msg = Error != KOVANTA_OK ? "The recording stopped before its first frame: " + KovantaErrorText(Error) + "."
                                  : "Nothing was recorded: the recording was stopped before its first frame.";
      TellUser(Msg, Target + " was left as it was.", mtWarning, How);
    } else if (Error != KOVANTA_OK) {
      char Kept[160];
      std::snprintf(Kept, sizeof Kept, "%lld frames (%.1f s of video)", static_cast<long long>(Frames),
                    static_cast<double>(Frames) / 10.0);
      TellUser("The recording stopped: " + KovantaErrorText(Error) + ".",
               Target + " keeps what was recorded until then: " + Kept + ".", mtError, How);
    }
  } catch (...) {
    // Telling the user failed; the file itself is done with.
  }
  FOutput.reset();
  FStopReason.clear();
  // The encoders' large buffers were freed on threads that are gone now; glibc keeps such
  // memory in its arenas unless asked, and resident memory would creep up with every cycle.
  malloc_trim(0);
}

void TfmMain::on_InputState(bool ALost, const std::string& AInput) {
  if (ALost == FInputLost) return;
  FInputLost = ALost;
  const std::string Name = AInput.empty() ? std::string("the sound input") : "the sound input \"" + AInput + "\"";
  if (ALost)
    TellUser("No sound: " + Name + " stopped delivering sound.",
             FFileOpen ? "The recording goes on with silence until the sound comes back." : "", mtWarning,
             TTell::Notice);
  else
    TellUser("The sound is back: " + Name + " delivers sound again.", "", mtInformation, TTell::Notice);
}
