// The command line laid over the saved choices, and the saved choices themselves.
#include <gtest/gtest.h>

#include <QDir>
#include <QSettings>
#include <QTemporaryDir>

#include "app/cli/CommandLine.h"
#include "app/settings/SettingsStore.h"

namespace {

// Puts a program name in front of the arguments, since the parser takes a whole argument list, and
// passes a fixed version that the --version test looks for in its text. Without ASaved the options
// are laid over default settings. An ECommandLineError goes through to the caller, which the
// refusal tests rely on.
TCommandLine Parse(const std::vector<std::string>& AArgs, const TRecordSettings& ASaved = {}) {
  QStringList L{"vistrel"};
  for (const std::string& A : AArgs) L << QString::fromStdString(A);
  return ParseCommandLine(L, ASaved, "1.2.3");
}

TEST(CommandLine, NothingGivenKeepsTheSavedChoicesAndStartsNothing) {
  TRecordSettings Saved;
  Saved.FrameRate = 25;
  Saved.Source = ParseSource("monitor:1");
  const TCommandLine C = Parse({}, Saved);
  EXPECT_EQ(C.Action, caRecord);
  // Compares the whole settings object, so a field that changed without an option fails here too.
  EXPECT_EQ(C.Settings, Saved);
  EXPECT_FALSE(C.Overridden);
  EXPECT_FALSE(C.Start);
  EXPECT_FALSE(C.Hidden);
  EXPECT_EQ(C.Duration, 0);
}

// Expect edits a copy of the saved choices instead of listing a full result, so every field it
// leaves alone must come back exactly as saved.
struct TOverrideCase {
  std::vector<std::string> Args;
  std::function<void(TRecordSettings&)> Expect;  // applied to the saved choices
};

TEST(CommandLine, EachOptionOverridesItsSavedChoiceOnly) {
  TRecordSettings Saved;
  Saved.FrameRate = 25;
  Saved.Audio = "mic";
  Saved.Output = okFolder;
  Saved.OutputPath = "/saved";
  const TOverrideCase Cases[] = {
      {{"--source", "region:-10,20,300,200"}, [](auto& S) { S.Source = ParseSource("region:-10,20,300,200"); }},
      {{"--source=window:0x42"}, [](auto& S) { S.Source = ParseSource("window:0x42"); }},
      {{"--fps", "60"}, [](auto& S) { S.FrameRate = 60; }},
      {{"--video-bitrate", "2500000"}, [](auto& S) { S.VideoBitrate = 2500000; }},
      {{"--audio", "none"}, [](auto& S) { S.Audio = "none"; }},
      {{"--audio", "mic+spk.monitor"}, [](auto& S) { S.Audio = "mic+spk.monitor"; }},
      {{"--output", "/rec/a.avi"},
       [](auto& S) {
         // Kind and path change together: the saved choice was the folder /saved, and a file path
         // stored with the kind still at folder would be read as a folder.
         S.Output = okFile;
         S.OutputPath = "/rec/a.avi";
       }},
      {{"--output-dir", "/rec"},
       [](auto& S) {
         // The saved kind is already a folder, so only the path really differs in this case.
         S.Output = okFolder;
         S.OutputPath = "/rec";
       }},
      {{"--output", "rel.avi"},
       [](auto& S) {
         // A relative name is stored as an absolute path, resolved against the current directory:
         // run from /work, rel.avi becomes /work/rel.avi. The expectation is computed the same
         // way, so the test passes from any directory.
         S.Output = okFile;
         S.OutputPath = QDir::current().absoluteFilePath("rel.avi").toStdString();
       }},
      {{"--format", "mkv"}, [](auto& S) { S.Format = ffMkv; }},
      {{"--output", "/rec/x.mp4"},
       [](auto& S) {
         S.Output = okFile;
         S.OutputPath = "/rec/x.mp4";
         // No --format is given here; the extension alone selects the format.
         S.Format = ffMp4;
       }},
      {{"--output", "/rec/X.MKV", "--format", "mkv"},
       [](auto& S) {
         S.Output = okFile;
         // An upper-case extension goes together with the matching --format, and the path keeps
         // its spelling.
         S.OutputPath = "/rec/X.MKV";
         S.Format = ffMkv;
       }},
      {{"--output", "/rec/x.mov", "--format", "mp4"},
       [](auto& S) {
         S.Output = okFile;
         S.OutputPath = "/rec/x.mov";
         // The extension mov names none of the known formats, so it contradicts nothing: --format
         // decides and the file name is left as typed.
         S.Format = ffMp4;
       }},
      {{"--output-dir", "/rec", "--format", "mp4"},
       [](auto& S) {
         S.Output = okFolder;
         S.OutputPath = "/rec";
         // A folder carries no extension that could disagree, so --format stands by itself.
         S.Format = ffMp4;
       }},
      {{"--quality", "high"}, [](auto& S) { S.Quality = QUALITY_HIGH; }},
      {{"--quality", "near-lossless"}, [](auto& S) { S.Quality = QUALITY_NEAR_LOSSLESS; }},
      {{"--quality", "30", "--video-bitrate", "2000000"},
       [](auto& S) {
         // Quality also takes a bare number, and giving a bit rate beside it drops neither of the
         // two.
         S.Quality = 30;
         S.VideoBitrate = 2000000;
       }},
  };
  for (const TOverrideCase& C : Cases) {
    SCOPED_TRACE(C.Args.front());
    const TCommandLine L = Parse(C.Args, Saved);
    // Starts again from Saved in each round, so one case's edits cannot leak into the next.
    TRecordSettings Expected = Saved;
    C.Expect(Expected);
    EXPECT_EQ(L.Settings, Expected);
    EXPECT_TRUE(L.Overridden);
  }
}

TEST(CommandLine, StartDurationAndHidden) {
  const TCommandLine D = Parse({"--duration", "2.5", "--hidden"});
  EXPECT_TRUE(D.Start) << "--duration starts by itself";
  EXPECT_TRUE(D.Hidden);
  EXPECT_EQ(D.Duration, 2.5);
  EXPECT_FALSE(D.Overridden) << "no recording choice was given";
  // Without --duration the value stays 0. That cannot be mistaken for a given length, because
  // "--duration 0" is refused as not positive.
  const TCommandLine S = Parse({"--start"});
  EXPECT_TRUE(S.Start);
  EXPECT_FALSE(S.Hidden);
  EXPECT_EQ(S.Duration, 0);
}

// A saved output file whose extension names another format than --format is refused too: the
// file would be written in the format its name says.
TEST(CommandLine, AFormatContradictingTheSavedOutputFileIsRefused) {
  TRecordSettings Saved;
  Saved.Output = okFile;
  Saved.OutputPath = "/rec/saved.avi";
  EXPECT_THROW(Parse({"--format", "mp4"}, Saved), ECommandLineError);
  // Naming the format that the saved file's extension already implies is no contradiction.
  EXPECT_EQ(Parse({"--format", "avi"}, Saved).Settings.Format, ffAvi);
  // Format and file name move to mp4 together, so this checks that a run without options does not
  // put the format back to its default.
  Saved.Format = ffMp4;
  Saved.OutputPath = "/rec/saved.mp4";
  EXPECT_EQ(Parse({}, Saved).Settings.Format, ffMp4) << "the saved format stays";
}

TEST(CommandLine, TheScreenBackendIsChosenByItselfUnlessGiven) {
  EXPECT_EQ(Parse({}).Backend, sbAuto);
  EXPECT_EQ(Parse({"--backend", "x11"}).Backend, sbX11);
  // Choosing a backend is accepted next to an action that only lists, unlike --start, --duration
  // and --hidden, which are refused there.
  EXPECT_EQ(Parse({"--backend=portal", "--list-sources"}).Backend, sbPortal);
  EXPECT_FALSE(Parse({"--backend", "portal"}).Overridden) << "where the screen comes from is not a saved choice";
}

// What main gives the window to save into: a run given recording options saves none of the
// choices made while it runs, since saving one saves the run's options with it.
TEST(CommandLine, ARunGivenRecordingOptionsSavesNoChoices) {
  EXPECT_TRUE(SavesChoices(Parse({})));
  // --start and --delay shape this one run and are not recording choices, so saving stays on.
  EXPECT_TRUE(SavesChoices(Parse({"--start", "--delay", "3"})));
  // Each recording option is tried alone, because a single one must be enough to turn saving off.
  // A new recording option needs an entry here.
  for (const std::vector<std::string>& Args : std::vector<std::vector<std::string>>{
           {"--fps", "30"}, {"--source", "monitor:0"}, {"--audio", "none"}, {"--output-dir", "/rec"},
           {"--format", "mp4"}, {"--quality", "low"}, {"--video-bitrate", "500000"}}) {
    SCOPED_TRACE(Args.front());
    EXPECT_FALSE(SavesChoices(Parse(Args)));
  }
}

TEST(CommandLine, ActionsThatDoNotRecord) {
  EXPECT_EQ(Parse({"--list-sources"}).Action, caListSources);
  EXPECT_EQ(Parse({"--list-audio"}).Action, caListAudio);
  const TCommandLine V = Parse({"--version"});
  EXPECT_EQ(V.Action, caVersion);
  EXPECT_EQ(V.Text, "vistrel 1.2.3");
  const TCommandLine H = Parse({"-h"});
  EXPECT_EQ(H.Action, caHelp);
  // Looks for one fragment only, so the rest of the help can be reworded freely; on failure the
  // whole text is printed.
  EXPECT_NE(H.Text.find("--output-dir <DIR>"), std::string::npos) << H.Text;
}

// Message is compared in full, so rewording an error in the parser means changing it here as well.
struct TErrorCase {
  std::vector<std::string> Args;
  std::string Message;
};

TEST(CommandLine, BadArgumentsAreRefusedWithOneLine) {
  // A value that is no number and a number out of range get different messages: 1.5 is "not a
  // whole number", 61 is "outside 1 to 60". Long input is shortened in the message: of 5000 nines
  // the first 120 are shown, followed by the byte count. Options that exclude each other are named
  // in a fixed order, so --pause --stop --toggle is reported as toggle, stop, pause.
  const TErrorCase Cases[] = {
      {{"--fps"}, "Missing value after '--fps'."},
      {{"--fps", "1.5"}, "--fps \"1.5\" is not a whole number of frames per second."},
      {{"--fps", "61"}, "The frame rate 61 is outside 1 to 60 frames per second."},
      {{"--video-bitrate", "fast"}, "--video-bitrate \"fast\" is not a whole number of bits per second."},
      {{"--video-bitrate", "0"}, "The video bit rate 0 is outside 10000 to 100000000 bit/s."},
      {{"--source", "monitor:a"}, "The source \"monitor:a\" is none of area, monitor:N, window:ID or region:X,Y,W,H."},
      {{"--source", "region:0,0,8192,100"},
       "The region 0,0,8192,100 is larger than the 4096 x 4096 a video file takes."},
      {{"--audio", ""}, "No sound input was given; say default, none or a source name."},
      {{"--output", ""}, "No output file was given."},
      {{"--duration", "0"}, "--duration \"0\" is not a positive number of seconds."},
      {{"--duration", "inf"}, "--duration \"inf\" is not a positive number of seconds."},
      {{"--hidden", "--fps", "5"}, "--hidden needs --start or --duration: a hidden window could not be started."},
      {{"--list-audio", "--hidden", "--start"},
       "--list-sources and --list-audio do not record; leave out --start, --duration and --hidden."},
      {{"--list-audio", "--list-sources"}, "--list-sources and --list-audio cannot be used together."},
      {{"--output-dir", "/a", "--output", "/b.avi"}, "--output and --output-dir cannot be used together."},
      {{"--format", "webm"}, "The format \"webm\" is none of avi, mp4 or mkv."},
      {{"--output", "/rec/x.mp4", "--format", "avi"},
       "The output file \"/rec/x.mp4\" is named as mp4, not avi: leave out --format or change the name."},
      {{"--quality", "best"},
       "The quality \"best\" is none of low, medium, high, near-lossless or a CRF number from 0 (best) to 51."},
      {{"--quality", "52"},
       "The quality \"52\" is none of low, medium, high, near-lossless or a CRF number from 0 (best) to 51."},
      {{"--quality", ""}, "No quality was given; say low, medium, high, near-lossless or a CRF number."},
      {{"--backend", "wayland"}, "--backend \"wayland\" is neither x11 nor portal."},
      {{"--fps", std::string(5000, '9')},
       "--fps \"" + std::string(120, '9') + "… (5000 bytes)\" is not a whole number of frames per second."},
      {{"--stop", "--toggle"}, "--toggle and --stop cannot be used together."},
      {{"--pause", "--stop", "--toggle"}, "--toggle and --stop and --pause cannot be used together."},
      {{"--stop", "--fps", "30"}, "--stop only talks to the Vistrel already running; leave out --fps."},
      {{"--toggle", "--hidden"}, "--toggle only talks to the Vistrel already running; leave out --hidden."},
      {{"--pause", "--output-dir", "/rec"},
       "--pause only talks to the Vistrel already running; leave out --output-dir."},
      {{"-x"}, "Unknown option 'x'."},
      {{"record"}, "Unexpected argument \"record\"."},
  };
  for (const TErrorCase& C : Cases) {
    SCOPED_TRACE(C.Args.front());
    try {
      Parse(C.Args);
      // Reached only when Parse did not throw. ADD_FAILURE records the failure without leaving the
      // test, so the remaining cases still run.
      ADD_FAILURE() << "accepted";
    } catch (const ECommandLineError& E) {
      EXPECT_EQ(E.Message(), C.Message);
    }
  }
}

TEST(SettingsStore, WhatIsSavedIsLoadedBack) {
  QTemporaryDir Dir;
  ASSERT_TRUE(Dir.isValid());
  // The Vistrel subfolder does not exist in the fresh temporary folder, so saving has to work
  // without it being there beforehand.
  const QString File = Dir.filePath("Vistrel/Vistrel.conf");
  TRecordSettings S;
  S.Source = ParseSource("region:-8,16,320,240");
  S.FrameRate = 24;
  S.VideoBitrate = 750000;
  S.Audio = "mic+spk.monitor";
  S.Output = okFolder;
  S.OutputPath = "/home/u/Videos";
  S.Format = ffMkv;
  S.Quality = QUALITY_HIGH;
  // Saving and loading use separate store objects, so the values must travel through the file and
  // not through a member.
  TSettingsStore(File).Save(S);
  EXPECT_EQ(TSettingsStore(File).Load(), S);
  // The keys as a person editing the file sees them.
  const QSettings Q(File, QSettings::IniFormat);
  // The source is kept in the same text form that ParseSource and --source accept.
  EXPECT_EQ(Q.value("recording/source").toString(), "region:-8,16,320,240");
  EXPECT_EQ(Q.value("recording/fps").toInt(), 24);
  EXPECT_EQ(Q.value("recording/output").toString(), "folder");
  EXPECT_EQ(Q.value("recording/format").toString(), "mkv");
  EXPECT_EQ(Q.value("recording/quality").toString(), "high");
  // A quality given as a plain number must survive the file as well as one saved by its word.
  S.Quality = 20;
  TSettingsStore(File).Save(S);
  EXPECT_EQ(TSettingsStore(File).Load().Quality, 20);
  S.Output = okFile;
  TSettingsStore(File).Save(S);
  EXPECT_EQ(TSettingsStore(File).Load().Output, okFile);
}

TEST(SettingsStore, MissingOrUnreadableKeysKeepTheirDefaults) {
  QTemporaryDir Dir;
  ASSERT_TRUE(Dir.isValid());
  // A file that does not exist loads as plain defaults and is not an error.
  EXPECT_EQ(TSettingsStore(Dir.filePath("none.conf")).Load(), TRecordSettings{});
  const QString File = Dir.filePath("bad.conf");
  {
    // The inner block ends Q's life before Load runs, and its destructor writes pending changes to
    // the file.
    QSettings Q(File, QSettings::IniFormat);
    Q.setValue("recording/source", "screen:9");
    Q.setValue("recording/fps", "fast");
    Q.setValue("recording/output", "somewhere");
    Q.setValue("recording/audio", "mic");
    Q.setValue("recording/format", "mov");
  }
  // Only the audio key holds a usable value. Each bad key falls back by itself, so the good one
  // beside them is still taken.
  TRecordSettings Expected;
  Expected.Audio = "mic";
  EXPECT_EQ(TSettingsStore(File).Load(), Expected);
}

TEST(SettingsStore, ThePortalsRestoreTokenIsKeptApartFromTheChoices) {
  QTemporaryDir Dir;
  ASSERT_TRUE(Dir.isValid());
  const QString File = Dir.filePath("Vistrel.conf");
  TSettingsStore Store(File);
  EXPECT_EQ(Store.PortalToken(), "");
  Store.SavePortalToken("3f2c-token");
  TRecordSettings S;
  S.FrameRate = 12;
  // The order matters: saving the choices after the token shows that Save leaves the token's entry
  // in place.
  Store.Save(S);
  EXPECT_EQ(TSettingsStore(File).PortalToken(), "3f2c-token");
  EXPECT_EQ(TSettingsStore(File).Load(), S);
}

TEST(SettingsStore, TheFileLivesUnderTheXdgConfigFolder) {
  // The environment belongs to the whole process, so the old value is kept and put back for the
  // tests that run later.
  const QByteArray Old = qgetenv("XDG_CONFIG_HOME");
  qputenv("XDG_CONFIG_HOME", "/tmp/vistrel-xdg-test");
  EXPECT_EQ(TSettingsStore::DefaultFileName(), "/tmp/vistrel-xdg-test/Vistrel/Vistrel.conf");
  // qgetenv returns an empty array both for an unset and for an empty variable, so both end up
  // unset.
  if (Old.isEmpty())
    qunsetenv("XDG_CONFIG_HOME");
  else
    qputenv("XDG_CONFIG_HOME", Old);
}

}  // namespace
