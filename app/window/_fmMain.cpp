#include "app/window/_fmMain.h"

#include <QCloseEvent>
#include <QAbstractItemView>
#include <QComboBox>
#include <QEvent>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFont>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QSpinBox>
#include <QStandardPaths>
#include <QVBoxLayout>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "app/settings/SettingsStore.h"
#include "app/settings/SoundInputs.h"
#include "app/window/IdleCheck.h"
#include "app/window/UserNotice.h"
#include "base/Disk.h"
#include "platform/rtl/Exceptions.h"
#include "platform/screen/Screen.h"
#include "platform/screen/WindowList.h"
#include "platform/ui/Application.h"
#include "platform/ui/Dialogs.h"
#include "platform/ui/Image.h"
#include "platform/ui/ScreenPicker.h"
#include "platform/ui/Timer.h"
#include "platform/wavein/InputStatus.h"

TfmMain* fmMain = nullptr;

namespace {
QString Text(const std::string& AText) { return QString::fromStdString(AText); }

// The name a plain Start gives its file in AFormat: Test.avi, Test.mp4, Test.mkv.
QString BesideProgramFileName(TFileFormat AFormat) {
  return QFileInfo(DEFAULT_FILE_NAME).completeBaseName() + FormatExtension(AFormat);
}
}  // namespace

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

  create_Buttons(Layout);
  create_Choices();
  create_Preview(Layout);
  connect_Controls();
  FormCreate(this);
  FIdle = std::make_unique<TIdleCheck>(this, Image);
  refresh_Choices();
}

void TfmMain::SetLivePreview(bool AValue) {
  ScrollBox1->setWidgetResizable(AValue);
  Image->SetAutoSize(!AValue);
  Image->SetProportional(AValue);
  FIdle->SetSettings(FSettings);
  FIdle->SetEnabled(AValue);
}

void TfmMain::create_Buttons(QVBoxLayout* ALayout) {
  Panel1 = new QWidget(this);
  Panel1->setObjectName("Panel1");
  Panel1->setFixedHeight(41);
  ALayout->addWidget(Panel1);

  btStart = new QPushButton(tr("Start"), Panel1);
  btStart->setObjectName("btStart");
  btStart->setGeometry(8, 9, 75, 25);
  btStop = new QPushButton(tr("Stop"), Panel1);
  btStop->setObjectName("btStop");
  btStop->setGeometry(89, 9, 75, 25);
  btPause = new QPushButton(tr("Pause"), Panel1);
  btPause->setObjectName("btPause");
  btPause->setGeometry(170, 9, 60, 25);
  btPause->setEnabled(false);
  setTabOrder(btStart, btStop);
  setTabOrder(btStop, btPause);
}

void TfmMain::create_Choices() {
  // The choices, right of Pause, in two short rows: what to record above, the file below.
  cbSource = new QComboBox(Panel1);
  cbSource->setObjectName("cbSource");
  cbSource->setGeometry(236, 2, 112, 18);
  cbSource->setToolTip(tr("What to record"));
  seFps = new QSpinBox(Panel1);
  seFps->setObjectName("seFps");
  seFps->setGeometry(352, 2, 56, 18);
  seFps->setRange(MIN_FRAME_RATE, MAX_FRAME_RATE);
  seFps->setSuffix(tr(" fps"));
  seFps->setToolTip(tr("Frames per second"));
  cbAudio = new QComboBox(Panel1);
  cbAudio->setObjectName("cbAudio");
  cbAudio->setGeometry(412, 2, 112, 18);
  cbAudio->setToolTip(tr("Sound input"));
  cbOutput = new QComboBox(Panel1);
  cbOutput->setObjectName("cbOutput");
  cbOutput->setGeometry(528, 2, 90, 18);
  cbOutput->setToolTip(tr("Where the recording goes"));
  cbFormat = new QComboBox(Panel1);
  cbFormat->setObjectName("cbFormat");
  cbFormat->setGeometry(528, 2, 50, 18);
  cbFormat->setToolTip(tr("The file's format"));
  cbQuality = new QComboBox(Panel1);
  cbQuality->setObjectName("cbQuality");
  cbQuality->setGeometry(564, 21, 112, 18);
  cbQuality->setToolTip(tr("Video quality"));
  btDefaults = new QPushButton(tr("Defaults"), Panel1);
  btDefaults->setObjectName("btDefaults");
  btDefaults->setGeometry(622, 2, 58, 18);
  btDefaults->setToolTip(tr("%1 x %2 at the top-left of monitor 0, %3 fps, the default input, %4")
                             .arg(SCREEN_WIDTH)
                             .arg(SCREEN_HEIGHT)
                             .arg(DEFAULT_FRAME_RATE)
                             .arg(DEFAULT_FILE_NAME));
  lbFile = new QLabel(Panel1);
  lbFile->setObjectName("lbFile");
  lbFile->setGeometry(236, 21, 144, 18);
  // A drop-down's list is as wide as its longest entry, however narrow the box.
  for (QComboBox* Box : {cbSource, cbAudio, cbOutput, cbFormat, cbQuality}) Box->view()->setMinimumWidth(1);
  Panel1->installEventFilter(this);
  setTabOrder(btStop, cbSource);
  setTabOrder(cbSource, seFps);
  setTabOrder(seFps, cbAudio);
  setTabOrder(cbAudio, cbOutput);
  setTabOrder(cbOutput, cbFormat);
  setTabOrder(cbFormat, btDefaults);
  setTabOrder(btDefaults, cbQuality);
  OnAskOutputPath = [this](TOutputKind AKind) {
    // The dialogs open where the recordings go now, else in the videos folder.
    auto StartFolder = [this] {
      const QString Chosen = Text(FSettings.OutputPath);
      if (FSettings.Output == okFolder && QFileInfo(Chosen).isDir()) return Chosen;
      if (FSettings.Output == okFile && QFileInfo(QFileInfo(Chosen).absolutePath()).isDir())
        return QFileInfo(Chosen).absolutePath();
      if (!FStartFolder.empty() && QFileInfo(Text(FStartFolder)).isDir()) return Text(FStartFolder);
      const QString Videos = QStandardPaths::writableLocation(QStandardPaths::MoviesLocation);
      return QFileInfo(Videos).isDir() ? Videos : QDir::homePath();
    };
    // A name picked with another format's extension is written in that one, and the format
    // choice follows it.
    const QString Filter = OutputFileFilter();
    const QString P = AKind == okFolder
                          ? QFileDialog::getExistingDirectory(this, tr("Record into the folder"), StartFolder())
                          : QFileDialog::getSaveFileName(this, tr("Record into the file"), StartFolder(), Filter);
    return P.toStdString();
  };
}

QString TfmMain::OutputFileFilter() const {
  return tr("%1 files (*%2)").arg(QString(FormatWord(FSettings.Format)).toUpper(), FormatExtension(FSettings.Format));
}

void TfmMain::create_Preview(QVBoxLayout* ALayout) {
  ScrollBox1 = new QScrollArea(this);
  ScrollBox1->setObjectName("ScrollBox1");
  ScrollBox1->setWidgetResizable(false);
  ScrollBox1->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  ALayout->addWidget(ScrollBox1, 1);

  Image = new TImage;
  Image->setObjectName("Image");
  Image->setGeometry(0, 0, 105, 105);
  Image->SetAutoSize(true);
  ScrollBox1->setWidget(Image);

  Timer = new TTimer(this);
  Timer->SetName("Timer");
  Timer->SetInterval(TICK_MS);
}

void TfmMain::AddPanelColumn(QWidget* AWidget) {
  FPanelColumn.push_back(AWidget);
  layout_Panel();
}

bool TfmMain::eventFilter(QObject* AWatched, QEvent* AEvent) {
  if (AWatched == Panel1 && AEvent->type() == QEvent::Resize) layout_Panel();
  return QWidget::eventFilter(AWatched, AEvent);
}

void TfmMain::layout_Panel() {
  // Right of Pause, two rows of 18 px: what to record and where above, the file and the
  // quality below. The drop-downs share what the fixed controls leave, 112 : 112 : 90.
  constexpr int LEFT = 236, GAP = 4, COLUMN = 112, FPS = 56, FORMAT = 52, DEFAULTS = 58, QUALITY = 112;
  const int Right = Panel1->width() - GAP - (FPanelColumn.empty() ? 0 : COLUMN + GAP);
  const int Boxes = std::max(90, Right - LEFT - FPS - FORMAT - DEFAULTS - 5 * GAP);
  const int SourceW = Boxes * 112 / 314, AudioW = Boxes * 112 / 314, OutputW = Boxes - SourceW - AudioW;
  int X = LEFT;
  auto Place = [&](QWidget* AWidget, int AWidth) {
    AWidget->setGeometry(X, 2, AWidth, 18);
    X += AWidth + GAP;
  };
  Place(cbSource, SourceW);
  Place(seFps, FPS);
  Place(cbAudio, AudioW);
  Place(cbOutput, OutputW);
  Place(cbFormat, FORMAT);
  Place(btDefaults, DEFAULTS);
  const int FileW = std::max(60, X - GAP - LEFT - QUALITY - GAP);
  lbFile->setGeometry(LEFT, 21, FileW, 18);
  cbQuality->setGeometry(LEFT + FileW + GAP, 21, QUALITY, 18);
  for (size_t I = 0; I < FPanelColumn.size(); ++I)
    FPanelColumn[I]->setGeometry(X, 2 + static_cast<int>(I % 2) * 19, COLUMN, 18);
  refresh_FileLine();
}

void TfmMain::connect_Controls() {
  // Qt's buttons are no TObjects: the handlers get the window as Sender.
  QObject::connect(btStart, &QPushButton::clicked,
                   [this] { RunHandled(this, [this] { OnStartClicked ? OnStartClicked() : btStartClick(this); }); });
  QObject::connect(btStop, &QPushButton::clicked, [this] { RunHandled(this, [this] { OnStopClicked ? OnStopClicked() : btStopClick(this); }); });
  QObject::connect(cbSource, &QComboBox::activated, [this](int I) { RunHandled(this, [&] { on_SourceChosen(I); }); });
  QObject::connect(cbAudio, &QComboBox::activated, [this](int I) { RunHandled(this, [&] { on_AudioChosen(I); }); });
  QObject::connect(cbOutput, &QComboBox::activated, [this](int I) { RunHandled(this, [&] { on_OutputChosen(I); }); });
  QObject::connect(cbFormat, &QComboBox::activated, [this](int I) { RunHandled(this, [&] { on_FormatChosen(I); }); });
  QObject::connect(cbQuality, &QComboBox::activated, [this](int I) { RunHandled(this, [&] { on_QualityChosen(I); }); });
  QObject::connect(seFps, &QSpinBox::valueChanged, [this](int V) {
    if (FRefreshing) return;
    TRecordSettings S = FSettings;
    S.FrameRate = V;
    choose_Settings(S);
  });
  QObject::connect(btDefaults, &QPushButton::clicked, [this] { choose_Settings(TRecordSettings{}); });
  QObject::connect(btPause, &QPushButton::clicked, [this] { RunHandled(this, [this] { btPauseClick(this); }); });
}

TfmMain::~TfmMain() {
  FIdle.reset();
  SetInputStateListener(nullptr);
  // A recording still running is finished by the Stop steps before anything is freed.
  if (FSession->Recording()) {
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
  FSession->SetNoDialogs();
  SetInputStateListener(nullptr);
  if (FSession->Recording()) {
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
  if (FSession->Recording()) RunHandled(this, [this] { btStopClick(this); });
  QWidget::closeEvent(AEvent);
}

void TfmMain::FormCreate(TObject* /*Sender*/) {
  TBitmap* Preview = Image->Picture()->Bitmap();
  Preview->SetPixelFormat(pf32bit);
  Preview->SetWidth(SCREEN_WIDTH);
  Preview->SetHeight(SCREEN_HEIGHT);

  FSession = new TRecordingSession(this, *this);
}

void TfmMain::FormDestroy(TObject* /*Sender*/) {}

void TfmMain::on_Timer(TObject* /*Sender*/) {
  Timer->SetEnabled(false);
  struct TEnableAgain {
    TTimer* T;
    ~TEnableAgain() { T->SetEnabled(true); }
  } Guard{Timer};
  FSession->Tick();
}

void TfmMain::PictureCaptured(const TBitmap* APicture, bool ASmallFrame) {
  if (is_PreviewDue(ASmallFrame)) Image->Picture()->Bitmap()->Assign(APicture);
}

bool TfmMain::is_PreviewDue(bool ASmallFrame) const {
  // Handing a grab to the preview only shares its picture, and the image repaints at most at
  // the frame rate; so every grab goes to it while it can be seen, and the preview never holds
  // an older picture that would keep a third grab buffer alive.
  return ASmallFrame || (isVisible() && !isMinimized());
}

void TfmMain::SetSettings(const TRecordSettings& AValue) {
  if (FSession->Recording()) return;
  FSettings = AValue;
  refresh_Choices();
  if (FIdle) FIdle->SetSettings(FSettings);
}

void TfmMain::choose_Settings(const TRecordSettings& AValue) {
  if (FSession->Recording()) return;
  // A note about an earlier choice is not about this one.
  note("source", "");
  FSettings = AValue;
  if (FStore) FStore->Save(FSettings);
  refresh_Choices();
  if (FIdle) FIdle->SetSettings(FSettings);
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


}  // namespace

void TfmMain::refresh_Choices() {
  FRefreshing = true;
  struct TDone {
    bool& Flag;
    ~TDone() { Flag = false; }
  } Done{FRefreshing};
  const TRecordSettings& S = FSettings;

  cbSource->clear();
  cbSource->addItem(tr("Area %1 x %2").arg(SCREEN_WIDTH).arg(SCREEN_HEIGHT), "area");
  for (int32_t I = 0; I < Screen->MonitorCount(); ++I) {
    const TMonitor M = Screen->Monitors(I);
    cbSource->addItem(tr("Monitor %1 (%2 x %3)").arg(I).arg(M.Width()).arg(M.Height()),
                      Text(SourceText(TSourceSetting{skMonitor, I})));
  }
  const QString Current = Text(SourceText(S.Source));
  QString CurrentText = Current;
  if (S.Source.Kind == skWindow) {
    const std::string Title = WindowTitle(S.Source.Window);
    CurrentText = Title.empty() ? tr("Window (gone)") : tr("Window: %1").arg(Text(Title));
  }
  if (S.Source.Kind == skRegion)
    CurrentText = tr("Region %1 x %2 at %3, %4").arg(S.Source.Width).arg(S.Source.Height).arg(S.Source.X).arg(S.Source.Y);
  if (cbSource->findData(Current) < 0) cbSource->addItem(CurrentText, Current);
  cbSource->addItem(tr("Window…"), "pick:window");
  cbSource->addItem(tr("Region…"), "pick:region");
  cbSource->setCurrentIndex(cbSource->findData(Current));
  cbSource->setToolTip(tr("What to record: %1").arg(cbSource->currentText()));

  seFps->setValue(S.FrameRate);

  cbAudio->clear();
  cbAudio->addItem(tr("Default input"), "default");
  cbAudio->addItem(tr("No sound"), "none");
  cbAudio->addItem(tr("Input + system sound"), "mix");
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
  // Each input by the description a person knows; the device's name only where two
  // descriptions are the same.
  for (const TSoundSource& Src : FSoundSources) {
    const std::string Desc = Src.Description.empty() ? Src.Name : Src.Description;
    const bool Twin = std::count_if(FSoundSources.begin(), FSoundSources.end(), [&](const TSoundSource& O) {
                        return (O.Description.empty() ? O.Name : O.Description) == Desc;
                      }) > 1;
    cbAudio->addItem(Twin ? Text(Desc + " (" + Src.Name + ")") : Text(Desc), Text(Src.Name));
  }
  SelectItem(cbAudio, Text(S.Audio), Text(S.Audio));
  cbAudio->setToolTip(tr("Sound input: %1").arg(cbAudio->currentText()));

  cbOutput->clear();
  cbOutput->addItem(BesideProgramFileName(S.Format), "beside");
  if (S.Output == okFile) cbOutput->addItem(QFileInfo(Text(S.OutputPath)).fileName(), "file");
  if (S.Output == okFolder) cbOutput->addItem(QFileInfo(Text(S.OutputPath)).fileName() + "/", "folder");
  cbOutput->addItem(tr("File…"), "pick:file");
  cbOutput->addItem(tr("Folder…"), "pick:folder");
  cbOutput->setCurrentIndex(S.Output == okBesideProgram ? 0 : 1);
  cbOutput->setToolTip(S.Output == okBesideProgram ? Text(GetExecPath()) + BesideProgramFileName(S.Format)
                                                   : Text(S.OutputPath));

  cbFormat->clear();
  cbFormat->addItem("AVI", FormatWord(ffAvi));
  cbFormat->addItem("MP4", FormatWord(ffMp4));
  cbFormat->addItem("MKV", FormatWord(ffMkv));
  cbFormat->setCurrentIndex(cbFormat->findData(FormatWord(S.Format)));
  const QString FormatTips[] = {tr("AVI (H.264 + MP3): the plain recording's format"),
                                tr("MP4 (H.264 + AAC): plays in web browsers"),
                                tr("MKV (Matroska, H.264 + AAC)")};
  cbFormat->setToolTip(tr("The file's format: %1").arg(FormatTips[std::min<int>(S.Format, ffMkv)]));

  cbQuality->clear();
  cbQuality->addItem(tr("Bit rate"), QString());
  cbQuality->addItem(tr("Low quality"), Text(QualityText(QUALITY_LOW)));
  cbQuality->addItem(tr("Medium quality"), Text(QualityText(QUALITY_MEDIUM)));
  cbQuality->addItem(tr("High quality"), Text(QualityText(QUALITY_HIGH)));
  cbQuality->addItem(tr("Near-lossless"), Text(QualityText(QUALITY_NEAR_LOSSLESS)));
  // A constant quality given on the command line or in the settings file by its number.
  SelectItem(cbQuality, Text(QualityText(S.Quality)), tr("Quality %1").arg(S.Quality));
  cbQuality->setToolTip(S.Quality == QUALITY_BITRATE
                            ? tr("Video quality: a mean bit rate")
                            : tr("Video quality: constant (x264 CRF %1), the bit rate its ceiling").arg(S.Quality));

  for (QWidget* W : {static_cast<QWidget*>(cbSource), static_cast<QWidget*>(seFps), static_cast<QWidget*>(cbAudio),
                     static_cast<QWidget*>(cbOutput), static_cast<QWidget*>(cbFormat),
                     static_cast<QWidget*>(cbQuality), static_cast<QWidget*>(btDefaults)})
    W->setEnabled(!FSession->Recording());

  refresh_FileLine();
}

void TfmMain::refresh_FileLine() {
  if (!FSession) return;
  const TRecordSettings& S = FSettings;
  // The file's name on the line, its whole path in the tooltip.
  QString Next = Text(GetExecPath()) + BesideProgramFileName(S.Format);
  if (S.Output == okFile) Next = Text(S.OutputPath);
  if (S.Output == okFolder) Next = Text(S.OutputPath) + "/Vistrel <date> <time>" + FormatExtension(S.Format);
  const QString Path = FSession->Recording() ? Text(FSession->Plan().Path) : Next;
  const QString Line = (FSession->Recording() ? QString("● ") : tr("Next: ")) + QFileInfo(Path).fileName();
  lbFile->setText(lbFile->fontMetrics().elidedText(Line, Qt::ElideMiddle, lbFile->width()));
  lbFile->setToolTip(Path);
}

void TfmMain::remember_WindowTitle(HWND AWindow) {
  if (auto List = InstalledWindowList())
    for (const TTopLevelWindow& W : List->TopLevelWindows())
      if (W.Handle == AWindow) {
        std::erase_if(FWindowTitles, [&](const auto& E) { return E.first == AWindow; });
        FWindowTitles.emplace_back(AWindow, W.Title.empty() ? SourceText(TSourceSetting{skWindow, 0, AWindow}) : W.Title);
      }
}

std::string TfmMain::WindowTitle(HWND AWindow) const {
  TRect R;
  if (AWindow == 0 || !GetWindowRect(AWindow, R)) return "";
  for (const auto& [Handle, Title] : FWindowTitles)
    if (Handle == AWindow) return Title;
  if (auto List = InstalledWindowList())
    for (const TTopLevelWindow& W : List->TopLevelWindows())
      if (W.Handle == AWindow) return W.Title.empty() ? SourceText(TSourceSetting{skWindow, 0, AWindow}) : W.Title;
  return SourceText(TSourceSetting{skWindow, 0, AWindow});
}

void TfmMain::note(const std::string& AKey, const std::string& AText) {
  if (OnWarning)
    OnWarning(AKey, AText);
  else if (!AText.empty())
    TellUser(AText, "", mtInformation, TTell::StderrOnly);
}

void TfmMain::fall_BackFromVanishedWindow() {
  if (FSettings.Source.Kind != skWindow) return;
  TRect R;
  if (FSettings.Source.Window != 0 && GetWindowRect(FSettings.Source.Window, R)) return;
  std::string Name;
  for (const auto& [Handle, Title] : FWindowTitles)
    if (Handle == FSettings.Source.Window) Name = "\"" + Title + "\" ";
  TRecordSettings S = FSettings;
  S.Source = TSourceSetting{};
  choose_Settings(S);
  note("source", tr("the window %1is no longer on the screen: the area %2 x %3 is recorded instead.")
                     .arg(Text(Name))
                     .arg(SCREEN_WIDTH)
                     .arg(SCREEN_HEIGHT)
                     .toStdString());
}

void TfmMain::on_SourceChosen(int AIndex) {
  const QString Data = cbSource->itemData(AIndex).toString();
  if (!Data.startsWith("pick:")) {
    TRecordSettings S = FSettings;
    S.Source = ParseSource(Data.toStdString());
    return choose_Settings(S);
  }
  if (FPicker || FSession->Recording()) return refresh_Choices();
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
                                  remember_WindowTitle(P.Window);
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
  if (!APicked || FSession->Recording()) return refresh_Choices();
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
    // A file named with a format's extension is written in that format: the choice says so.
    if (Kind == okFile)
      if (const std::optional<TFileFormat> Named = FormatOfPath(Path)) S.Format = *Named;
  } else {
    return refresh_Choices();
  }
  choose_Settings(S);
}

void TfmMain::on_FormatChosen(int AIndex) {
  TRecordSettings S = FSettings;
  S.Format = ParseFormat(cbFormat->itemData(AIndex).toString().toStdString());
  // A chosen file named for another format would be written in that one: its extension
  // follows the choice instead.
  if (S.Output == okFile && FormatOfPath(S.OutputPath) && FormatOfPath(S.OutputPath) != S.Format) {
    S.OutputPath.resize(S.OutputPath.rfind('.'));
    S.OutputPath += FormatExtension(S.Format);
  }
  choose_Settings(S);
}

void TfmMain::on_QualityChosen(int AIndex) {
  TRecordSettings S = FSettings;
  S.Quality = ParseQuality(cbQuality->itemData(AIndex).toString().toStdString());
  choose_Settings(S);
}

void TfmMain::btStartClick(TObject* /*Sender*/) {
  // One recording at a time: a second file would leave the first unfinished.
  if (FSession->Recording()) return;
  Timer->SetOnTimer(nullptr);
  fall_BackFromVanishedWindow();
  // The recording takes the screen and the input from the idle check, which resumes if the
  // Start ends without a file.
  FIdle->SetRecording(true);
  struct TResumeIdle {
    TfmMain* Form;
    ~TResumeIdle() {
      if (!Form->FSession->Recording()) Form->FIdle->SetRecording(false);
    }
  } Resume{this};
  if (!FSession->Start(FSettings)) return;
  // The preview shows what the file gets: painting it more often than that is wasted work.
  Image->SetMaxFrameRate(FSession->Plan().FrameRate);
  Timer->SetOnTimer([this](TObject* Sender) { on_Timer(Sender); });
  FSession->RunPacing();
  recording_Changed();
}

void TfmMain::btPauseClick(TObject* /*Sender*/) {
  if (!FSession->Recording()) return;
  FSession->PauseResume();
  recording_Changed();
}

void TfmMain::recording_Changed() {
  if (FIdle) FIdle->SetRecording(FSession->Recording());
  btPause->setEnabled(FSession->Recording());
  btPause->setText(Paused() ? tr("Resume") : tr("Pause"));
  if (OnRecordingChanged) OnRecordingChanged();
}

void TfmMain::btStopClick(TObject* /*Sender*/) {
  if (!FSession->Recording()) return;
  // The window shows the state however the Stop steps end.
  struct TShowState {
    TfmMain* Form;
    ~TShowState() {
      // On the way out without a display the window and its status are not shown again.
      if (Form->FSession->NoDialogs()) return;
      try {
        Form->refresh_Choices();
        Form->recording_Changed();
      } catch (...) {
        // Only the display of the state failed; the file is finished.
      }
    }
  } Show{this};
  Timer->SetOnTimer(nullptr);
  FSession->Stop();
}

void TfmMain::RecordingOpened() { refresh_Choices(); }

void TfmMain::Tell(const std::string& AMsg, const std::string& ADetail, TFindingKind AKind, TTell AHow) {
  // Nothing may cover the screen being recorded: a finding while the file is open reaches the
  // user through Warning (the status line and the tray), or on stderr when nobody shows
  // warnings. A failure that ends the recording is told after its file is finished.
  if (FSession->Recording() && AHow != TTell::StderrOnly) {
    if (!OnWarning) TellUser(AMsg, ADetail, mtWarning, TTell::StderrOnly);
    return;
  }
  const TMsgDlgType Type = AKind == TFindingKind::Error     ? mtError
                           : AKind == TFindingKind::Warning ? mtWarning
                                                            : mtInformation;
  TellUser(AMsg, ADetail, Type, AHow);
}

void TfmMain::Warning(const std::string& AKey, const std::string& AText) {
  if (OnWarning) OnWarning(AKey, AText);
}

void TfmMain::StopWanted() {
  RunHandled(this, [this] { btStopClick(this); });
}
