#include "app/desktop/RecorderControls.h"

#include <QAction>
#include <QBoxLayout>
#include <QFileInfo>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QTimer>

#include <algorithm>

#include "app/desktop/RecordingOutline.h"
#include "app/desktop/SavedNotice.h"
#include "app/desktop/StatusBar.h"
#include "app/desktop/TrayIcon.h"
#include "app/window/IdleCheck.h"
#include "app/window/LevelMeterView.h"
#include "app/window/SettingsDialog.h"
#include "app/window/_fmMain.h"
#include "platform/screen/Screen.h"
#include "platform/ui/Application.h"

namespace {
constexpr int SILENCE_WARNING_S = 5;
constexpr int METER_INTERVAL_MS = 100;  // a level that moves less often than 10 times a second looks stuck

TLevels FloorLevels(size_t AChannels) { return TLevels{std::vector<TChannelLevel>(AChannels), 0, 0}; }
}  // namespace

TRecorderControls::TRecorderControls(TfmMain* AForm, TRecordingStatus::TClock AClock)
    : FForm(AForm),
      FStatus(std::make_unique<TRecordingStatus>(std::move(AClock))),
      FTray(std::make_unique<TTrayIcon>()),
      FRefresh(std::make_unique<QTimer>()),
      FMeterTimer(std::make_unique<QTimer>()),
      FCountdown(std::make_unique<QTimer>()),
      FStatusPeakDb(LEVEL_FLOOR_DB),
      FOutline(std::make_unique<TRecordingOutline>()),
      FPrefs(std::make_unique<TWindowPreferences>()) {
  QWidget* Panel = FForm->Panel1;
  // Top row, right of the choices: the two timers, each named by its own text.
  StartIn = new QSpinBox(Panel);
  StartIn->setObjectName("StartIn");
  StartIn->setRange(0, MAX_START_DELAY);
  StartIn->setPrefix(tr("start in "));
  StartIn->setSuffix(tr(" s"));
  StartIn->setToolTip(tr("Start in: a countdown before the recording starts"));
  StartIn->setGeometry(684, 2, 112, 18);
  StopAfterBox = new QSpinBox(Panel);
  StopAfterBox->setObjectName("StopAfter");
  StopAfterBox->setRange(0, 24 * 3600);
  StopAfterBox->setPrefix(tr("stop after "));
  StopAfterBox->setSuffix(tr(" s"));
  StopAfterBox->setSpecialValueText(tr("stop: never"));
  StopAfterBox->setToolTip(tr("Stop after: seconds of recorded time"));
  StopAfterBox->setGeometry(684, 21, 112, 18);
  FForm->AddPanelColumn(StartIn);
  FForm->AddPanelColumn(StopAfterBox);
  // The bottom row, across the whole window: the status line and the level meter.
  Bar = new TStatusBar(FForm);
  if (auto* Layout = qobject_cast<QBoxLayout*>(FForm->layout())) Layout->addWidget(Bar, 0);
  StatusLabel = Bar->Line;
  SettingsButton = new QPushButton(tr("Settings…"), Bar);
  SettingsButton->setObjectName("btSettings");
  SettingsButton->setFixedHeight(18);
  static_cast<QBoxLayout*>(Bar->layout())->insertWidget(1, SettingsButton);
  QObject::connect(SettingsButton, &QPushButton::clicked, [this] { OpenSettings(); });
  Meter = Bar->Meter;
  QObject::connect(StatusLabel, &QLabel::linkActivated,
                   [this](const QString&) { OpenContainingFolder(QString::fromStdString(FForm->OutputPath())); });
  // The one "stop after" is the recording's own, counted in recorded time.
  QObject::connect(StopAfterBox, &QSpinBox::valueChanged, [this](int) { arm_StopAfter(); });

  // The Start button counts down first when "start in" is set.
  FForm->OnStartClicked = [this] { Start(); };
  FForm->OnStopClicked = [this] { Stop(); };

  QObject::connect(FTray->StartAction, &QAction::triggered, [this] { Start(); });
  QObject::connect(FTray->StopAction, &QAction::triggered, [this] { Stop(); });
  QObject::connect(FTray->PauseAction, &QAction::triggered, [this] { PauseResume(); });
  QObject::connect(FTray->ShowAction, &QAction::triggered, [this] {
    FForm->show();
    FForm->raise();
    FForm->activateWindow();
  });
  QObject::connect(FTray->QuitAction, &QAction::triggered, [this] {
    if (OnQuit)
      OnQuit();
    else
      FForm->close();
  });
  FTray->OnActivated = [this] { FForm->isVisible() ? FForm->hide() : FForm->show(); };

  FStatus->OnChanged = [this] {
    const QString Title = FStatus->Title();
    if (FForm->windowTitle() != Title) FForm->setWindowTitle(Title);
    const QString Line = FStatus->StatusLine();
    if (!Line.isEmpty() || FStatus->State() != TRecordingState::Idle) StatusLabel->SetLine(Line);
    FTray->SetToolTip(Line.isEmpty() ? QString("Vistrel") : Line);
  };

  FRefresh->setInterval(250);
  QObject::connect(FRefresh.get(), &QTimer::timeout, [this] { refresh(); });
  FMeterTimer->setInterval(METER_INTERVAL_MS);
  QObject::connect(FMeterTimer.get(), &QTimer::timeout, [this] { meter_Tick(); });
  FCountdown->setInterval(1000);
  QObject::connect(FCountdown.get(), &QTimer::timeout, [this] { countdown_Tick(); });

  FForm->OnRecordingChanged = [this] { sync_State(); };
  // The window's own findings (sound lost, a failed write) go into the status line and the tray.
  FForm->OnWarning = [this](const std::string& AKey, const std::string& AText) {
    if (AText.empty())
      ClearWarning(QString::fromStdString(AKey));
    else
      ShowWarning(QString::fromStdString(AKey), QString::fromStdString(AText));
  };
  show_Buttons();
  // What will be recorded and heard, before Start.
  FForm->SetLivePreview(true);
  FMeterTimer->start();
}

TRecorderControls::~TRecorderControls() {
  if (FForm->OnRecordingChanged) FForm->OnRecordingChanged = nullptr;
  FForm->OnWarning = nullptr;
  FForm->OnStartClicked = nullptr;
  FForm->OnStopClicked = nullptr;
}

void TRecorderControls::Toggle() {
  if (FCountdownLeft > 0) {
    FCountdown->stop();
    FCountdownLeft = 0;
    FForm->btStart->setText(tr("Start"));
    show_Buttons();
    if (OnCountdownCancelled) OnCountdownCancelled();
    return;
  }
  FForm->Recording() ? Stop() : Start();
}

void TRecorderControls::Start() {
  if (FForm->Recording() || FCountdownLeft > 0) return;
  if (StartDelay() > 0) {
    FCountdownLeft = StartDelay();
    FForm->btStart->setText(tr("Start (%1)").arg(FCountdownLeft));
    FCountdown->start();
    show_Buttons();
    return;
  }
  RunHandled(FForm, [this] { FForm->btStartClick(FForm); });
}

void TRecorderControls::countdown_Tick() {
  if (--FCountdownLeft > 0) {
    FForm->btStart->setText(tr("Start (%1)").arg(FCountdownLeft));
    return;
  }
  FCountdown->stop();
  FForm->btStart->setText(tr("Start"));
  show_Buttons();
  RunHandled(FForm, [this] { FForm->btStartClick(FForm); });
}

void TRecorderControls::Stop() {
  if (FCountdownLeft > 0) Toggle();
  RunHandled(FForm, [this] { FForm->btStopClick(FForm); });
}

void TRecorderControls::PauseResume() {
  RunHandled(FForm, [this] { FForm->btPauseClick(FForm); });
}

TResult TRecorderControls::Command(const QString& ACommand) {
  if (ACommand == "toggle") {
    Toggle();
    return TResult::Done();
  }
  if (ACommand == "stop") {
    if (!FForm->Recording() && FCountdownLeft == 0) return TResult::Failed("Vistrel is not recording.");
    Stop();
    return TResult::Done();
  }
  if (ACommand == "pause") {
    if (!FForm->Recording()) return TResult::Failed("Vistrel is not recording.");
    PauseResume();
    return TResult::Done();
  }
  return TResult::Failed(QString("\"%1\" is not a command Vistrel knows.").arg(ACommand));
}

void TRecorderControls::SetStartDelay(int ASeconds) { StartIn->setValue(std::clamp(ASeconds, 0, MAX_START_DELAY)); }
int TRecorderControls::StartDelay() const { return StartIn->value(); }
void TRecorderControls::SetStopAfter(int ASeconds) { StopAfterBox->setValue(std::max(0, ASeconds)); }
int TRecorderControls::StopAfter() const { return StopAfterBox->value(); }

void TRecorderControls::SetHidden(bool AValue) {
  FHidden = AValue;
  FStatus->SetEchoWarnings(AValue);
}

void TRecorderControls::SetHideWhileRecording(bool AValue) { FTray->HideWhileRecordingAction->setChecked(AValue); }

bool TRecorderControls::ShowTray() { return FTray->Show(); }

void TRecorderControls::ShowWarning(const QString& AKey, const QString& AText) {
  // A warning is a state: told once when it starts or changes, never again while it lasts.
  const QStringList Before = FStatus->Warnings();
  FStatus->ShowWarning(AKey, AText);
  if (FStatus->Warnings() != Before) FTray->ShowMessage("Vistrel", AText);
}

void TRecorderControls::UsePreferences(const QString& APath) {
  FPrefsPath = APath;
  SetPreferences(TWindowPreferences::Load(APath));
}

void TRecorderControls::SetPreferences(const TWindowPreferences& AValue) {
  const bool KeysChanged = AValue.ToggleKey != FPrefs->ToggleKey || AValue.PauseKey != FPrefs->PauseKey;
  *FPrefs = AValue;
  SetHideWhileRecording(AValue.HideWhileRecording);
  SetShowOutline(AValue.ShowOutline);
  FForm->SetStartFolder(AValue.StartFolder().toStdString());
  if (KeysChanged && OnHotkeysChanged) OnHotkeysChanged(AValue.ToggleKey, AValue.PauseKey);
}

void TRecorderControls::OpenSettings() {
  TWindowPreferences Now = *FPrefs;
  Now.HideWhileRecording = FTray->HideWhileRecordingAction->isChecked();
  TSettingsDialog Dialog(Now, FForm);
  if (Dialog.exec() != QDialog::Accepted) return;
  SetPreferences(Dialog.Value());
  if (!FPrefsPath.isEmpty()) FPrefs->Save(FPrefsPath);
}

void TRecorderControls::SetShowOutline(bool AValue) {
  FShowOutline = AValue;
  show_Outline();
}

void TRecorderControls::show_Outline() {
  if (!FShowOutline || FHidden || FStatus->State() == TRecordingState::Idle) return FOutline->Hide();
  const TRecordPlan& P = FForm->Plan();
  QRect Area(P.Position.X, P.Position.Y, P.Width, P.Height);
  if (P.Kind == skWindow) {
    // The window source follows its window.
    TRect R;
    if (!GetWindowRect(P.Window, R)) return FOutline->Hide();
    Area = QRect(R.Left, R.Top, R.Width(), R.Height());
  }
  FOutline->Show(Area, FStatus->State() == TRecordingState::Paused);
}

void TRecorderControls::show_Buttons() {
  // Each button is enabled only when a click on it does something.
  const bool Open = FForm->Recording();
  FForm->btStart->setEnabled(!Open && FCountdownLeft == 0);
  FForm->btStop->setEnabled(Open || FCountdownLeft > 0);
  FForm->btPause->setEnabled(Open);
  StartIn->setEnabled(!Open && FCountdownLeft == 0);
  StopAfterBox->setEnabled(!Open);
}

void TRecorderControls::ClearWarning(const QString& AKey) { FStatus->ClearWarning(AKey); }

void TRecorderControls::arm_StopAfter() {
  // Taken by the next Start; a run that set its own limit (--duration) keeps it while the box
  // is left at 0.
  if (FForm->Recording()) return;
  if (StopAfter() > 0 || FStopAfterArmed)
    FForm->SetStopAfter(StopAfter() * 1000.0, [this] { Stop(); });
  FStopAfterArmed = StopAfter() > 0;
}

void TRecorderControls::sync_State() {
  const TRecordingState Was = FStatus->State();
  const TRecordingState Now = !FForm->Recording() ? TRecordingState::Idle
                              : FForm->Paused()   ? TRecordingState::Paused
                                                  : TRecordingState::Recording;
  if (Was == Now) return;
  if (Was == TRecordingState::Idle) {
    FEncoderRepeats = 0;
    FStatus->Started(QString::fromStdString(FForm->OutputPath()));
    const std::string& Audio = FForm->Settings().Audio;
    FRealInput = Audio != "none";
    FMixInputA.clear();
    FMixInputB.clear();
    if (Audio == "mix") {
      FMixInputA = tr("Input");
      FMixInputB = tr("System sound");
    } else if (const size_t Plus = Audio.find('+'); Plus != std::string::npos) {
      FMixInputA = QString::fromStdString(Audio.substr(0, Plus));
      FMixInputB = QString::fromStdString(Audio.substr(Plus + 1));
    }
    FStatusPeakDb = LEVEL_FLOOR_DB;
    Meter->SetGroups({});
    FRefresh->start();
    if (FTray->HideWhileRecordingAction->isChecked() && FTray->Visible() && FForm->isVisible()) {
      FHiddenForRecording = true;
      // Shown again where it was, not wherever the window manager puts a new window.
      FGeometryBeforeHiding = FForm->saveGeometry();
      FForm->hide();
    }
  }
  if (Now != TRecordingState::Recording) {
    Meter->Reset();
    FStatusPeakDb = LEVEL_FLOOR_DB;
  } else if (!FMixInputA.isEmpty()) {
    // What the inputs gave before this span (another recording, or before the pause) is not shown.
    TLevels A, B;
    MixInputLevels(A, B);
  }
  if (Now == TRecordingState::Paused) FStatus->Paused();
  if (Now == TRecordingState::Recording && Was == TRecordingState::Paused) FStatus->Resumed();
  FTray->SetState(Now);
  if (Now == TRecordingState::Idle) {
    refresh();
    FStatus->Stopped();
    FRefresh->stop();
    Meter->Reset();
    const QString Path = FStatus->Path();
    QString Line, Link;
    if (FForm->LastRecordingKept()) {
      const int64_t Bytes = QFileInfo(Path).size();
      FLastNotice = SavedNoticeText(Path, FStatus->ElapsedMs(), Bytes);
      // The name, length and size on the line, the whole path in its tooltip; the link last,
      // so it stays in sight however narrow the window.
      Line = SavedNoticeText(QFileInfo(Path).fileName(), FStatus->ElapsedMs(), Bytes);
      Link = SavedFolderLink(Path);
      NotifyDesktop(tr("Vistrel: recording saved"), FLastNotice.mid(6));
    } else {
      // The window has told why nothing was kept; the old file, if any, is as it was.
      FLastNotice = tr("Nothing was saved.");
      Line = FLastNotice;
    }
    QString Tip = FLastNotice;
    for (const QString& W : FStatus->Warnings()) {
      Line += " · ⚠ " + W;
      Tip += "\n⚠ " + W;
    }
    StatusLabel->SetLine(Line, Link);
    StatusLabel->setToolTip(Tip);
    if (FHiddenForRecording) {
      FHiddenForRecording = false;
      FForm->restoreGeometry(FGeometryBeforeHiding);
      FForm->show();
    }
  }
  refresh();
  show_Buttons();
  show_Outline();
}

void TRecorderControls::refresh() {
  if (FStatus->State() == TRecordingState::Idle) return;
  show_Outline();
  TRecordingGate& G = FForm->Gate();
  int64_t Own = 0, Repeats = 0;
  if (FForm->VideoFrameCounts(Own, Repeats)) FEncoderRepeats = Repeats;
  meter_Tick();  // the latest sound, into the meter and the peak for the line
  // Repeated: frames the loop wrote with no new capture since the one before, and frames the
  // library filled with the picture before because its encoder was behind.
  FStatus->SetCounts(QFileInfo(FStatus->Path()).size(), G.FramesWritten(), G.FramesRepeated() + FEncoderRepeats,
                     FStatusPeakDb);
  FStatusPeakDb = LEVEL_FLOOR_DB;
}

void TRecorderControls::meter_Tick() {
  if (FStatus->State() == TRecordingState::Idle) {
    // Before Start: the chosen input, while the window is in sight.
    if (FForm->IdleCheck().Listening()) Meter->SetGroups({{tr("Input"), FForm->IdleCheck().TakeLevels()}});
    return;
  }
  if (FStatus->State() != TRecordingState::Recording) return;
  const TLevels Levels = FForm->Gate().TakeLevels();
  // Digital silence for long is worth a word: a muted or unplugged input records nothing. A
  // recording without a sound input is silent on purpose.
  if (FRealInput && Levels.SilenceSeconds > SILENCE_WARNING_S)
    FStatus->ShowWarning("silence", tr("no sound has come in for more than %1 s.").arg(SILENCE_WARNING_S));
  else if (!FRealInput || (Levels.Frames > 0 && Levels.SilenceSeconds <= SILENCE_WARNING_S))
    FStatus->ClearWarning("silence");
  FStatusPeakDb = std::max(FStatusPeakDb, TRecordingGate::PeakDb(Levels));
  std::vector<TLevelGroup> Groups;
  if (FMixInputA.isEmpty()) {
    Groups.push_back({tr("Recorded"), Levels});
  } else {
    TLevels A, B;
    // No block from the mixed device since the last tick: its inputs gave nothing either.
    if (!MixInputLevels(A, B)) A = B = FloorLevels(Levels.Channels.size());
    Groups.push_back({tr("Mix"), Levels});
    Groups.push_back({FMixInputA, std::move(A)});
    Groups.push_back({FMixInputB, std::move(B)});
  }
  Meter->SetGroups(std::move(Groups));
}
