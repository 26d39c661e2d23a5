// The real vistrel driven from its command line on the private X server and sound server of
// scripts/testenv; its files read back with FFmpeg's reader.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <iterator>
#include <mutex>
#include <fstream>
#include <sstream>
#include <thread>

#include "tests/support/e2e/AvDecoding.h"
#include "tests/support/e2e/AviReader.h"
#include "tests/support/e2e/E2ESupport.h"
#include "tests/support/e2e/SyncMarks.h"

namespace {

namespace fs = std::filesystem;

void RequireEnvironment() {
  ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "no DISPLAY: run the end-to-end tests inside scripts/testenv";
}

// Runs the copied vistrel with its own config folder; stdout and stderr together.
int Vistrel(const TRecorder& ARec, const std::vector<std::string>& AArgs, std::string& AOut, int ATimeoutMs = 20000,
            const std::vector<std::string>& AEnv = {}) {
  return ARec.Run(AArgs, AOut, ATimeoutMs, AEnv);
}

std::vector<std::string> Lines(const std::string& AText) {
  std::vector<std::string> L;
  std::istringstream In(AText);
  for (std::string Line; std::getline(In, Line);) L.push_back(Line);
  return L;
}

struct TBadArgs {
  std::vector<std::string> Args;
  std::string Message;
};

TEST(CommandLineE2E, BadArgumentsEndWithStatusTwoAndOneLineNamingTheValue) {
  RequireEnvironment();
  TRecorder Rec;
  const std::string Tail = " (vistrel --help lists the options)";
  const TBadArgs Cases[] = {
      {{"--bogus"}, "Unknown option 'bogus'."},
      {{"--fps", "0"}, "The frame rate 0 is outside 1 to 60 frames per second."},
      {{"--fps", "ten"}, "--fps \"ten\" is not a whole number of frames per second."},
      {{"--video-bitrate", "5"}, "The video bit rate 5 is outside 10000 to 100000000 bit/s."},
      {{"--source", "screen"}, "The source \"screen\" is none of area, monitor:N, window:ID or region:X,Y,W,H."},
      {{"--source", "region:0,0,641,480"},
       "The region 0,0,641,480 has an odd width or height; the video takes even sizes only."},
      {{"--audio", "a+b+c"}, "The sound input \"a+b+c\" mixes more than two sources."},
      {{"--output", "a.avi", "--output-dir", "/tmp"}, "--output and --output-dir cannot be used together."},
      {{"--hidden"}, "--hidden needs --start or --duration: a hidden window could not be started."},
      {{"--duration", "-1"}, "--duration \"-1\" is not a positive number of seconds."},
      {{"--duration", "soon"}, "--duration \"soon\" is not a positive number of seconds."},
      {{"--list-sources", "--start"},
       "--list-sources and --list-audio do not record; leave out --start, --duration and --hidden."},
      {{"now"}, "Unexpected argument \"now\"."},
  };
  for (const TBadArgs& C : Cases) {
    SCOPED_TRACE(C.Args.front());
    std::string Out;
    EXPECT_EQ(Vistrel(Rec, C.Args, Out), 2);
    EXPECT_EQ(Lines(Out), std::vector<std::string>{"vistrel: " + C.Message + Tail});
  }
  // Nothing was recorded or saved on the way.
  EXPECT_FALSE(fs::exists(Rec.MoviePath()));
  EXPECT_FALSE(fs::exists(Rec.Folder() + "/config"));
}

TEST(CommandLineE2E, AFailureAtStartEndsWithStatusOneAndOneLine) {
  RequireEnvironment();
  TRecorder Rec;
  const TBadArgs Cases[] = {
      {{"--source", "monitor:3", "--start", "--hidden"},
       "There is no monitor 3; the screen has 1 monitor, numbered from 0."},
      {{"--audio", "nosuch", "--duration", "1", "--hidden"},
       "The sound input \"nosuch\" does not exist; vistrel --list-audio lists the inputs."},
      {{"--output-dir", Rec.Folder() + "/missing", "--duration", "1", "--hidden"},
       "The output folder \"" + Rec.Folder() + "/missing\" does not exist."},
  };
  for (const TBadArgs& C : Cases) {
    SCOPED_TRACE(C.Args.front());
    std::string Out;
    EXPECT_EQ(Vistrel(Rec, C.Args, Out), 1);
    EXPECT_EQ(Lines(Out), std::vector<std::string>{"vistrel: " + C.Message});
  }
  EXPECT_FALSE(fs::exists(Rec.MoviePath()));
}

TEST(CommandLineE2E, HelpAndVersion) {
  RequireEnvironment();
  TRecorder Rec;
  std::string Out;
  ASSERT_EQ(Vistrel(Rec, {"--version"}, Out), 0);
  EXPECT_EQ(Lines(Out), std::vector<std::string>{"vistrel 1.0.0"});
  ASSERT_EQ(Vistrel(Rec, {"--help"}, Out), 0);
  for (const char* Option : {"--source", "--fps", "--video-bitrate", "--audio", "--output", "--output-dir", "--start",
                             "--duration", "--hidden", "--list-sources", "--list-audio", "--help", "--version"})
    EXPECT_NE(Out.find(Option), std::string::npos) << Option;
}

TEST(CommandLineE2E, ListsTheMonitorsWindowsAndSoundInputsOfTheServers) {
  RequireEnvironment();
  TTestWindow Picture(320, 240, [](TTestWindow::TSurface& S, double) { S.Fill(0, 0, 320, 240, 0x00FF00); });
  ASSERT_NO_THROW(Picture.Start());
  TRecorder Rec;
  std::string Out;
  ASSERT_EQ(Vistrel(Rec, {"--list-sources"}, Out), 0) << Out;
  const std::vector<std::string> Sources = Lines(Out);
  ASSERT_GE(Sources.size(), 3u) << Out;
  EXPECT_EQ(Sources[0], "area\t640x480+0+0\tthe top-left of monitor 0");
  EXPECT_EQ(Sources[1].rfind("monitor:0\t1280x1024+0+0\t", 0), 0u) << Sources[1];
  // The test's own window among the windows (other tests may show theirs at the same time).
  EXPECT_NE(std::find_if(Sources.begin() + 2, Sources.end(),
                         [](const std::string& L) {
                           return L.rfind("window:0x", 0) == 0 && L.find("\t320x240+0+0\t") != std::string::npos;
                         }),
            Sources.end())
      << Out;
  for (size_t I = 2; I < Sources.size(); ++I) EXPECT_EQ(Sources[I].rfind("window:0x", 0), 0u) << Sources[I];

  ASSERT_EQ(Vistrel(Rec, {"--list-audio"}, Out), 0) << Out;
  const std::vector<std::string> Audio = Lines(Out);
  ASSERT_GE(Audio.size(), 4u) << Out;
  EXPECT_EQ(Audio[0], "default\tthe default input (spk.monitor)");
  EXPECT_EQ(Audio[1].rfind("none\t", 0), 0u);
  EXPECT_EQ(Audio[2].rfind("mix\t", 0), 0u);
  EXPECT_NE(std::find_if(Audio.begin() + 3, Audio.end(),
                         [](const std::string& L) {
                           return L.rfind("spk.monitor\t", 0) == 0 &&
                                  L.find("\t(default, monitor)") != std::string::npos;
                         }),
            Audio.end())
      << Out;
}

// Four fields of colour and a white square moving 200 pixels a second, at the screen's top-left.
constexpr int32_t PW = 640, PH = 480;
void DrawFields(TTestWindow::TSurface& S, double T) {
  S.Fill(0, 0, PW / 2, PH / 2 - 40, 0xFF0000);
  S.Fill(PW / 2, 0, PW / 2, PH / 2 - 40, 0x00FF00);
  S.Fill(0, PH / 2 + 40, PW / 2, PH / 2 - 40, 0x0000FF);
  S.Fill(PW / 2, PH / 2 + 40, PW / 2, PH / 2 - 40, 0xFFFF00);
  const int32_t X = static_cast<int32_t>(T * 200) % (PW - 40);
  if (X > 0) S.Fill(0, PH / 2 - 40, X, 80, 0);
  S.Fill(X, PH / 2 - 40, 40, 80, 0xFFFFFF);
  S.Fill(X + 40, PH / 2 - 40, PW - X - 40, 80, 0);
}

std::array<double, 3> Mean(const TDecodedFile& F, const TDecodedFrame& Fr, int32_t X, int32_t Y) {
  std::array<double, 3> S{};
  for (int32_t Dy = -4; Dy <= 4; ++Dy)
    for (int32_t Dx = -4; Dx <= 4; ++Dx)
      for (int C = 0; C < 3; ++C) S[static_cast<size_t>(C)] += F.Pixel(Fr, X + Dx, Y + Dy)[C];
  for (double& V : S) V /= 81;
  return S;
}

// A scripted run that succeeds says nothing: no encoder statistics on stderr.
// A name the file system refuses: the headline, then the path and the reason in words.
TEST(CommandLineE2E, AFileThatCannotBeCreatedIsNamedWithItsReason) {
  RequireEnvironment();
  TRecorder Rec;
  const std::string Movie = Rec.Folder() + "/" + std::string(300, 'n') + ".avi";
  std::string Out;
  EXPECT_EQ(Vistrel(Rec, {"--audio", "none", "--duration", "1", "--hidden", "--output", Movie}, Out), 1);
  const std::vector<std::string> L = Lines(Out);
  ASSERT_EQ(L.size(), 1u) << Out;
  EXPECT_EQ(L[0].rfind("vistrel: 파일 생성 중 에러 발생! " + Rec.Folder() + "/nnn", 0), 0u) << L[0];
  EXPECT_NE(L[0].find("… (" + std::to_string(Movie.size()) + " bytes): File name too long"), std::string::npos)
      << L[0];
  EXPECT_LT(L[0].size(), 300u) << "the path is cut to a readable length";
}

// Without a sound server the recorder's own line is followed by why, and what to do.
TEST(CommandLineE2E, WithoutASoundServerTheFailureSaysSoAndHowToRecordWithoutSound) {
  RequireEnvironment();
  TRecorder Rec;
  const std::string Movie = Rec.Folder() + "/silent.avi";
  std::string Out;
  EXPECT_EQ(Vistrel(Rec, {"--duration", "1", "--hidden", "--output", Movie}, Out, 20000,
                    {"PULSE_SERVER=unix:" + Rec.Folder() + "/no-such-server"}),
            1);
  const std::vector<std::string> L = Lines(Out);
  ASSERT_EQ(L.size(), 1u) << Out;
  EXPECT_EQ(L[0].rfind("vistrel: TWaveIn.Start: WaveOutOpen error. No sound server answers", 0), 0u) << L[0];
  EXPECT_NE(L[0].find("--audio none records without sound."), std::string::npos) << L[0];
  EXPECT_FALSE(fs::exists(Movie));
}

// --stop (or any other way of stopping) ends a hidden run with its recording: nobody could
// start it again, and a script waits for it.
TEST(CommandLineE2E, AHiddenRunStoppedEarlyEndsWithItsRecording) {
  RequireEnvironment();
  for (const char* Run : {"--duration", "--start"}) {
    SCOPED_TRACE(Run);
    TRecorder Rec;
    const std::string Movie = Rec.Folder() + "/early.avi";
    std::vector<std::string> Args{"--audio", "none", "--hidden", "--output", Movie};
    if (std::string(Run) == "--duration")
      Args.insert(Args.end(), {"--duration", "60"});
    else
      Args.push_back("--start");
    Rec.Launch({}, Args);
    // The file takes its name at the first frame: recording from there on.
    const auto Deadline = TClock::now() + std::chrono::seconds(20);
    while (!fs::exists(Movie) && TClock::now() < Deadline) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_TRUE(fs::exists(Movie));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    std::string Out;
    EXPECT_EQ(Vistrel(Rec, {"--stop"}, Out), 0) << Out;
    EXPECT_EQ(Rec.Wait(20000), 0) << "the run goes on after its recording was stopped";
    EXPECT_GT(ReadRecording(Movie).Frames.size(), 0u);
  }
}

// A stop during --delay's countdown cancels the start, and the run ends: nothing is recorded.
TEST(CommandLineE2E, AHiddenRunStoppedDuringItsCountdownEnds) {
  RequireEnvironment();
  TRecorder Rec;
  const std::string Movie = Rec.Folder() + "/never.avi";
  Rec.Launch({}, {"--audio", "none", "--hidden", "--start", "--delay", "10", "--output", Movie});
  // The run answers once its event loop runs; until then --stop finds no recorder.
  std::string Out;
  bool Stopped = false;
  for (const auto Deadline = TClock::now() + std::chrono::seconds(8); !Stopped && TClock::now() < Deadline;) {
    Stopped = Vistrel(Rec, {"--stop"}, Out) == 0;
    if (!Stopped) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ASSERT_TRUE(Stopped) << Out;
  EXPECT_EQ(Rec.Wait(5000), 0) << "the run waits after its countdown was cancelled";
  EXPECT_FALSE(fs::exists(Movie));
}

// An installed program cannot write next to itself: the plain Start goes to the user's videos
// folder, made for it, and says so; where the program's folder can be written, it writes there.
TEST(CommandLineE2E, APlainStartOfAProgramInAnUnwritableFolderWritesInTheVideosFolder) {
  RequireEnvironment();
  TRecorder Rec;
  const std::string Home = Rec.Folder() + "/home", Run = Rec.Folder() + "/run";
  fs::create_directories(Home);
  fs::create_directories(Run);
  fs::permissions(Rec.Folder(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                    fs::perms::others_read | fs::perms::others_exec);
  ASSERT_EQ(chown(Home.c_str(), 65534, 65534), 0);
  ASSERT_EQ(chown(Run.c_str(), 65534, 65534), 0);
  fs::permissions(Run, fs::perms::owner_all);
  // Another user than the folder's owner (root writes anywhere), with a home of its own.
  std::vector<std::string> Cmd{"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "env",
                               "-u", "XDG_VIDEOS_DIR", "HOME=" + Home, "XDG_CONFIG_HOME=" + Home + "/.config",
                               "XDG_RUNTIME_DIR=" + Run};
  // As TRecorder::Launch does: libxkbcommon-x11 hands Qt atom names without their NUL.
  if (const char* Asan = std::getenv("ASAN_OPTIONS"))
    Cmd.push_back(std::string("ASAN_OPTIONS=") + Asan + ":strict_string_checks=0");
  Cmd.insert(Cmd.end(), {Rec.Folder() + "/vistrel", "--audio", "none", "--duration", "1", "--hidden"});
  std::string Out;
  ASSERT_EQ(RunCommand(Cmd, &Out, 60000, true), 0) << Out;
  const std::string Movie = Home + "/Videos/Test.avi";
  EXPECT_EQ(Lines(Out), std::vector<std::string>{"vistrel: warning: the program's folder cannot be written: "
                                                 "recording into " +
                                                 Movie + " in the videos folder."});
  EXPECT_GT(ReadRecording(Movie).Frames.size(), 0u);
  EXPECT_FALSE(fs::exists(Rec.MoviePath()));
  // Its owner writes next to it, as before, and is told nothing.
  ASSERT_EQ(Vistrel(Rec, {"--audio", "none", "--duration", "1", "--hidden"}, Out, 60000), 0) << Out;
  EXPECT_EQ(Out, "");
  EXPECT_GT(ReadRecording(Rec.MoviePath()).Frames.size(), 0u);
}

// Choices made in the window are saved, unless the run was given recording options: then
// nothing is, since saving a choice would save the run's options with it.
TEST(CommandLineE2E, ARunGivenRecordingOptionsSavesNothingChosenInTheWindow) {
  RequireEnvironment();
  for (const bool WithOptions : {false, true}) {
    SCOPED_TRACE(WithOptions ? "--fps 30" : "no options");
    TRecorder Rec;
    Rec.Launch({}, WithOptions ? std::vector<std::string>{"--fps", "30"} : std::vector<std::string>{});
    ASSERT_NO_THROW(Rec.PlaceWindow(0, 0));
    std::string Window;
    ASSERT_EQ(RunCommand({"xdotool", "search", "--onlyvisible", "--name", "^Vistrel$"}, &Window), 0);
    Window = Window.substr(0, Window.find('\n'));
    ASSERT_EQ(RunCommand({"xdotool", "windowfocus", "--sync", Window}), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    // From one choice to the next, each moved one step (a source, the frame rate, the input).
    for (int I = 0; I < 3; ++I) {
      ASSERT_EQ(RunCommand({"xdotool", "key", "Tab"}), 0);
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      ASSERT_EQ(RunCommand({"xdotool", "key", "Down"}), 0);
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_EQ(Rec.Terminate(), 0);
    const std::string Saved = Rec.Folder() + "/config/Vistrel/Vistrel.conf";
    if (WithOptions) {
      EXPECT_FALSE(fs::exists(Saved)) << "the run's choices were saved";
    } else {
      std::ifstream In(Saved);
      const std::string Text((std::istreambuf_iterator<char>(In)), std::istreambuf_iterator<char>());
      EXPECT_NE(Text.find("[recording]"), std::string::npos) << "the keys changed no choice: " << Text;
    }
  }
}

TEST(CommandLineE2E, ASuccessfulHiddenRunPrintsNothing) {
  RequireEnvironment();
  TRecorder Rec;
  std::string Out;
  ASSERT_EQ(Vistrel(Rec, {"--audio", "none", "--duration", "1", "--hidden", "--output", Rec.Folder() + "/quiet.avi"},
                    Out, 60000),
            0)
      << Out;
  EXPECT_EQ(Out.find("[libx264"), std::string::npos) << Out;
  EXPECT_TRUE(fs::exists(Rec.Folder() + "/quiet.avi"));
}

// --duration with a whole monitor at 30 fps, no window, into a chosen file: the file holds
// 30 frames a second of the duration, as much sound, and the screen's picture.
TEST(CommandLineE2E, DurationRecordsAWholeMonitorAtThirtyFramesHidden) {
  RequireEnvironment();
  TTestWindow Picture(PW, PH, DrawFields);
  ASSERT_NO_THROW(Picture.Start());
  TTestSound Tone(
      [](double ASeconds, float* AChunk, int32_t AFrames) {
        for (int32_t I = 0; I < AFrames; ++I)
          AChunk[2 * I] = AChunk[2 * I + 1] = static_cast<float>(
              0.3 * std::sin(2 * M_PI * 1000 * (ASeconds + static_cast<double>(I) / 44100)));
      },
      300);
  ASSERT_NO_THROW(Tone.Start());
  TRecorder Rec;
  const std::string Movie = Rec.Folder() + "/monitor.avi";
  constexpr double DURATION = 5;
  const auto Started = TClock::now();
  Rec.Launch({}, {"--source", "monitor:0", "--fps", "30", "--duration", "5", "--hidden", "--output", Movie});
  // No window shows while it records.
  std::this_thread::sleep_for(std::chrono::seconds(2));
  std::string Windows;
  EXPECT_NE(RunCommand({"xdotool", "search", "--onlyvisible", "--pid", std::to_string(Rec.Pid())}, &Windows), 0);
  EXPECT_EQ(Windows, "");
  // It ends by itself once the file is finished.
  ASSERT_EQ(Rec.Wait(60000), 0);
  const double Elapsed = std::chrono::duration<double>(TClock::now() - Started).count();

  const TDecodedFile F = ReadRecording(Movie);
  const double Frames = static_cast<double>(F.Frames.size());
  std::cout << "--duration 5 at 1280x1024, 30 fps: " << F.Frames.size() << " frames, " << F.AudioDuration()
            << " s of audio, " << fs::file_size(Movie) << " bytes, " << Elapsed << " s from launch to exit\n";
  RecordProperty("frames", std::to_string(F.Frames.size()));
  RecordProperty("audio_seconds", std::to_string(F.AudioDuration()));
  RecordProperty("file_bytes", std::to_string(fs::file_size(Movie)));
  EXPECT_EQ(F.VideoCodec, "h264");
  EXPECT_EQ(F.AudioCodec, "mp3");
  ASSERT_EQ(F.Width, 1280);
  ASSERT_EQ(F.Height, 1024);
  EXPECT_NEAR(F.FrameRate, 30, 0.01);
  EXPECT_NEAR(Frames, 30 * DURATION, 1);
  EXPECT_NEAR(F.AudioDuration(), DURATION, 0.15);
  EXPECT_NEAR(Frames / 30, F.AudioDuration(), 0.1);
  // Far below the 5 s x 1.6 Mbit/s that would mean the bit rate was not scaled down for a
  // mostly still screen, far above an empty file.
  EXPECT_GT(fs::file_size(Movie), 20000u);
  EXPECT_LT(fs::file_size(Movie), 5u * 2707000 / 8 * 2);
  EXPECT_GE(Elapsed, DURATION);

  // The fields in every frame after the first second; the square moves.
  size_t Checked = 0;
  int32_t MinX = PW, MaxX = -1;
  for (const TDecodedFrame& Fr : F.Frames) {
    if (Fr.Time < 1.0) continue;
    ++Checked;
    struct TField {
      int32_t X, Y;
      uint32_t Rgb;
    } Fields[] = {{160, 100, 0xFF0000}, {480, 100, 0x00FF00}, {160, 380, 0x0000FF}, {480, 380, 0xFFFF00}};
    for (const TField& Fd : Fields) {
      const auto M = Mean(F, Fr, Fd.X, Fd.Y);
      EXPECT_NEAR(M[2], (Fd.Rgb >> 16) & 0xFF, 40) << Fr.Time << " s at " << Fd.X << "," << Fd.Y;
      EXPECT_NEAR(M[1], (Fd.Rgb >> 8) & 0xFF, 40) << Fr.Time << " s at " << Fd.X << "," << Fd.Y;
      EXPECT_NEAR(M[0], Fd.Rgb & 0xFF, 40) << Fr.Time << " s at " << Fd.X << "," << Fd.Y;
    }
    for (int32_t X = 0; X < PW; X += 4)
      if (F.Pixel(Fr, X, PH / 2)[1] > 200) {
        MinX = std::min(MinX, X);
        MaxX = std::max(MaxX, X);
        break;
      }
  }
  EXPECT_GE(Checked, 100u);
  EXPECT_GE(MaxX - MinX, 300) << "the square should move across the recording";
  // The tone came through.
  ASSERT_GT(F.Samples.size() / 2, 3u * 44100);
  EXPECT_GT(TonePower(F.Samples, 2, 44100, 3 * 44100, 1000, 44100), 0.005);
}

// A hidden recording has no window to close: SIGTERM still finishes the file and ends the run.
struct TFormatCase {
  const char* Name;
  std::vector<std::string> Args;  // the folder's path is added to the last one
  const char* Extension;
  const char* Container;  // as FFmpeg's reader names it (a part of its name)
  const char* AudioCodec;
};

// --output x.mp4, --format mkv and --quality: each file is read whole by FFmpeg, holds the
// recorded time of frames and of sound, and its flashes come with their clicks.
TEST(CommandLineE2E, EachFormatIsReadWholeWithPictureAndSoundInStep) {
  RequireEnvironment();
  std::mutex Lock;
  std::vector<TClock::time_point> Flashes;
  const TClock::time_point T0 = TClock::now();
  TTestWindow Picture(PW, PH, [&](TTestWindow::TSurface& S, double ASeconds) {
    const auto Now = T0 + std::chrono::duration_cast<TClock::duration>(std::chrono::duration<double>(ASeconds));
    bool Lit = false;
    {
      std::lock_guard L(Lock);
      for (const auto& At : Flashes) Lit |= Now >= At && Now < At + std::chrono::milliseconds(300);
    }
    S.Fill(0, 0, PW, PH, Lit ? 0xFFFFFF : 0);
    // A bar that never stands still, away from the flash's spot: every frame is a picture of
    // its own, none a repeat of the one before.
    S.Fill(400 + static_cast<int32_t>(ASeconds * 97) % 200, 400, 20, 60, 0x808080);
  });
  ASSERT_NO_THROW(Picture.Start());
  // A click every 0.9 to 1.3 s, and a flash timed to when it is heard, for as long as the
  // test runs: each recording holds some, whenever it starts.
  TTestSound* SoundPtr = nullptr;
  TTestSound Sound([&](double ASeconds, float* AChunk, int32_t AFrames) {
    const auto ClickAt = [](int K) { return 0.5 + 1.1 * K + 0.2 * ((K * 7) % 3 - 1); };
    const double End = ASeconds + static_cast<double>(AFrames) / 44100;
    for (int32_t I = 0; I < AFrames; ++I) {
      const double T = ASeconds + static_cast<double>(I) / 44100;
      const int K = static_cast<int>(std::max(0.0, (T - 0.3) / 1.1));
      float V = 0;
      for (int J = std::max(0, K - 1); J <= K + 1; ++J)
        if (T >= ClickAt(J) && T < ClickAt(J) + 0.02) V = static_cast<float>(0.7 * std::sin(2 * M_PI * 3000 * T));
      AChunk[2 * I] = AChunk[2 * I + 1] = V;
    }
    const int K = static_cast<int>(std::max(0.0, (ASeconds - 0.3) / 1.1));
    for (int J = std::max(0, K - 1); J <= K + 2; ++J)
      if (ClickAt(J) >= ASeconds && ClickAt(J) < End) {
        const double Ahead = SoundPtr->Latency() + (ClickAt(J) - ASeconds);
        std::lock_guard L(Lock);
        Flashes.push_back(TClock::now() +
                          std::chrono::duration_cast<TClock::duration>(std::chrono::duration<double>(Ahead)));
      }
  });
  SoundPtr = &Sound;
  ASSERT_NO_THROW(Sound.Start());

  const TFormatCase Cases[] = {
      {"--output x.mp4", {"--output", "/x.mp4"}, ".mp4", "mp4", "aac"},
      {"--format mkv", {"--format", "mkv", "--output-dir", ""}, ".mkv", "matroska", "aac"},
      {"--quality", {"--quality", "high", "--output", "/q.avi"}, ".avi", "avi", "mp3"},
  };
  for (const TFormatCase& C : Cases) {
    SCOPED_TRACE(C.Name);
    TRecorder Rec;
    std::vector<std::string> Args = C.Args;
    Args.back() = Rec.Folder() + Args.back();
    Args.insert(Args.end(), {"--duration", "5", "--hidden"});
    std::string Out;
    ASSERT_EQ(Vistrel(Rec, Args, Out, 60000), 0) << Out;
    std::string Movie;
    for (const fs::directory_entry& E : fs::directory_iterator(Rec.Folder()))
      if (E.path().extension() == C.Extension) Movie = E.path();
    ASSERT_FALSE(Movie.empty()) << "no " << C.Extension << " file";
    EXPECT_NE(std::string(OpenRecording(Movie).Format->iformat->name).find(C.Container), std::string::npos);
    const TDecodedFile F = ReadRecording(Movie);
    EXPECT_EQ(F.VideoCodec, "h264");
    EXPECT_EQ(F.AudioCodec, C.AudioCodec);
    EXPECT_NEAR(F.AudioDuration(), 5.0, 0.3);
    ASSERT_FALSE(F.Frames.empty());
    EXPECT_NEAR(F.Frames.back().Time + 0.1, 5.0, 0.3) << "frames for the recorded time";
    const std::vector<double> FlashTimes = FlashOnsets(F, 100, 100), ClickTimes = ClickOnsets(F);
    std::cout << C.Name << ": flashes at " << TimesList(FlashTimes) << "; clicks at " << TimesList(ClickTimes) << "\n";
    size_t Pairs = 0;
    for (double At : FlashTimes) {
      // A flash already lit in the first frame began before the recording, with its click.
      if (At < 0.15) continue;
      const double Offset = NearestOffset(At, ClickTimes);
      if (std::fabs(Offset) > 0.5) continue;  // its click was cut off at the end
      ++Pairs;
      EXPECT_LE(std::fabs(Offset), 0.150) << "the flash at " << At << " s";
    }
    EXPECT_GE(Pairs, 3u);
  }
}

TEST(CommandLineE2E, SigtermFinishesAHiddenRecording) {
  RequireEnvironment();
  TTestWindow Picture(PW, PH, DrawFields);
  ASSERT_NO_THROW(Picture.Start());
  TRecorder Rec;
  const std::string Movie = Rec.Folder() + "/hidden.avi";
  Rec.Launch({}, {"--start", "--hidden", "--audio", "none", "--output", Movie});
  std::this_thread::sleep_for(std::chrono::seconds(3));
  EXPECT_EQ(Rec.Terminate(), 0);
  const TDecodedFile F = ReadRecording(Movie);
  ASSERT_EQ(F.Width, 640);
  EXPECT_GE(F.Frames.size(), 15u);
  // No sound chosen: silence at the clock's rate still paces 10 frames a second.
  EXPECT_NEAR(static_cast<double>(F.Frames.size()) / 10, F.AudioDuration(), 0.2);
  EXPECT_LT(TonePower(F.Samples, 2, 0, F.Samples.size() / 2, 1000, 44100), 1e-6);
}

// The pickers on the real X server, driven by xdotool's synthetic pointer and keys: a dragged
// region, a clicked window and an Esc that keeps the choice, each saved at once.
TEST(WindowPickersE2E, RegionIsDraggedWindowIsClickedAndEscCancels) {
  RequireEnvironment();
  TTestWindow Picture(320, 240, [](TTestWindow::TSurface& S, double) { S.Fill(0, 0, 320, 240, 0x0000FF); });
  ASSERT_NO_THROW(Picture.Start());
  TRecorder Rec;
  Rec.Launch();
  ASSERT_NO_THROW(Rec.PlaceWindow(660, 40));
  const std::string Conf = Rec.Folder() + "/config/Vistrel/Vistrel.conf";
  auto Saved = [&] {
    std::ifstream In(Conf);
    for (std::string Line; std::getline(In, Line);)
      if (Line.rfind("source=", 0) == 0) return Line.substr(7);
    return std::string();
  };
  auto X = [](std::vector<std::string> AArgs) {
    AArgs.insert(AArgs.begin(), "xdotool");
    EXPECT_EQ(RunCommand(AArgs), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
  };
  std::string Window;
  ASSERT_EQ(RunCommand({"xdotool", "search", "--onlyvisible", "--pid", std::to_string(Rec.Pid())}, &Window), 0);
  Window = Window.substr(0, Window.find('\n'));
  // The source drop-down (236, 2, 112 x 18 in the window); its last item is "Region…", the one
  // before it "Window…".
  auto OpenPicker = [&](bool ARegion) {
    X({"mousemove", "--window", Window, "290", "11", "click", "1"});
    if (ARegion)
      X({"key", "End", "Return"});
    else
      X({"key", "End", "Up", "Return"});
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
  };
  auto WaitSaved = [&](const std::string& AValue) {
    const auto Deadline = TClock::now() + std::chrono::seconds(5);
    while (Saved() != AValue && TClock::now() < Deadline) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return Saved();
  };

  OpenPicker(true);
  X({"mousemove", "401", "101"});
  X({"mousedown", "1"});
  X({"mousemove", "500", "200"});
  X({"mousemove", "601", "301"});
  X({"mouseup", "1"});
  EXPECT_EQ(WaitSaved("\"region:401,101,200,200\""), "\"region:401,101,200,200\"");

  OpenPicker(false);
  X({"mousemove", "100", "100"});
  X({"click", "1"});
  std::string Listed;
  ASSERT_EQ(Vistrel(Rec, {"--list-sources"}, Listed), 0);
  std::string Blue;
  for (const std::string& L : Lines(Listed))
    if (L.find("\t320x240+0+0\t") != std::string::npos) Blue = L.substr(0, L.find('\t'));
  ASSERT_FALSE(Blue.empty()) << Listed;
  EXPECT_EQ(WaitSaved(Blue), Blue);

  OpenPicker(true);
  X({"mousemove", "10", "10"});
  X({"mousedown", "1"});
  X({"mousemove", "200", "200"});
  X({"key", "Escape"});
  X({"mouseup", "1"});
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_EQ(Saved(), Blue);
  EXPECT_EQ(Rec.Terminate(), 0);
}

}  // namespace
