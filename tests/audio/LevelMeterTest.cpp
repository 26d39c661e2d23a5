// The level meter: dBFS of known signals per channel, silence and its duration, blocks that
// split frames, reads that start a new period, a reader and a writer on two threads, and the
// per-input levels of a running mixed device.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <thread>
#include <vector>

#include "audio/LevelMeter.h"
#include "platform/wavein/WaveInApi.h"
#include "platform/wavein/WaveInDriver.h"
#include "platform/wavein/mix/MixWaveIn.h"
#include "platform/wavein/scripted/ScriptedWaveIn.h"

namespace {

constexpr double PI = 3.14159265358979323846;

// ASeconds of a sine per channel (amplitude 0 = silence), interleaved.
std::vector<int16_t> Sines(const std::vector<double>& AAmplitudes, double AFrequency, double ASeconds,
                           uint32_t ARate = 44100) {
  // The frame count is cut to a whole number: 0.5 s at 44100 gives 22050 frames, which is 66150
  // samples for three channels.
  const size_t C = AAmplitudes.size(), Frames = size_t(ASeconds * ARate);
  std::vector<int16_t> S(Frames * C);
  // Sample Ch of frame F lies at F * C + Ch, so with three channels frame 5 has its middle sample
  // at index 16. Every channel has the same phase and differs only in amplitude.
  for (size_t F = 0; F < Frames; ++F)
    for (size_t Ch = 0; Ch < C; ++Ch)
      S[F * C + Ch] = int16_t(std::lround(AAmplitudes[Ch] * std::sin(2 * PI * AFrequency * F / ARate)));
  return S;
}

struct TToneCase {
  const char* Name;
  // In sample steps, where 32768 is full scale.
  double Amplitude;
  double PeakDb, RmsDb;
};

TEST(LevelMeter, KnownTonesReadTheirLevels) {
  // The peak is 20 * log10(amplitude / 32768): 16384 is half of full scale and gives -6.02. The
  // RMS of a sine is its amplitude over the square root of 2, hence 3.01 dB lower in each row.
  const TToneCase Cases[] = {
      {"FullScale", 32767, 0.0, -3.01},
      {"HalfScale", 16384, -6.02, -9.03},
      {"Quiet", 328, -40.0, -43.01},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Name);
    TLevelMeter M(1, 44100);
    auto S = Sines({C.Amplitude}, 1000, 1.0);
    // Add takes a size in bytes, so the sample count is doubled: 44100 samples are 88200 bytes.
    M.Add(S.data(), S.size() * 2);
    TLevels L = M.Read();
    ASSERT_EQ(L.Channels.size(), 1u);
    EXPECT_EQ(L.Frames, 44100u);
    EXPECT_NEAR(L.Channels[0].PeakDb, C.PeakDb, 0.1);
    EXPECT_NEAR(L.Channels[0].RmsDb, C.RmsDb, 0.1);
  }
}

TEST(LevelMeter, ChannelsAreMeasuredApart) {
  TLevelMeter M(3, 44100);
  // The silent channel sits between two sounding ones, so a sample counted for the wrong channel
  // would lift it off the floor. 8192 is a quarter of full scale, or -12.04 dB.
  auto S = Sines({32767, 0, 8192}, 440, 0.5);
  M.Add(S.data(), S.size() * 2);
  TLevels L = M.Read();
  ASSERT_EQ(L.Channels.size(), 3u);
  EXPECT_NEAR(L.Channels[0].PeakDb, 0.0, 0.1);
  EXPECT_NEAR(L.Channels[0].RmsDb, -3.01, 0.1);
  EXPECT_EQ(L.Channels[1].PeakDb, LEVEL_FLOOR_DB);
  EXPECT_EQ(L.Channels[1].RmsDb, LEVEL_FLOOR_DB);
  EXPECT_NEAR(L.Channels[2].PeakDb, -12.04, 0.1);
  EXPECT_NEAR(L.Channels[2].RmsDb, -15.05, 0.1);
}

TEST(LevelMeter, ExtremesAndTheFloor) {
  TLevelMeter M(2, 8000);
  // Two stereo frames: the left channel gets -32768 and 0, the right one 0 and 1. The smallest
  // non-zero sample gives 20 * log10(1 / 32768) = -90.31, which must stay distinct from the floor
  // that stands for silence.
  const int16_t Loud[] = {-32768, 0, 0, 1};
  M.Add(Loud, sizeof Loud);
  TLevels L = M.Read();
  EXPECT_DOUBLE_EQ(L.Channels[0].PeakDb, 0.0) << "-32768 is exactly full scale";
  EXPECT_NEAR(L.Channels[1].PeakDb, -90.31, 0.01) << "one step";
  EXPECT_GT(L.Channels[1].PeakDb, LEVEL_FLOOR_DB);
  // Nothing added since: the floor, no frames.
  L = M.Read();
  EXPECT_EQ(L.Frames, 0u);
  EXPECT_EQ(L.Channels[0].PeakDb, LEVEL_FLOOR_DB);
  EXPECT_EQ(L.Channels[0].RmsDb, LEVEL_FLOOR_DB);
}

TEST(LevelMeter, BlocksThatSplitFramesGiveWhatOneBlockGives) {
  auto S = Sines({30000, 3000}, 700, 0.2);
  // Both meters get the same 35280 bytes, one in a single call and the other in 5880 pieces. A
  // stereo frame has 4 bytes, so a 6-byte piece ends inside a frame and the meter must carry its
  // place over to the next Add.
  TLevelMeter Whole(2, 44100), Split(2, 44100);
  Whole.Add(S.data(), S.size() * 2);
  const auto* Bytes = reinterpret_cast<const char*>(S.data());
  const size_t Total = S.size() * 2;
  // Pieces of 6 bytes: three samples, so every other piece starts on the right channel.
  for (size_t At = 0; At < Total; At += 6) Split.Add(Bytes + At, std::min<size_t>(6, Total - At));
  TLevels A = Whole.Read(), B = Split.Read();
  ASSERT_EQ(B.Frames, A.Frames);
  // The peaks must match exactly, while the RMS may differ by rounding.
  for (size_t C = 0; C < 2; ++C) {
    EXPECT_DOUBLE_EQ(B.Channels[C].PeakDb, A.Channels[C].PeakDb) << C;
    EXPECT_NEAR(B.Channels[C].RmsDb, A.Channels[C].RmsDb, 1e-9) << C;
  }
}

TEST(LevelMeter, SilenceIsTimedInSoundAcrossReads) {
  TLevelMeter M(2, 44100);
  EXPECT_EQ(M.SilenceSeconds(), 0.0);
  auto Tone = Sines({10000, 10000}, 500, 1.0);
  M.Add(Tone.data(), Tone.size() * 2);
  // The tone ends on a non-zero sample, about -712 on both channels, so no run of silence is open
  // here.
  EXPECT_LT(M.SilenceSeconds(), 0.001);
  std::vector<int16_t> Zero(44100 * 2 / 10, 0);  // 100 ms
  // 30 blocks of 4410 frames are 132300 frames, or 3.0 s at 44100. The time comes from the frames
  // added, not from a clock, so the loop may run as fast as it likes.
  for (int I = 0; I < 30; ++I) M.Add(Zero.data(), Zero.size() * 2);
  TLevels L = M.Read();
  EXPECT_NEAR(L.SilenceSeconds, 3.0, 0.001);
  EXPECT_NEAR(L.Channels[0].PeakDb, 20 * std::log10(10000 / 32768.0), 0.1) << "the tone was in this period";
  // Read began a new period for the levels but left the silent run alone: another 3 s make 6,
  // while the peak falls to the floor because the tone belongs to the period before.
  for (int I = 0; I < 30; ++I) M.Add(Zero.data(), Zero.size() * 2);
  L = M.Read();
  EXPECT_NEAR(L.SilenceSeconds, 6.0, 0.001) << "the run goes on across reads";
  EXPECT_EQ(L.Channels[0].PeakDb, LEVEL_FLOOR_DB);
  // One non-zero sample ends the run; what follows it counts anew.
  std::vector<int16_t> Blip(2 * 4410, 0);
  // This is the right sample of the first frame. One channel is enough to end the run, and the
  // 4409 silent frames after it make just under 0.1 s.
  Blip[1] = 5;
  M.Add(Blip.data(), Blip.size() * 2);
  EXPECT_NEAR(M.SilenceSeconds(), 0.1, 0.001);
  M.Reset();
  EXPECT_EQ(M.SilenceSeconds(), 0.0);
}

TEST(LevelMeter, AReaderAndAWriterOnTwoThreadsLoseNothing) {
  TLevelMeter M(2, 44100);
  // With a constant sample value, the peak is the same however the reader's calls cut the stream
  // into periods, so each non-empty read can be checked exactly.
  const std::vector<int16_t> Block(1152 * 2, 1000);
  const int Blocks = 2000;
  std::atomic<bool> Done{false};
  std::thread Writer([&] {
    for (int I = 0; I < Blocks; ++I) M.Add(Block.data(), Block.size() * 2);
    Done = true;
  });
  uint64_t Frames = 0;
  // A read that falls between two blocks has no frames and reports the floor, so the peak is
  // checked only when frames came.
  while (!Done) {
    TLevels L = M.Read();
    Frames += L.Frames;
    if (L.Frames) {
      EXPECT_NEAR(L.Channels[1].PeakDb, 20 * std::log10(1000 / 32768.0), 1e-9);
    }
  }
  Writer.join();
  // The writer may add blocks after the loop's last read and before it sets Done. This read, made
  // after the join, collects them; the sum must be 2000 x 1152 = 2304000 frames.
  Frames += M.Read().Frames;
  EXPECT_EQ(Frames, uint64_t(Blocks) * 1152);
}

// --- per-input levels of a mixed device

// Gives every header straight back while *dwInstance (an atomic flag) is set.
struct TRequeue {
  static void Proc(HWAVEIN hwi, uint32_t uMsg, uintptr_t dwInstance, uintptr_t dwParam1, uintptr_t) {
    // For WIM_DATA, dwParam1 carries the finished header. Once the flag is cleared, headers stay
    // with the caller, as the clean-up at the end of the test needs.
    if (uMsg == WIM_DATA && reinterpret_cast<std::atomic<bool>*>(dwInstance)->load())
      waveInAddBuffer(hwi, reinterpret_cast<WAVEHDR*>(dwParam1), sizeof(WAVEHDR));
  }
};

TEST(MixInputLevels, EachInputIsMeasuredAsItGoesIntoTheMix) {
  auto Scripted = std::make_shared<TScriptedWaveInDriver>();
  // The mixing driver wraps the scripted one: the test opens a device on the mix and feeds the two
  // scripted devices beneath it.
  Scripted->SetDeviceCount(2);
  auto Mix = std::make_shared<TMixWaveInDriver>(Scripted);
  InstallWaveInDriver(Mix);
  TLevels A, B;
  MixInputLevels(A, B);  // starts watching
  EXPECT_FALSE(MixInputLevels(A, B)) << "nothing recorded yet";

  // 16-bit stereo has 4 bytes a frame, so 44100 frames a second make 176400 bytes.
  WAVEFORMATEX F{WAVE_FORMAT_PCM, 2, 44100, 176400, 4, 16, 0};
  HWAVEIN H = 0;
  // The callback gets the address of this flag, so it must live until the device is closed.
  std::atomic<bool> Requeue{true};
  ASSERT_EQ(waveInOpen(&H, uint32_t(MixDeviceID(0, 1)), &F, &TRequeue::Proc, reinterpret_cast<uintptr_t>(&Requeue),
                       CALLBACK_FUNCTION),
            MMSYSERR_NOERROR);
  std::vector<std::vector<char>> Blocks(4, std::vector<char>(4608));
  std::vector<WAVEHDR> Hd(4);
  for (size_t I = 0; I < 4; ++I) {
    Hd[I] = WAVEHDR{};
    Hd[I].lpData = Blocks[I].data();
    Hd[I].dwBufferLength = 4608;
    ASSERT_EQ(waveInPrepareHeader(H, &Hd[I], sizeof(WAVEHDR)), MMSYSERR_NOERROR);
    ASSERT_EQ(waveInAddBuffer(H, &Hd[I], sizeof(WAVEHDR)), MMSYSERR_NOERROR);
  }
  ASSERT_EQ(waveInStart(H), MMSYSERR_NOERROR);
  auto DA = Scripted->Devices()[0], DB = Scripted->Devices()[1];
  // A: a half-scale sine on the left only; B: a quarter-scale sine on both channels.
  auto SA = Sines({16384, 0}, 1000, 2.0), SB = Sines({8192, 8192}, 441, 2.0);
  // Steps count samples of both channels: A advances by 1152 frames and B by 441, so the two
  // inputs never share a block size.
  const size_t AStep = 1152 * 2, BStep = 441 * 2;
  size_t BAt = 0;
  for (size_t AAt = 0; AAt + AStep <= SA.size(); AAt += AStep) {
    // B is fed as far as it fits before the end of A's next block. For the first A block, ending
    // at sample 2304, that is two B blocks up to 1764; a third would end at 2646 and waits for the
    // next round. Waiting for each delivery keeps this order fixed.
    while (BAt + BStep <= AAt + AStep) {
      DB->Feed(SB.data() + BAt, BStep * 2);
      ASSERT_TRUE(DB->WaitDelivered());
      BAt += BStep;
    }
    DA->Feed(SA.data() + AAt, AStep * 2);
    ASSERT_TRUE(DA->WaitDelivered());
  }
  ASSERT_TRUE(MixInputLevels(A, B));
  ASSERT_EQ(A.Channels.size(), 2u);
  ASSERT_EQ(B.Channels.size(), 2u);
  EXPECT_NEAR(A.Channels[0].PeakDb, -6.02, 0.1);
  EXPECT_NEAR(A.Channels[0].RmsDb, -9.03, 0.1);
  EXPECT_EQ(A.Channels[1].PeakDb, LEVEL_FLOOR_DB);
  EXPECT_NEAR(B.Channels[0].PeakDb, -12.04, 0.2);
  EXPECT_NEAR(B.Channels[1].PeakDb, -12.04, 0.2);
  EXPECT_NEAR(B.Channels[1].RmsDb, -15.05, 0.5) << "B is silence until it starts, a few blocks in";
  // Only whole blocks of A were fed: 88200 frames hold 76 blocks of 1152, so 87552 frames are
  // expected and the rest of the sine is left out.
  EXPECT_EQ(A.Frames, SA.size() / 2 / 1152 * 1152);
  EXPECT_FALSE(MixInputLevels(A, B)) << "nothing new since the last read";

  // Cleared before the reset, which hands back the queued headers. If the callback queued them
  // again, they would still belong to the device and could not be unprepared.
  Requeue = false;
  ASSERT_EQ(waveInReset(H), MMSYSERR_NOERROR);
  for (auto& X : Hd) EXPECT_EQ(waveInUnprepareHeader(H, &X, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
  EXPECT_EQ(waveInClose(H), MMSYSERR_NOERROR);
  InstallWaveInDriver(nullptr);
}

}  // namespace
