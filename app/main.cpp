// The program entry: the real screen and sound backends, the application, the window.
#include <QSocketNotifier>

#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "app/_fmMain.h"
#include "platform/rtl/Exceptions.h"
#include "platform/screen/ScreenDevice.h"
#include "platform/screen/x11/X11Screen.h"
#include "platform/ui/Application.h"
#include "platform/ui/Dialogs.h"
#include "platform/wavein/WaveInDriver.h"
#include "platform/wavein/pulse/PulseWaveIn.h"

#ifndef VISTREL_VERSION
#define VISTREL_VERSION "1.0.0"
#endif

namespace {

int SignalPipe[2] = {-1, -1};

void OnSignal(int) {
  const char C = 1;
  // Only async-signal-safe work here; the event loop does the rest.
  [[maybe_unused]] const ssize_t N = write(SignalPipe[1], &C, 1);
}

}  // namespace

int main(int argc, char** argv) {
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

  // SIGTERM, SIGINT and SIGHUP (the terminal went away) close the window, which finishes a
  // running recording, and end the program even while a dialog waits.
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, SignalPipe) == 0) {
    auto* Notifier = new QSocketNotifier(SignalPipe[0], QSocketNotifier::Read, &App);
    QObject::connect(Notifier, &QSocketNotifier::activated, [] {
      char C;
      [[maybe_unused]] const ssize_t N = read(SignalPipe[0], &C, 1);
      CloseOpenDialogs();
      if (fmMain) fmMain->close();
      TApplication::quit();
    });
    struct sigaction Sa {};
    Sa.sa_handler = OnSignal;
    sigemptyset(&Sa.sa_mask);
    Sa.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &Sa, nullptr);
    sigaction(SIGINT, &Sa, nullptr);
    sigaction(SIGHUP, &Sa, nullptr);
  }
  // A file-size limit is met as a failed write, like a full disk, and told; it must not end
  // the program before the recording is finished.
  signal(SIGXFSZ, SIG_IGN);
  // A lost display makes Xlib and Qt call exit(): the recording is finished on the way out.
  std::atexit([] {
    if (fmMain) fmMain->FinishBeforeExit();
  });

  int Result = 0;
  try {
    fmMain = new TfmMain(nullptr);
  } catch (const std::exception& E) {
    const auto* Ex = dynamic_cast<const Exception*>(&E);
    std::fprintf(stderr, "vistrel: the window could not be created: %s\n", Ex ? Ex->Message().c_str() : E.what());
    return 1;
  }
  fmMain->show();
  Result = TApplication::exec();
  delete fmMain;
  fmMain = nullptr;
  return Result;
}
