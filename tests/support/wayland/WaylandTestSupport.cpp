/*
 * Runs the outside programs a Wayland test needs and ties their lifetime to C++ objects. Spawn
 * returns a PID that its caller must wait for, or the ended child stays a zombie: SwayCommand does
 * so at once to read the exit code, while TBackgroundProgram and TEmptyBus keep the PID and pass
 * it to Stop on destruction. TEmptyBus also owns a temporary folder holding its bus configuration
 * and socket. Picture writing is independent of the processes.
 */
#include "tests/support/wayland/WaylandTestSupport.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QImage>
#include <cerrno>
#include <cstdio>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace {

// Started with no input and its output thrown away.
pid_t Spawn(const std::vector<std::string>& AArgv) {
  // posix_spawnp wants writable char pointers, so they point into this copy, which must live until
  // the call returns.
  std::vector<std::string> Args = AArgv;
  std::vector<char*> Argv;
  for (std::string& A : Args) Argv.push_back(A.data());
  Argv.push_back(nullptr);
  posix_spawn_file_actions_t Actions;
  posix_spawn_file_actions_init(&Actions);
  posix_spawn_file_actions_addopen(&Actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&Actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&Actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t Pid = -1;
  const int Rc = posix_spawnp(&Pid, Argv[0], &Actions, nullptr, Argv.data(), environ);
  posix_spawn_file_actions_destroy(&Actions);
  if (Rc != 0) throw std::runtime_error("cannot start " + AArgv[0]);
  return Pid;
}

void Stop(pid_t APid) {
  if (APid <= 0) return;
  kill(APid, SIGTERM);
  // SIGTERM gets 100 checks 20 ms apart, about 2 s, before SIGKILL, which a program cannot catch.
  for (int I = 0; I < 100; ++I) {
    if (waitpid(APid, nullptr, WNOHANG) == APid) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  kill(APid, SIGKILL);
  waitpid(APid, nullptr, 0);
}

}  // namespace

TBackgroundProgram::TBackgroundProgram(const std::vector<std::string>& AArgv) : FPid(Spawn(AArgv)) {}
TBackgroundProgram::~TBackgroundProgram() { Stop(FPid); }
bool TBackgroundProgram::Running() { return waitpid(FPid, nullptr, WNOHANG) == 0; }

bool SwayCommand(const std::string& ACommand) {
  const pid_t Pid = Spawn({"swaymsg", ACommand});
  int Status = 0;
  // A wait broken off by a signal must be repeated: Status would still be 0, which reads as a
  // successful exit.
  while (waitpid(Pid, &Status, 0) == -1 && errno == EINTR) {
  }
  return WIFEXITED(Status) && WEXITSTATUS(Status) == 0;
}

void WritePng(const std::string& APath, int AWidth, int AHeight, const std::vector<uint32_t>& APixels) {
  QImage Image(AWidth, AHeight, QImage::Format_RGB32);
  for (int Y = 0; Y < AHeight; ++Y) {
    auto* Row = reinterpret_cast<uint32_t*>(Image.scanLine(Y));
    // Format_RGB32 expects the top byte to be 0xFF, so 0x00112233 is stored as 0xFF112233.
    for (int X = 0; X < AWidth; ++X) Row[X] = 0xFF000000u | APixels[static_cast<size_t>(Y) * AWidth + X];
  }
  if (!Image.save(QString::fromStdString(APath), "PNG")) throw std::runtime_error("cannot write " + APath);
}

TEmptyBus::TEmptyBus() {
  char Template[] = "/tmp/vistrel-bus.XXXXXX";
  if (!mkdtemp(Template)) throw std::runtime_error("cannot make a folder for a D-Bus bus");
  FFolder = Template;
  const std::string Config = FFolder + "/bus.conf";
  std::ofstream(Config) << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                           " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                           "<busconfig><type>session</type><listen>unix:path="
                        << FFolder << "/bus</listen><auth>EXTERNAL</auth>"
                        << "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/><allow "
                           "eavesdrop=\"true\"/><allow own=\"*\"/></policy>"
                        << "</busconfig>\n";
  // With --nofork the daemon stays our direct child, so FPid is the process that Stop must end.
  FPid = Spawn({"dbus-daemon", "--config-file=" + Config, "--nofork", "--nopidfile"});
  FAddress = "unix:path=" + FFolder + "/bus";
  struct stat St;
  // Clients can connect only once the socket file exists; it is looked for up to 500 times, 10 ms
  // apart, about 5 s.
  for (int I = 0; I < 500 && stat((FFolder + "/bus").c_str(), &St) != 0; ++I)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

TEmptyBus::~TEmptyBus() {
  // The daemon ends first, then its files go, because rmdir removes only an empty folder.
  Stop(FPid);
  std::remove((FFolder + "/bus").c_str());
  std::remove((FFolder + "/bus.conf").c_str());
  rmdir(FFolder.c_str());
}
