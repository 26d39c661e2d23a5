// CPU of the PulseAudio wave-in driver while it records, thread by thread, against pacat
// recording the same source with the same block length in the same run.
// Run inside scripts/testenv:  scripts/testenv -- build/bin/bench_pulse_cpu [SECONDS]
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/wavein/WaveInApi.h"
#include "platform/wavein/WaveInDriver.h"
#include "platform/wavein/pulse/PulseWaveIn.h"

extern char** environ;

namespace {

uint32_t BLOCK = 4608;  // 26.1 ms at 44.1 kHz stereo, as the recorder uses

// utime + stime of a /proc stat file, in clock ticks; the name in parentheses goes to AName.
long long CpuTicks(const std::string& APath, std::string* AName = nullptr) {
  std::ifstream F(APath);
  std::string S((std::istreambuf_iterator<char>(F)), std::istreambuf_iterator<char>());
  // The name may itself hold spaces or parentheses, so it ends at the last closing one.
  size_t Open = S.find('('), Close = S.rfind(')');
  if (Open == std::string::npos || Close == std::string::npos) return -1;
  if (AName) *AName = S.substr(Open + 1, Close - Open - 1);
  // Skips the parenthesis and the space after it, so the first field read is number 3, and 14 and
  // 15 are utime and stime.
  std::istringstream Rest(S.substr(Close + 2));
  std::string Field;
  long long UTime = 0, STime = 0;
  for (int I = 3; I <= 15 && Rest >> Field; ++I) {
    if (I == 14) UTime = std::atoll(Field.c_str());
    if (I == 15) STime = std::atoll(Field.c_str());
  }
  return UTime + STime;
}

// Nanoseconds on the CPU, from a /proc schedstat file (finer than the stat file's ticks).
long long CpuNs(const std::string& APath) {
  std::ifstream F(APath);
  // Stays -1 when the file cannot be opened, which tells a vanished thread from one that used no
  // time.
  long long Ns = -1;
  F >> Ns;
  return Ns;
}

// Voluntary context switches (each one a sleep and a wake-up) of a /proc status file.
long long Wakeups(const std::string& APath) {
  std::ifstream F(APath);
  std::string Line;
  // Matching at position 0 keeps the nonvoluntary line out; 24 is the length of the prefix.
  while (std::getline(F, Line))
    if (Line.rfind("voluntary_ctxt_switches:", 0) == 0) return std::atoll(Line.c_str() + 24);
  return 0;
}

struct TThreadUse {
  std::string Name;
  // Holds nanoseconds, since ThreadUse fills it from CpuNs.
  long long Ticks = 0;
  long long Wakes = 0;
};

// Thread id -> use, for this process.
std::map<std::string, TThreadUse> ThreadUse() {
  std::map<std::string, TThreadUse> Out;
  if (DIR* D = opendir("/proc/self/task")) {
    while (dirent* E = readdir(D)) {
      if (E->d_name[0] == '.') continue;
      std::string Dir = std::string("/proc/self/task/") + E->d_name;
      TThreadUse U;
      // Called for the thread's name only; its tick count is dropped in favour of the finer
      // schedstat figure.
      CpuTicks(Dir + "/stat", &U.Name);
      U.Ticks = CpuNs(Dir + "/schedstat");
      U.Wakes = Wakeups(Dir + "/status");
      // A thread that ended between the directory read and this point has -1 and is left out.
      if (U.Ticks >= 0) Out[E->d_name] = U;
    }
    closedir(D);
  }
  return Out;
}

std::atomic<long> GBlocks{0};

void Proc(HWAVEIN hwi, uint32_t uMsg, uintptr_t, uintptr_t dwParam1, uintptr_t) {
  if (uMsg != WIM_DATA) return;
  GBlocks.fetch_add(1);
  auto* H = reinterpret_cast<WAVEHDR*>(dwParam1);
  // Queues the filled buffer again, so the same 64 buffers circulate for the whole recording.
  waveInAddBuffer(hwi, H, sizeof *H);
}

}  // namespace

int main(int argc, char** argv) {
  const double Seconds = argc > 1 ? std::atof(argv[1]) : 10;
  const double Tick = 1e9;  // schedstat counts nanoseconds
  if (argc > 2) BLOCK = static_cast<uint32_t>(std::atoi(argv[2]));
  InstallWaveInDriver(std::make_shared<TPulseWaveInDriver>());

  WAVEFORMATEX F{WAVE_FORMAT_PCM, 2, 44100, 176400, 4, 16, 0};
  // 64 blocks of 4608 bytes hold about 1.7 s of sound. The headers point into these vectors, so
  // neither may be resized while the device is open.
  std::vector<std::vector<char>> Blocks(64, std::vector<char>(BLOCK));
  std::vector<WAVEHDR> Headers(64);
  HWAVEIN H = 0;
  if (waveInOpen(&H, WAVE_MAPPER, &F, &Proc, 0, CALLBACK_FUNCTION) != MMSYSERR_NOERROR) {
    std::fprintf(stderr, "bench_pulse_cpu: the default sound input did not open.\n");
    return 1;
  }
  for (size_t I = 0; I < Headers.size(); ++I) {
    Headers[I] = WAVEHDR{};
    Headers[I].lpData = Blocks[I].data();
    Headers[I].dwBufferLength = BLOCK;
    waveInPrepareHeader(H, &Headers[I], sizeof(WAVEHDR));
    waveInAddBuffer(H, &Headers[I], sizeof(WAVEHDR));
  }
  // Taken after the buffers are queued and before the start, so the CPU time that opening cost the
  // threads already running is subtracted later.
  auto Before = ThreadUse();
  waveInStart(H);

  // The baseline: pacat reads the same source with the same block length meanwhile.
  std::vector<std::string> Args = {"pacat",
                                   "--record",
                                   "--raw",
                                   "--format=s16le",
                                   "--rate=44100",
                                   "--channels=2",
                                   "--latency=" + std::to_string(BLOCK),
                                   "--process-time=" + std::to_string(BLOCK),
                                   "--client-name=bench-baseline"};
  // The pointers lead into the strings of Args, which must stay unchanged until the spawn. The
  // list has to end with a null pointer.
  std::vector<char*> Argv;
  for (auto& A : Args) Argv.push_back(A.data());
  Argv.push_back(nullptr);
  posix_spawn_file_actions_t Actions;
  posix_spawn_file_actions_init(&Actions);
  // pacat writes the raw samples to its standard output, which would otherwise mix with the
  // report.
  posix_spawn_file_actions_addopen(&Actions, 1, "/dev/null", O_WRONLY, 0);
  pid_t Pacat = -1;
  // -1 marks a failed start. The tests for Pacat > 0 below matter, as kill with -1 would signal
  // every process this user may signal.
  if (posix_spawnp(&Pacat, "pacat", &Actions, nullptr, Argv.data(), environ) != 0) Pacat = -1;
  posix_spawn_file_actions_destroy(&Actions);

  auto T0 = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(std::chrono::duration<double>(Seconds));
  double Elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - T0).count();
  // Read before the device closes, while the driver's threads still have entries under /proc.
  auto After = ThreadUse();
  long long PacatTicks = 0, PacatWakes = 0;
  // pacat has no earlier snapshot to subtract: its counters begin at its own start, so they
  // include its start-up. They must be read before it is reaped, when its /proc entry goes.
  if (Pacat > 0)
    if (DIR* D = opendir(("/proc/" + std::to_string(Pacat) + "/task").c_str())) {
      while (dirent* E = readdir(D))
        if (E->d_name[0] != '.') {
          std::string Dir = "/proc/" + std::to_string(Pacat) + "/task/" + E->d_name;
          PacatWakes += Wakeups(Dir + "/status");
          PacatTicks += CpuNs(Dir + "/schedstat");
        }
      closedir(D);
    }
  long Count = GBlocks.load();

  if (Pacat > 0) {
    kill(Pacat, SIGTERM);
    int Status;
    waitpid(Pacat, &Status, 0);
  }
  // Reset hands the queued buffers back first, since a header still in the queue cannot be
  // unprepared.
  waveInReset(H);
  for (auto& Hd : Headers) waveInUnprepareHeader(H, &Hd, sizeof Hd);
  waveInClose(H);

  long long Ours = 0;
  std::printf("%.1f s recorded, %ld blocks of %u bytes (%.1f expected)\n", Elapsed, Count, BLOCK,
              Elapsed * 176400 / BLOCK);
  std::printf("%-8s %-16s %10s %14s %16s\n", "thread", "name", "cpu ms", "us per block", "wakes per block");
  long long OurWakes = 0;
  for (auto& [Tid, U] : After) {
    if (Tid == std::to_string(getpid())) continue;  // the main thread only sleeps here
    // A thread that appeared after the first snapshot counts from zero.
    TThreadUse B = Before.count(Tid) ? Before[Tid] : TThreadUse{};
    long long D = U.Ticks - B.Ticks, W = U.Wakes - B.Wakes;
    Ours += D;
    OurWakes += W;
    // D is in nanoseconds: 50,000,000 over 383 blocks prints as 50 ms and 131 us per block.
    // Without a block both averages print as 0.
    std::printf("%-8s %-16s %10.0f %14.0f %16.2f\n", Tid.c_str(), U.Name.c_str(), D * 1000 / Tick,
                Count ? D * 1e6 / Tick / Count : 0.0, Count ? double(W) / Count : 0.0);
  }
  std::printf("driver threads: %.0f ms, %lld wake-ups; pacat (same source, same block): %.0f ms, %lld wake-ups\n",
              Ours * 1000 / Tick, OurWakes, PacatTicks * 1000 / Tick, PacatWakes);
  // Without a usable pacat figure there is nothing to divide by, and the ratio line is left out.
  if (PacatTicks > 0)
    std::printf("ratio driver / pacat: cpu %.2f, wake-ups %.2f\n", double(Ours) / PacatTicks,
                PacatWakes ? double(OurWakes) / PacatWakes : 0.0);
  return 0;
}
