// The saved settings: a bad value is dropped alone, with one sentence naming the file and the
// key; a file that is not a regular file is neither read nor written.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <string>
#include <vector>

#include "app/settings/SettingsStore.h"
#include "tests/support/files/TempFolder.h"

namespace {

// Binary mode writes the bytes exactly as given, and the stream closes on return, so the text is
// on disk before a store opens the file.
void WriteAll(const std::string& APath, const std::string& AText) {
  std::ofstream Out(APath, std::ios::binary | std::ios::trunc);
  Out << AText;
}

// Good values for every key; a case replaces one of them.
const char* const GOOD = "source=monitor:1\nfps=30\nvideoBitrate=800000\naudio=none\noutput=folder\noutputPath=/tmp\n";

}  // namespace

TEST(SettingsStore, AGoodFileReadsBackWhatWasSaved) {
  TTempFolder F;
  TRecordSettings S;
  S.Source = ParseSource("region:10,20,640,360");
  S.FrameRate = 25;
  S.VideoBitrate = 900000;
  S.Audio = "mix";
  S.Output = okFile;
  S.OutputPath = "/tmp/x.avi";
  TSettingsStore Store(QString::fromStdString(F.File("Vistrel.conf")));
  Store.Save(S);
  std::vector<std::string> Warnings;
  EXPECT_EQ(Store.Load(&Warnings), S);
  EXPECT_TRUE(Warnings.empty());
}

TEST(SettingsStore, AValueThatDoesNotPassIsDroppedAloneWithOneWarning) {
  struct TCase {
    const char* Line;  // replaces the key's good line
    // The key the warning names, which can differ from the one in Line: an empty outputPath is
    // reported against output, with its value "folder".
    const char* Key;
    const char* Why;
  };
  const TCase Cases[] = {
      {"fps=100000", "fps", "\"100000\" is dropped and its default taken: the frame rate 100000 is outside 1 to 60"},
      {"fps=fast", "fps", "\"fast\" is dropped and its default taken: it is not a whole number of frames per second."},
      {"videoBitrate=5", "videoBitrate", "\"5\" is dropped and its default taken: the video bit rate 5 is outside"},
      {"audio=a+b+c", "audio", "\"a+b+c\" is dropped and its default taken: the sound input \"a+b+c\" mixes more"},
      {"source=region:0,0,3,3", "source", "\"region:0,0,3,3\" is dropped and its default taken: the region"},
      {"source=somewhere", "source", "\"somewhere\" is dropped"},
      {"outputPath=", "output", "\"folder\" is dropped and its default taken: no output folder was given."},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Line);
    TTempFolder F;
    const std::string File = F.File("Vistrel.conf");
    std::string Text = GOOD;
    // The '=' stays in the key so that "output=" cannot match the "outputPath=" line.
    const std::string Key = std::string(C.Line).substr(0, std::string(C.Line).find('=') + 1);
    // The leading newline ties the match to the start of a line, and the +1 steps over it: for
    // "fps=" the newline is at 16, so At is 17. "source=" opens GOOD with no newline before it, so
    // find gives npos and the +1 wraps to 0, the right place. A key missing from GOOD would also
    // land there and overwrite the source line.
    const size_t At = Text.find("\n" + Key) + 1;
    // The length stops short of the line's own newline, so the next key keeps its line: 6
    // characters for "fps=30".
    Text.replace(At, Text.find('\n', At) - At, C.Line);
    WriteAll(File, "[recording]\n" + Text);
    std::vector<std::string> Warnings;
    const TRecordSettings S = TSettingsStore(QString::fromStdString(File)).Load(&Warnings);
    ASSERT_EQ(Warnings.size(), 1u);
    // rfind with position 0 can match only at the start, so this checks a prefix.
    EXPECT_EQ(Warnings[0].rfind(File + ": recording/" + C.Key + " ", 0), 0u) << Warnings[0];
    EXPECT_NE(Warnings[0].find(C.Why), std::string::npos) << Warnings[0];
    // The dropped key has its default, every other key its saved value.
    const TRecordSettings Defaults;
    // A std::string makes the == below compare text, not pointers.
    const std::string K = C.Key;
    EXPECT_EQ(S.FrameRate, K == "fps" ? Defaults.FrameRate : 30);
    EXPECT_EQ(S.VideoBitrate, K == "videoBitrate" ? Defaults.VideoBitrate : 800000);
    EXPECT_EQ(S.Audio, K == "audio" ? Defaults.Audio : "none");
    EXPECT_EQ(SourceText(S.Source), K == "source" ? SourceText(Defaults.Source) : "monitor:1");
    EXPECT_EQ(S.Output, K == "output" ? Defaults.Output : okFolder);
  }
}

TEST(SettingsStore, AHugeSavedValueIsShownCut) {
  TTempFolder F;
  const std::string File = F.File("Vistrel.conf");
  // Three joined inputs are refused like "a+b+c" above, here with a first name of 1048576
  // characters.
  WriteAll(File, "[recording]\naudio=" + std::string(1 << 20, 'a') + "+b+c\n");
  std::vector<std::string> Warnings;
  TSettingsStore(QString::fromStdString(File)).Load(&Warnings);
  ASSERT_EQ(Warnings.size(), 1u);
  // The limit covers the whole sentence, file path included.
  EXPECT_LT(Warnings[0].size(), 400u);
}

// A FIFO would block the read (and so every call, --help included) until something writes it.
TEST(SettingsStore, AFileThatIsNotARegularFileIsNeitherReadNorWritten) {
  TTempFolder F;
  const std::string File = F.File("Vistrel.conf");
  // mkfifo only creates the entry; with no process at the other end, a plain open for reading or
  // writing would hang the test.
  ASSERT_EQ(mkfifo(File.c_str(), 0600), 0);
  TSettingsStore Store(QString::fromStdString(File));
  std::vector<std::string> Warnings;
  EXPECT_EQ(Store.Load(&Warnings), TRecordSettings{});
  ASSERT_EQ(Warnings.size(), 1u);
  EXPECT_EQ(Warnings[0], "the saved settings " + File +
                             " are not read: it is a FIFO, not a regular file; the "
                             "defaults are used.");
  TRecordSettings S;
  S.FrameRate = 20;
  Store.Save(S);
  struct stat St {};
  // lstat looks at the entry itself, so a save that put a regular file in its place would show
  // here.
  ASSERT_EQ(lstat(File.c_str(), &St), 0);
  EXPECT_TRUE(S_ISFIFO(St.st_mode)) << "left as it was";
}
