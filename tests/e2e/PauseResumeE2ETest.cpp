// Pause, Resume and the commands to the running recorder, end to end: the real vistrel on
// the X server and PulseAudio of scripts/testenv, its Test.avi read back with FFmpeg.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <array>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <mutex>
#include <string>
#include <vector>

#include "tests/support/e2e/AviReader.h"
#include "tests/support/e2e/E2ESupport.h"
#include "tests/support/e2e/SyncMarks.h"

namespace {

constexpr int32_t W = 640, H = 480;
constexpr int32_t WINDOW_X = 660, WINDOW_Y = 40;
constexpr uint32_t WHITE = 0xFFFFFF, RED = 0xFF0000, DARK = 0x202020;

// The recorder's runtime folder: its own, so that another test's vistrel running on the same
// servers at the same time neither takes these commands nor answers them.
std::string RuntimeOf(const TRecorder& ARec) { return ARec.Folder() + "/run"; }

// The test's own environment names the folder while it lives: the program and every command
// started from here inherit it.
class TRuntimeFolder {
public:
  explicit TRuntimeFolder(const std::string& APath) {
    if (const char* Old = std::getenv("XDG_RUNTIME_DIR")) FOld = Old;
    mkdir(APath.c_str(), 0700);
    setenv("XDG_RUNTIME_DIR", APath.c_str(), 1);
  }
  ~TRuntimeFolder() { FOld.empty() ? unsetenv("XDG_RUNTIME_DIR") : setenv("XDG_RUNTIME_DIR", FOld.c_str(), 1); }

private:
  std::string FOld;
};

// Runs the copy of vistrel in the recorder's folder with AOption and gives its status and
// what it wrote.
int Command(const TRecorder& ARec, const std::string& AOption, std::string* AOutput = nullptr) {
  return RunCommand({ARec.Folder() + "/vistrel", AOption}, AOutput, 10000, true);
}

// Spans on the test's clock: recording, pause, recording, pause, recording, Stop. In each
// recorded span a flash with a click 1.2 s after it began; in each pause the screen turns red
// and a 1 kHz tone plays, neither of which may reach the file.
constexpr double RUN = 2.6, PAUSE = 1.6, CLICK_AFTER = 1.2;

TEST(PauseResumeE2E, TwoPausesLeaveOneContinuousFileInStep) {
  ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "run the end-to-end tests inside scripts/testenv";
  std::mutex Lock;
  std::vector<TClock::time_point> Flashes;
  std::atomic<bool> PausedNow{false};
  const TClock::time_point T0 = TClock::now();
  TTestWindow Picture(W, H, [&](TTestWindow::TSurface& S, double ASeconds) {
    const auto Now = T0 + std::chrono::duration_cast<TClock::duration>(std::chrono::duration<double>(ASeconds));
    bool Lit = false;
    {
      std::lock_guard L(Lock);
      for (const auto& At : Flashes) Lit |= Now >= At && Now < At + std::chrono::milliseconds(300);
    }
    S.Fill(0, 0, W, H, PausedNow ? RED : Lit ? WHITE : DARK);
  });
  ASSERT_NO_THROW(Picture.Start());

  // Clicks are asked for by the test's timeline and placed CLICK_AFTER later on the sound's
  // own stream; the tone plays while ToneOn is set.
  std::vector<double> Clicks;  // stream times, the sound thread's own until it stops
  std::atomic<bool> WantClick{false}, ToneOn{false};
  TTestSound* SoundPtr = nullptr;
  TTestSound Sound([&](double ASeconds, float* AChunk, int32_t AFrames) {
    if (WantClick.exchange(false)) Clicks.push_back(ASeconds + CLICK_AFTER);
    const double End = ASeconds + static_cast<double>(AFrames) / 44100;
    const bool Tone = ToneOn;
    for (int32_t I = 0; I < AFrames; ++I) {
      const double T = ASeconds + static_cast<double>(I) / 44100;
      float V = Tone ? static_cast<float>(0.5 * std::sin(2 * M_PI * 1000 * T)) : 0.0f;
      for (double C : Clicks)
        if (T >= C && T < C + 0.02) V = static_cast<float>(0.7 * std::sin(2 * M_PI * 3000 * (T - C)));
      AChunk[2 * I] = AChunk[2 * I + 1] = V;
    }
    for (double C : Clicks)
      if (C >= ASeconds && C < End) {
        // Written now, heard once the queued sound ahead of it has played.
        const double Ahead = SoundPtr->Latency() + (C - ASeconds);
        std::lock_guard L(Lock);
        Flashes.push_back(TClock::now() +
                          std::chrono::duration_cast<TClock::duration>(std::chrono::duration<double>(Ahead)));
      }
  });
  SoundPtr = &Sound;
  ASSERT_NO_THROW(Sound.Start());

  TRecorder Rec;
  TRuntimeFolder Runtime(RuntimeOf(Rec));
  Rec.Launch();
  ASSERT_NO_THROW(Rec.PlaceWindow(WINDOW_X, WINDOW_Y));
  const auto Sleep = [](double S) { std::this_thread::sleep_for(std::chrono::duration<double>(S)); };
  std::string Out;
  // Red screen and tone only once the pause has been taken, and gone before Resume.
  // The recorded time on the test's clock: from each command's effect to the next one's.
  double Recorded = 0;
  TClock::time_point RunFrom;
  const auto Since = [](TClock::time_point A) { return std::chrono::duration<double>(TClock::now() - A).count(); };
  const auto Paused = [&](const std::function<void()>& AResume) {
    PausedNow = true;
    Sleep(0.4);
    ToneOn = true;
    Sleep(PAUSE - 0.8);
    ToneOn = false;
    Sleep(0.4);
    PausedNow = false;
    AResume();
    RunFrom = TClock::now();
    WantClick = true;
  };
  ASSERT_EQ(Command(Rec, "--toggle", &Out), 0) << Out;
  RunFrom = TClock::now();
  WantClick = true;
  Sleep(RUN);
  // The first pause through the socket, the second by SIGUSR1.
  ASSERT_EQ(Command(Rec, "--pause", &Out), 0) << Out;
  Recorded += Since(RunFrom);  // the pause took effect before the command returned
  Paused([&] { EXPECT_EQ(Command(Rec, "--pause", &Out), 0) << Out; });
  Sleep(RUN);
  ASSERT_EQ(kill(Rec.Pid(), SIGUSR1), 0);
  Recorded += Since(RunFrom);
  Sleep(0.1);  // the signal is taken by the program's event loop
  Paused([&] { EXPECT_EQ(kill(Rec.Pid(), SIGUSR1), 0); });
  Sleep(RUN);
  ASSERT_EQ(Command(Rec, "--stop", &Out), 0) << Out;
  Recorded += Since(RunFrom);
  EXPECT_EQ(Command(Rec, "--stop", &Out), 1) << "nothing left to stop";
  EXPECT_NE(Out.find("Vistrel is not recording."), std::string::npos) << Out;
  Sleep(0.3);
  EXPECT_EQ(Rec.Terminate(), 0);
  EXPECT_EQ(Command(Rec, "--toggle", &Out), 1) << "none running any more";
  EXPECT_NE(Out.find("no Vistrel is running for this user."), std::string::npos) << Out;

  const TDecodedFile F = ReadRecording(Rec.MoviePath());
  const double VideoSeconds = static_cast<double>(F.Frames.size()) / 10;
  std::cout << "frames " << F.Frames.size() << " (" << VideoSeconds << " s), audio " << F.AudioDuration()
            << " s, recorded " << Recorded << " s\n";
  // One continuous file: the frames come one every 100 ms without a hole.
  for (size_t I = 1; I < F.Frames.size(); ++I)
    ASSERT_NEAR(F.Frames[I].Time - F.Frames[I - 1].Time, 0.1, 0.001) << "frame " << I;
  // Picture and sound as long as each other to within a frame, and as the time recorded on the
  // test's clock, whose readings are off by the time each command takes to arrive (on a loaded
  // machine a tenth of a second or more).
  EXPECT_NEAR(VideoSeconds, F.AudioDuration(), 0.1 + 0.03);
  EXPECT_NEAR(VideoSeconds, Recorded, 0.1 + 0.15);

  // Nothing of the pauses: no red frame, no tone.
  int Red = 0;
  for (const TDecodedFrame& Fr : F.Frames) {
    const auto M = MeanAround(F, Fr, 320, 240);
    Red += M[2] > 180 && M[1] < 90;
  }
  EXPECT_EQ(Red, 0) << "frames of a paused span";
  double ToneMax = 0;
  const size_t Win = 4410, Total = F.Samples.size() / 2;
  for (size_t From = 0; From + Win <= Total; From += Win / 2)
    ToneMax = std::max(ToneMax, TonePower(F.Samples, 2, From, From + Win, 1000, 44100));
  std::cout << "1 kHz power at most " << ToneMax << " (the tone itself gives about 0.06)\n";
  EXPECT_LT(ToneMax, 0.003) << "sound of a paused span";

  // Picture and sound in step after each Resume: each flash against its click.
  const std::vector<double> FlashTimes = FlashOnsets(F, 100, 100), ClickTimes = ClickOnsets(F);
  std::cout << "flashes at " << TimesList(FlashTimes) << "\nclicks at " << TimesList(ClickTimes) << "\n";
  // One flash after each Resume; a loaded machine may draw one too late for any frame.
  ASSERT_GE(FlashTimes.size(), 2u);
  ASSERT_LE(FlashTimes.size(), 3u);
  size_t Pairs = 0;
  for (size_t I = 0; I < FlashTimes.size(); ++I) {
    const double Offset = NearestOffset(FlashTimes[I], ClickTimes);
    std::cout << "flash " << I << " at " << FlashTimes[I] << " s, offset " << Offset * 1000 << " ms\n";
    if (std::fabs(Offset) > 0.5) continue;  // a click lost by the sound server on a loaded machine
    ++Pairs;
    EXPECT_LE(std::fabs(Offset), 0.150) << "flash " << I;
  }
  EXPECT_GE(Pairs, Clicks.size() - 1);
}

}  // namespace
