// pulse_record_helper DEVICE SECONDS OUT
// Records SECONDS of 16-bit stereo at 44100 Hz from the pulse wave-in device DEVICE (-1:
// the default source) in a process of its own, so that a test can stop and continue it as
// a loaded machine would, and writes the raw samples to OUT. OUT.started appears once the
// recording runs. Exit status 0 on success.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/wavein/WaveInApi.h"
#include "platform/wavein/WaveInDriver.h"
#include "platform/wavein/pulse/PulseWaveIn.h"
#include "tests/support/pulse/RecordedBytes.h"

namespace {

constexpr uint32_t BLOCK = 4608;
constexpr int HEADERS = 64;

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: pulse_record_helper DEVICE SECONDS OUT\n");
    return 2;
  }
  const auto Device = static_cast<uint32_t>(std::atoi(argv[1]));
  const double Seconds = std::atof(argv[2]);
  const std::string Out = argv[3];
  InstallWaveInDriver(std::make_shared<TPulseWaveInDriver>());
  WAVEFORMATEX F{WAVE_FORMAT_PCM, 2, 44100, 176400, 4, 16, 0};
  TRecordedBytes R;
  HWAVEIN H = 0;
  if (MMRESULT E = waveInOpen(&H, Device, &F, &TRecordedBytes::Proc, reinterpret_cast<uintptr_t>(&R),
                              CALLBACK_FUNCTION)) {
    std::fprintf(stderr, "pulse_record_helper: cannot open the device: %s\n", WaveInErrorText(E));
    return 1;
  }
  std::vector<std::vector<char>> Blocks(HEADERS, std::vector<char>(BLOCK));
  std::vector<WAVEHDR> Headers(HEADERS);
  for (int I = 0; I < HEADERS; ++I) {
    Headers[I] = WAVEHDR{};
    Headers[I].lpData = Blocks[I].data();
    Headers[I].dwBufferLength = BLOCK;
    if (waveInPrepareHeader(H, &Headers[I], sizeof(WAVEHDR)) || waveInAddBuffer(H, &Headers[I], sizeof(WAVEHDR)))
      return 1;
  }
  if (waveInStart(H)) return 1;
  if (FILE* S = std::fopen((Out + ".started").c_str(), "w")) std::fclose(S);
  std::this_thread::sleep_for(std::chrono::duration<double>(Seconds));
  R.StopRequeue();
  waveInReset(H);
  for (auto& X : Headers) waveInUnprepareHeader(H, &X, sizeof(WAVEHDR));
  waveInClose(H);
  FILE* O = std::fopen(Out.c_str(), "wb");
  if (!O) return 1;
  std::lock_guard L(R.Lock);
  bool Ok = std::fwrite(R.Bytes.data(), 1, R.Bytes.size(), O) == R.Bytes.size();
  return std::fclose(O) == 0 && Ok ? 0 : 1;
}
