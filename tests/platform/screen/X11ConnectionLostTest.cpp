// The program's handler for a lost X connection: an X server of the test's own is stopped
// under an X11 screen that is grabbing, in a child process, which must run the handler once
// and then end.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "platform/rtl/Types.h"
#include "platform/screen/x11/X11Screen.h"

namespace {

// Starts "Xvfb -displayfd" as a child; gives its PID and the display name it chose.
bool StartXvfb(pid_t& APid, std::string& ADisplay) {
  int Fds[2];
  if (pipe(Fds) != 0) return false;
  const pid_t Pid = fork();
  if (Pid < 0) return false;
  if (Pid == 0) {
    close(Fds[0]);
    // The server's own messages stay out of the output the test reads.
    const int Null = open("/dev/null", O_WRONLY);
    if (Null >= 0) {
      dup2(Null, 1);
      dup2(Null, 2);
    }
    const std::string Fd = std::to_string(Fds[1]);
    execlp("Xvfb", "Xvfb", "-displayfd", Fd.c_str(), "-screen", "0", "320x240x24", "-nolisten", "tcp",
           static_cast<char*>(nullptr));
    _exit(127);
  }
  close(Fds[1]);
  char Buf[32] = {};
  size_t N = 0;
  while (N < sizeof Buf - 1) {
    const ssize_t R = read(Fds[0], Buf + N, sizeof Buf - 1 - N);
    if (R <= 0) break;
    N += static_cast<size_t>(R);
    if (Buf[N - 1] == '\n') break;
  }
  close(Fds[0]);
  APid = Pid;
  std::string Number(Buf, N);
  while (!Number.empty() && (Number.back() == '\n' || Number.back() == ' ')) Number.pop_back();
  ADisplay = ":" + Number;
  return !Number.empty();
}

int GCalls = 0;

// The child's whole life: open the screen, set the handler, stop the server, grab on.
[[noreturn]] void GrabUntilTheServerIsGone() {
  pid_t Xvfb = 0;
  std::string Display;
  if (!StartXvfb(Xvfb, Display)) {
    std::fprintf(stderr, "could not start Xvfb\n");
    _exit(3);
  }
  {
    TX11Screen Screen(Display);
    SetX11ConnectionLostHandler([] { std::fprintf(stderr, ++GCalls == 1 ? "handler ran once\n" : "HANDLER AGAIN\n"); });
    uint8_t Pixels[16 * 16 * 4];
    if (!Screen.Grab(Rect(0, 0, 16, 16), Pixels, 16 * 4)) _exit(4);
    kill(Xvfb, SIGTERM);
    waitpid(Xvfb, nullptr, 0);
    for (int I = 0; I < 1000; ++I) {
      Screen.Grab(Rect(0, 0, 16, 16), Pixels, 16 * 4);
      TCursorState State;
      Screen.GetCursorState(State);
      usleep(10000);
    }
  }
  std::fprintf(stderr, "the process went on without its X server\n");
  _exit(5);
}

TEST(X11ConnectionLost, TheHandlerRunsOnceThenTheProcessEnds) {
  GTEST_FLAG_SET(death_test_style, "fast");
  EXPECT_EXIT(GrabUntilTheServerIsGone(), testing::ExitedWithCode(1), "^handler ran once\n[^H]*$");
}

TEST(X11ConnectionLost, AScreenThatClosesNormallyNeverCallsIt) {
  GTEST_FLAG_SET(death_test_style, "fast");
  EXPECT_EXIT(
      {
        pid_t Xvfb = 0;
        std::string Display;
        if (!StartXvfb(Xvfb, Display)) _exit(3);
        SetX11ConnectionLostHandler([] { std::fprintf(stderr, "handler ran\n"); });
        {
          TX11Screen Screen(Display);
          uint8_t Pixels[16 * 16 * 4];
          Screen.Grab(Rect(0, 0, 16, 16), Pixels, 16 * 4);
        }
        kill(Xvfb, SIGTERM);
        waitpid(Xvfb, nullptr, 0);
        std::fprintf(stderr, "closed\n");
        _exit(0);
      },
      testing::ExitedWithCode(0), "^closed\n$");
}

}  // namespace
