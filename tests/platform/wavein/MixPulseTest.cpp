// The mixing driver over the real PulseAudio server of scripts/testenv: a tone played into
// the null sink, recorded through a mixed device whose two inputs are both the default
// source, comes out as the two inputs summed in step.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/wavein/WaveInApi.h"
#include "platform/wavein/WaveInDriver.h"
#include "platform/wavein/mix/MixWaveIn.h"
#include "platform/wavein/pulse/PulseWaveIn.h"
#include "tests/support/pulse/PulseTestKit.h"
#include "tests/support/pulse/RecordedBytes.h"

namespace {

using namespace std::chrono_literals;

// ASeconds of 44.1 kHz stereo from ADevice, as the recorder asks for it.
std::vector<int16_t> Record(uint32_t ADevice, std::chrono::milliseconds ATime) {
  WAVEFORMATEX F{WAVE_FORMAT_PCM, 2, 44100, 176400, 4, 16, 0};
  TRecordedBytes R;
  HWAVEIN H = 0;
  EXPECT_EQ(waveInOpen(&H, ADevice, &F, &TRecordedBytes::Proc, reinterpret_cast<uintptr_t>(&R), CALLBACK_FUNCTION),
            MMSYSERR_NOERROR);
  if (!H) return {};
  std::vector<std::vector<char>> Blocks(16, std::vector<char>(4608));
  std::vector<WAVEHDR> Hd(16);
  for (size_t I = 0; I < Hd.size(); ++I) {
    Hd[I] = WAVEHDR{};
    Hd[I].lpData = Blocks[I].data();
    Hd[I].dwBufferLength = 4608;
    EXPECT_EQ(waveInPrepareHeader(H, &Hd[I], sizeof(WAVEHDR)), MMSYSERR_NOERROR);
    EXPECT_EQ(waveInAddBuffer(H, &Hd[I], sizeof(WAVEHDR)), MMSYSERR_NOERROR);
  }
  EXPECT_EQ(waveInStart(H), MMSYSERR_NOERROR);
  std::this_thread::sleep_for(ATime);
  R.StopRequeue();
  EXPECT_EQ(waveInReset(H), MMSYSERR_NOERROR);
  for (auto& X : Hd) EXPECT_EQ(waveInUnprepareHeader(H, &X, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
  EXPECT_EQ(waveInClose(H), MMSYSERR_NOERROR);
  return R.Samples();
}

std::vector<int16_t> Tail(const std::vector<int16_t>& S, double ASeconds) {
  const size_t N = std::min(S.size(), size_t(ASeconds * 44100) * 2);
  return std::vector<int16_t>(S.end() - N, S.end());
}

TEST(MixPulse, BothInputsOfOneSourceAddUpInStep) {
  RequireTestEnv();
  InstallWaveInDriver(std::make_shared<TMixWaveInDriver>(std::make_shared<TPulseWaveInDriver>()));
  // A very low tone (100 ms period): inputs in step add up to nearly twice the tone, inputs
  // far apart do not. Each input's own stream latency at the server is part of the offset, so
  // the bound is that of lip sync, not of the mixer's own arithmetic (tested exactly elsewhere).
  TTonePlayer Tone(10, 12);
  ASSERT_TRUE(Tone.Running());
  std::this_thread::sleep_for(500ms);
  const auto Plain = Tail(Record(WAVE_MAPPER, 2500ms), 1.5);
  const auto Mixed = Tail(Record(uint32_t(MixDeviceID(-1, -1)), 3500ms), 1.5);
  InstallWaveInDriver(nullptr);
  ASSERT_FALSE(Plain.empty());
  ASSERT_FALSE(Mixed.empty());
  EXPECT_GT(ToneShare(Plain, 10), 0.8);
  EXPECT_GT(ToneShare(Mixed, 10), 0.8);
  const double Ratio = Rms(Mixed) / Rms(Plain);
  std::printf("mixed / plain RMS of one source twice: %.3f\n", Ratio);
  // 2 cos(pi * 10 Hz * d) >= 1.5 for an offset d of up to 23 ms.
  EXPECT_GT(Ratio, 1.5);
  EXPECT_LT(Ratio, 2.05);
}

}  // namespace
