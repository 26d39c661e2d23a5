// The status texts, the saved-file notice, the tray's menu and the everyday command line
// options, each on its own.
#include <gtest/gtest.h>

#include <QAction>
#include <QCommandLineParser>
#include <QImage>
#include <QMenu>

#include <cstdio>
#include <map>
#include <string>

#include "app/cli/EverydayOptions.h"
#include "app/desktop/RecordingStatus.h"
#include "app/desktop/SavedNotice.h"
#include "app/desktop/TrayIcon.h"

namespace {

// Drives the small text and state classes directly, with no recorder behind them. The recording
// status gets its clock as a lambda, so recorded time moves only when a test adds to a local
// variable, and a counter hooked to OnChanged shows which calls count as a change. Fixed tables
// pair inputs with the exact text or state expected from the formatters, the tray and the option
// readers. The option tests parse argument lists and then ask for the command, delay or hotkeys;
// the desktop entry's Exec lines go through the same parser.
TEST(StatusTexts, ElapsedSizeAndLevel) {
  // Part seconds are cut, not rounded: 59999 ms is still 00:00:59. Hours do not wrap at a day, so
  // 360000000 ms gives 100:00:00, and a negative time shows as zero.
  const std::pair<int64_t, const char*> Times[] = {
      {0, "00:00:00"},      {999, "00:00:00"},     {1000, "00:00:01"},    {59999, "00:00:59"},      {60000, "00:01:00"},
      {754000, "00:12:34"}, {3599999, "00:59:59"}, {3600000, "01:00:00"}, {360000000, "100:00:00"}, {-5, "00:00:00"},
  };
  for (const auto& [Ms, Text] : Times) EXPECT_EQ(FormatElapsed(Ms).toStdString(), Text) << Ms;
  // Sizes from 1 KB up keep three significant digits (1.50, 10.0) until the whole part has four,
  // as in 1023 KB; the unit changes exactly at 1024. The LL is needed because 5 << 30 does not fit
  // an int.
  const std::pair<int64_t, const char*> Sizes[] = {
      {0, "0 B"},
      {1023, "1023 B"},
      {1024, "1.00 KB"},
      {1536, "1.50 KB"},
      {10 * 1024, "10.0 KB"},
      {1023 * 1024, "1023 KB"},
      {1024 * 1024, "1.00 MB"},
      {5LL << 30, "5.00 GB"},
  };
  for (const auto& [Bytes, Text] : Sizes) EXPECT_EQ(FormatSize(Bytes).toStdString(), Text) << Bytes;
  // Levels are rounded to the nearest whole dB, so -19.6 gives -20, and -120 or lower reads as
  // silent.
  const std::pair<double, const char*> Levels[] = {
      {-120, "silent"}, {-130, "silent"}, {0, "0 dB"}, {-6.02, "-6 dB"}, {-19.6, "-20 dB"}, {-90.3, "-90 dB"},
  };
  for (const auto& [Db, Text] : Levels) EXPECT_EQ(FormatLevel(Db).toStdString(), Text) << Db;
}

// The recorded time leaves pauses out; the title shows it while a file is open.
TEST(RecordingStatus, TimeAndTitleThroughPausesAndStop) {
  // The clock starts away from zero, so an elapsed time taken from the clock itself instead of
  // from Started would be 1000 ms too long.
  int64_t Now = 1000;
  TRecordingStatus S([&] { return Now; });
  int Changes = 0;
  S.OnChanged = [&] { ++Changes; };
  EXPECT_EQ(S.Title().toStdString(), "Vistrel");
  EXPECT_EQ(S.StatusLine().toStdString(), "");
  S.Started("/rec/Test.avi");
  Now += 754000;
  EXPECT_EQ(S.Title().toStdString(), "\u25CF REC 00:12:34 \u2014 Vistrel");
  S.Paused();
  Now += 3600000;  // an hour paused counts for nothing
  EXPECT_EQ(S.ElapsedMs(), 754000);
  EXPECT_EQ(S.State(), TRecordingState::Paused);
  EXPECT_EQ(S.Title().toStdString(), "\u275A\u275A PAUSED 00:12:34 \u2014 Vistrel");
  S.Paused();  // twice changes nothing
  S.Resumed();
  Now += 1500;
  EXPECT_EQ(S.ElapsedMs(), 755500);
  S.SetCounts(3 << 20, 7555, 12, -6.02);
  // 754000 ms before the pause and 1500 after it make 755500 ms, cut to 755 s or 00:12:35; 3 << 20
  // bytes are 3.00 MB.
  EXPECT_EQ(S.StatusLine().toStdString(), "Recording 00:12:35 · 3.00 MB · 7555 frames (12 repeated) · sound -6 dB");
  S.Paused();
  EXPECT_EQ(S.StatusLine().toStdString(), "Paused 00:12:35 · 3.00 MB · 7555 frames (12 repeated) · sound paused");
  S.Stopped();
  Now += 10000;
  EXPECT_EQ(S.State(), TRecordingState::Idle);
  EXPECT_EQ(S.ElapsedMs(), 755500) << "the finished recording's time stays";
  EXPECT_EQ(S.Title().toStdString(), "Vistrel");
  // Seven calls were made up to here; the second Paused in a row is the one that reports no
  // change.
  EXPECT_EQ(Changes, 6);  // start, pause, resume, counts, pause, stop
  // A new recording starts from zero.
  S.Started("/rec/Test.avi");
  Now += 2000;
  S.Stopped();
  // Time carried over from the first recording would make this 757500.
  EXPECT_EQ(S.ElapsedMs(), 2000);
}

TEST(RecordingStatus, WarningsByKeyInTheOrderShown) {
  TRecordingStatus S([] { return int64_t{0}; });
  int Changes = 0;
  S.OnChanged = [&] { ++Changes; };
  S.ShowWarning("disk", "the disk is almost full.");
  S.ShowWarning("sound", "no sound is coming in.");
  S.ShowWarning("disk", "the disk is almost full.");  // the same again: no change
  EXPECT_EQ(Changes, 2);
  S.ShowWarning("disk", "the disk is full.");
  // The new text under "disk" replaces the old one in its place, so it stays ahead of "sound". The
  // extra parentheses keep the macro from splitting the list at its comma.
  EXPECT_EQ(S.Warnings(), (QStringList{"the disk is full.", "no sound is coming in."}));
  EXPECT_EQ(S.StatusLine().toStdString(), "⚠ the disk is full. · ⚠ no sound is coming in.");
  S.ClearWarning("disk");
  S.ClearWarning("nothing");  // unknown: no change
  EXPECT_EQ(Changes, 4);
  // Without a second argument the text serves as the key, so clearing it takes the same text.
  S.ShowWarning("a text that is its own key");
  EXPECT_EQ(S.Warnings(), (QStringList{"no sound is coming in.", "a text that is its own key"}));
  S.ClearWarning("a text that is its own key");
  EXPECT_EQ(S.Warnings(), QStringList{"no sound is coming in."});
}

// A run without a window writes each new or changed warning to stderr, and nothing else.
TEST(RecordingStatus, EchoedWarningsGoToStderrOnce) {
  std::fflush(stderr);
  char Path[] = "/tmp/vistrel-status-XXXXXX";
  const int Fd = mkstemp(Path);
  ASSERT_GE(Fd, 0);
  // Swapping descriptor 2 itself catches output however it is written; the copy kept here is what
  // puts the real stderr back.
  const int Saved = dup(2);
  dup2(Fd, 2);
  {
    TRecordingStatus S([] { return int64_t{0}; });
    S.SetEchoWarnings(true);
    S.Started("/rec/Test.avi");
    S.ShowWarning("disk", "the disk is almost full.");
    S.ShowWarning("disk", "the disk is almost full.");
    S.SetCounts(1, 2, 3, -4);
    S.ShowWarning("disk", "the disk is full.");
    S.Stopped();
  }
  // Must come before the swap back, or text still buffered would go to the real stderr and be
  // missing from the file.
  std::fflush(stderr);
  dup2(Saved, 2);
  close(Saved);
  std::string Text(4096, '\0');
  // Descriptor 2 shared its file offset with Fd, so the writes left it at the end; pread from 0
  // reads the text without seeking back.
  Text.resize(static_cast<size_t>(pread(Fd, Text.data(), Text.size(), 0)));
  close(Fd);
  unlink(Path);
  EXPECT_EQ(Text, "vistrel: warning: the disk is almost full.\nvistrel: warning: the disk is full.\n");
}

TEST(SavedNotice, TextLinkAndFolder) {
  EXPECT_EQ(SavedNoticeText("/home/me/Test.avi", 83000, 4718592).toStdString(),
            "Saved /home/me/Test.avi · 00:01:23 · 4.50 MB");
  EXPECT_EQ(FolderUrlOf("/home/me/Test.avi").toStdString(), "file:///home/me");
  EXPECT_EQ(FolderUrlOf("/home/a b/<x>.avi").toStdString(), "file:///home/a b");
  // The path is escaped both in the visible text and in the link, so &, < and > in a name are not
  // taken as markup.
  EXPECT_EQ(SavedNoticeHtml("/home/a&b/<x>.avi", 1000, 10).toStdString(),
            "Saved /home/a&amp;b/&lt;x&gt;.avi · 00:00:01 · 10 B · <a href=\"file:///home/a&amp;b\">Open folder</a>");
}

// One state and what it must give: whether each action is enabled, and the label of the pause
// action, which also resumes.
struct TTrayCase {
  TRecordingState State;
  bool Start, Stop, Pause;
  const char* PauseText;
};

TEST(TrayIcon, ActionsFollowTheState) {
  TTrayIcon T;
  QStringList Texts;
  for (QAction* A : T.Menu()->actions())
    if (!A->isSeparator()) Texts << A->text();
  EXPECT_EQ(Texts, (QStringList{"Start", "Stop", "Pause", "Show window", "Hide the window while recording", "Quit"}));
  EXPECT_TRUE(T.HideWhileRecordingAction->isCheckable());
  EXPECT_FALSE(T.HideWhileRecordingAction->isChecked()) << "the window stays unless asked";
  // Idle comes last, after Paused, so the label must also go back from "Resume" to "Pause".
  const TTrayCase Cases[] = {
      {TRecordingState::Recording, false, true, true, "Pause"},
      {TRecordingState::Paused, false, true, true, "Resume"},
      {TRecordingState::Idle, true, false, false, "Pause"},
  };
  for (const TTrayCase& C : Cases) {
    T.SetState(C.State);
    EXPECT_EQ(T.State(), C.State);
    EXPECT_EQ(T.StartAction->isEnabled(), C.Start);
    EXPECT_EQ(T.StopAction->isEnabled(), C.Stop);
    EXPECT_EQ(T.PauseAction->isEnabled(), C.Pause);
    EXPECT_EQ(T.PauseAction->text().toStdString(), C.PauseText);
  }
  // Offscreen there is no tray: the icon does not show, and says so.
  EXPECT_EQ(T.Show(), TTrayIcon::Available());
}

// The three state pictures differ where the state shows: the middle dot and the bars.
TEST(TrayIcon, StatePicturesDiffer) {
  const QImage Idle = StateIcon(TRecordingState::Idle).pixmap(32, 32).toImage();
  const QImage Rec = StateIcon(TRecordingState::Recording).pixmap(32, 32).toImage();
  const QImage Paused = StateIcon(TRecordingState::Paused).pixmap(32, 32).toImage();
  ASSERT_EQ(Idle.size(), QSize(32, 32));
  EXPECT_EQ(QColor(Idle.pixel(16, 9)).red(), 0x9e);
  EXPECT_EQ(QColor(Rec.pixel(16, 9)).red(), 0xe5);
  // The point (12, 16) is read in two pictures: red while recording, white when paused, where a
  // bar covers it.
  EXPECT_EQ(QColor(Rec.pixel(12, 16)).red(), 0xe5);
  EXPECT_EQ(QColor(Paused.pixel(12, 16)), QColor(Qt::white)) << "a pause bar";
  EXPECT_EQ(QColor(Paused.pixel(16, 16)).red(), 0xe5) << "between the bars";
}

struct TOptionCase {
  QStringList Args;
  const char* Command;  // "" for none
  int Delay;
  const char* Error;
};

TEST(EverydayOptions, RemoteCommandsAndDelay) {
  const TOptionCase Cases[] = {
      {{"vistrel"}, "", 0, ""},
      {{"vistrel", "--toggle"}, "toggle", 0, ""},
      {{"vistrel", "--stop"}, "stop", 0, ""},
      {{"vistrel", "--pause"}, "pause", 0, ""},
      {{"vistrel", "--delay", "3"}, "", 3, ""},
      {{"vistrel", "--delay=10"}, "", 10, ""},
      {{"vistrel", "--delay", "0"}, "", 0, ""},
      {{"vistrel", "--delay", "11"}, "", 0, "--delay takes a whole number of seconds from 0 to 10, not \"11\"."},
      {{"vistrel", "--delay", "-1"}, "", 0, "--delay takes a whole number of seconds from 0 to 10, not \"-1\"."},
      {{"vistrel", "--delay", "2.5"}, "", 0, "--delay takes a whole number of seconds from 0 to 10, not \"2.5\"."},
  };
  for (const TOptionCase& C : Cases) {
    SCOPED_TRACE(C.Args.join(' ').toStdString());
    QCommandLineParser P;
    AddEverydayOptions(P);
    // Parsing succeeds even for a delay of 11 or 2.5, since the parser takes any text as the
    // value; StartDelayOf does the refusing.
    ASSERT_TRUE(P.parse(C.Args)) << P.errorText().toStdString();
    const auto Command = RemoteCommandOf(P);
    EXPECT_EQ(Command ? Command->toStdString() : std::string(), C.Command);
    // Starts at a value no row expects, so a 0 proves that StartDelayOf wrote it, on refusal too.
    int Delay = -1;
    const TResult Delayed = StartDelayOf(P, Delay);
    EXPECT_EQ(Delayed ? std::string() : Delayed.Error(), C.Error);
    EXPECT_EQ(Delay, C.Delay);
  }
}

}  // namespace

namespace {

TEST(EverydayOptions, HotkeysDefaultOrAsGiven) {
  // The two keys are independent, and an empty value given on the command line stays empty instead
  // of falling back to the default.
  const struct {
    QStringList Args;
    const char* Toggle;
    const char* Pause;
  } Cases[] = {
      {{"vistrel"}, "Ctrl+Shift+F9", "Ctrl+Shift+F10"},
      {{"vistrel", "--toggle-key", "Alt+F1"}, "Alt+F1", "Ctrl+Shift+F10"},
      {{"vistrel", "--pause-key=Super+P", "--toggle-key", ""}, "", "Super+P"},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Args.join(' ').toStdString());
    QCommandLineParser P;
    AddEverydayOptions(P);
    ASSERT_TRUE(P.parse(C.Args));
    QString T, Pa;
    HotkeysOf(P, T, Pa);
    EXPECT_EQ(T.toStdString(), C.Toggle);
    EXPECT_EQ(Pa.toStdString(), C.Pause);
  }
}

}  // namespace

#include <QFile>
#include <QTextStream>

namespace {

// Each action of the desktop entry runs an option the program knows, and it is the command
// the action's name promises.
TEST(DesktopEntry, ActionsRunTheRemoteCommands) {
  QFile F(VISTREL_DESKTOP_FILE);
  ASSERT_TRUE(F.open(QIODevice::ReadOnly | QIODevice::Text));
  // Group name, then key, then value. A line is split at its first '=', so the value may hold more
  // of them; lines with neither a group header nor a '=' are skipped.
  std::map<std::string, std::map<std::string, std::string>> Groups;
  std::string Group;
  QTextStream In(&F);
  while (!In.atEnd()) {
    const std::string Line = In.readLine().toStdString();
    if (Line.size() > 2 && Line.front() == '[')
      Group = Line.substr(1, Line.size() - 2);
    else if (auto Eq = Line.find('='); Eq != std::string::npos)
      Groups[Group][Line.substr(0, Eq)] = Line.substr(Eq + 1);
  }
  EXPECT_EQ(Groups["Desktop Entry"]["Icon"], "vistrel");
  EXPECT_EQ(Groups["Desktop Entry"]["Actions"], "toggle;pause;stop;");
  for (const char* Action : {"toggle", "pause", "stop"}) {
    SCOPED_TRACE(Action);
    // A missing group comes back empty from the map, so the check for Exec fails cleanly before
    // at() could throw.
    const auto& G = Groups[std::string("Desktop Action ") + Action];
    ASSERT_TRUE(G.count("Exec"));
    EXPECT_FALSE(G.at("Name").empty());
    QCommandLineParser P;
    AddEverydayOptions(P);
    // The first word of Exec is the program, which is where parse expects it. Splitting at single
    // spaces holds only while the line has no quoted arguments.
    ASSERT_TRUE(P.parse(QString::fromStdString(G.at("Exec")).split(' ')));
    const auto Command = RemoteCommandOf(P);
    ASSERT_TRUE(Command.has_value());
    EXPECT_EQ(Command->toStdString(), Action);
  }
}

}  // namespace
