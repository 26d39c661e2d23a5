// The recording settings: their text forms, the checks with their sentences, and what a
// recording is worked out to be, on the virtual screen with test sound inputs.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "app/settings/RecordSettings.h"
#include "app/settings/SoundInputs.h"
#include "base/Disk.h"
#include "platform/screen/ScreenDevice.h"
#include "platform/screen/virtual/VirtualScreen.h"
#include "tests/app/settings/TestSoundInputs.h"

namespace {

namespace fs = std::filesystem;

// One row is read in both directions, so Text has to be the exact form SourceText writes, not
// merely one that ParseSource accepts.
struct TTextCase {
  const char* Text;
  TSourceSetting Source;
};

TEST(RecordSettings, SourceTextsReadBackAsTheyWereWritten) {
  // Source is filled in the order kind, monitor, window id, then X, Y, width and height. The
  // region rows therefore pass two zeros before their numbers, and fields left out keep their
  // defaults, which the equality check also compares.
  const TTextCase Cases[] = {
      {"area", {}},
      {"monitor:0", {skMonitor, 0}},
      {"monitor:2", {skMonitor, 2}},
      {"window:0x1a00007", {skWindow, 0, 0x1a00007}},
      {"region:10,20,640,360", {skRegion, 0, 0, 10, 20, 640, 360}},
      {"region:-100,-50,200,100", {skRegion, 0, 0, -100, -50, 200, 100}},
  };
  // Parsing and writing are checked separately against the same row, so a mistake made the same
  // way in both directions still shows up here.
  for (const TTextCase& C : Cases) {
    SCOPED_TRACE(C.Text);
    EXPECT_EQ(ParseSource(C.Text), C.Source);
    EXPECT_EQ(SourceText(C.Source), C.Text);
  }
  // A decimal window id is taken too, and written back in hex as X tools show it.
  EXPECT_EQ(ParseSource("window:27262983").Window, HWND{0x1a00007});
}

TEST(RecordSettings, ASourceTextOfNoKnownFormIsRefusedNamingIt) {
  // These texts fail on their form alone. A well-formed text that the screen cannot satisfy, such
  // as monitor:-1, gets through ParseSource and is refused later by PlanRecording.
  for (const char* Text :
       {"", "Area", "area:1", "monitor", "monitor:", "monitor:x", "monitor:1.5", "window:", "window:0xZZ",
        "region:1,2,3", "region:1,2,3,4,5", "region:1,,3,4", "screen:0", "monitor: 1"}) {
    SCOPED_TRACE(Text);
    try {
      ParseSource(Text);
      // Reached when ParseSource returns instead of throwing. The failure is not fatal, so the
      // remaining texts are still tried.
      ADD_FAILURE() << "accepted";
    } catch (const ESettingsError& E) {
      EXPECT_EQ(E.Message(),
                std::string("The source \"") + Text + "\" is none of area, monitor:N, window:ID or region:X,Y,W,H.");
    }
  }
}

TEST(RecordSettings, EvenDownRoundsTowardsTheNextLowerEvenNumber) {
  // The negative rows fix the direction of rounding: -1 gives -2 and -3 gives -4. Dividing by two
  // and multiplying back would truncate towards zero and give 0 and -2.
  const std::pair<int32_t, int32_t> Cases[] = {{0, 0},       {1, 0},   {2, 2},   {641, 640}, {1080, 1080},
                                               {1023, 1022}, {-1, -2}, {-2, -2}, {-3, -4}};
  for (const auto& [In, Out] : Cases) EXPECT_EQ(EvenDown(In), Out) << In;
}

struct TBitrateCase {
  int32_t W, H, Fps, Bitrate;
};

// 400 kbit/s for the default; (pixels x fps)^0.75 elsewhere, within 100 kbit/s .. 20 Mbit/s.
TEST(RecordSettings, TheVideoBitRateGrowsWithPixelsAndFrameRate) {
  // The figures follow from scaling 400000 by the 0.75 power of the growth over 640 x 480 at 10,
  // to the nearest thousand. 1280 x 720 at 30 has 9 times the pixels per second; 9^0.75 is about
  // 5.196, so 2078461 becomes 2078000. The last two rows hit the limits: about 25000 is raised to
  // 100000, and about 30.8 million is cut to 20000000.
  const TBitrateCase Cases[] = {
      {640, 480, 10, 400000},    {640, 480, 30, 912000},    {640, 480, 60, 1533000},
      {1280, 720, 30, 2078000},  {1280, 1024, 30, 2707000}, {1920, 1080, 30, 3818000},
      {1920, 1080, 60, 6422000}, {320, 240, 1, 100000},     {4096, 4096, 60, 20000000},
  };
  for (const TBitrateCase& C : Cases)
    EXPECT_EQ(ScaledVideoBitrate(C.W, C.H, C.Fps), C.Bitrate) << C.W << "x" << C.H << "@" << C.Fps;
  // Doubling the pixels or the rate never halves nor more than doubles the bit rate.
  for (int32_t Fps = 1; Fps < 60; ++Fps) {
    // Neighbouring rates are compared, from 1 with 2 up to 59 with 60, the highest rate a plan
    // accepts. Equal results pass; a drop fails.
    const int32_t A = ScaledVideoBitrate(1280, 720, Fps), B = ScaledVideoBitrate(1280, 720, Fps + 1);
    EXPECT_GE(B, A) << Fps;
  }
}

// Gives the planning tests a known screen, known sound inputs, a fixed time and an empty folder of
// their own. PlanRecording takes the screen and the inputs from what is installed, not from
// arguments, so both must be in place before a test calls it.
class PlanRecordingTest : public testing::Test {
protected:
  void SetUp() override {
    // Dated file names are written in local time. Without a fixed zone the expected 16-05-09 would
    // depend on the machine, and tzset makes the C library take up the new value.
    setenv("TZ", "UTC", 1);
    tzset();
    Virtual = std::make_shared<TVirtualScreen>(Rect(0, 0, 2560, 1124));
    // Monitor 1 sits right of monitor 0 and lower, with odd sizes.
    Virtual->SetMonitors({Rect(0, 0, 1280, 1024), Rect(1280, 100, 1280 + 1023, 100 + 767)});
    // A Rect holds left, top, right and bottom, with right and bottom outside it: this window is
    // 401 - 100 = 301 wide and 251 - 50 = 201 high, both odd so that rounding shows. The next two
    // are 1 x 1 and 5000 x 300, below and above the sizes a recording takes.
    Virtual->SetWindow(0x42, Rect(100, 50, 401, 251));
    Virtual->SetWindow(0x43, Rect(10, 10, 11, 11));
    Virtual->SetWindow(0x44, Rect(0, 0, 5000, 300));
    InstallScreenDevice(Virtual);
    Inputs = std::make_shared<TTestSoundInputs>();
    InstallSoundInputs(Inputs);
    char Tmpl[] = "/tmp/vistrel-settings.XXXXXX";
    // mkdtemp writes the chosen name over the X's, so Tmpl must be a writable array, and Folder
    // can be copied from it only afterwards.
    ASSERT_NE(mkdtemp(Tmpl), nullptr);
    Folder = Tmpl;
  }
  void TearDown() override {
    // The installed devices are global to the process; taking them out keeps one test's screen and
    // inputs from reaching the next.
    InstallSoundInputs(nullptr);
    InstallScreenDevice(nullptr);
    std::error_code Ec;
    // A folder without its write bit would keep its contents from being removed, so the rights
    // come back first. Most tests make no such folder; the error code overload turns that into an
    // ignored result instead of an exception.
    fs::permissions(Folder + "/locked", fs::perms::owner_all, Ec);
    fs::remove_all(Folder, Ec);
  }
  // Starts from default settings on each call, so a table row states just what it changes and
  // nothing carries over from the row before.
  static TRecordSettings With(const std::function<void(TRecordSettings&)>& AChange) {
    TRecordSettings S;
    AChange(S);
    return S;
  }
  std::shared_ptr<TVirtualScreen> Virtual;
  // Kept by the fixture so that a test can read back which pairs of inputs were mixed.
  std::shared_ptr<TTestSoundInputs> Inputs;
  std::string Folder;
  // 2026-12-18 16:05:09 UTC
  const std::time_t Now = 1797609909;
};

TEST_F(PlanRecordingTest, NothingChosenIsTheAreaAtTenFramesFromTheDefaultInputIntoTestAvi) {
  const TRecordPlan P = PlanRecording(TRecordSettings{}, Now);
  EXPECT_EQ(P.Kind, skArea);
  EXPECT_EQ(P.Position, Point(0, 0));
  EXPECT_EQ(P.Width, 640);
  EXPECT_EQ(P.Height, 480);
  EXPECT_EQ(P.FrameRate, 10);
  EXPECT_EQ(P.VideoBitrate, 400000);
  // -1 stands for the default input and needs no lookup among the installed inputs.
  EXPECT_EQ(P.AudioDevice, -1);
  // Holds while the folder of the test program can be written; for an unwritable one a plain start
  // goes to the videos folder instead.
  EXPECT_EQ(P.Path, GetExecPath() + "Test.avi");
}

// Expected values of one plan. Bitrate is what the plan ends up with, whether worked out from size
// and rate or chosen outright.
struct TGoodCase {
  const char* Name;
  std::function<void(TRecordSettings&)> Change;
  TPoint Position;
  int32_t Width, Height, FrameRate, Bitrate, AudioDevice;
};

TEST_F(PlanRecordingTest, EachChoiceIsWorkedOutFromTheScreenAndInputsAtStart) {
  const TGoodCase Cases[] = {
      {"monitor 0",
       [](auto& S) { S.Source = ParseSource("monitor:0"); },
       {0, 0},
       1280,
       1024,
       10,
       ScaledVideoBitrate(1280, 1024, 10),
       -1},
      {"monitor 1, odd sizes rounded down",
       [](auto& S) { S.Source = ParseSource("monitor:1"); },
       {1280, 100},
       1022,
       766,
       10,
       ScaledVideoBitrate(1022, 766, 10),
       -1},
      {"window 301 x 201",
       [](auto& S) { S.Source = ParseSource("window:0x42"); },
       {100, 50},
       300,
       200,
       10,
       ScaledVideoBitrate(300, 200, 10),
       -1},
      {"region half off the screen",
       [](auto& S) { S.Source = ParseSource("region:-100,-50,200,100"); },
       {-100, -50},
       200,
       100,
       10,
       100000,
       -1},
      {"30 fps, own bit rate",
       [](auto& S) {
         S.FrameRate = 30;
         // A chosen bit rate replaces the scaled one, which would be 912000 for 640 x 480 at 30.
         S.VideoBitrate = 1500000;
       },
       {0, 0},
       640,
       480,
       30,
       1500000,
       -1},
      {"60 fps", [](auto& S) { S.FrameRate = 60; }, {0, 0}, 640, 480, 60, 1533000, -1},
      {"1 fps", [](auto& S) { S.FrameRate = 1; }, {0, 0}, 640, 480, 1, 100000, -1},
      {"named source", [](auto& S) { S.Audio = "mic"; }, {0, 0}, 640, 480, 10, 400000, TTestSoundInputs::MIC},
      {"no sound", [](auto& S) { S.Audio = "none"; }, {0, 0}, 640, 480, 10, 400000, TTestSoundInputs::SILENCE},
      {"mix", [](auto& S) { S.Audio = "mix"; }, {0, 0}, 640, 480, 10, 400000, TTestSoundInputs::MIX},
      {"two sources",
       [](auto& S) { S.Audio = "mic+spk.monitor"; },
       {0, 0},
       640,
       480,
       10,
       400000,
       TTestSoundInputs::MIX},
  };
  // Expected bit rates of monitor and window rows use the rounded size, for example 1022 x 766
  // rather than 1023 x 767. The region row shows that a region is not clipped to the screen: it
  // keeps its negative position and full size.
  for (const TGoodCase& C : Cases) {
    SCOPED_TRACE(C.Name);
    const TRecordPlan P = PlanRecording(With(C.Change), Now);
    EXPECT_EQ(P.Position, C.Position);
    EXPECT_EQ(P.Width, C.Width);
    EXPECT_EQ(P.Height, C.Height);
    EXPECT_EQ(P.FrameRate, C.FrameRate);
    EXPECT_EQ(P.VideoBitrate, C.Bitrate);
    // "mix" and a named pair both give the MIX device, so this number cannot tell them apart. The
    // list of mixes, filled in row order over the whole loop, does that below.
    EXPECT_EQ(P.AudioDevice, C.AudioDevice);
  }
  // mix is the default input with the default output's sound; a pair mixes the two named.
  EXPECT_EQ(Inputs->Mixes,
            (std::vector<std::pair<int32_t, int32_t>>{{-1, TTestSoundInputs::MONITOR},
                                                      {TTestSoundInputs::MIC, TTestSoundInputs::MONITOR}}));
}

// Message is a std::string and not a literal because several sentences are put together at run
// time from the test's folder.
struct TBadCase {
  const char* Name;
  std::function<void(TRecordSettings&)> Change;
  std::string Message;
};

TEST_F(PlanRecordingTest, ABadValueIsRefusedWithOneSentenceNamingIt) {
  fs::create_directory(Folder + "/locked");
  // Read and execute without write: the folder can be entered and looked at, but nothing can be
  // created in it. TearDown gives the rights back.
  fs::permissions(Folder + "/locked", fs::perms::owner_read | fs::perms::owner_exec);
  const bool Root = geteuid() == 0;  // root writes anywhere: the locked folder proves nothing
  // A lambda cannot capture a member by name, so the rows capture this local copy by value.
  const std::string F = Folder;
  const TBadCase Cases[] = {
      {"fps 0", [](auto& S) { S.FrameRate = 0; }, "The frame rate 0 is outside 1 to 60 frames per second."},
      {"fps 61", [](auto& S) { S.FrameRate = 61; }, "The frame rate 61 is outside 1 to 60 frames per second."},
      {"fps -5", [](auto& S) { S.FrameRate = -5; }, "The frame rate -5 is outside 1 to 60 frames per second."},
      {"bit rate too low", [](auto& S) { S.VideoBitrate = 9999; },
       "The video bit rate 9999 is outside 10000 to 100000000 bit/s."},
      {"bit rate too high", [](auto& S) { S.VideoBitrate = 100000001; },
       "The video bit rate 100000001 is outside 10000 to 100000000 bit/s."},
      {"monitor 2 of 2", [](auto& S) { S.Source = ParseSource("monitor:2"); },
       "There is no monitor 2; the screen has 2 monitors, numbered from 0."},
      {"monitor -1", [](auto& S) { S.Source = ParseSource("monitor:-1"); },
       "There is no monitor -1; the screen has 2 monitors, numbered from 0."},
      {"unknown window", [](auto& S) { S.Source = ParseSource("window:0x99"); },
       "There is no window 0x99 on the screen."},
      {"window 0", [](auto& S) { S.Source = ParseSource("window:0"); }, "There is no window 0x0 on the screen."},
      {"window 1 x 1", [](auto& S) { S.Source = ParseSource("window:0x43"); },
       "The window 0x43 is 1 x 1 pixels; a recording needs at least 2 x 2."},
      {"window too wide", [](auto& S) { S.Source = ParseSource("window:0x44"); },
       "The window 0x44 is 5000 x 300 pixels, larger than the 4096 x 4096 a video file takes."},
      {"region odd width", [](auto& S) { S.Source = ParseSource("region:0,0,641,480"); },
       "The region 0,0,641,480 has an odd width or height; the video takes even sizes only."},
      {"region odd height", [](auto& S) { S.Source = ParseSource("region:0,0,640,479"); },
       "The region 0,0,640,479 has an odd width or height; the video takes even sizes only."},
      {"region zero", [](auto& S) { S.Source = ParseSource("region:5,5,0,100"); },
       "The region 5,5,0,100 is too small: width and height must be at least 2 pixels."},
      {"region negative", [](auto& S) { S.Source = ParseSource("region:5,5,100,-2"); },
       "The region 5,5,100,-2 is too small: width and height must be at least 2 pixels."},
      {"region too big", [](auto& S) { S.Source = ParseSource("region:0,0,4098,100"); },
       "The region 0,0,4098,100 is larger than the 4096 x 4096 a video file takes."},
      {"region past the coordinates", [](auto& S) { S.Source = ParseSource("region:2147483600,0,100,100"); },
       "The region 2147483600,0,100,100 reaches beyond the screen's coordinates."},
      {"unknown sound input", [](auto& S) { S.Audio = "nosuch"; },
       "The sound input \"nosuch\" does not exist; vistrel --list-audio lists the inputs."},
      {"one unknown of two", [](auto& S) { S.Audio = "mic+nosuch"; },
       "The sound input \"nosuch\" does not exist; vistrel --list-audio lists the inputs."},
      {"three sources", [](auto& S) { S.Audio = "mic+mic+mic"; },
       "The sound input \"mic+mic+mic\" mixes more than two sources."},
      {"empty half", [](auto& S) { S.Audio = "mic+"; }, "The sound input \"mic+\" has an empty source name."},
      {"empty sound input", [](auto& S) { S.Audio = ""; },
       "No sound input was given; say default, none or a source name."},
      {"output folder missing",
       [F](auto& S) {
         S.Output = okFolder;
         S.OutputPath = F + "/nope";
       },
       "The output folder \"" + F + "/nope\" does not exist."},
      {"output folder is a file",
       [F](auto& S) {
         S.Output = okFolder;
         S.OutputPath = F + "/plain";
       },
       "The output folder \"" + F + "/plain\" is a file, not a folder."},
      {"output folder through a file",
       [F](auto& S) {
         S.Output = okFolder;
         // "plain" exists but is a file, so the path cannot be followed through it. That gets a
         // sentence of its own, apart from a folder that is simply missing.
         S.OutputPath = F + "/plain/sub";
       },
       "The output folder \"" + F + "/plain/sub\" cannot be reached: a part of its path is a file."},
      {"output folder's name too long",
       [F](auto& S) {
         S.Output = okFolder;
         // One name of 300 bytes breaks the 255 byte limit. The message shows the first 120 bytes
         // of the path: with a folder of 28 bytes and the slash, 91 of the n's remain, and the
         // full length is given as 28 + 301 = 329.
         S.OutputPath = F + "/" + std::string(300, 'n');
       },
       "The output folder \"" + F + "/" + std::string(120 - F.size() - 1, 'n') +
           "… (" + std::to_string(F.size() + 301) +
           " bytes)\" is too long a path: a name in it takes at most 255 bytes, the whole path 4095."},
      {"a saved value of 10 000 bytes is cut",
       [](auto& S) { S.Audio = std::string(10000, 'a'); },
       "The sound input \"" + std::string(120, 'a') +
           "… (10000 bytes)\" does not exist; vistrel --list-audio lists the inputs."},
      {"a cut keeps whole characters",
       [](auto& S) {
         S.Audio = "a";
         // Each of these characters takes 3 bytes in UTF-8, so the text is 1 + 300 = 301 bytes. Of
         // the 120 bytes shown, the "a" leaves 119, room for 39 whole characters. The 40th would
         // end at byte 121, so the cut falls back to 118 bytes.
         for (int I = 0; I < 100; ++I) S.Audio += "가";
       },
       [] {
         std::string Kept = "a";
         for (int I = 0; I < 39; ++I) Kept += "가";
         return "The sound input \"" + Kept + "… (301 bytes)\" does not exist; vistrel --list-audio lists the inputs.";
       }()},
      {"bad quality", [](auto& S) { S.Quality = 52; }, "The quality 52 is outside 0 (best) to 51."},
      {"no output folder", [](auto& S) { S.Output = okFolder; }, "No output folder was given."},
      {"output file's folder missing",
       [F](auto& S) {
         S.Output = okFile;
         S.OutputPath = F + "/nope/a.avi";
       },
       "The folder \"" + F + "/nope/\" of the output file does not exist."},
      {"output file is a folder",
       [F](auto& S) {
         S.Output = okFile;
         S.OutputPath = F;
       },
       "The output file \"" + F + "\" is a folder; give a file name."},
      {"no output file", [](auto& S) { S.Output = okFile; }, "No output file was given."},
  };
  // The rows above merely name this file, so it is enough to make it before the loop. The
  // temporary stream is closed at the end of the statement, which puts the file on disk before the
  // first plan.
  std::ofstream(Folder + "/plain") << "x";
  for (const TBadCase& C : Cases) {
    SCOPED_TRACE(C.Name);
    try {
      // The change runs inside the try as well, so an error from ParseSource would also be caught.
      // Comparing the whole sentence shows that the refusal came from the intended check.
      PlanRecording(With(C.Change), Now);
      ADD_FAILURE() << "accepted";
    } catch (const ESettingsError& E) {
      EXPECT_EQ(E.Message(), C.Message);
    }
  }
  if (!Root) {
    // The two kinds are checked at different places: okFolder tests the given path itself, okFile
    // the folder part of it, which its sentence shows with the closing slash.
    for (TOutputKind K : {okFolder, okFile}) {
      TRecordSettings S;
      S.Output = K;
      S.OutputPath = Folder + "/locked" + (K == okFile ? "/a.avi" : "");
      try {
        PlanRecording(S, Now);
        ADD_FAILURE() << "accepted";
      } catch (const ESettingsError& E) {
        EXPECT_EQ(E.Message(), K == okFolder ? "The output folder \"" + Folder + "/locked\" cannot be written to."
                                             : "The folder \"" + Folder +
                                                   "/locked/\" of the output file cannot be "
                                                   "written to.");
      }
    }
  }
  // Nothing was made on the way.
  EXPECT_FALSE(fs::exists(Folder + "/nope"));
}

TEST_F(PlanRecordingTest, WithoutSoundInputsOnlyTheDefaultInputCanBeChosen) {
  // Takes away the inputs SetUp installed. The default input can still be planned without them,
  // while "none", though it asks for silence, needs an installed device.
  InstallSoundInputs(nullptr);
  EXPECT_EQ(PlanRecording(TRecordSettings{}, Now).AudioDevice, -1);
  TRecordSettings S;
  S.Audio = "none";
  try {
    PlanRecording(S, Now);
    ADD_FAILURE() << "accepted";
  } catch (const ESettingsError& E) {
    EXPECT_EQ(E.Message(), "The sound input \"none\" cannot be chosen here: only the default input is available.");
  }
}

TEST(RecordSettings, DateTimeNamesTakeACounterWhileTheNameIsTaken) {
  // This test does not use the fixture, so it has to set the time zone itself before any name is
  // made.
  setenv("TZ", "UTC", 1);
  tzset();
  const std::time_t Now = 1797609909;
  std::set<std::string> Taken;
  // Stands in for a look at the disk. It is asked about full paths, which is why the returned
  // names go into Taken unchanged.
  auto IsTaken = [&](const std::string& N) { return Taken.count(N) > 0; };
  const std::string First = DateTimeFileName("/rec", Now, IsTaken);
  EXPECT_EQ(First, "/rec/Vistrel 2026-12-18 16-05-09.avi");
  Taken.insert(First);
  // The folder is given with a closing slash this time and must not end up with two. The counter
  // starts at 2, since the bare name counts as the first.
  const std::string Second = DateTimeFileName("/rec/", Now, IsTaken);
  EXPECT_EQ(Second, "/rec/Vistrel 2026-12-18 16-05-09 (2).avi");
  Taken.insert(Second);
  EXPECT_EQ(DateTimeFileName("/rec", Now, IsTaken), "/rec/Vistrel 2026-12-18 16-05-09 (3).avi");
  // The names taken so far belong to the second before, so a new second starts again without a
  // counter.
  EXPECT_EQ(DateTimeFileName("/rec", Now + 1, IsTaken), "/rec/Vistrel 2026-12-18 16-05-10.avi");
}

TEST(RecordSettings, FormatAndQualityWordsReadBackAsTheyWereWritten) {
  for (TFileFormat F : {ffAvi, ffMp4, ffMkv}) {
    EXPECT_EQ(ParseFormat(FormatWord(F)), F);
    // The dot in the folder's name must not be taken for the start of the extension.
    EXPECT_EQ(FormatOfPath(std::string("/a.b/clip") + FormatExtension(F)), F);
  }
  EXPECT_EQ(FormatOfPath("/rec/Clip.MP4"), ffMp4);
  // An unknown extension gives no format instead of an error, which lets PlanRecording fall back
  // to the chosen one.
  EXPECT_EQ(FormatOfPath("/rec/clip.mov"), std::nullopt);
  EXPECT_EQ(FormatOfPath("/rec.mp4/clip"), std::nullopt);
  // The four words must come back as words and plain numbers as digits, so 0, 20 and 51 cannot be
  // the value of a named quality. The empty text stands for recording at a bit rate, with no
  // constant quality.
  const std::pair<const char*, int32_t> Qualities[] = {
      {"low", QUALITY_LOW}, {"medium", QUALITY_MEDIUM}, {"high", QUALITY_HIGH},
      {"near-lossless", QUALITY_NEAR_LOSSLESS}, {"0", 0}, {"51", 51}, {"20", 20}, {"", QUALITY_BITRATE}};
  for (const auto& [Text, Crf] : Qualities) {
    EXPECT_EQ(ParseQuality(Text), Crf) << Text;
    EXPECT_EQ(QualityText(Crf), Text);
  }
  // Two numbers just outside 0 to 51, an unknown word and a number that is not whole.
  for (const char* Bad : {"52", "-1", "best", "2.5"}) {
    SCOPED_TRACE(Bad);
    EXPECT_THROW(ParseQuality(Bad), ESettingsError);
  }
  EXPECT_THROW(ParseFormat("webm"), ESettingsError);
}

// The dated name and the name next to the program take the format's extension; an output
// file's own extension picks its format.
TEST_F(PlanRecordingTest, TheFormatGivesTheFileItsExtension) {
  // The same settings are carried through the whole test, so each check rests on the changes made
  // before it.
  TRecordSettings S;
  EXPECT_EQ(PlanRecording(S, Now).Format, ffAvi);
  S.Format = ffMp4;
  S.Quality = QUALITY_HIGH;
  TRecordPlan P = PlanRecording(S, Now);
  EXPECT_EQ(P.Path, GetExecPath() + "Test.mp4");
  EXPECT_EQ(P.Format, ffMp4);
  EXPECT_EQ(P.Quality, QUALITY_HIGH);
  EXPECT_EQ(P.VideoBitrateCeiling, 0) << "no bit rate chosen: the library's own ceiling";
  // With a constant quality chosen, the bit rate is no longer the target but the upper limit the
  // plan passes on.
  S.VideoBitrate = 3000000;
  EXPECT_EQ(PlanRecording(S, Now).VideoBitrateCeiling, 3000000);
  S.Output = okFolder;
  S.OutputPath = Folder;
  S.Format = ffMkv;
  EXPECT_EQ(fs::path(PlanRecording(S, Now).Path).filename(), "Vistrel 2026-12-18 16-05-09.mkv");
  S.Output = okFile;
  // Matroska is still the chosen format here; the .mp4 in the name overrules it.
  S.OutputPath = Folder + "/clip.mp4";
  EXPECT_EQ(PlanRecording(S, Now).Format, ffMp4);
  S.OutputPath = Folder + "/clip.webm";
  EXPECT_EQ(PlanRecording(S, Now).Format, ffMkv) << "an extension of no known format keeps the choice";
}

// Runs AProbe where AFolder cannot be written: as the unprivileged uid 65534 when the test
// runs as root (who writes anywhere), after taking the write bits away otherwise. AProbe
// gives the child's exit status.
int RunWhereUnwritable(const std::string& AFolder, const std::function<int()>& AProbe) {
  // The probe runs in a child because giving up root cannot be undone and because it changes the
  // environment. Both end with the child and leave the test process as it was.
  const pid_t Pid = fork();
  if (Pid == 0) {
    if (geteuid() == 0) {
      // The group has to change first: once the user id is no longer root, the process may not
      // switch its group. 90 lies outside the probe's own results of 0 to 3, so a failed switch
      // can be told apart.
      if (setgid(65534) != 0 || setuid(65534) != 0) _exit(90);
    } else {
      chmod(AFolder.c_str(), 0555);
    }
    // _exit skips the exit handlers and the flushing of buffers copied from the parent, which
    // would otherwise run or print a second time.
    _exit(AProbe());
  }
  int Status = 0;
  // Waits for the probe to finish before the rights are restored; restoring them earlier would let
  // the child find a writable folder.
  waitpid(Pid, &Status, 0);
  // File modes are on disk and outlive the child, so its chmod has to be undone here for the next
  // case and for the clean-up.
  chmod(AFolder.c_str(), 0755);
  // A child ended by a signal has no exit status; -1 cannot be mistaken for one.
  return WIFEXITED(Status) ? WEXITSTATUS(Status) : -1;
}

// An installed program's folder cannot be written: the plain Start goes to the videos folder
// (made when missing); a folder that can be written is used as before.
TEST_F(PlanRecordingTest, APlainStartOfAProgramInAnUnwritableFolderGoesToTheVideosFolder) {
  const std::string Program = Folder + "/bin";
  const std::string Home = Folder + "/home";
  fs::create_directories(Program);
  fs::create_directories(Home);
  // mkdtemp makes the folder for its owner alone. The child under another uid must be able to pass
  // through it to reach both folders, and needs write access to Home to create the videos folder
  // there.
  chmod(Folder.c_str(), 0755);
  chmod(Home.c_str(), 0777);
  // Starts with the opposite of the expected answer, so the check proves that the call set it.
  bool InVideos = true;
  EXPECT_EQ(BesideProgramFolder(Program, InVideos), Program + "/");
  EXPECT_FALSE(InVideos);

  struct TCase {
    const char* Name;
    std::vector<std::pair<const char*, std::string>> Env;
    std::string UserDirs;
    std::string Expected;
  };
  // The rows go down the order of preference. The first sets HOME too, and the variable still
  // wins; the second needs $HOME expanded inside the file; the third has neither and falls back to
  // Videos under HOME.
  const TCase Cases[] = {
      {"XDG_VIDEOS_DIR", {{"XDG_VIDEOS_DIR", Home + "/Clips"}, {"HOME", Home}}, "", Home + "/Clips/"},
      {"user-dirs.dirs", {{"HOME", Home}}, "XDG_VIDEOS_DIR=\"$HOME/Filme\"\n", Home + "/Filme/"},
      {"~/Videos", {{"HOME", Home}}, "", Home + "/Videos/"},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Name);
    // Removes the file an earlier row wrote, which would otherwise decide the folder for the last
    // row.
    fs::remove_all(Home + "/.config");
    if (!C.UserDirs.empty()) {
      fs::create_directories(Home + "/.config");
      std::ofstream(Home + "/.config/user-dirs.dirs") << "# written by xdg-user-dirs-update\n" << C.UserDirs;
    }
    const int Status = RunWhereUnwritable(Program, [&] {
      // Values inherited from whoever runs the tests would decide the folder or lead to another
      // configuration file, so they are cleared before the row's own are set.
      unsetenv("XDG_VIDEOS_DIR");
      unsetenv("XDG_CONFIG_HOME");
      for (const auto& [Name, Value] : C.Env) setenv(Name, Value.c_str(), 1);
      bool InVideosFolder = false;
      try {
        if (BesideProgramFolder(Program, InVideosFolder) != C.Expected) return 1;
      } catch (const ESettingsError&) {
        return 2;
      }
      // Success needs both the flag and a folder that exists. None of the expected folders is made
      // by the test, so this shows that the call created it.
      return InVideosFolder && fs::is_directory(C.Expected) ? 0 : 3;
    });
    EXPECT_EQ(Status, 0) << "1: another folder, 2: refused, 3: not said or not made";
  }
}

// Two Starts in the same second get two names, whether or not the first file is there yet.
TEST_F(PlanRecordingTest, RecordingsIntoAFolderNeverShareAName) {
  TRecordSettings S;
  S.Output = okFolder;
  S.OutputPath = Folder;
  const std::string A = PlanRecording(S, Now).Path;
  // No file has been written under A's name yet, so the "(2)" expected here comes from names
  // remembered between calls, not from the disk.
  const std::string B = PlanRecording(S, Now).Path;
  // The opposite case: this name was never handed out by a plan, but its file exists. Now + 1
  // falls on 16-05-10, so the plan has to notice the file and move on to "(2)".
  std::ofstream(Folder + "/Vistrel 2026-12-18 16-05-10.avi") << "earlier";
  const std::string C = PlanRecording(S, Now + 1).Path;
  EXPECT_EQ(fs::path(A).parent_path(), fs::path(Folder));
  EXPECT_NE(A, B);
  EXPECT_EQ(fs::path(B).filename(), "Vistrel 2026-12-18 16-05-09 (2).avi");
  EXPECT_EQ(fs::path(C).filename(), "Vistrel 2026-12-18 16-05-10 (2).avi");
}

}  // namespace
