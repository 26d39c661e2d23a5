#pragma once
// Helpers for tests against the PulseAudio server of scripts/testenv: a tone player, a
// tone detector and a way to run pactl.
#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/wavein/WaveInApi.h"

extern char** environ;

// The env tests belong inside scripts/testenv; outside it they fail instead of passing quietly.
inline void RequireTestEnv() {
  ASSERT_NE(std::getenv("VISTREL_TESTENV"), nullptr)
      << "run this test inside scripts/testenv (it needs the private PulseAudio server)";
}

// Runs a shell command line; its exit status.
inline int Shell(const std::string& ACommand) { return std::system(ACommand.c_str()); }

// The standard output of a shell command line.
inline std::string ShellOutput(const std::string& ACommand) {
  std::string Out;
  if (FILE* P = popen(ACommand.c_str(), "r")) {
    char Buf[4096];
    size_t N;
    while ((N = fread(Buf, 1, sizeof Buf, P)) > 0) Out.append(Buf, N);
    pclose(P);
  }
  return Out;
}

// Starts pacat with AArgs (the program's name first); its PID, -1 when it cannot start.
inline pid_t SpawnPacat(std::vector<std::string> AArgs) {
  std::vector<char*> Argv;
  for (auto& A : AArgs) Argv.push_back(A.data());
  Argv.push_back(nullptr);
  pid_t Pid = -1;
  if (posix_spawnp(&Pid, "pacat", nullptr, nullptr, Argv.data(), environ) != 0) Pid = -1;
  return Pid;
}

// Plays 16-bit stereo samples at 44100 Hz into a sink through pacat, until destroyed.
class TRawPlayer {
public:
  TRawPlayer(const std::vector<int16_t>& AStereo, const std::string& ASink, int ALatencyMs = 20) {
    char Name[] = "/tmp/vistrel-raw-XXXXXX";
    int Fd = mkstemp(Name);
    FPath = Name;
    if (Fd >= 0) {
      (void)!write(Fd, AStereo.data(), AStereo.size() * sizeof(int16_t));
      close(Fd);
    }
    FPid = SpawnPacat({"pacat", "--playback", "--raw", "--format=s16le", "--rate=44100", "--channels=2",
                       "--latency-msec=" + std::to_string(ALatencyMs), "--device=" + ASink, FPath});
  }
  TRawPlayer(const TRawPlayer&) = delete;
  TRawPlayer& operator=(const TRawPlayer&) = delete;
  ~TRawPlayer() {
    if (FPid > 0) {
      kill(FPid, SIGKILL);
      int Status;
      waitpid(FPid, &Status, 0);
    }
    unlink(FPath.c_str());
  }
  bool Running() const { return FPid > 0; }

private:
  pid_t FPid = -1;
  std::string FPath;
};

// ASeconds of a sine tone of AFrequency Hz, the same on both channels of 16-bit stereo at 44100 Hz.
inline std::vector<int16_t> SineTone(double AFrequency, double ASeconds) {
  std::vector<int16_t> Samples;
  const int Frames = static_cast<int>(44100 * ASeconds);
  Samples.reserve(static_cast<size_t>(Frames) * 2);
  for (int I = 0; I < Frames; ++I) {
    auto V = static_cast<int16_t>(12000 * std::sin(2 * M_PI * AFrequency * I / 44100.0));
    Samples.push_back(V);
    Samples.push_back(V);
  }
  return Samples;
}

// Plays a sine tone into a sink, with the longer latency that keeps a steady tone free of gaps.
class TTonePlayer : public TRawPlayer {
public:
  TTonePlayer(double AFrequency, double ASeconds, const std::string& ASink = "spk")
      : TRawPlayer(SineTone(AFrequency, ASeconds), ASink, 250) {}
};

// Records 16-bit stereo at 44100 Hz from a source through pacat, as an independent reader
// of the same sound; Finish ends it and gives what it recorded.
class TRawRecorder {
public:
  explicit TRawRecorder(const std::string& ASource) {
    char Name[] = "/tmp/vistrel-parec-XXXXXX";
    int Fd = mkstemp(Name);
    if (Fd >= 0) close(Fd);
    FPath = Name;
    FPid = SpawnPacat({"pacat", "--record", "--raw", "--format=s16le", "--rate=44100", "--channels=2",
                       "--latency-msec=20", "--device=" + ASource, FPath});
  }
  ~TRawRecorder() {
    Stop();
    unlink(FPath.c_str());
  }
  bool Running() const { return FPid > 0; }
  std::vector<int16_t> Finish() {
    Stop();
    std::ifstream In(FPath, std::ios::binary);
    std::string Bytes((std::istreambuf_iterator<char>(In)), std::istreambuf_iterator<char>());
    std::vector<int16_t> S(Bytes.size() / 4 * 2);
    std::copy(Bytes.data(), Bytes.data() + S.size() * 2, reinterpret_cast<char*>(S.data()));
    return S;
  }

private:
  void Stop() {
    if (FPid <= 0) return;
    // Interrupted, pacat writes out what it has before it ends.
    kill(FPid, SIGINT);
    int Status;
    waitpid(FPid, &Status, 0);
    FPid = -1;
  }
  pid_t FPid = -1;
  std::string FPath;
};

// 16-bit stereo at 44100 Hz: a click (5 ms of 2 kHz, left channel only) every second.
inline std::vector<int16_t> ClickTrain(int ASeconds) {
  std::vector<int16_t> S(static_cast<size_t>(ASeconds) * 44100 * 2, 0);
  for (int Second = 0; Second < ASeconds; ++Second)
    for (int I = 0; I < 44100 * 5 / 1000; ++I)
      S[(static_cast<size_t>(Second) * 44100 + I) * 2] = static_cast<int16_t>(20000 *
                                                                              std::sin(2 * M_PI * 2000 * I / 44100.0));
  return S;
}

// The frames of 16-bit stereo at which the left channel first passes AThreshold after at
// least 50 ms below it: where each click starts.
inline std::vector<size_t> ClickFrames(const std::vector<int16_t>& AStereo, int AThreshold = 10000) {
  std::vector<size_t> Out;
  bool Any = false;
  size_t LastLoud = 0;
  for (size_t F = 0; F < AStereo.size() / 2; ++F) {
    if (std::abs(int(AStereo[2 * F])) <= AThreshold) continue;
    if (!Any || F - LastLoud >= 44100 / 20) Out.push_back(F);
    LastLoud = F;
    Any = true;
  }
  return Out;
}

// Relative power of AFrequency in the left channel of 16-bit stereo samples (Goertzel),
// as a share of the signal's whole power: near 1 for a clean tone, near 0 without it.
inline double ToneShare(const std::vector<int16_t>& AStereo, double AFrequency, double ARate = 44100) {
  const size_t N = AStereo.size() / 2;
  if (N == 0) return 0;
  const double K = 2 * std::cos(2 * M_PI * AFrequency / ARate);
  double S1 = 0, S2 = 0, Energy = 0;
  for (size_t I = 0; I < N; ++I) {
    double X = AStereo[2 * I];
    Energy += X * X;
    double S = X + K * S1 - S2;
    S2 = S1;
    S1 = S;
  }
  if (Energy <= 0) return 0;
  double Power = S1 * S1 + S2 * S2 - K * S1 * S2;
  // A pure tone of N samples gives Power = Energy * N / 2.
  return Power / (Energy * N / 2.0);
}

// Root mean square of 16-bit samples.
inline double Rms(const std::vector<int16_t>& ASamples) {
  if (ASamples.empty()) return 0;
  double Sum = 0;
  for (int16_t S : ASamples) Sum += double(S) * S;
  return std::sqrt(Sum / ASamples.size());
}

using TPulseClock = std::chrono::steady_clock;

// The recorder's format: 16-bit stereo at 44100 Hz.
inline WAVEFORMATEX Stereo44k() {
  WAVEFORMATEX F{};
  F.wFormatTag = WAVE_FORMAT_PCM;
  F.nChannels = 2;
  F.nSamplesPerSec = 44100;
  F.wBitsPerSample = 16;
  F.nBlockAlign = 4;
  F.nAvgBytesPerSec = 176400;
  return F;
}

// A ring of headers that gives every filled header straight back, as a recorder does, and
// keeps what arrived with the time it arrived.
class TRing {
public:
  TRing(size_t ACount, uint32_t ALength) : FBlocks(ACount, std::vector<char>(ALength)), FHeaders(ACount) {
    for (size_t I = 0; I < ACount; ++I) {
      FHeaders[I] = WAVEHDR{};
      FHeaders[I].lpData = FBlocks[I].data();
      FHeaders[I].dwBufferLength = ALength;
    }
  }

  MMRESULT Open(uint32_t ADevice = WAVE_MAPPER) {
    WAVEFORMATEX F = Stereo44k();
    return waveInOpen(&FHandle, ADevice, &F, &TRing::Proc, reinterpret_cast<uintptr_t>(this), CALLBACK_FUNCTION);
  }
  void QueueAll() {
    for (auto& H : FHeaders) {
      ASSERT_EQ(waveInPrepareHeader(FHandle, &H, sizeof H), MMSYSERR_NOERROR);
      ASSERT_EQ(waveInAddBuffer(FHandle, &H, sizeof H), MMSYSERR_NOERROR);
    }
  }
  void Close() {
    FRecycle = false;
    EXPECT_EQ(waveInReset(FHandle), MMSYSERR_NOERROR);
    for (auto& H : FHeaders) EXPECT_EQ(waveInUnprepareHeader(FHandle, &H, sizeof H), MMSYSERR_NOERROR);
    EXPECT_EQ(waveInClose(FHandle), MMSYSERR_NOERROR);
  }
  // Waits until ACount blocks more than now have arrived.
  bool WaitBlocks(size_t ACount, std::chrono::milliseconds ATimeout = std::chrono::seconds(5)) {
    std::unique_lock L(FLock);
    size_t Target = FArrivals.size() + ACount;
    return FChanged.wait_for(L, ATimeout, [&] { return FArrivals.size() >= Target; });
  }
  size_t Count() {
    std::lock_guard L(FLock);
    return FArrivals.size();
  }
  std::vector<TPulseClock::time_point> Arrivals() {
    std::lock_guard L(FLock);
    return FArrivals;
  }
  std::vector<uint32_t> Sizes() {
    std::lock_guard L(FLock);
    return FSizes;
  }
  // The samples of blocks AFrom .. ATo - 1.
  std::vector<int16_t> Samples(size_t AFrom, size_t ATo) {
    std::lock_guard L(FLock);
    std::vector<int16_t> Out;
    for (size_t I = AFrom; I < ATo && I < FData.size(); ++I) Out.insert(Out.end(), FData[I].begin(), FData[I].end());
    return Out;
  }
  HWAVEIN Handle() const { return FHandle; }

private:
  static void Proc(HWAVEIN hwi, uint32_t uMsg, uintptr_t dwInstance, uintptr_t dwParam1, uintptr_t) {
    if (uMsg != WIM_DATA) return;
    auto* Self = reinterpret_cast<TRing*>(dwInstance);
    auto* H = reinterpret_cast<WAVEHDR*>(dwParam1);
    {
      std::lock_guard L(Self->FLock);
      Self->FArrivals.push_back(TPulseClock::now());
      Self->FSizes.push_back(H->dwBytesRecorded);
      auto* S = reinterpret_cast<const int16_t*>(H->lpData);
      Self->FData.emplace_back(S, S + H->dwBytesRecorded / 2);
      Self->FChanged.notify_all();
    }
    if (Self->FRecycle) waveInAddBuffer(hwi, H, sizeof *H);
  }

  std::vector<std::vector<char>> FBlocks;
  std::vector<WAVEHDR> FHeaders;
  HWAVEIN FHandle = 0;
  std::atomic<bool> FRecycle{true};
  std::mutex FLock;
  std::condition_variable FChanged;
  std::vector<TPulseClock::time_point> FArrivals;
  std::vector<uint32_t> FSizes;
  std::vector<std::vector<int16_t>> FData;
};

// Restores an environment variable at the end of a scope.
class TEnvGuard {
public:
  TEnvGuard(const char* AName, const char* AValue) : FName(AName) {
    if (const char* Old = std::getenv(AName)) FOld = Old, FHad = true;
    setenv(AName, AValue, 1);
  }
  ~TEnvGuard() {
    if (FHad)
      setenv(FName.c_str(), FOld.c_str(), 1);
    else
      unsetenv(FName.c_str());
  }

private:
  std::string FName, FOld;
  bool FHad = false;
};

// A PulseAudio server of the test's own, with null sinks of the given names, for tests that
// change defaults, remove sources or stop the server: nothing they do reaches the shared
// server of scripts/testenv. A player of silence keeps each sink ticking at a low latency
// (an idle null sink sends its monitor's sound in lumps). Killed by its PID when destroyed.
class TPrivatePulse {
public:
  explicit TPrivatePulse(std::vector<std::string> ASinks) : FSinks(std::move(ASinks)) {
    char Dir[] = "/tmp/vistrel-pulse-XXXXXX";
    if (mkdtemp(Dir)) FDir = Dir;
    Shell("mkdir -p " + FDir + "/run " + FDir + "/home && printf 'autospawn = no\\n' >" + FDir + "/client.conf");
    Start();
  }
  ~TPrivatePulse() {
    Kill();
    if (!FDir.empty()) Shell("rm -rf " + FDir);
  }

  // "unix:..." for PULSE_SERVER and pactl -s.
  std::string Server() const { return "unix:" + FDir + "/run/native"; }
  // Starts the server (again) on the same socket; true once it answers.
  bool Start() {
    std::vector<std::string> Args = {"pulseaudio",          "-n",
                                     "--daemonize=no",      "--exit-idle-time=-1",
                                     "--disallow-exit",     "--use-pid-file=no",
                                     "--log-target=stderr", "--log-level=0"};
    for (auto& S : FSinks) {
      Args.push_back("-L");
      Args.push_back("module-null-sink sink_name=" + S + " rate=44100 channels=2");
    }
    Args.push_back("-L");
    Args.push_back("module-native-protocol-unix auth-anonymous=1 socket=" + FDir + "/run/native");
    FServer = Spawn(Args);
    for (int I = 0; I < 100; ++I) {
      if (Pactl("info >/dev/null 2>&1") == 0) break;
      usleep(100000);
    }
    if (Pactl("info >/dev/null 2>&1") != 0) return false;
    for (auto& S : FSinks)
      FPlayers.push_back(Spawn({"pacat", "--playback", "--raw", "--format=s16le", "--rate=44100", "--channels=2",
                                "--latency-msec=10", "--device=" + S, "/dev/zero"}));
    return true;
  }
  // Ends the server at once, as a crash would, and its players with it.
  void Kill() {
    for (pid_t P : FPlayers) Reap(P);
    FPlayers.clear();
    Reap(FServer);
    FServer = -1;
  }
  // Stops the server and lets it go on, as a loaded machine holds it up.
  void Pause() { kill(FServer, SIGSTOP); }
  void Continue() { kill(FServer, SIGCONT); }
  // pactl on this server; its exit status.
  int Pactl(const std::string& AArgs) const { return Shell("pactl -s " + Server() + " " + AArgs); }
  std::string PactlOutput(const std::string& AArgs) const {
    return ShellOutput("pactl -s " + Server() + " " + AArgs + " 2>/dev/null");
  }
  // Loads another null sink; the module's number, empty on failure.
  std::string LoadSink(const std::string& AName) {
    std::string M = PactlOutput("load-module module-null-sink sink_name=" + AName + " rate=44100 channels=2");
    M = M.substr(0, M.find('\n'));
    if (!M.empty())
      FPlayers.push_back(Spawn({"pacat", "--playback", "--raw", "--format=s16le", "--rate=44100", "--channels=2",
                                "--latency-msec=10", "--device=" + AName, "/dev/zero"}));
    return M;
  }

private:
  pid_t Spawn(const std::vector<std::string>& AArgs) {
    std::vector<std::string> Env = {"HOME=" + FDir + "/home", "XDG_RUNTIME_DIR=" + FDir + "/run",
                                    "PULSE_RUNTIME_PATH=" + FDir + "/run", "PULSE_SERVER=" + Server(),
                                    "PULSE_CLIENTCONFIG=" + FDir + "/client.conf"};
    if (const char* Path = std::getenv("PATH")) Env.push_back(std::string("PATH=") + Path);
    std::vector<std::string> Args = AArgs;
    std::vector<char*> Argv, Envp;
    for (auto& A : Args) Argv.push_back(A.data());
    Argv.push_back(nullptr);
    for (auto& E : Env) Envp.push_back(E.data());
    Envp.push_back(nullptr);
    posix_spawn_file_actions_t Actions;
    posix_spawn_file_actions_init(&Actions);
    posix_spawn_file_actions_addopen(&Actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&Actions, 2, (FDir + "/log").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    pid_t Pid = -1;
    if (posix_spawnp(&Pid, Args[0].c_str(), &Actions, nullptr, Argv.data(), Envp.data()) != 0) Pid = -1;
    posix_spawn_file_actions_destroy(&Actions);
    return Pid;
  }
  static void Reap(pid_t APid) {
    if (APid <= 0) return;
    kill(APid, SIGKILL);
    int Status;
    waitpid(APid, &Status, 0);
  }

  std::vector<std::string> FSinks;
  std::string FDir;
  pid_t FServer = -1;
  std::vector<pid_t> FPlayers;
};
