// The program entry: the real screen and sound backends, the application, the window.
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QSocketNotifier>

#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "app/EverydayOptions.h"
#include "app/GlobalHotkeys.h"
#include "app/RecorderControls.h"
#include "app/RemoteControl.h"
#include "app/TrayIcon.h"
#include "app/_fmMain.h"
#include "platform/rtl/Exceptions.h"
#include "platform/screen/ScreenDevice.h"
#include "platform/screen/x11/X11Screen.h"
#include "platform/ui/Application.h"
#include "platform/wavein/WaveInDriver.h"
#include "platform/wavein/pulse/PulseWaveIn.h"

#ifndef VISTREL_VERSION
#define VISTREL_VERSION "1.0.0"
#endif

namespace {

int SignalPipe[2] = {-1, -1};

void OnSignal(int ASignal) {
  const char C = static_cast<char>(ASignal);
  // Only async-signal-safe work here; the event loop does the rest.
  [[maybe_unused]] const ssize_t N = write(SignalPipe[1], &C, 1);
}

}  // namespace

int main(int argc, char** argv) {
  // The options that need no display come first: --toggle/--stop/--pause only talk to the
  // recorder already running.
  QStringList Args;
  for (int I = 0; I < argc; ++I) Args << QString::fromLocal8Bit(argv[I]);
  QCommandLineParser Parser;
  Parser.addHelpOption();
  Parser.addVersionOption();
  AddEverydayOptions(Parser);
  if (!Parser.parse(Args)) {
    std::fprintf(stderr, "vistrel: %s\n", Parser.errorText().toLocal8Bit().constData());
    return 2;
  }
  int StartDelay = 0;
  if (const QString Why = StartDelayOf(Parser, StartDelay); !Why.isEmpty()) {
    std::fprintf(stderr, "vistrel: %s\n", Why.toLocal8Bit().constData());
    return 2;
  }
  if (const auto Command = RemoteCommandOf(Parser)) {
    QCoreApplication Core(argc, argv);
    QString Message;
    const int Rc = SendRemoteCommand(*Command, &Message);
    if (Rc != 0) std::fprintf(stderr, "vistrel: %s\n", Message.toLocal8Bit().constData());
    return Rc;
  }

  // Without a display Qt would abort; say so in one sentence instead.
  std::shared_ptr<IScreenDevice> Screen;
  try {
    Screen = CreateX11Screen();
  } catch (const std::exception&) {
  }
  if (!Screen) {
    const char* Name = std::getenv("DISPLAY");
    std::fprintf(stderr, "vistrel: cannot open the X display%s%s%s; start Vistrel from a graphical desktop session.\n",
                 Name && *Name ? " \"" : "", Name && *Name ? Name : "", Name && *Name ? "\"" : "");
    return 1;
  }
  InstallScreenDevice(Screen);
  InstallWaveInDriver(std::make_shared<TPulseWaveInDriver>());

  TApplication App(argc, argv);
  TApplication::setApplicationName("Vistrel");
  TApplication::setApplicationDisplayName("Vistrel");
  TApplication::setApplicationVersion(VISTREL_VERSION);
  TApplication::setDesktopFileName("vistrel");
  TApplication::setWindowIcon(StateIcon(TRecordingState::Idle));
  if (Parser.isSet("help")) Parser.showHelp(0);
  if (Parser.isSet("version")) Parser.showVersion();

  // SIGTERM and SIGINT close the window, which finishes a running recording; SIGUSR1 pauses
  // or resumes it.
  std::unique_ptr<TRecorderControls> Controls;
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, SignalPipe) == 0) {
    auto* Notifier = new QSocketNotifier(SignalPipe[0], QSocketNotifier::Read, &App);
    QObject::connect(Notifier, &QSocketNotifier::activated, [&Controls] {
      char C = 0;
      [[maybe_unused]] const ssize_t N = read(SignalPipe[0], &C, 1);
      if (C == SIGUSR1) {
        if (Controls) Controls->PauseResume();
      } else if (fmMain) {
        fmMain->close();
      }
    });
    struct sigaction Sa {};
    Sa.sa_handler = OnSignal;
    sigemptyset(&Sa.sa_mask);
    Sa.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &Sa, nullptr);
    sigaction(SIGINT, &Sa, nullptr);
    sigaction(SIGUSR1, &Sa, nullptr);
  }

  int Result = 0;
  try {
    fmMain = new TfmMain(nullptr);
  } catch (const std::exception& E) {
    const auto* Ex = dynamic_cast<const Exception*>(&E);
    std::fprintf(stderr, "vistrel: the window could not be created: %s\n", Ex ? Ex->Message().c_str() : E.what());
    return 1;
  }
  Controls = std::make_unique<TRecorderControls>(fmMain);
  Controls->SetStartDelay(StartDelay);
  Controls->ShowTray();
  TRemoteControl Remote([&Controls](const QString& ACommand) { return Controls->Command(ACommand); });
  if (QString Why; !Remote.Listen(&Why))
    std::fprintf(stderr, "vistrel: --toggle, --stop and --pause will not reach this Vistrel: %s\n",
                 Why.toLocal8Bit().constData());
  std::unique_ptr<TGlobalHotkeys> Hotkeys;
  try {
    Hotkeys = std::make_unique<TGlobalHotkeys>([&Controls] { Controls->Toggle(); },
                                               [&Controls] { Controls->PauseResume(); });
    QString ToggleKey, PauseKey;
    HotkeysOf(Parser, ToggleKey, PauseKey);
    for (const QString& Problem : Hotkeys->Install(ToggleKey, PauseKey))
      Controls->ShowWarning("hotkeys:" + Problem, Problem);
  } catch (const std::exception&) {
    Controls->ShowWarning("hotkeys", "the global hotkeys are not available on this display.");
  }
  fmMain->show();
  Result = TApplication::exec();
  Hotkeys.reset();
  Controls.reset();
  delete fmMain;
  fmMain = nullptr;
  return Result;
}
