// What recording a still screen costs, X server and recorder together: TScreenCapture with the
// cursor at 1920 x 1080 and 30 ticks a second, on an X11 screen that follows the DAMAGE
// extension against one that reads the screen at every tick, in alternating rounds of one run.
// Three screens: wholly still, still but for a text cursor blinking twice a second, and (to show
// what following damage costs where it cannot help) all of it drawn anew at every tick.
// Run inside the test environment, whose X server's pid it reads:
//   VISTREL_TEST_SCREEN=1920x1080x24 scripts/testenv -- build/bin/bench_capture_still [seconds a round] [rounds]
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/capture/StillScreen.h"
#include "capture/ScreenCapture.h"
#include "platform/rtl/Exceptions.h"
#include "platform/screen/ScreenDevice.h"
#include "platform/screen/x11/X11Screen.h"

namespace {

constexpr int WIDTH = 1920;
constexpr int HEIGHT = 1080;
constexpr int TICKS_PER_SECOND = 30;
constexpr int BLINKS_PER_SECOND = 2;

double ProcessCpuSeconds() {
  timespec T{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &T);
  return static_cast<double>(T.tv_sec) + static_cast<double>(T.tv_nsec) / 1e9;
}

// User and system time of another process, from /proc; -1 when it cannot be read.
double OtherCpuSeconds(pid_t APid) {
  std::ifstream F("/proc/" + std::to_string(APid) + "/stat");
  std::string Line;
  if (!std::getline(F, Line)) return -1;
  // The command name may hold spaces: the fields after it start past its closing parenthesis.
  const size_t Close = Line.rfind(')');
  if (Close == std::string::npos) return -1;
  std::istringstream Rest(Line.substr(Close + 2));
  std::string Field;
  unsigned long long UTime = 0;
  unsigned long long STime = 0;
  // Fields 3..13 come before utime (14) and stime (15).
  for (int I = 3; I <= 13; ++I) Rest >> Field;
  Rest >> UTime >> STime;
  return static_cast<double>(UTime + STime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

struct TCost {
  double Recorder = 0;
  double Server = 0;
  uint64_t Reads = 0;
  int Ticks = 0;
  double Total() const { return Recorder + Server; }
};

enum class TContent { Still, Blinking, Moving };

// One round: ASeconds of ticks on AScreen showing AContent.
TCost Round(const std::shared_ptr<TX11Screen>& AScreen, TStillScreen& AStill, TContent AContent, double ASeconds,
            pid_t AServer) {
  using TClock = std::chrono::steady_clock;
  InstallScreenDevice(AScreen);
  TScreenCapture Capture(nullptr);
  Capture.SetPixelFormat(pf32bit);
  Capture.SetWidth(WIDTH);
  Capture.SetHeight(HEIGHT);
  Capture.Capture();  // the first grab of an area always reads: outside the measure
  TCost C;
  const uint64_t Reads0 = AScreen->ServerReads();
  const double Recorder0 = ProcessCpuSeconds();
  const double Server0 = OtherCpuSeconds(AServer);
  const int Ticks = static_cast<int>(ASeconds * TICKS_PER_SECOND);
  const auto Start = TClock::now();
  for (int T = 0; T < Ticks; ++T) {
    std::this_thread::sleep_until(Start + std::chrono::microseconds(1000000LL * T / TICKS_PER_SECOND));
    if (AContent == TContent::Blinking && T % (TICKS_PER_SECOND / BLINKS_PER_SECOND / 2) == 0)
      AStill.Blink((T / (TICKS_PER_SECOND / BLINKS_PER_SECOND / 2)) % 2 == 0);
    if (AContent == TContent::Moving) AStill.Redraw(T);
    Capture.Capture();
  }
  C.Recorder = ProcessCpuSeconds() - Recorder0;
  C.Server = OtherCpuSeconds(AServer) - Server0;
  C.Reads = AScreen->ServerReads() - Reads0;
  C.Ticks = Ticks;
  InstallScreenDevice(nullptr);
  return C;
}

double Median(std::vector<double> AValues) {
  std::sort(AValues.begin(), AValues.end());
  return AValues.empty() ? 0 : AValues[AValues.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const double Seconds = argc > 1 ? std::atof(argv[1]) : 3.0;
  const int Rounds = argc > 2 ? std::atoi(argv[2]) : 5;
  const char* PidText = std::getenv("VISTREL_TEST_XVFB_PID");
  if (PidText == nullptr || Seconds <= 0 || Rounds <= 0) {
    std::fprintf(stderr,
                 "bench_capture_still: run it inside scripts/testenv (it reads VISTREL_TEST_XVFB_PID): "
                 "bench_capture_still [seconds a round] [rounds]\n");
    return 1;
  }
  const auto Server = static_cast<pid_t>(std::atol(PidText));
  if (OtherCpuSeconds(Server) < 0) {
    std::fprintf(stderr, "bench_capture_still: cannot read the X server's CPU time (pid %s).\n", PidText);
    return 1;
  }
  try {
    auto Damage = std::make_shared<TX11Screen>("", true, true);
    auto Plain = std::make_shared<TX11Screen>("", true, false);
    const TRect Root = Damage->Bounds();
    if (Root.Width() < WIDTH || Root.Height() < HEIGHT) {
      std::fprintf(stderr, "bench_capture_still: the screen is smaller than %d x %d (VISTREL_TEST_SCREEN=%dx%dx24).\n",
                   WIDTH, HEIGHT, WIDTH, HEIGHT);
      return 1;
    }
    if (!Damage->FollowsDamage()) {
      std::fprintf(stderr, "bench_capture_still: the X server has no DAMAGE extension.\n");
      return 1;
    }
    TStillScreen Still(WIDTH, HEIGHT);
    std::printf("%d x %d, %d ticks a second, %d rounds of %.1f s each way, alternating\n", WIDTH, HEIGHT,
                TICKS_PER_SECOND, Rounds, Seconds);
    const std::pair<TContent, const char*> Contents[] = {{TContent::Still, "still screen"},
                                                         {TContent::Blinking, "still screen, text cursor blinking"},
                                                         {TContent::Moving, "all of it drawn anew at every tick"}};
    for (const auto& [Content, Name] : Contents) {
      std::vector<double> RecorderRatio, ServerRatio, TotalRatio;
      std::printf("--- %s\n", Name);
      for (int R = 0; R < Rounds; ++R) {
        // Which goes first alternates, so a change of load hits both alike.
        TCost D, P;
        if (R % 2 == 0) {
          D = Round(Damage, Still, Content, Seconds, Server);
          P = Round(Plain, Still, Content, Seconds, Server);
        } else {
          P = Round(Plain, Still, Content, Seconds, Server);
          D = Round(Damage, Still, Content, Seconds, Server);
        }
        std::printf(
            "round %d: damage recorder %.3f s, X %.3f s, %llu reads / %d ticks; "
            "always-grab recorder %.3f s, X %.3f s, %llu reads\n",
            R + 1, D.Recorder, D.Server, static_cast<unsigned long long>(D.Reads), D.Ticks, P.Recorder, P.Server,
            static_cast<unsigned long long>(P.Reads));
        if (P.Recorder > 0) RecorderRatio.push_back(D.Recorder / P.Recorder);
        if (P.Server > 0) ServerRatio.push_back(D.Server / P.Server);
        if (P.Total() > 0) TotalRatio.push_back(D.Total() / P.Total());
      }
      std::printf("ratio damage / always-grab, median of rounds: recorder %.2f, X server %.2f, total %.2f\n",
                  Median(RecorderRatio), Median(ServerRatio), Median(TotalRatio));
    }
  } catch (const Exception& E) {
    std::fprintf(stderr, "bench_capture_still: %s\n", E.Message().c_str());
    return 1;
  } catch (const std::exception& E) {
    std::fprintf(stderr, "bench_capture_still: %s\n", E.what());
    return 1;
  }
  return 0;
}
