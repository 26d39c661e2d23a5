#include "app/window/IdleCheck.h"

#include <QEvent>
#include <QTimer>
#include <QWidget>

#include "app/session/RecordingSession.h"
#include "app/settings/SoundInputs.h"
#include "audio/WaveIn.h"
#include "capture/ScreenCapture.h"
#include "platform/screen/Screen.h"
#include "platform/ui/Image.h"

namespace {

// Watches the window for being shown, hidden or minimised.
class TVisibilityFilter : public QObject {
public:
  explicit TVisibilityFilter(TIdleCheck& ACheck) : FCheck(ACheck) {}
  bool eventFilter(QObject* AWatched, QEvent* AEvent) override {
    switch (AEvent->type()) {
      case QEvent::Show:
      case QEvent::Hide:
      case QEvent::WindowStateChange: QTimer::singleShot(0, this, [this] { FCheck.Update(); }); break;
      default: break;
    }
    return QObject::eventFilter(AWatched, AEvent);
  }

private:
  TIdleCheck& FCheck;
};

// The one device of a plain or named input; a mix or A+B is measured at its first input, so
// no mixing device is made before Start. -2: nothing to measure.
int32_t MeteredDevice(const std::string& AAudio) {
  if (AAudio == "none") return -2;
  const std::string First = AAudio == "mix" ? "default" : AAudio.substr(0, AAudio.find('+'));
  if (First == "default") return -1;
  auto Inputs = InstalledSoundInputs();
  if (!Inputs) return -2;
  try {
    return Inputs->SourceDeviceID(First);
  } catch (const std::exception&) {
    return -2;
  }
}

}  // namespace

TIdleCheck::TIdleCheck(QWidget* AWindow, TImage* AImage)
    : FWindow(AWindow), FImage(AImage), FOwner(std::make_unique<TVisibilityFilter>(*this)), FMeter(CHANNELS, SAMPLE_RATE) {
  FWindow->installEventFilter(FOwner.get());
  FTimer = new QTimer(FOwner.get());
  FTimer->setInterval(PREVIEW_MS);
  QObject::connect(FTimer, &QTimer::timeout, [this] { grab(); });
}

TIdleCheck::~TIdleCheck() {
  FWindow->removeEventFilter(FOwner.get());
  stop_Sound();
}

void TIdleCheck::SetEnabled(bool AValue) {
  FEnabled = AValue;
  Update();
}

void TIdleCheck::SetSettings(const TRecordSettings& ASettings) {
  const bool SoundChanged = ASettings.Audio != FSettings.Audio;
  FSettings = ASettings;
  if (FCapture) configure_Capture();
  if (!FRunning) return;
  if (SoundChanged) {
    stop_Sound();
    start_Sound();
  }
  grab();
}

void TIdleCheck::SetRecording(bool AValue) {
  FRecording = AValue;
  Update();
}

bool TIdleCheck::Listening() const { return !FListeningTo.empty(); }

void TIdleCheck::Update() {
  const bool Run = FEnabled && !FRecording && FWindow->isVisible() && !FWindow->isMinimized();
  if (Run == FRunning) return;
  FRunning = Run;
  if (!Run) {
    FTimer->stop();
    stop_Sound();
    return;
  }
  start_Sound();
  FTimer->start();
  grab();
}

void TIdleCheck::configure_Capture() {
  const TSourceSetting& S = FSettings.Source;
  switch (S.Kind) {
    case skArea:
      FCapture->SetScreenSourceType(ssMonitor);
      FCapture->SetMonitorNo(0);
      FCapture->SetWidth(SCREEN_WIDTH);
      FCapture->SetHeight(SCREEN_HEIGHT);
      break;
    case skMonitor: {
      if (S.MonitorNo < 0 || S.MonitorNo >= Screen->MonitorCount()) return;
      const TMonitor M = Screen->Monitors(S.MonitorNo);
      FCapture->SetScreenSourceType(ssMonitor);
      FCapture->SetMonitorNo(S.MonitorNo);
      FCapture->SetWidth(EvenDown(M.Width()));
      FCapture->SetHeight(EvenDown(M.Height()));
      break;
    }
    case skWindow:
      FCapture->SetScreenSourceType(ssWindow);
      FCapture->SetTargetHandle(S.Window);
      break;
    case skRegion:
      FCapture->SetScreenSourceType(ssRegion);
      FCapture->SetX(S.X);
      FCapture->SetY(S.Y);
      FCapture->SetWidth(std::max(2, S.Width));
      FCapture->SetHeight(std::max(2, S.Height));
      break;
  }
}

void TIdleCheck::grab() {
  if (!FRunning) return;
  if (!FCapture) {
    FCapture = std::make_unique<TScreenCapture>(nullptr);
    FCapture->SetPixelFormat(pf32bit);
    configure_Capture();
  }
  if (FSettings.Source.Kind == skWindow) {
    TRect R;
    if (!GetWindowRect(FSettings.Source.Window, R)) return;  // gone: Start says what it records instead
  }
  try {
    FCapture->Capture();
  } catch (const std::exception&) {
    return;  // a source that cannot be grabbed now shows its last picture
  }
  FImage->Picture()->Bitmap()->Assign(FCapture->Bitmap());
  ++FGrabs;
}

void TIdleCheck::start_Sound() {
  const int32_t Device = MeteredDevice(FSettings.Audio);
  if (Device < -1) return;
  if (!FWaveIn) {
    FWaveIn = std::make_unique<TWaveIn>(nullptr);
    FWaveIn->SetSampleRate(SAMPLE_RATE);
    FWaveIn->SetChannels(CHANNELS);
    // About 50 ms a block: the meter moves ten times a second with two blocks to spare.
    FWaveIn->SetBufferSize(SAMPLE_RATE / 20 * CHANNELS * 2);
    FWaveIn->SetOnNewData([this](TObject*, void* AData, int32_t ASize) { FMeter.Add(AData, static_cast<size_t>(ASize)); });
  }
  try {
    FWaveIn->Start(Device);
    FListeningTo = FSettings.Audio;
  } catch (const std::exception&) {
    // No input now: the meter stays at the floor, and Start says why if it still fails then.
  }
  FMeter.Reset();
}

void TIdleCheck::stop_Sound() {
  if (FWaveIn && FWaveIn->Active()) FWaveIn->Stop();
  FListeningTo.clear();
  FMeter.Reset();
}
