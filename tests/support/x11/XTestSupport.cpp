/*
 * Gives X11 tests a server, child programs, windows, a cursor and pictures whose pixels can be
 * computed again for comparison. Children are started with posix_spawn or posix_spawnp and
 * collected by PID. Window and cursor objects borrow their Display, so the connection must outlive
 * them, and their changes end in XSync so that the server has carried them out before the call
 * returns. PatternPixel is the common formula: PatternPicture fills a picture with it, and
 * PatternWithCursorPixel uses it for the pixels the cursor leaves uncovered.
 */
#include "tests/support/x11/XTestSupport.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xfixes.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace {

// The result points into the strings of AArgs and ends with the null that exec expects. AArgs must
// stay alive and unchanged until the spawn call returns. It serves for environment lists too,
// which have the same form.
std::vector<char*> ArgvOf(std::vector<std::string>& AArgs) {
  std::vector<char*> Argv;
  for (std::string& A : AArgs) Argv.push_back(A.data());
  Argv.push_back(nullptr);
  return Argv;
}

// Waits for a child by PID; after ATimeout it is killed.
void Reap(pid_t APid, std::chrono::milliseconds ATimeout) {
  const auto Deadline = std::chrono::steady_clock::now() + ATimeout;
  for (;;) {
    int ExitStatus = 0;
    const pid_t R = waitpid(APid, &ExitStatus, WNOHANG);
    // waitpid gives 0 while the child still runs. An error such as ECHILD means there is no child
    // left to collect, so waiting on would be pointless.
    if (R == APid || (R == -1 && errno != EINTR)) return;
    if (std::chrono::steady_clock::now() >= Deadline) {
      kill(APid, SIGKILL);
      waitpid(APid, &ExitStatus, 0);
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

}  // namespace

// With -displayfd the server picks a free display number and writes it to the pipe, followed by a
// newline, when it is ready. The destructor does not run for an object whose constructor throws,
// so the error paths after the spawn clean up here.
TXvfbServer::TXvfbServer(const std::vector<std::string>& AArgs) {
  int Pipe[2];
  if (pipe2(Pipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe2 failed");
  std::vector<std::string> Args{"Xvfb", "-displayfd", std::to_string(Pipe[1]), "-nolisten", "tcp", "-noreset"};
  Args.insert(Args.end(), AArgs.begin(), AArgs.end());
  std::vector<char*> Argv = ArgvOf(Args);

  posix_spawn_file_actions_t Actions;
  posix_spawn_file_actions_init(&Actions);
  // The write end must survive the exec under its own number; dup2 onto itself clears
  // close-on-exec.
  posix_spawn_file_actions_adddup2(&Actions, Pipe[1], Pipe[1]);
  posix_spawn_file_actions_addopen(&Actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&Actions, 2, "/dev/null", O_WRONLY, 0);
  const int Rc = posix_spawnp(&FPid, "Xvfb", &Actions, nullptr, Argv.data(), environ);
  posix_spawn_file_actions_destroy(&Actions);
  // Only the server may hold the write end now; otherwise read would never report end of file if
  // the server died early.
  close(Pipe[1]);
  if (Rc != 0) {
    close(Pipe[0]);
    FPid = -1;
    throw std::runtime_error("Xvfb could not be started");
  }

  std::string Number;
  const auto Deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // The number may come in pieces, such as "9" and then "9\n", so reading goes on until the
  // newline. That gives ":99" below.
  while (Number.find('\n') == std::string::npos) {
    const auto Left = std::chrono::duration_cast<std::chrono::milliseconds>(Deadline -
                                                                            std::chrono::steady_clock::now());
    if (Left.count() <= 0) break;
    pollfd P{Pipe[0], POLLIN, 0};
    // A timeout or an interrupted poll goes round again, where the time left is worked out afresh
    // and ends the loop at the deadline.
    if (poll(&P, 1, static_cast<int>(Left.count())) <= 0) continue;
    char Buf[32];
    const ssize_t N = read(Pipe[0], Buf, sizeof Buf);
    if (N <= 0) break;  // the server ended before it was ready
    Number.append(Buf, static_cast<size_t>(N));
  }
  close(Pipe[0]);
  if (Number.find('\n') == std::string::npos) {
    kill(FPid, SIGTERM);
    Reap(FPid, std::chrono::seconds(5));
    FPid = -1;
    throw std::runtime_error("Xvfb did not report a display");
  }
  FDisplayName = ":" + Number.substr(0, Number.find('\n'));
}

TXvfbServer::~TXvfbServer() {
  if (FPid <= 0) return;
  kill(FPid, SIGTERM);
  Reap(FPid, std::chrono::seconds(5));
}

// Waits without a time limit. The result is the exit code, or -1 both when the program cannot be
// started and when a signal ended it.
int RunProgram(const std::vector<std::string>& AArgv) {
  std::vector<std::string> Args = AArgv;
  std::vector<char*> Argv = ArgvOf(Args);
  posix_spawn_file_actions_t Actions;
  posix_spawn_file_actions_init(&Actions);
  posix_spawn_file_actions_addopen(&Actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&Actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t Pid = -1;
  const int Rc = posix_spawnp(&Pid, Argv[0], &Actions, nullptr, Argv.data(), environ);
  posix_spawn_file_actions_destroy(&Actions);
  if (Rc != 0) return -1;
  int ExitStatus = 0;
  while (waitpid(Pid, &ExitStatus, 0) == -1 && errno == EINTR) {
  }
  return WIFEXITED(ExitStatus) ? WEXITSTATUS(ExitStatus) : -1;
}

// Runs the program with a copy of this process's environment less the names in AUnset, and
// collects both output streams until they close. If a pipe or the spawn fails, Result goes back as
// it was constructed.
TProgramResult RunProgramCapture(const std::vector<std::string>& AArgv, const std::vector<std::string>& AUnset) {
  TProgramResult Result;
  std::vector<std::string> Env;
  for (char** E = environ; *E != nullptr; ++E) {
    const std::string Entry = *E;
    bool Drop = false;
    // The "=" keeps longer names apart: unsetting DISPLAY drops "DISPLAY=:1" but keeps
    // "DISPLAY_X=1". Searching back from position 0 matches only at the start.
    for (const std::string& Name : AUnset) Drop = Drop || Entry.rfind(Name + "=", 0) == 0;
    if (!Drop) Env.push_back(Entry);
  }
  std::vector<std::string> Args = AArgv;
  std::vector<char*> Argv = ArgvOf(Args);
  std::vector<char*> Envp = ArgvOf(Env);
  int Out[2];
  int Err[2];
  if (pipe2(Out, O_CLOEXEC) != 0) return Result;
  if (pipe2(Err, O_CLOEXEC) != 0) {
    close(Out[0]);
    close(Out[1]);
    return Result;
  }
  posix_spawn_file_actions_t Actions;
  posix_spawn_file_actions_init(&Actions);
  // The duplicates on 1 and 2 survive the exec, while the original pipe ends close themselves
  // through O_CLOEXEC.
  posix_spawn_file_actions_adddup2(&Actions, Out[1], 1);
  posix_spawn_file_actions_adddup2(&Actions, Err[1], 2);
  pid_t Pid = -1;
  // Unlike posix_spawnp, this does not search PATH, so the first argument must be a path to the
  // program.
  const int Rc = posix_spawn(&Pid, Argv[0], &Actions, nullptr, Argv.data(), Envp.data());
  posix_spawn_file_actions_destroy(&Actions);
  // The parent's write ends must go, or the reads below would never see end of file.
  close(Out[1]);
  close(Err[1]);
  if (Rc == 0) {
    // Both pipes are watched together: reading one to its end first could hang, with the child
    // blocked on the other, full pipe.
    pollfd P[2] = {{Out[0], POLLIN, 0}, {Err[0], POLLIN, 0}};
    int Open = 2;
    while (Open > 0) {
      if (poll(P, 2, 60000) <= 0) break;
      for (int I = 0; I < 2; ++I) {
        if (P[I].fd < 0 || P[I].revents == 0) continue;
        char Buf[4096];
        const ssize_t N = read(P[I].fd, Buf, sizeof Buf);
        if (N > 0) {
          (I == 0 ? Result.Stdout : Result.Stderr).append(Buf, static_cast<size_t>(N));
        } else {
          // poll skips negative descriptors, so a finished stream is not reported again while the
          // other one is still read.
          P[I].fd = -1;
          --Open;
        }
      }
    }
    int ExitStatus = 0;
    while (waitpid(Pid, &ExitStatus, 0) == -1 && errno == EINTR) {
    }
    Result.ExitCode = WIFEXITED(ExitStatus) ? WEXITSTATUS(ExitStatus) : -1;
  }
  close(Out[0]);
  close(Err[0]);
  return Result;
}

void TDisplayClose::operator()(Display* ADisplay) const noexcept { XCloseDisplay(ADisplay); }

TTestDisplayPtr OpenTestDisplay(const std::string& AName) {
  return TTestDisplayPtr(XOpenDisplay(AName.empty() ? nullptr : AName.c_str()));
}

// Returns only after the window is mapped, so the caller can draw into it at once. A zero AParent
// means the root window.
TTestWindow::TTestWindow(Display* ADisplay, int AX, int AY, int AWidth, int AHeight, int ABorder, XWindowId AParent)
    : FDisplay(ADisplay) {
  const Window Parent = AParent != 0 ? AParent : DefaultRootWindow(ADisplay);
  XSetWindowAttributes A{};
  // A window manager leaves such a window alone, so it keeps the position and size asked for and
  // gets no frame.
  A.override_redirect = True;
  A.background_pixel = 0;
  A.border_pixel = WhitePixel(ADisplay, DefaultScreen(ADisplay));
  // Chosen at creation, before mapping, so that the MapNotify awaited below cannot be missed.
  A.event_mask = StructureNotifyMask;
  FWindow = XCreateWindow(ADisplay, Parent, AX, AY, static_cast<unsigned>(AWidth), static_cast<unsigned>(AHeight),
                          static_cast<unsigned>(ABorder), CopyFromParent, InputOutput, CopyFromParent,
                          CWOverrideRedirect | CWBackPixel | CWBorderPixel | CWEventMask, &A);
  XMapRaised(ADisplay, FWindow);
  XEvent E;
  do {
    XWindowEvent(ADisplay, FWindow, StructureNotifyMask, &E);
  } while (E.type != MapNotify);
  XSync(ADisplay, False);
}

TTestWindow::~TTestWindow() {
  XDestroyWindow(FDisplay, FWindow);
  XSync(FDisplay, False);
}

void TTestWindow::PutPicture(int AX, int AY, int AWidth, int AHeight, const std::vector<uint32_t>& APixels) {
  const int Screen = DefaultScreen(FDisplay);
  XImage* Img = XCreateImage(FDisplay, DefaultVisual(FDisplay, Screen),
                             static_cast<unsigned>(DefaultDepth(FDisplay, Screen)), ZPixmap, 0, nullptr,
                             static_cast<unsigned>(AWidth), static_cast<unsigned>(AHeight), 32, 0);
  // XDestroyImage frees this block along with the image, so it must come from malloc. The row
  // length is Xlib's own, as rows are padded to 32 bits.
  Img->data = static_cast<char*>(std::malloc(static_cast<size_t>(Img->bytes_per_line) * AHeight));
  for (int Y = 0; Y < AHeight; ++Y)
    for (int X = 0; X < AWidth; ++X) XPutPixel(Img, X, Y, APixels[static_cast<size_t>(Y) * AWidth + X]);
  GC Gc = XCreateGC(FDisplay, FWindow, 0, nullptr);
  XPutImage(FDisplay, FWindow, Gc, Img, 0, 0, AX, AY, static_cast<unsigned>(AWidth), static_cast<unsigned>(AHeight));
  XFreeGC(FDisplay, Gc);
  XDestroyImage(Img);
  XSync(FDisplay, False);
}

void TTestWindow::Move(int AX, int AY) {
  XMoveWindow(FDisplay, FWindow, AX, AY);
  XSync(FDisplay, False);
}

void ScreenSize(Display* ADisplay, int& AWidth, int& AHeight) {
  AWidth = DisplayWidth(ADisplay, DefaultScreen(ADisplay));
  AHeight = DisplayHeight(ADisplay, DefaultScreen(ADisplay));
}

void WarpPointer(Display* ADisplay, int AX, int AY) {
  // With a root window as destination and no source window, AX and AY are absolute screen
  // coordinates.
  XWarpPointer(ADisplay, None, DefaultRootWindow(ADisplay), 0, 0, 0, 0, AX, AY);
  XSync(ADisplay, False);
}

TTestCursor::TTestCursor(Display* ADisplay, unsigned short AFgRed) : FDisplay(ADisplay) {
  // One bit per pixel and two bytes per row, so a row has room for at most 16 pixels.
  unsigned char Source[SIZE * 2] = {};
  unsigned char Mask[SIZE * 2] = {};
  for (int Y = 0; Y < SIZE; ++Y)
    for (int X = 0; X < SIZE; ++X) {
      // Bitmap data has the leftmost pixel in the lowest bit: X = 10, Y = 3 sets bit 2 (value 4)
      // of byte 3 * 2 + 1 = 7.
      if (InSource(X, Y)) Source[Y * 2 + X / 8] |= static_cast<unsigned char>(1 << (X % 8));
      if (InMask(X, Y)) Mask[Y * 2 + X / 8] |= static_cast<unsigned char>(1 << (X % 8));
    }
  const Window Root = DefaultRootWindow(ADisplay);
  Pixmap S = XCreateBitmapFromData(ADisplay, Root, reinterpret_cast<char*>(Source), SIZE, SIZE);
  Pixmap M = XCreateBitmapFromData(ADisplay, Root, reinterpret_cast<char*>(Mask), SIZE, SIZE);
  XColor Fg{};
  Fg.red = AFgRed;
  XColor Bg{};
  Bg.blue = 0xFFFF;
  // Source bits take the foreground colour and the other mask bits the blue background; outside
  // the mask the cursor is transparent. The hotspot is (3, 5), so with the pointer at (100, 100)
  // the image's corner is at (97, 95).
  FCursor = XCreatePixmapCursor(ADisplay, S, M, &Fg, &Bg, 3, 5);
  // The server keeps what the cursor needs, so the pixmaps can go straight away.
  XFreePixmap(ADisplay, S);
  XFreePixmap(ADisplay, M);
  // Windows that define no cursor of their own inherit this one from the root.
  XDefineCursor(ADisplay, Root, FCursor);
  XSync(ADisplay, False);
}

TTestCursor::~TTestCursor() {
  XUndefineCursor(FDisplay, DefaultRootWindow(FDisplay));
  XFreeCursor(FDisplay, FCursor);
  XSync(FDisplay, False);
}

// The serial tells one cursor image from another, so comparing two results shows a change of
// cursor; 0 stands for no image.
uint32_t TTestCursor::CurrentSerial(Display* ADisplay) {
  XFixesCursorImage* Img = XFixesGetCursorImage(ADisplay);
  const uint32_t S = Img != nullptr ? static_cast<uint32_t>(Img->cursor_serial) : 0;
  XFree(Img);
  return S;
}

// Each channel wraps at 256 and depends on position, so a shifted or swapped picture shows up. For
// (40, 60): red 283 & 0xFF = 0x1B, green 301 & 0xFF = 0x2D, blue 231 = 0xE7, giving 0x1B2DE7.
uint32_t PatternPixel(int AX, int AY) {
  return static_cast<uint32_t>((AX * 7 + 3) & 0xFF) << 16 | static_cast<uint32_t>((AY * 5 + 1) & 0xFF) << 8 |
         static_cast<uint32_t>((AX + 3 * AY + 11) & 0xFF);
}

// The corner is the top left of the cursor image, not the hotspot. The shift moves only the
// pattern: with a shift of 2, an uncovered pixel (10, 10) is expected to equal PatternPixel(12,
// 12).
uint32_t PatternWithCursorPixel(int AX, int AY, int ACornerX, int ACornerY, int APatternShift) {
  const int CX = AX - ACornerX;
  const int CY = AY - ACornerY;
  const bool Opaque = CX >= 0 && CY >= 0 && CX < TTestCursor::SIZE && CY < TTestCursor::SIZE &&
                      TTestCursor::InMask(CX, CY);
  if (!Opaque) return PatternPixel(AX + APatternShift, AY + APatternShift);
  // These match a TTestCursor made with full red, AFgRed = 0xFFFF.
  return TTestCursor::InSource(CX, CY) ? 0xFF0000u : 0x0000FFu;
}

std::vector<uint32_t> PatternPicture(int AWidth, int AHeight) {
  std::vector<uint32_t> P(static_cast<size_t>(AWidth) * AHeight);
  for (int Y = 0; Y < AHeight; ++Y)
    for (int X = 0; X < AWidth; ++X) P[static_cast<size_t>(Y) * AWidth + X] = PatternPixel(X, Y);
  return P;
}

// Lists the System V shared memory segments created by this process, read from the kernel's table;
// those of child processes are left out.
std::vector<TShmSegmentRow> OwnShmSegments() {
  std::vector<TShmSegmentRow> Rows;
  std::ifstream F("/proc/sysvipc/shm");
  std::string Line;
  std::getline(F, Line);  // the header
  const long Self = getpid();
  while (std::getline(F, Line)) {
    std::istringstream S(Line);
    long long Key = 0;
    TShmSegmentRow R;
    std::string Perms;
    long Cpid = 0;
    S >> Key >> R.Id >> Perms >> R.Size >> Cpid;
    // A row that does not parse is skipped, as is one with another creator's PID.
    if (!S || Cpid != Self) continue;
    // The table prints permissions in octal, so "600" becomes 384, which is 0600.
    R.Perms = static_cast<unsigned>(std::stoul(Perms, nullptr, 8));
    Rows.push_back(R);
  }
  return Rows;
}
