#pragma once
// Helpers for tests against the PulseAudio server of scripts/testenv: a tone player, a
// tone detector and a way to run pactl.
#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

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

// Plays a sine tone (16-bit stereo at 44100 Hz) into a sink through pacat, until destroyed.
class TTonePlayer {
public:
  TTonePlayer(double AFrequency, double ASeconds, const std::string& ASink = "spk") {
    char Name[] = "/tmp/vistrel-tone-XXXXXX";
    int Fd = mkstemp(Name);
    FPath = Name;
    std::vector<int16_t> Samples;
    const int Frames = static_cast<int>(44100 * ASeconds);
    Samples.reserve(static_cast<size_t>(Frames) * 2);
    for (int I = 0; I < Frames; ++I) {
      auto V = static_cast<int16_t>(12000 * std::sin(2 * M_PI * AFrequency * I / 44100.0));
      Samples.push_back(V);
      Samples.push_back(V);
    }
    if (Fd >= 0) {
      (void)!write(Fd, Samples.data(), Samples.size() * sizeof(int16_t));
      close(Fd);
    }
    std::string Device = "--device=" + ASink;
    std::vector<std::string> Args = {"pacat",  "--playback",         "--raw",   "--format=s16le", "--rate=44100",
                                     "--channels=2", "--latency-msec=250", Device, FPath};
    std::vector<char*> Argv;
    for (auto& A : Args) Argv.push_back(A.data());
    Argv.push_back(nullptr);
    if (posix_spawnp(&FPid, "pacat", nullptr, nullptr, Argv.data(), environ) != 0) FPid = -1;
  }
  ~TTonePlayer() {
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
