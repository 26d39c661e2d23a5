/*
 * Drives the built vistrel from outside for end-to-end tests. TTestWindow and TTestSound each run
 * a thread that shows a known picture or plays a known sound, while TRecorder runs a private copy
 * of the program and works it through xdotool and signals. Child processes go through Spawn and
 * WaitExit, which RunCommand joins into one call that also collects output. With a launched
 * program the order is Launch, PlaceWindow, which finds the window, and then the clicks; Run needs
 * none of these. TonePower measures how strongly one frequency is present in recorded samples.
 */
#include "tests/support/e2e/E2ESupport.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <pulse/error.h>
#include <pulse/simple.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <stdexcept>

#ifndef VISTREL_BIN_DIR
#error "VISTREL_BIN_DIR must name the folder of the built vistrel"
#endif

extern char** environ;

namespace {

struct TDisplayClose {
  void operator()(Display* P) const noexcept { XCloseDisplay(P); }
};
using TDisplayPtr = std::unique_ptr<Display, TDisplayClose>;
struct TSimpleFree {
  void operator()(pa_simple* P) const noexcept { pa_simple_free(P); }
};
using TSimplePtr = std::unique_ptr<pa_simple, TSimpleFree>;

// Returns the child's pid, or -1 when it could not be started. With AOutFd below 0 the child keeps
// this process's own output. The descriptor made by dup2 does not inherit close-on-exec, so a pipe
// opened with O_CLOEXEC still reaches the child as its standard output.
pid_t Spawn(const std::vector<std::string>& AArgs, int AOutFd, char** AEnv, bool AWithStderr = false) {
  std::vector<char*> Argv;
  for (const std::string& A : AArgs) Argv.push_back(const_cast<char*>(A.c_str()));
  Argv.push_back(nullptr);
  posix_spawn_file_actions_t Fa;
  posix_spawn_file_actions_init(&Fa);
  if (AOutFd >= 0) posix_spawn_file_actions_adddup2(&Fa, AOutFd, STDOUT_FILENO);
  if (AOutFd >= 0 && AWithStderr) posix_spawn_file_actions_adddup2(&Fa, AOutFd, STDERR_FILENO);
  pid_t Pid = -1;
  const int R = posix_spawnp(&Pid, Argv[0], &Fa, nullptr, Argv.data(), AEnv);
  posix_spawn_file_actions_destroy(&Fa);
  return R == 0 ? Pid : -1;
}

// Waits for APid at most ATimeoutMs; the exit status, or -1 (and the child is killed).
int WaitExit(pid_t APid, int ATimeoutMs) {
  const auto Deadline = TClock::now() + std::chrono::milliseconds(ATimeoutMs);
  for (;;) {
    int ExitStatus = 0;
    const pid_t R = waitpid(APid, &ExitStatus, WNOHANG);
    // A child ended by a signal reports 128 plus its number, as shells do: SIGTERM (15) gives 143.
    if (R == APid) return WIFEXITED(ExitStatus) ? WEXITSTATUS(ExitStatus) : 128 + WTERMSIG(ExitStatus);
    if (R < 0) return -1;
    if (TClock::now() > Deadline) {
      kill(APid, SIGKILL);
      // Waits again after the kill so that the child does not stay behind as a zombie.
      waitpid(APid, &ExitStatus, 0);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

}  // namespace

int RunCommand(const std::vector<std::string>& AArgs, std::string* AOutput, int ATimeoutMs, bool AWithStderr) {
  int Pipe[2];
  if (pipe2(Pipe, O_CLOEXEC) != 0) return -1;
  const pid_t Pid = Spawn(AArgs, Pipe[1], environ, AWithStderr);
  // The reader sees the end of the pipe only when every write end is closed, this process's own
  // included.
  close(Pipe[1]);
  if (Pid < 0) {
    close(Pipe[0]);
    return -1;
  }
  std::string Out;
  // Read while the child runs: a pipe holds a limited amount, and a child that filled it would
  // block and never exit. After a timeout the caller still gets what was printed until then.
  std::thread Reader([&] {
    char Buf[4096];
    ssize_t N;
    while ((N = read(Pipe[0], Buf, sizeof Buf)) > 0) Out.append(Buf, static_cast<size_t>(N));
  });
  const int ExitStatus = WaitExit(Pid, ATimeoutMs);
  Reader.join();
  close(Pipe[0]);
  if (AOutput) *AOutput = Out;
  return ExitStatus;
}

// ---- TTestWindow ---------------------------------------------------------------------------

TTestWindow::TTestWindow(int32_t AWidth, int32_t AHeight, TDraw ADraw)
    : FWidth(AWidth), FHeight(AHeight), FDraw(std::move(ADraw)) {}

// The thread uses this object's members, so it must have ended before they are destroyed. The join
// also covers a window that was never started.
TTestWindow::~TTestWindow() {
  FStop = true;
  if (FThread.joinable()) FThread.join();
}

void TTestWindow::Start() {
  FThread = std::thread([this] { run_Drawing(); });
  while (!FReady) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  // run_Drawing sets FError before FReady, so a failure is known once the loop above ends, and is
  // thrown on the caller's thread.
  if (!FError.empty()) throw std::runtime_error(FError);
}

// Uses a connection of its own, apart from the drawing thread's. The position is relative to the
// root window, and XSync returns only after the server has handled the move.
void TTestWindow::MovePointer(int32_t AX, int32_t AY) {
  TDisplayPtr D(XOpenDisplay(nullptr));
  if (!D) throw std::runtime_error("no X display to move the pointer on");
  XWarpPointer(D.get(), 0, DefaultRootWindow(D.get()), 0, 0, 0, 0, AX, AY);
  XSync(D.get(), False);
}

void TTestWindow::run_Drawing() {
  TDisplayPtr D(XOpenDisplay(nullptr));
  if (!D) {
    FError = "no X display: the end-to-end tests run inside scripts/testenv";
    FReady = true;
    return;
  }
  Display* Dpy = D.get();
  const int Scr = DefaultScreen(Dpy);
  XSetWindowAttributes A{};
  // The window manager leaves such a window alone, so it stays undecorated at 0, 0 in exactly the
  // size asked for.
  A.override_redirect = True;
  A.background_pixel = BlackPixel(Dpy, Scr);
  const Window W = XCreateWindow(Dpy, RootWindow(Dpy, Scr), 0, 0, static_cast<unsigned>(FWidth),
                                 static_cast<unsigned>(FHeight), 0, CopyFromParent, InputOutput, CopyFromParent,
                                 CWOverrideRedirect | CWBackPixel, &A);
  XMapRaised(Dpy, W);
  const GC Gc = XCreateGC(Dpy, W, 0, nullptr);
  XSync(Dpy, False);
  TSurface S;
  S.Fill = [&](int32_t X, int32_t Y, int32_t Wd, int32_t H, uint32_t Rgb) {
    // A TrueColor visual of depth 24: the pixel value is the RGB value.
    XSetForeground(Dpy, Gc, Rgb);
    XFillRectangle(Dpy, W, Gc, X, Y, static_cast<unsigned>(Wd), static_cast<unsigned>(H));
  };
  const auto T0 = TClock::now();
  // The picture for time 0 is drawn and synced before FReady is set, so Start returns with it
  // already sent to the window.
  FDraw(S, 0);
  XSync(Dpy, False);
  FReady = true;
  int Pass = 0;
  while (!FStop) {
    FDraw(S, std::chrono::duration<double>(TClock::now() - T0).count());
    // Comes back to the top every 20 passes, a little over 100 ms, in case another window has
    // covered it.
    if (++Pass % 20 == 0) XRaiseWindow(Dpy, W);
    XSync(Dpy, False);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  XFreeGC(Dpy, Gc);
  XDestroyWindow(Dpy, W);
  XSync(Dpy, False);
}

// ---- TTestSound ----------------------------------------------------------------------------

TTestSound::TTestSound(TGenerate AGenerate, int32_t ABufferMs)
    : FGenerate(std::move(AGenerate)), FBufferMs(ABufferMs) {}

TTestSound::~TTestSound() {
  FStop = true;
  if (FThread.joinable()) FThread.join();
}

void TTestSound::Start() {
  FThread = std::thread([this] { run_Player(); });
  while (!FReady) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  if (!FError.empty()) throw std::runtime_error(FError);
}

// Plays blocks of 441 frames, 10 ms each at 44100 Hz. No sleep is needed: pa_simple_write blocks
// while the buffer is full, and that paces the loop.
void TTestSound::run_Player() {
  constexpr int32_t RATE = 44100, FRAMES = 441;
  pa_sample_spec Spec{PA_SAMPLE_FLOAT32LE, RATE, 2};
  // The latency of the buffer is measured and allowed for.
  pa_buffer_attr Attr{};
  Attr.maxlength = static_cast<uint32_t>(-1);
  // The fill level the server aims for, in bytes. 50 ms would be 2205 frames of two 4-byte floats,
  // 17640 bytes. The fields set to -1 are left to the server.
  Attr.tlength = static_cast<uint32_t>(pa_usec_to_bytes(static_cast<pa_usec_t>(FBufferMs) * 1000, &Spec));
  Attr.prebuf = static_cast<uint32_t>(-1);
  Attr.minreq = static_cast<uint32_t>(-1);
  Attr.fragsize = static_cast<uint32_t>(-1);
  int Err = 0;
  TSimplePtr S(
      pa_simple_new(nullptr, "vistrel-e2e", PA_STREAM_PLAYBACK, "spk", "test sound", &Spec, nullptr, &Attr, &Err));
  if (!S) {
    FError = std::string("PulseAudio playback into spk failed: ") + pa_strerror(Err);
    FReady = true;
    return;
  }
  FReady = true;
  std::vector<float> Chunk(FRAMES * 2);
  for (int64_t N = 0; !FStop; ++N) {
    // The time comes from the block count, not from a running sum, so rounding errors do not add
    // up: block 100 starts at 1.0 s.
    FGenerate(static_cast<double>(N) * FRAMES / RATE, Chunk.data(), FRAMES);
    if (pa_simple_write(S.get(), Chunk.data(), Chunk.size() * sizeof(float), &Err) < 0) return;
    const pa_usec_t L = pa_simple_get_latency(S.get(), &Err);
    // Microseconds become seconds; if the query fails, the last good value stays.
    if (L != static_cast<pa_usec_t>(-1)) FLatency = static_cast<double>(L) / 1e6;
  }
}

// ---- TRecorder -----------------------------------------------------------------------------

TRecorder::TRecorder() {
  // A writable array, because mkdtemp replaces the X's in place.
  char Tmpl[] = "/tmp/vistrel-e2e.XXXXXX";
  if (!mkdtemp(Tmpl)) throw std::runtime_error("mkdtemp failed");
  FFolder = Tmpl;
  namespace fs = std::filesystem;
  for (const char* F : {"vistrel", "libkovanta.so"})
    fs::copy_file(fs::path(VISTREL_BIN_DIR) / F, fs::path(FFolder) / F);
}

TRecorder::~TRecorder() {
  // Only for a child that Terminate or Wait has not collected. The check matters: kill with pid -1
  // would signal every process this user may signal.
  if (FPid > 0) {
    kill(FPid, SIGKILL);
    int S;
    waitpid(FPid, &S, 0);
  }
  // VISTREL_E2E_KEEP keeps the folder and its Test.avi for a look afterwards.
  if (std::getenv("VISTREL_E2E_KEEP")) return;
  // With an error code remove_all reports failures without throwing filesystem errors out of the
  // destructor.
  std::error_code Ec;
  std::filesystem::remove_all(FFolder, Ec);
}

void TRecorder::Launch(const std::vector<std::string>& AExtraEnv, const std::vector<std::string>& AArgs) {
  // Settings live inside the temporary folder, so a test neither reads nor changes the user's own.
  // The inherited variable is skipped below so that it cannot compete with this one.
  std::vector<std::string> Env{"XDG_CONFIG_HOME=" + FFolder + "/config"};
  for (char** E = environ; *E; ++E) {
    if (std::string(*E).rfind("XDG_CONFIG_HOME=", 0) == 0) continue;
    Env.emplace_back(*E);
    // libxkbcommon-x11 hands strndup atom names that are not NUL-terminated (a length bounds
    // them); AddressSanitizer's strict string checks read past them while Qt connects to X.
    if (Env.back().rfind("ASAN_OPTIONS=", 0) == 0) Env.back() += ":strict_string_checks=0";
  }
  for (const std::string& E : AExtraEnv) Env.push_back(E);
  // Pointers are taken only once Env is complete, since a growing vector may move its strings.
  std::vector<char*> EnvP;
  for (std::string& E : Env) EnvP.push_back(E.data());
  EnvP.push_back(nullptr);
  std::vector<std::string> Argv{FFolder + "/vistrel"};
  Argv.insert(Argv.end(), AArgs.begin(), AArgs.end());
  FPid = Spawn(Argv, -1, EnvP.data());
  if (FPid < 0) throw std::runtime_error("vistrel could not be started");
}

// Runs the program to its end in one call, without touching FPid, so it is independent of Launch.
// The env command sets the variables; AOut receives standard output and errors together.
int TRecorder::Run(const std::vector<std::string>& AArgs, std::string& AOut, int ATimeoutMs,
                   const std::vector<std::string>& AExtraEnv) const {
  std::vector<std::string> Cmd{"env", "XDG_CONFIG_HOME=" + FFolder + "/config"};
  Cmd.insert(Cmd.end(), AExtraEnv.begin(), AExtraEnv.end());
  // As Launch does: libxkbcommon-x11 hands Qt atom names without their NUL.
  if (const char* Asan = std::getenv("ASAN_OPTIONS"))
    Cmd.push_back(std::string("ASAN_OPTIONS=") + Asan + ":strict_string_checks=0");
  Cmd.push_back(FFolder + "/vistrel");
  Cmd.insert(Cmd.end(), AArgs.begin(), AArgs.end());
  AOut.clear();
  return RunCommand(Cmd, &AOut, ATimeoutMs, true);
}

void TRecorder::PlaceWindow(int32_t AX, int32_t AY) {
  // Qt also makes hidden helper windows with the same name: only the visible one is ours.
  const auto Deadline = TClock::now() + std::chrono::seconds(20);
  std::string Out;
  while (TClock::now() < Deadline) {
    Out.clear();
    if (RunCommand({"xdotool", "search", "--onlyvisible", "--name", "^Vistrel$"}, &Out) == 0 && !Out.empty()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  if (Out.empty()) throw std::runtime_error("the Vistrel window did not appear");
  // xdotool prints one window id per line; the first is taken and later used by click_At.
  FWindow = Out.substr(0, Out.find('\n'));
  RunCommand({"xdotool", "windowmove", "--sync", FWindow, std::to_string(AX), std::to_string(AY)});
  // A recording started within a few seconds of the program's start gets its first sound
  // block from the PulseAudio backend late (about 1.2 s, over 1.5 s in a sanitized build),
  // and the frames that the pacing loop then writes to catch up all show one picture; the
  // tests start once the program has settled, as a user would.
  std::this_thread::sleep_for(std::chrono::milliseconds(3500));
}

void TRecorder::click_At(int32_t AX, int32_t AY) {
  if (RunCommand({"xdotool", "mousemove", "--window", FWindow, std::to_string(AX), std::to_string(AY), "click", "1"}) !=
      0)
    throw std::runtime_error("xdotool could not click the Vistrel window");
}

// The centres of btStart (8, 9, 75 x 25) and btStop (89, 9, 75 x 25).
void TRecorder::ClickStart() { click_At(45, 21); }
// In whole numbers, 89 + 75 / 2 is 126 and 9 + 25 / 2 is 21.
void TRecorder::ClickStop() { click_At(126, 21); }

// With ASignal 0 nothing is sent and the call only waits. Returns what WaitExit reports, or -1
// when no program is running.
int TRecorder::Terminate(int ATimeoutMs, int ASignal) {
  if (FPid <= 0) return -1;
  if (ASignal != 0) kill(FPid, ASignal);
  const int ExitStatus = WaitExit(FPid, ATimeoutMs);
  // The child has been collected, and the system may reuse its pid, so the destructor must not
  // signal it.
  FPid = -1;
  return ExitStatus;
}

int TRecorder::Wait(int ATimeoutMs) {
  if (FPid <= 0) return -1;
  const int ExitStatus = WaitExit(FPid, ATimeoutMs);
  FPid = -1;
  return ExitStatus;
}

// Goertzel's algorithm: the power of one frequency without a full transform. AFrom and ATo count
// frames, not floats, and only the first channel is read; ATo must be greater than AFrom, as the
// result is divided by the length squared. That makes it independent of length: a sine of
// amplitude 0.5 over whole periods gives 0.5 * 0.5 / 4 = 0.0625.
double TonePower(const std::vector<float>& ASamples, int32_t AChannels, size_t AFrom, size_t ATo, double AFrequency,
                 int32_t ASampleRate) {
  const double K = 2 * std::cos(2 * M_PI * AFrequency / ASampleRate);
  double S1 = 0, S2 = 0;
  for (size_t I = AFrom; I < ATo; ++I) {
    const double S0 = ASamples[I * static_cast<size_t>(AChannels)] + K * S1 - S2;
    S2 = S1;
    S1 = S0;
  }
  const double N = static_cast<double>(ATo - AFrom);
  return (S1 * S1 + S2 * S2 - K * S1 * S2) / (N * N);
}
