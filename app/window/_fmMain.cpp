#include "app/window/_fmMain.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QFont>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QSpinBox>
#include <QVBoxLayout>

#include <QMetaObject>

#include <malloc.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <cstring>
#include <mutex>
#include <string>
#include <utility>

#include "app/session/PendingOutput.h"
#include "app/settings/SettingsStore.h"
#include "app/settings/SoundInputs.h"
#include "app/window/UserNotice.h"
#include "audio/WaveIn.h"
#include "base/Disk.h"
#include "capture/ScreenCapture.h"
#include "platform/kernel/Kernel.h"
#include "platform/screen/Screen.h"
#include "platform/rtl/Exceptions.h"
#include "platform/ui/Application.h"
#include "platform/ui/Dialogs.h"
#include "platform/ui/Image.h"
#include "platform/ui/ScreenPicker.h"
#include "platform/ui/Timer.h"
#include "platform/wavein/InputStatus.h"
#include "platform/wavein/WaveInApi.h"
#include "threads/ThreadRepeater.h"
#include "videofile/kovanta.h"

TfmMain* fmMain = nullptr;

namespace {
constexpr uint32_t TICK_MS = 10;          // the capture timer's interval
constexpr int32_t AUDIO_BITRATE = 64000;  // the MP3 stream's bit rate
}  // namespace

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
  }
  return "error code " + std::to_string(ACode);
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
  btPause->setGeometry(170, 9, 60, 25);
  btPause->setEnabled(false);
  setTabOrder(btStart, btStop);
  setTabOrder(btStop, btPause);

  // The choices, right of Pause, in two short rows: what to record above, the file below.
  cbSource = new QComboBox(Panel1);
  cbSource->setObjectName("cbSource");
  cbSource->setGeometry(236, 2, 112, 18);
  cbSource->setToolTip("What to record");
  seFps = new QSpinBox(Panel1);
  seFps->setObjectName("seFps");
  seFps->setGeometry(352, 2, 56, 18);
  seFps->setRange(MIN_FRAME_RATE, MAX_FRAME_RATE);
  seFps->setSuffix(" fps");
  seFps->setToolTip("Frames per second");
  cbAudio = new QComboBox(Panel1);
  cbAudio->setObjectName("cbAudio");
  cbAudio->setGeometry(412, 2, 112, 18);
  cbAudio->setToolTip("Sound input");
  cbOutput = new QComboBox(Panel1);
  cbOutput->setObjectName("cbOutput");
  cbOutput->setGeometry(528, 2, 90, 18);
  cbOutput->setToolTip("Where the recording goes");
  btDefaults = new QPushButton("Defaults", Panel1);
  btDefaults->setObjectName("btDefaults");
  btDefaults->setGeometry(622, 2, 58, 18);
  btDefaults->setToolTip(QString("%1 x %2 at the top-left of monitor 0, %3 fps, the default input, %4")
                             .arg(SCREEN_WIDTH)
                             .arg(SCREEN_HEIGHT)
                             .arg(DEFAULT_FRAME_RATE)
                             .arg(DEFAULT_FILE_NAME));
  lbFile = new QLabel(Panel1);
  lbFile->setObjectName("lbFile");
  lbFile->setGeometry(236, 21, 144, 18);
  setTabOrder(btStop, cbSource);
  setTabOrder(cbSource, seFps);
  setTabOrder(seFps, cbAudio);
  setTabOrder(cbAudio, cbOutput);
  setTabOrder(cbOutput, btDefaults);
  OnAskOutputPath = [this](TOutputKind AKind) {
    const QString P = AKind == okFolder
                          ? QFileDialog::getExistingDirectory(this, "Record into the folder")
                          : QFileDialog::getSaveFileName(this, "Record into the file", QString(), "AVI files (*.avi)");
    return P.toStdString();
  };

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
  Timer->SetInterval(TICK_MS);

  // Qt's buttons are no TObjects: the handlers get the window as Sender.
  QObject::connect(btStart, &QPushButton::clicked, [this] { RunHandled(this, [this] { btStartClick(this); }); });
  QObject::connect(btStop, &QPushButton::clicked, [this] { RunHandled(this, [this] { btStopClick(this); }); });
  QObject::connect(cbSource, &QComboBox::activated, [this](int I) { RunHandled(this, [&] { on_SourceChosen(I); }); });
  QObject::connect(cbAudio, &QComboBox::activated, [this](int I) { RunHandled(this, [&] { on_AudioChosen(I); }); });
  QObject::connect(cbOutput, &QComboBox::activated, [this](int I) { RunHandled(this, [&] { on_OutputChosen(I); }); });
  QObject::connect(seFps, &QSpinBox::valueChanged, [this](int V) {
    if (FRefreshing) return;
    TRecordSettings S = FSettings;
    S.FrameRate = V;
    choose_Settings(S);
  });
  QObject::connect(btDefaults, &QPushButton::clicked, [this] { choose_Settings(TRecordSettings{}); });
  QObject::connect(btPause, &QPushButton::clicked, [this] { RunHandled(this, [this] { btPauseClick(this); }); });

  FormCreate(this);
  refresh_Choices();

  // Drivers report on their own threads; the window hears it on the main thread.
  SetInputStateListener([this](TInputState AState, const std::string& AInput) {
    const bool Lost = AState == TInputState::isLost;
    QMetaObject::invokeMethod(
        this, [this, Lost, AInput] { on_InputState(Lost, AInput); }, Qt::QueuedConnection);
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
  if (!is_FrameDue()) return;

  FScreenCapture->Capture();
  const TBitmap* Captured = FScreenCapture->Bitmap();
  if (is_PreviewDue()) Image->Picture()->Bitmap()->Assign(Captured);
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

void TfmMain::own_Staging() {
  // The flips write rows by address, bottom-up; a shared top-down picture is let go.
  if (!FBitmap->TopDown()) return;
  auto Own = std::make_unique<TBitmap>();
  Own->SetPixelFormat(PIXEL_FORMAT);
  Own->SetSize(FFrameWidth, FFrameHeight);
  FBitmap = std::move(Own);
}

const void* TfmMain::staging_Frame() const {
  // The lowest address: the bottom row of a bottom-up bitmap, the top row of a top-down one.
  const TBitmap& B = *FBitmap;
  return B.ScanLine(B.TopDown() ? 0 : FFrameHeight - 1);
}

bool TfmMain::is_FrameDue() const {
  if (FEveryTick) return true;
  // The gate lets a frame out once the audio time leads the video time by more than
  // FRAME_DUE_LEAD; grabbing from one block before that on keeps the written picture at most
  // a tick old.
  return FAudioPTS.load() + FBlockMs > FVideoPTSSeen.load() + FRAME_DUE_LEAD;
}

bool TfmMain::is_PreviewDue() const {
  // Handing a grab to the preview only shares its picture, and the image repaints at most at
  // the frame rate; so every grab goes to it while it can be seen, and the preview never holds
  // an older picture that would keep a third grab buffer alive.
  return FEveryTick || (isVisible() && !isMinimized());
}

void TfmMain::SetSettings(const TRecordSettings& AValue) {
  if (FFileOpen) return;
  FSettings = AValue;
  refresh_Choices();
}

void TfmMain::choose_Settings(const TRecordSettings& AValue) {
  if (FFileOpen) return;
  FSettings = AValue;
  if (FStore) FStore->Save(FSettings);
  refresh_Choices();
}

namespace {

// Selects the item whose data is AData, adding it with AText first when there is none.
void SelectItem(QComboBox* ABox, const QString& AData, const QString& AText) {
  int I = ABox->findData(AData);
  if (I < 0) {
    ABox->insertItem(0, AText, AData);
    I = 0;
  }
  ABox->setCurrentIndex(I);
}

QString Text(const std::string& AText) { return QString::fromStdString(AText); }

}  // namespace

void TfmMain::refresh_Choices() {
  FRefreshing = true;
  struct TDone {
    bool& Flag;
    ~TDone() { Flag = false; }
  } Done{FRefreshing};
  const TRecordSettings& S = FSettings;

  cbSource->clear();
  cbSource->addItem(QString("Area %1 x %2").arg(SCREEN_WIDTH).arg(SCREEN_HEIGHT), "area");
  for (int32_t I = 0; I < Screen->MonitorCount(); ++I) {
    const TMonitor M = Screen->Monitors(I);
    cbSource->addItem(QString("Monitor %1 (%2 x %3)").arg(I).arg(M.Width()).arg(M.Height()),
                      Text(SourceText(TSourceSetting{skMonitor, I})));
  }
  const QString Current = Text(SourceText(S.Source));
  QString CurrentText = Current;
  if (S.Source.Kind == skWindow) CurrentText = "Window " + Current.mid(7);
  if (S.Source.Kind == skRegion) CurrentText = QString("Region %1 x %2").arg(S.Source.Width).arg(S.Source.Height);
  if (cbSource->findData(Current) < 0) cbSource->addItem(CurrentText, Current);
  cbSource->addItem("Window…", "pick:window");
  cbSource->addItem("Region…", "pick:region");
  cbSource->setCurrentIndex(cbSource->findData(Current));
  cbSource->setToolTip(Current);

  seFps->setValue(S.FrameRate);

  cbAudio->clear();
  cbAudio->addItem("Default input", "default");
  cbAudio->addItem("No sound", "none");
  cbAudio->addItem("Input + system sound", "mix");
  // Asked once: every later refresh (each Start and Stop among them) must not wait for the
  // sound server.
  if (!FSoundSourcesRead) {
    FSoundSourcesRead = true;
    if (auto Inputs = InstalledSoundInputs()) {
      try {
        FSoundSources = Inputs->Sources();
      } catch (const std::exception&) {
        // No sound server now: the inputs are still offered by the names saved or given.
      }
    }
  }
  for (const TSoundSource& Src : FSoundSources)
    cbAudio->addItem(Text(Src.Description.empty() ? Src.Name : Src.Description), Text(Src.Name));
  SelectItem(cbAudio, Text(S.Audio), Text(S.Audio));
  cbAudio->setToolTip(Text(S.Audio));

  cbOutput->clear();
  cbOutput->addItem(DEFAULT_FILE_NAME, "beside");
  if (S.Output == okFile) cbOutput->addItem(QFileInfo(Text(S.OutputPath)).fileName(), "file");
  if (S.Output == okFolder) cbOutput->addItem(QFileInfo(Text(S.OutputPath)).fileName() + "/", "folder");
  cbOutput->addItem("File…", "pick:file");
  cbOutput->addItem("Folder…", "pick:folder");
  cbOutput->setCurrentIndex(S.Output == okBesideProgram ? 0 : 1);
  cbOutput->setToolTip(S.Output == okBesideProgram ? Text(GetExecPath() + DEFAULT_FILE_NAME) : Text(S.OutputPath));

  for (QWidget* W : {static_cast<QWidget*>(cbSource), static_cast<QWidget*>(seFps), static_cast<QWidget*>(cbAudio),
                     static_cast<QWidget*>(cbOutput), static_cast<QWidget*>(btDefaults)})
    W->setEnabled(!FFileOpen);

  // The file's name on the line, its whole path in the tooltip.
  QString Next = Text(GetExecPath() + DEFAULT_FILE_NAME);
  if (S.Output == okFile) Next = Text(S.OutputPath);
  if (S.Output == okFolder) Next = Text(S.OutputPath) + "/Vistrel <date> <time>.avi";
  const QString Path = FFileOpen ? Text(FPlan.Path) : Next;
  const QString Line = (FFileOpen ? "● " : "Next: ") + QFileInfo(Path).fileName();
  lbFile->setText(lbFile->fontMetrics().elidedText(Line, Qt::ElideMiddle, lbFile->width()));
  lbFile->setToolTip(Path);
}

void TfmMain::on_SourceChosen(int AIndex) {
  const QString Data = cbSource->itemData(AIndex).toString();
  if (!Data.startsWith("pick:")) {
    TRecordSettings S = FSettings;
    S.Source = ParseSource(Data.toStdString());
    return choose_Settings(S);
  }
  if (FPicker || FFileOpen) return refresh_Choices();
  const bool Window = Data == "pick:window";
  if (Window && !InstalledWindowList()) {
    refresh_Choices();
    throw Exception("The windows of this screen cannot be listed, so none can be picked.");
  }
  const TRecordSettings Before = FSettings;
  FPicker = new TScreenPicker(Window ? TScreenPicker::pmWindow : TScreenPicker::pmRegion,
                              [this, Before, Window](const TScreenPicker::TPick& P) {
                                FPicker = nullptr;
                                TSourceSetting Src;
                                if (Window) {
                                  Src.Kind = skWindow;
                                  Src.Window = P.Window;
                                } else {
                                  // The video takes even sizes only.
                                  Src = TSourceSetting{skRegion,
                                                       0,
                                                       0,
                                                       P.Rect.Left,
                                                       P.Rect.Top,
                                                       EvenDown(P.Rect.Width()),
                                                       EvenDown(P.Rect.Height())};
                                }
                                on_Picked(Before, P.Picked, Src);
                              });
  FPicker->Start();
}

void TfmMain::on_Picked(const TRecordSettings& ABefore, bool APicked, const TSourceSetting& ASource) {
  if (!APicked || FFileOpen) return refresh_Choices();
  TRecordSettings S = ABefore;
  S.Source = ASource;
  choose_Settings(S);
}

void TfmMain::on_AudioChosen(int AIndex) {
  TRecordSettings S = FSettings;
  S.Audio = cbAudio->itemData(AIndex).toString().toStdString();
  choose_Settings(S);
}

void TfmMain::on_OutputChosen(int AIndex) {
  const QString Data = cbOutput->itemData(AIndex).toString();
  TRecordSettings S = FSettings;
  if (Data == "beside") {
    S.Output = okBesideProgram;
    S.OutputPath.clear();
  } else if (Data == "pick:file" || Data == "pick:folder") {
    const TOutputKind Kind = Data == "pick:file" ? okFile : okFolder;
    const std::string Path = OnAskOutputPath ? OnAskOutputPath(Kind) : "";
    if (Path.empty()) return refresh_Choices();
    S.Output = Kind;
    S.OutputPath = Path;
  } else {
    return refresh_Choices();
  }
  choose_Settings(S);
}

void TfmMain::SetStopAfter(double AMs, std::function<void()> AOnReached) {
  FOnStopAfter = std::move(AOnReached);
  FStopAfterMs = AMs;
}

void TfmMain::apply_Plan() {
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
  // The preview shows what the file gets: painting it more often than that is wasted work.
  Image->SetMaxFrameRate(P.FrameRate);
  TCriticalSectionGuard Lock(*FCS);
  FFrameWidth = P.Width;
  FFrameHeight = P.Height;
  own_Staging();  // not the last recording's picture, shared with its capture
  if (FBitmap->Width() != P.Width || FBitmap->Height() != P.Height) FBitmap->SetSize(P.Width, P.Height);
}

void TfmMain::btStartClick(TObject* /*Sender*/) {
  // One recording at a time: a second file would leave the first unfinished.
  if (FFileOpen) return;
  Timer->SetOnTimer(nullptr);

  // Every choice is checked, and refused with its sentence, before the file is made.
  FPlan = PlanRecording(FSettings, std::time(nullptr));
  // The library writes under a temporary name; the file named in the plan is replaced only
  // once this recording has its first frame. Refused here when another recording holds it.
  std::unique_ptr<TPendingOutput> Output;
  try {
    Output = std::make_unique<TPendingOutput>(FPlan.Path);
  } catch (const Exception& E) {
    TellUser(E.Message(), "", mtError, TTell::Dialog);
    return;
  }
  apply_Plan();

  // Linux paths are 8-bit strings already (UTF-8), as the library takes them.
  const std::string Path = Output->TempPath();
  void* Handle = createVideoFile(Path.c_str(), FFrameWidth, FFrameHeight, FPlan.FrameRate, FPlan.VideoBitrate,
                                 SAMPLE_RATE, CHANNELS, AUDIO_BITRATE, &FErrorCode);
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
    TellUser("파일 생성 중 에러 발생!", Output->Target() + ": " + Reason, mtError, TTell::Dialog);
    return;
  }
  FOutput = std::move(Output);
  FStopReason.clear();
  // A file is open from here on, however the next steps end: the choices wait for Stop.
  refresh_Choices();
  try {
    // Widened and clamped: a frame size beyond the recorder's limits meets its range check
    // instead of wrapping round to some small length.
    const int64_t BlockBytes = 4 * static_cast<int64_t>(getAudioFrameSize(FHandle));
    FWaveIn->SetBufferSize(static_cast<int32_t>(std::clamp<int64_t>(BlockBytes, INT32_MIN, INT32_MAX)));
    FBlockMs = static_cast<double>(FWaveIn->BufferSize()) / (2 * CHANNELS) * 1000 / SAMPLE_RATE;
    FWaveIn->Start(static_cast<int32_t>(FPlan.AudioDevice));
  } catch (...) {
    // Nothing of this recording is kept, and the window is idle again.
    abandon_Start();
    throw;
  }
  Timer->SetOnTimer([this](TObject* Sender) { on_Timer(Sender); });
  FSimpleThread->Execute([this](TObject* Sender) { on_Execute(Sender); });
  recording_Changed();
}

void TfmMain::btPauseClick(TObject* /*Sender*/) {
  if (!FFileOpen) return;
  if (FGate.Paused()) {
    // The sound input first: should it fail, the recording stays paused.
    FWaveIn->Start(static_cast<int32_t>(FPlan.AudioDevice));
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
      Form->FCloseResult = closeVideoFile(Handle);
      Form->finish_Output(Form->FCloseResult);
      // On the way out without a display the window and its status are not shown again.
      if (Form->FNoDialogs) return;
      try {
        Form->refresh_Choices();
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

void TfmMain::on_WaveIn(TObject* /*Sender*/, void* AData, int32_t ASize) {
  TCriticalSectionGuard Lock(FAudioCS);
  // A block the recorder took out before Stop may arrive after the file was closed.
  if (!FFileOpen) return;
  if (!FGate.AudioBlock(AData, ASize)) return;
  FAudioPTS = getAudioPTS(FHandle);
  note_WriteResult(writeAudioFrame(FHandle, AData));
  SetEvent(FAudioArrived);
  const double Limit = FStopAfterMs;
  if (Limit > 0 && FAudioPTS + FBlockMs >= Limit && !FStopAfterSent.exchange(true))
    QMetaObject::invokeMethod(
        this,
        [this] {
          if (FOnStopAfter) FOnStopAfter();
        },
        Qt::QueuedConnection);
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
    const std::string Target = FOutput->Target();
    FLastKept = FOutput->Committed();
    const TTell How = FNoDialogs ? TTell::StderrOnly : TTell::Notice;
    if (!FOutput->Committed()) {
      FOutput->Discard();
      // Stopped by a failure rather than by Stop: an error.
      const TMsgDlgType Type = Error != KOVANTA_OK || !FStopReason.empty() ? mtError : mtWarning;
      std::string Msg = FStopReason;
      if (Msg.empty())
        Msg = Error != KOVANTA_OK ? "The recording stopped before its first frame: " + KovantaErrorText(Error) + "."
                                  : "Nothing was recorded: the recording was stopped before its first frame.";
      TellUser(Msg, Target + " was left as it was.", Type, How);
    } else if (Error != KOVANTA_OK) {
      char Kept[160];
      std::snprintf(Kept, sizeof Kept, "%lld frames (%.1f s of video)", static_cast<long long>(Frames),
                    static_cast<double>(Frames) / std::max(1, FPlan.FrameRate));
      if (OnWarning) OnWarning("write", "the recording stopped: " + KovantaErrorText(Error) + ".");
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
  if (OnWarning) OnWarning("sound", ALost ? "no sound: " + Name + " stopped delivering sound." : "");
  if (ALost)
    TellUser("No sound: " + Name + " stopped delivering sound.",
             FFileOpen ? "The recording goes on with silence until the sound comes back." : "", mtWarning,
             TTell::Notice);
  else
    TellUser("The sound is back: " + Name + " delivers sound again.", "", mtInformation, TTell::Notice);
}
