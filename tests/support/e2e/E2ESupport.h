#pragma once
// What the end-to-end tests drive: a helper X window with a known picture at the screen's
// top-left, a sound played into the test environment's null sink, and the real vistrel in a
// folder of its own, clicked with xdotool.
#include <sys/types.h>

#include <csignal>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

using TClock = std::chrono::steady_clock;

// Runs AArgs (argv[0] looked up in PATH), waits at most ATimeoutMs; gives the exit status
// (-1 on a time-out or when it could not start) and its standard output (and standard error
// with AWithStderr).
int RunCommand(const std::vector<std::string>& AArgs, std::string* AOutput = nullptr, int ATimeoutMs = 10000,
               bool AWithStderr = false);

// An override-redirect window at (0, 0) of the root, kept on top, whose picture a thread
// redraws every ~5 ms by calling ADraw with the drawing surface and the time since start.
class TTestWindow {
public:
  struct TSurface {
    // Fills a rectangle with 0xRRGGBB.
    std::function<void(int32_t X, int32_t Y, int32_t W, int32_t H, uint32_t Rgb)> Fill;
  };
  using TDraw = std::function<void(TSurface& S, double ASeconds)>;
  TTestWindow(int32_t AWidth, int32_t AHeight, TDraw ADraw);
  ~TTestWindow();
  // Raises std::runtime_error when there is no X display.
  void Start();
  // Moves the pointer to (X, Y) of the root window.
  static void MovePointer(int32_t AX, int32_t AY);

private:
  void run_Drawing();
  int32_t FWidth, FHeight;
  TDraw FDraw;
  std::atomic<bool> FStop{false};
  std::atomic<bool> FReady{false};
  std::string FError;
  std::thread FThread;
};

// Plays AGenerate's samples (44 100 Hz stereo float, 10 ms chunks) into the sink "spk" until
// destroyed. AGenerate gets the chunk's start in seconds of the stream and fills 441 x 2 samples.
class TTestSound {
public:
  using TGenerate = std::function<void(double ASeconds, float* AChunk, int32_t AFrames)>;
  // ABufferMs is the playback buffer: short where the latency matters, longer where a busy
  // machine must not run the player dry.
  explicit TTestSound(TGenerate AGenerate, int32_t ABufferMs = 80);
  ~TTestSound();
  // Raises std::runtime_error when PulseAudio cannot be reached.
  void Start();
  // The playback latency last measured, in seconds.
  double Latency() const { return FLatency.load(); }

private:
  void run_Player();
  TGenerate FGenerate;
  int32_t FBufferMs;
  std::atomic<bool> FStop{false};
  std::atomic<bool> FReady{false};
  std::atomic<double> FLatency{0};
  std::string FError;
  std::thread FThread;
};

// The real vistrel and libkovanta.so copied into a fresh folder and started there, so that
// its Test.avi lands in that folder.
class TRecorder {
public:
  TRecorder();
  ~TRecorder();
  // Saved choices go to a config folder inside Folder(), so runs never see each other's.
  void Launch(const std::vector<std::string>& AExtraEnv = {}, const std::vector<std::string>& AArgs = {});
  // Runs it once with AArgs (and AExtraEnv, with the same config folder) to its end: its exit
  // status, stdout and stderr together in AOut; -1 after ATimeoutMs (it is then killed).
  int Run(const std::vector<std::string>& AArgs, std::string& AOut, int ATimeoutMs,
          const std::vector<std::string>& AExtraEnv = {}) const;
  // Finds the visible window named Vistrel and moves it to (AX, AY); raises on time-out.
  void PlaceWindow(int32_t AX, int32_t AY);
  void ClickStart();
  void ClickStop();
  // Sends ASignal, then waits for the exit status (-1 after ATimeoutMs, the program then
  // killed).
  int Terminate(int ATimeoutMs = 15000, int ASignal = SIGTERM);
  // Waits for the program to end by itself: its exit status, or -1 after ATimeoutMs (it is
  // then killed).
  int Wait(int ATimeoutMs);
  pid_t Pid() const { return FPid; }
  const std::string& Folder() const { return FFolder; }
  std::string MoviePath() const { return FFolder + "/Test.avi"; }

private:
  void click_At(int32_t AX, int32_t AY);
  std::string FFolder;
  std::string FWindow;
  pid_t FPid = -1;
};

// Goertzel power of AFrequency over the first channel of ASamples[AFrom, ATo) (interleaved).
double TonePower(const std::vector<float>& ASamples, int32_t AChannels, size_t AFrom, size_t ATo, double AFrequency,
                 int32_t ASampleRate);
