// The real vistrel on the real X server and PulseAudio of scripts/testenv, its Test.avi read
// back with FFmpeg's reader.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <array>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <mutex>
#include <numeric>

#include "tests/support/e2e/AviReader.h"
#include "tests/support/e2e/E2ESupport.h"
#include "tests/support/e2e/SyncMarks.h"

namespace {

constexpr int32_t WIDTH = 640, HEIGHT = 480;
// Where the test puts the recorder's window: right of the recorded area.
constexpr int32_t WINDOW_X = 660, WINDOW_Y = 40;

void RequireEnvironment() {
  // These tests belong inside scripts/testenv; outside it they fail rather than pass unseen.
  ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "no DISPLAY: run the end-to-end tests inside scripts/testenv";
}

int Luma(const uint8_t* P) { return (P[0] + 2 * P[1] + P[2]) / 4; }

int DarkPixels(const TDecodedFile& F, const TDecodedFrame& Fr, int32_t X, int32_t Y, int32_t R) {
  int N = 0;
  for (int32_t Py = Y - R; Py <= Y + R; ++Py)
    for (int32_t Px = X - R; Px <= X + R; ++Px) N += Luma(F.Pixel(Fr, Px, Py)) < 70;
  return N;
}

// The known picture: four coloured fields and a grey band with a black square moving
// 100 pixels a second.
constexpr uint32_t RED = 0xFF0000, GREEN = 0x00FF00, BLUE = 0x0000FF, WHITE = 0xFFFFFF, GREY = 0x808080;
constexpr int32_t BAND_Y = 200, BAND_H = 80, MARK = 40, MARK_Y = 220;
constexpr int32_t CURSOR_X = 480, CURSOR_Y = 380;

void DrawPicture(TTestWindow::TSurface& S, double T) {
  S.Fill(0, 0, 320, BAND_Y, RED);
  S.Fill(320, 0, 320, BAND_Y, GREEN);
  S.Fill(0, BAND_Y + BAND_H, 320, HEIGHT - BAND_Y - BAND_H, BLUE);
  S.Fill(320, BAND_Y + BAND_H, 320, HEIGHT - BAND_Y - BAND_H, WHITE);
  const int32_t X = static_cast<int32_t>(T * 100) % (WIDTH - MARK);
  // Three fills that do not overlap, so a grab never sees the band half drawn.
  if (X > 0) S.Fill(0, BAND_Y, X, BAND_H, GREY);
  S.Fill(X, BAND_Y, MARK, MARK_Y - BAND_Y, GREY);
  S.Fill(X, MARK_Y, MARK, MARK, 0);
  S.Fill(X, MARK_Y + MARK, MARK, BAND_Y + BAND_H - MARK_Y - MARK, GREY);
  S.Fill(X + MARK, BAND_Y, WIDTH - X - MARK, BAND_H, GREY);
}

// The left edge of the black square in the band's middle row; -1 when not found.
int32_t MarkerX(const TDecodedFile& F, const TDecodedFrame& Fr) {
  const int32_t Y = MARK_Y + MARK / 2;
  for (int32_t X = 0; X + MARK <= WIDTH; ++X) {
    if (Luma(F.Pixel(Fr, X, Y)) >= 60) continue;
    int32_t Run = 0;
    while (X + Run < WIDTH && Luma(F.Pixel(Fr, X + Run, Y)) < 60) ++Run;
    if (Run >= MARK - 6 && Run <= MARK + 6) return X;
    X += Run;
  }
  return -1;
}

TEST(RecorderE2E, RecordsTheScreenAreaTheCursorAndTheSound) {
  RequireEnvironment();
  TTestWindow Picture(WIDTH, HEIGHT, DrawPicture);
  ASSERT_NO_THROW(Picture.Start());
  TTestSound Tone(
      [](double ASeconds, float* AChunk, int32_t AFrames) {
        for (int32_t I = 0; I < AFrames; ++I) {
          const double T = ASeconds + static_cast<double>(I) / 44100;
          AChunk[2 * I] = AChunk[2 * I + 1] = static_cast<float>(0.3 * std::sin(2 * M_PI * 1000 * T));
        }
      },
      300);
  ASSERT_NO_THROW(Tone.Start());

  TRecorder Rec;
  Rec.Launch();
  ASSERT_NO_THROW(Rec.PlaceWindow(WINDOW_X, WINDOW_Y));
  Rec.ClickStart();
  const auto Started = TClock::now();
  TTestWindow::MovePointer(CURSOR_X, CURSOR_Y);
  std::this_thread::sleep_for(std::chrono::seconds(5));
  Rec.ClickStop();
  const double Recorded = std::chrono::duration<double>(TClock::now() - Started).count();
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_EQ(Rec.Terminate(), 0);

  ASSERT_TRUE(std::filesystem::exists(Rec.MoviePath()));
  const TDecodedFile F = ReadRecording(Rec.MoviePath());
  EXPECT_EQ(F.VideoCodec, "h264");
  EXPECT_EQ(F.AudioCodec, "mp3");
  ASSERT_EQ(F.Width, WIDTH);
  ASSERT_EQ(F.Height, HEIGHT);
  EXPECT_NEAR(F.FrameRate, 10, 0.01);
  EXPECT_EQ(F.SampleRate, 44100);
  EXPECT_EQ(F.Channels, 2);

  const double VideoSeconds = static_cast<double>(F.Frames.size()) / 10;
  const double AudioSeconds = F.AudioDuration();
  std::cout << "recorded " << Recorded << " s: " << F.Frames.size() << " frames, " << AudioSeconds << " s of audio\n";
  // The video is paced by the audio: the same length within two frames.
  EXPECT_NEAR(VideoSeconds, AudioSeconds, 0.2);
  // Start-up of the sound stream and the clicks' own time make up the rest.
  EXPECT_NEAR(AudioSeconds, Recorded, 0.6);

  // Frames well inside the recording: the pointer had been moved into the area by then.
  size_t Checked = 0, WithMarker = 0, WithCursor = 0;
  int32_t MinX = WIDTH, MaxX = -1;
  for (const TDecodedFrame& Fr : F.Frames) {
    if (Fr.Time < 1.0 || Fr.Time > VideoSeconds - 1.0) continue;
    SCOPED_TRACE("frame at " + std::to_string(Fr.Time) + " s");
    ++Checked;
    struct TField {
      int32_t X, Y;
      uint32_t Rgb;
    } Fields[] = {{160, 100, RED}, {480, 100, GREEN}, {160, 380, BLUE}, {560, 440, WHITE}, {100, 210, GREY}};
    for (const TField& Fd : Fields) {
      const auto M = MeanAround(F, Fr, Fd.X, Fd.Y);
      EXPECT_NEAR(M[2], (Fd.Rgb >> 16) & 0xFF, 40) << "red at " << Fd.X << "," << Fd.Y;
      EXPECT_NEAR(M[1], (Fd.Rgb >> 8) & 0xFF, 40) << "green at " << Fd.X << "," << Fd.Y;
      EXPECT_NEAR(M[0], Fd.Rgb & 0xFF, 40) << "blue at " << Fd.X << "," << Fd.Y;
    }
    const int32_t X = MarkerX(F, Fr);
    if (X >= 0) {
      ++WithMarker;
      MinX = std::min(MinX, X);
      MaxX = std::max(MaxX, X);
    }
    // The cursor is drawn where it was put, and nowhere else on the white field.
    WithCursor += DarkPixels(F, Fr, CURSOR_X, CURSOR_Y, 12) >= 15;
    EXPECT_EQ(DarkPixels(F, Fr, 400, 440, 12), 0);
  }
  ASSERT_GE(Checked, 20u);
  EXPECT_GE(WithMarker, Checked * 9 / 10);
  EXPECT_GE(MaxX - MinX, 150) << "the moving square should move in the recording";
  EXPECT_GE(WithCursor, Checked * 9 / 10);

  // The tone is in the sound, clearly above a neighbouring frequency, in nearly every tenth
  // of a second: measured window by window, so that a gap the test's own player leaves on a
  // busy machine costs one window, not the phase of the whole tone. (A steady tone of
  // amplitude 0.3 measures 0.0225.)
  const size_t From = 44100, To = F.Samples.size() / 2 - 44100, Window = 4410;
  ASSERT_GT(To, From + 10 * Window);
  size_t Windows = 0, WithTone = 0;
  for (size_t At = From; At + Window <= To; At += Window, ++Windows) {
    const double Tone1k = TonePower(F.Samples, 2, At, At + Window, 1000, 44100);
    const double Other = TonePower(F.Samples, 2, At, At + Window, 1700, 44100);
    WithTone += Tone1k > 0.01 && Tone1k > 100 * Other;
  }
  EXPECT_GE(WithTone, Windows * 9 / 10) << WithTone << " of " << Windows << " windows hold the tone";
}

// Flashes and clicks at the same moments; the offset of each flash's first frame from its
// click's onset in the file.
TEST(RecorderE2E, PictureAndSoundStayInStep) {
  RequireEnvironment();
  std::mutex Lock;
  std::vector<TClock::time_point> Flashes;
  const TClock::time_point T0 = TClock::now();
  TTestWindow Picture(WIDTH, HEIGHT, [&](TTestWindow::TSurface& S, double ASeconds) {
    const auto Now = T0 + std::chrono::duration_cast<TClock::duration>(std::chrono::duration<double>(ASeconds));
    bool Lit = false;
    {
      std::lock_guard L(Lock);
      for (const auto& At : Flashes) Lit |= Now >= At && Now < At + std::chrono::milliseconds(300);
    }
    S.Fill(0, 0, WIDTH, HEIGHT, Lit ? WHITE : 0);
  });
  ASSERT_NO_THROW(Picture.Start());

  // Clicks at these times after the recording starts; the flash is timed to when the click
  // is heard. The sound plays (silence) from before the program starts, so that the sink
  // is awake when the recorder opens its monitor.
  const std::vector<double> Clicks = {1.5, 2.6, 3.35, 4.45, 5.2};
  std::atomic<bool> Go{false};
  double GoAt = -1;  // stream time of the first chunk after Go; the sound thread's own
  TTestSound* SoundPtr = nullptr;
  TTestSound Sound([&](double ASeconds, float* AChunk, int32_t AFrames) {
    if (GoAt < 0 && Go) GoAt = ASeconds;
    const double End = ASeconds + static_cast<double>(AFrames) / 44100;
    for (int32_t I = 0; I < AFrames; ++I) {
      const double T = ASeconds + static_cast<double>(I) / 44100 - GoAt;
      float V = 0;
      if (GoAt >= 0)
        for (double C : Clicks)
          if (T >= C && T < C + 0.02) V = static_cast<float>(0.7 * std::sin(2 * M_PI * 3000 * (T - C)));
      AChunk[2 * I] = AChunk[2 * I + 1] = V;
    }
    if (GoAt < 0) return;
    for (double C : Clicks)
      if (C + GoAt >= ASeconds && C + GoAt < End) {
        // Written now, heard once the queued sound ahead of it has played.
        const double Ahead = SoundPtr->Latency() + (C + GoAt - ASeconds);
        std::lock_guard L(Lock);
        Flashes.push_back(TClock::now() +
                          std::chrono::duration_cast<TClock::duration>(std::chrono::duration<double>(Ahead)));
      }
  });
  SoundPtr = &Sound;
  ASSERT_NO_THROW(Sound.Start());

  TRecorder Rec;
  Rec.Launch();
  ASSERT_NO_THROW(Rec.PlaceWindow(WINDOW_X, WINDOW_Y));
  Rec.ClickStart();
  Go = true;
  std::this_thread::sleep_for(std::chrono::milliseconds(6500));
  Rec.ClickStop();
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_EQ(Rec.Terminate(), 0);

  const TDecodedFile F = ReadRecording(Rec.MoviePath());
  const std::vector<double> FlashTimes = FlashOnsets(F, 100, 100), ClickTimes = ClickOnsets(F);
  std::cout << "flashes at " << TimesList(FlashTimes) << "\nclicks at " << TimesList(ClickTimes) << "\n";
  ASSERT_EQ(FlashTimes.size(), Clicks.size());
  // Each flash against the click nearest to it; a click lost on the way (a drop-out of the
  // sound server on a loaded machine) may leave one flash without a partner, two in a
  // sanitized build, whose slower processes lose more.
  double Worst = 0, Sum = 0;
  size_t Pairs = 0;
  for (size_t I = 0; I < FlashTimes.size(); ++I) {
    const double Offset = NearestOffset(FlashTimes[I], ClickTimes);
    if (std::fabs(Offset) > 0.5) {
      std::cout << "flash " << I << " at " << FlashTimes[I] << " s: no click near it\n";
      continue;
    }
    ++Pairs;
    std::cout << "flash " << I << ": picture " << FlashTimes[I] << " s, offset " << Offset * 1000 << " ms\n";
    Worst = std::max(Worst, std::fabs(Offset));
    Sum += Offset;
    EXPECT_LE(std::fabs(Offset), 0.150) << "flash " << I;
  }
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  const size_t MayMiss = 2;
#else
  const size_t MayMiss = 1;
#endif
  ASSERT_GE(Pairs, Clicks.size() - MayMiss);
  std::cout << "A/V offset: mean " << Sum / Pairs * 1000 << " ms, worst " << Worst * 1000 << " ms\n";
  RecordProperty("av_offset_mean_ms", std::to_string(Sum / Pairs * 1000));
  RecordProperty("av_offset_worst_ms", std::to_string(Worst * 1000));
}

// Ending the program while it records still finishes a playable file.
TEST(RecorderE2E, EndingTheProgramWhileRecordingFinishesTheFile) {
  RequireEnvironment();
  TTestWindow Picture(WIDTH, HEIGHT, DrawPicture);
  ASSERT_NO_THROW(Picture.Start());
  TRecorder Rec;
  Rec.Launch();
  ASSERT_NO_THROW(Rec.PlaceWindow(WINDOW_X, WINDOW_Y));
  Rec.ClickStart();
  std::this_thread::sleep_for(std::chrono::seconds(3));
  EXPECT_EQ(Rec.Terminate(), 0);
  const TDecodedFile F = ReadRecording(Rec.MoviePath());
  EXPECT_GE(F.Frames.size(), 20u);
  EXPECT_GE(F.AudioDuration(), 2.0);
  EXPECT_NEAR(static_cast<double>(F.Frames.size()) / 10, F.AudioDuration(), 0.2);
}

TEST(RecorderE2E, WithoutADisplayItSaysSoAndFails) {
  RequireEnvironment();
  TRecorder Rec;
  std::string Out;
  const int Status = RunCommand({"env", "-u", "DISPLAY", "-u", "WAYLAND_DISPLAY", "-u", "QT_QPA_PLATFORM",
                                 Rec.Folder() + "/vistrel"},
                                &Out, 10000, true);
  EXPECT_EQ(Status, 1);
  EXPECT_NE(Out.find("vistrel: cannot open the X display"), std::string::npos) << Out;
  EXPECT_EQ(std::count(Out.begin(), Out.end(), '\n'), 1) << Out;
  EXPECT_FALSE(std::filesystem::exists(Rec.MoviePath()));
}

}  // namespace
