// The program entry: the command line, the real screen and sound backends, the application,
// the window.
#include <QCoreApplication>
#include <QSocketNotifier>
#include <QTimer>

#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/cli/CommandLine.h"
#include "app/session/PendingOutput.h"
#include "app/settings/PulseSoundInputs.h"
#include "app/settings/SettingsStore.h"
#include "app/Result.h"
#include "app/Version.h"
#include "app/cli/EverydayOptions.h"
#include "app/desktop/GlobalHotkeys.h"
#include "app/desktop/RecorderControls.h"
#include "app/window/SettingsDialog.h"
#include "app/window/Translations.h"
#include "app/desktop/RemoteControl.h"
#include "app/desktop/TrayIcon.h"
#include "app/window/_fmMain.h"
#include "platform/rtl/Exceptions.h"
#include "platform/screen/ScreenDevice.h"
#include "platform/screen/WindowList.h"
#include "platform/screen/portal/PortalScreen.h"
#include "platform/screen/x11/X11Screen.h"
#include "platform/screen/x11/X11Windows.h"
#include "platform/ui/Application.h"
#include "platform/ui/Dialogs.h"
#include "platform/wavein/WaveInDriver.h"
#include "platform/wavein/mix/MixWaveIn.h"
#include "platform/wavein/pulse/PulseWaveIn.h"

namespace {

// Exit statuses.
constexpr int EXIT_OK = 0;
constexpr int EXIT_FAILED = 1;
constexpr int EXIT_BAD_ARGUMENTS = 2;

int SignalPipe[2] = {-1, -1};

void OnSignal(int ASignal) {
  const char C = static_cast<char>(ASignal);
  // Only async-signal-safe work here; the event loop does the rest.
  [[maybe_unused]] const ssize_t N = write(SignalPipe[1], &C, 1);
}

void Fail(const std::string& AMessage) { std::fprintf(stderr, "vistrel: %s\n", AMessage.c_str()); }

std::string MessageOf(const std::exception& E) {
  const auto* Ex = dynamic_cast<const Exception*>(&E);
  return Ex ? Ex->Message() : E.what();
}

std::string Geometry(const TRect& R) {
  return std::to_string(R.Width()) + "x" + std::to_string(R.Height()) + (R.Left < 0 ? "" : "+") +
         std::to_string(R.Left) + (R.Top < 0 ? "" : "+") + std::to_string(R.Top);
}

int ListAudio() {
  TPulseSoundInputs Inputs;
  std::vector<TSoundSource> Sources;
  try {
    Sources = Inputs.Sources();
  } catch (const std::exception& E) {
    Fail(MessageOf(E));
    return EXIT_FAILED;
  }
  std::string Default;
  for (const TSoundSource& S : Sources)
    if (S.IsDefault) Default = S.Name;
  std::printf("default\tthe default input%s\n", Default.empty() ? "" : (" (" + Default + ")").c_str());
  std::printf("none\tno sound: silence at the clock's rate\n");
  std::printf("mix\tthe default input with the sound the computer plays\n");
  for (const TSoundSource& S : Sources) {
    std::string Marks;
    if (S.IsDefault) Marks += "default";
    if (S.IsMonitor) Marks += Marks.empty() ? "monitor" : ", monitor";
    std::printf("%s\t%s%s\n", S.Name.c_str(), S.Description.c_str(),
                Marks.empty() ? "" : ("\t(" + Marks + ")").c_str());
  }
  return EXIT_OK;
}

int ListSources(IScreenDevice& AScreen) {
  const std::vector<TRect> Monitors = AScreen.Monitors();
  std::vector<std::string> Names;
  std::vector<TTopLevelWindow> Windows;
  if (auto List = InstalledWindowList()) {
    Names = List->MonitorNames();
    Windows = List->TopLevelWindows();
  }
  std::printf("area\t%dx%d+%d+%d\tthe top-left of monitor 0\n", SCREEN_WIDTH, SCREEN_HEIGHT,
              Monitors.empty() ? 0 : Monitors[0].Left, Monitors.empty() ? 0 : Monitors[0].Top);
  for (size_t I = 0; I < Monitors.size(); ++I)
    std::printf("monitor:%zu\t%s\t%s\n", I, Geometry(Monitors[I]).c_str(),
                Names.size() == Monitors.size() ? Names[I].c_str() : "");
  for (const TTopLevelWindow& W : Windows)
    std::printf("window:0x%llx\t%s\t%s\n", static_cast<unsigned long long>(W.Handle), Geometry(W.Bounds).c_str(),
                W.Title.c_str());
  return EXIT_OK;
}

const char* PortalSourceKind(TPortalSource::TKind AKind) {
  switch (AKind) {
    case TPortalSource::Window: return "a window";
    case TPortalSource::Virtual: return "a virtual screen";
    case TPortalSource::Monitor: break;
  }
  return "a monitor";
}

// Wayland: the desktop's ScreenCast portal, whose dialog asks the user the first time (the
// restore token kept in the settings spares the later times).
class TPortalAccess {
public:
  explicit TPortalAccess(std::shared_ptr<TSettingsStore> AStore) : FStore(std::move(AStore)) {}
  // The portal screen, made the first time; raises EPortalError with its sentence.
  std::shared_ptr<TPortalScreen> Screen() {
    if (FScreen) return FScreen;
    TPortalScreenOptions Options;
    Options.RestoreToken = FStore->PortalToken();
    FScreen = CreatePortalScreen(Options);
    if (const std::string Token = FScreen->RestoreToken(); !Token.empty()) FStore->SavePortalToken(Token);
    return FScreen;
  }
  // Until Start asks the portal, the window needs a screen to be made on: XWayland's where
  // there is one (it sees the X clients only, which the window does not record), else the
  // portal is asked at once. False, with the portal's sentence said, when it refuses.
  bool InstallStandby() {
    try {
      if (std::shared_ptr<IScreenDevice> X11 = CreateX11Screen()) {
        InstallScreenDevice(X11);
        return true;
      }
    } catch (const std::exception&) {
    }
    try {
      install_Portal();
    } catch (const EPortalError& E) {
      Fail(E.Message());
      return false;
    }
    return true;
  }
  // For PlanRecording: the portal is asked at Start, and a refusal is a setting refused.
  void InstallAtStart() {
    SetScreenPreparer([this] {
      try {
        install_Portal();
      } catch (const EPortalError& E) {
        throw ESettingsError(E.Message());
      }
    });
  }

private:
  void install_Portal() {
    if (FInstalled) return;
    InstallScreenDevice(Screen());
    FInstalled = true;
  }
  std::shared_ptr<TSettingsStore> FStore;
  std::shared_ptr<TPortalScreen> FScreen;
  bool FInstalled = false;
};

int ListPortalSources(TPortalAccess& APortal) {
  std::shared_ptr<TPortalScreen> Portal;
  try {
    Portal = APortal.Screen();
  } catch (const EPortalError& E) {
    Fail(E.Message());
    return EXIT_FAILED;
  }
  const std::vector<TPortalSource>& Sources = Portal->Sources();
  const TRect First = Sources.empty() ? TRect{} : Sources[0].Place;
  std::printf("area\t%dx%d+%d+%d\tthe top-left of monitor 0\n", SCREEN_WIDTH, SCREEN_HEIGHT, First.Left, First.Top);
  for (size_t I = 0; I < Sources.size(); ++I)
    std::printf("monitor:%zu\t%s\t%s the desktop's portal offers\n", I, Geometry(Sources[I].Place).c_str(),
                PortalSourceKind(Sources[I].Kind));
  std::printf("# through the desktop's ScreenCast portal: no window list; region:X,Y,W,H crops monitor 0\n");
  return EXIT_OK;
}

bool WaylandSession() {
  const char* Type = std::getenv("XDG_SESSION_TYPE");
  const char* Display = std::getenv("WAYLAND_DISPLAY");
  return (Type && std::string(Type) == "wayland") || (Display && *Display);
}

bool UsesPortal(const TCommandLine& ACmd) {
  return ACmd.Backend == sbPortal || (ACmd.Backend == sbAuto && PortalScreenWanted());
}

// What a run driven from the command line reports when it ends badly.
struct TScriptedRun {
  bool Hidden = false;
  bool Began = false;  // a recording was opened
  int Status = EXIT_OK;
};

// Closes the window, which finishes a running recording, and ends the event loop (a hidden
// window's close does not end it by itself).
void CloseAndQuit() {
  if (fmMain) fmMain->close();
  TApplication::quit();
}

// The actions that need no window: help, version, the list of inputs, the remote commands
// (they only talk to the recorder already running: no display needed). Empty: go on.
std::optional<int> RunWithoutDisplay(const TCommandLine& ACmd, int& argc, char** argv) {
  if (ACmd.Action == caHelp || ACmd.Action == caVersion) {
    std::printf("%s\n", ACmd.Text.c_str());
    return EXIT_OK;
  }
  if (ACmd.Action == caListAudio) return ListAudio();
  if (ACmd.Action == caRecover) {
    try {
      std::printf("%s\n", RecoverRecording(ACmd.Text).c_str());
      return EXIT_OK;
    } catch (const Exception& E) {
      Fail(E.Message());
      return EXIT_FAILED;
    }
  }
  if (ACmd.Action == caRemote) {
    QCoreApplication Core(argc, argv);
    const TResult R = SendRemoteCommand(QString::fromStdString(ACmd.Text));
    if (!R) Fail(R.Error());
    return R ? EXIT_OK : EXIT_FAILED;
  }
  return std::nullopt;
}

// The real screen: without a display Qt would abort, so this says so in one sentence instead.
std::shared_ptr<IScreenDevice> OpenScreen() {
  std::shared_ptr<IScreenDevice> Screen;
  try {
    Screen = CreateX11Screen();
  } catch (const std::exception&) {
  }
  if (!Screen) {
    const char* Name = std::getenv("DISPLAY");
    std::fprintf(stderr, "vistrel: cannot open the X display%s%s%s; start Vistrel from a graphical desktop session.\n",
                 Name && *Name ? " \"" : "", Name && *Name ? Name : "", Name && *Name ? "\"" : "");
  }
  return Screen;
}

void InstallScreen(const std::shared_ptr<IScreenDevice>& AScreen) {
  InstallScreenDevice(AScreen);
  try {
    InstallWindowList(std::make_shared<TX11WindowList>());
  } catch (const std::exception&) {
    // Recording works all the same; only choosing a window by clicking it does not.
  }
}

void InstallSound() {
  InstallWaveInDriver(std::make_shared<TMixWaveInDriver>(std::make_shared<TPulseWaveInDriver>()));
  InstallSoundInputs(std::make_shared<TPulseSoundInputs>());
}

void NameApplication() {
  TApplication::setApplicationName("Vistrel");
  TApplication::setApplicationDisplayName("Vistrel");
  TApplication::setApplicationVersion(VISTREL_VERSION);
  TApplication::setDesktopFileName("vistrel");
  TApplication::setWindowIcon(StateIcon(TRecordingState::Idle));
}

// SIGTERM, SIGINT and SIGHUP (the terminal went away) close the window, which finishes a
// running recording, and end the program even while a dialog waits; SIGUSR1 pauses or
// resumes it.
void HandleSignals(TApplication& AApp, std::unique_ptr<TRecorderControls>& AControls) {
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, SignalPipe) == 0) {
    auto* Notifier = new QSocketNotifier(SignalPipe[0], QSocketNotifier::Read, &AApp);
    QObject::connect(Notifier, &QSocketNotifier::activated, [&AControls] {
      char C = 0;
      [[maybe_unused]] const ssize_t N = read(SignalPipe[0], &C, 1);
      if (C == SIGUSR1) {
        if (AControls) AControls->PauseResume();
        return;
      }
      CloseOpenDialogs();
      CloseAndQuit();
    });
    struct sigaction Sa {};
    Sa.sa_handler = OnSignal;
    sigemptyset(&Sa.sa_mask);
    Sa.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &Sa, nullptr);
    sigaction(SIGINT, &Sa, nullptr);
    sigaction(SIGHUP, &Sa, nullptr);
    sigaction(SIGUSR1, &Sa, nullptr);
  }
  // A file-size limit is met as a failed write, like a full disk, and told; it must not end
  // the program before the recording is finished.
  signal(SIGXFSZ, SIG_IGN);
  // A lost display makes Xlib and Qt call exit(): the recording is finished on the way out.
  std::atexit([] {
    if (fmMain) fmMain->FinishBeforeExit();
  });
  // Our own X connection may notice first; Xlib ends the process right after this.
  SetX11ConnectionLostHandler([] {
    if (fmMain) fmMain->FinishBeforeExit();
  });
}

// The tray, the running recorder's socket and the global hotkeys around the window.
struct TDesktop {
  std::unique_ptr<TRecorderControls>& Controls;
  std::unique_ptr<TRemoteControl> Remote;
  std::unique_ptr<TGlobalHotkeys> Hotkeys;
};

// On Wayland a key grab reaches X clients only: the desktop's own shortcuts stand in.
void SayHotkeysNeedTheDesktop(const TCommandLine& ACmd, TRecorderControls& AControls) {
  std::string Keys;
  if (!ACmd.ToggleKey.empty()) Keys = "bind " + ACmd.ToggleKey + " to \"vistrel --toggle\"";
  if (!ACmd.PauseKey.empty())
    Keys += (Keys.empty() ? "bind " : " and ") + ACmd.PauseKey + " to \"vistrel --pause\"";
  if (Keys.empty()) return;
  AControls.ShowWarning("hotkeys", QString::fromStdString("on Wayland the global hotkeys need the desktop's own "
                                                          "shortcut settings: " + Keys + "."));
}

void SetUpDesktop(const TCommandLine& ACmd, TDesktop& ADesktop) {
  std::unique_ptr<TRecorderControls>& Controls = ADesktop.Controls;
  Controls = std::make_unique<TRecorderControls>(fmMain);
  Controls->SetStartDelay(ACmd.StartDelay);
  Controls->SetHidden(ACmd.Hidden);
  Controls->UsePreferences(TWindowPreferences::DefaultPath());
  if (!ACmd.Hidden) Controls->ShowTray();
  ADesktop.Remote = std::make_unique<TRemoteControl>(
      [&Controls](const QString& ACommand) { return Controls->Command(ACommand); });
  if (const TResult R = ADesktop.Remote->Listen(); !R)
    Fail("--toggle, --stop and --pause will not reach this Vistrel: " + R.Error());
  if (WaylandSession()) {
    // Said where someone looks at the window; a hidden run is driven by a script.
    if (!ACmd.Hidden) SayHotkeysNeedTheDesktop(ACmd, *Controls);
    return;
  }
  try {
    ADesktop.Hotkeys = std::make_unique<TGlobalHotkeys>([&Controls] { Controls->Toggle(); },
                                                        [&Controls] { Controls->PauseResume(); });
    for (const QString& Problem :
         ADesktop.Hotkeys->Install(QString::fromStdString(ACmd.ToggleKey), QString::fromStdString(ACmd.PauseKey)))
      Controls->ShowWarning("hotkeys:" + Problem, Problem);
  } catch (const std::exception&) {
    Controls->ShowWarning("hotkeys", "the global hotkeys are not available on this display.");
  }
}

// A failure at Start, or any failure of a hidden run, is one line on stderr and status 1:
// nobody may be there to answer a dialog.
int32_t ReportScriptedMessage(TScriptedRun& ARun, const TMessageDlgRecord& R) {
  if (!R.Modal) {
    // A notice: said and gone. A failed write also ends the run, as a failure.
    Fail(R.Msg + (R.Detail.empty() ? "" : " " + R.Detail));
    if (R.DlgType != mtError) return mrOk;
  } else {
    // The headline with what it is about: the path and the reason, as the dialog has them.
    std::string Line = R.Msg;
    if (!R.Detail.empty())
      Line.append(" ").append(R.Detail);
    else if (fmMain && fmMain->CreateErrorCode() != 0)
      Line.append(" ").append(KovantaErrorText(fmMain->CreateErrorCode())).append(": ").append(fmMain->RecordingPath());
    Fail(Line);
  }
  ARun.Status = EXIT_FAILED;
  // Not from inside the handler that reported it: the recording is finished from the loop.
  QTimer::singleShot(0, [] { CloseAndQuit(); });
  return mrOk;
}

// --start: Start once the loop runs (through the controls, so that --delay counts down
// first), and with --duration Stop once that much is recorded.
void SetUpScriptedRun(const TCommandLine& ACmd, TScriptedRun& ARun, std::unique_ptr<TRecorderControls>& AControls) {
  ARun.Hidden = ACmd.Hidden;
  SetMessageDlgHook([&ARun](const TMessageDlgRecord& R) { return ReportScriptedMessage(ARun, R); });
  if (ACmd.Duration > 0)
    fmMain->SetStopAfter(ACmd.Duration * 1000, [&ARun] {
      RunHandled(fmMain, [] { fmMain->btStopClick(fmMain); });
      if (fmMain->CloseResult() != 0) {
        Fail("the recording could not be finished: " + KovantaErrorText(fmMain->CloseResult()) + ": " +
             fmMain->RecordingPath());
        ARun.Status = EXIT_FAILED;
      }
      TApplication::quit();
    });
  // However the recording is stopped (--stop, the tray, a failed write), a hidden run ends
  // with it: nobody could start it again.
  if (ACmd.Hidden) {
    AControls->OnCountdownCancelled = [] {
      Fail("nothing was recorded: the start was cancelled during its countdown.");
      QTimer::singleShot(0, [] { TApplication::quit(); });
    };
    std::function<void()> Previous = fmMain->OnRecordingChanged;
    fmMain->OnRecordingChanged = [Previous, &ARun] {
      if (Previous) Previous();
      if (fmMain->Recording())
        ARun.Began = true;
      else if (ARun.Began)
        QTimer::singleShot(0, [] { TApplication::quit(); });
    };
  }
  QTimer::singleShot(0, [&ARun, &AControls] {
    AControls->Start();
    // Once recording, a window someone looks at shows its messages as usual.
    if (!ARun.Hidden && ARun.Status == EXIT_OK) SetMessageDlgHook(nullptr);
  });
}

// The window and everything around it, on the real backends, until the event loop ends.
int RunRecorder(const TCommandLine& ACmd, const std::shared_ptr<TSettingsStore>& AStore, int& argc, char** argv,
                TPortalAccess* APortal) {
  TApplication App(argc, argv);
  NameApplication();
  InstallTranslations();
  std::unique_ptr<TRecorderControls> Controls;
  HandleSignals(App, Controls);
  try {
    fmMain = new TfmMain(nullptr);
  } catch (const std::exception& E) {
    std::fprintf(stderr, "vistrel: the window could not be created: %s\n", MessageOf(E).c_str());
    return EXIT_FAILED;
  }
  fmMain->SetSettings(ACmd.Settings);
  // Options given for this run are not saved, and neither is what is chosen during it.
  if (SavesChoices(ACmd)) fmMain->SetSettingsStore(AStore);
  if (APortal) APortal->InstallAtStart();
  TDesktop Desktop{Controls, nullptr, nullptr};
  SetUpDesktop(ACmd, Desktop);
  TScriptedRun Run;
  if (ACmd.Start) SetUpScriptedRun(ACmd, Run, Controls);
  if (!ACmd.Hidden) fmMain->show();
  const int Result = TApplication::exec();
  Desktop.Hotkeys.reset();
  Controls.reset();
  delete fmMain;
  fmMain = nullptr;
  SetMessageDlgHook(nullptr);
  SetScreenPreparer(nullptr);
  return Run.Status != EXIT_OK ? Run.Status : Result;
}

}  // namespace

int main(int argc, char** argv) {
  QStringList Args;
  for (int I = 0; I < argc; ++I) Args << QString::fromLocal8Bit(argv[I]);
  auto Store = std::make_shared<TSettingsStore>();
  TCommandLine Cmd;
  try {
    // A saved value that does not pass is dropped with a word, never blamed on the command line.
    std::vector<std::string> Dropped;
    const TRecordSettings Saved = Store->Load(&Dropped);
    for (const std::string& W : Dropped) Fail("warning: " + W);
    Cmd = ParseCommandLine(Args, Saved, VISTREL_VERSION);
  } catch (const ECommandLineError& E) {
    Fail(E.Message() + " (vistrel --help lists the options)");
    return EXIT_BAD_ARGUMENTS;
  }
  if (const std::optional<int> Status = RunWithoutDisplay(Cmd, argc, argv)) return *Status;
  if (UsesPortal(Cmd)) {
    // The portal is asked at Start (or for the list): its dialog may wait for the user.
    TPortalAccess Portal(Store);
    if (Cmd.Action == caListSources) return ListPortalSources(Portal);
    if (!Portal.InstallStandby()) return EXIT_FAILED;
    InstallSound();
    return RunRecorder(Cmd, Store, argc, argv, &Portal);
  }
  const std::shared_ptr<IScreenDevice> Screen = OpenScreen();
  if (!Screen) return EXIT_FAILED;
  InstallScreen(Screen);
  if (Cmd.Action == caListSources) return ListSources(*Screen);
  InstallSound();
  return RunRecorder(Cmd, Store, argc, argv, nullptr);
}
