// The capture-shot tool, run as a user runs it, on the test command's display.
#include <gtest/gtest.h>

#include <QImage>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "tests/support/x11/XDisplayTest.h"
#include "tests/support/x11/XTestSupport.h"

namespace {

const std::string TOOL = CAPTURE_SHOT_PATH;
// The messages for wrong arguments end with this exact text and --help prints it alone, so a
// change to the tool's usage line must be made here too.
const std::string USAGE = "usage: capture-shot [--region X,Y,W,H | --monitor N | --window ID] [--no-cursor] OUTPUT.png";

// Runs the tool as a separate process and judges it by its exit code, its two output streams and
// the file it leaves. Each test gets an empty folder in SetUp and loses it in TearDown.
class CaptureShotTest : public XDisplayTest {
protected:
  void SetUp() override {
    XDisplayTest::SetUp();
    // A failed assertion in the base SetUp only returns from that function; without this check the
    // code below would go on to use the display.
    if (HasFatalFailure()) return;
    // The process id keeps test processes that run at the same time out of each other's folders.
    FDir = std::filesystem::temp_directory_path() / ("capture-shot-test-" + std::to_string(getpid()));
    std::filesystem::create_directories(FDir);
    FOutput = (FDir / "shot.png").string();
    // Parks the pointer in the bottom right corner, so that the cursor covers a test picture only
    // when a test moves it there.
    WarpPointer(FDisplay.get(), FWidth - 1, FHeight - 1);
  }
  void TearDown() override {
    // The overload with an error code does not throw when the removal fails.
    std::error_code Ignored;
    std::filesystem::remove_all(FDir, Ignored);
  }
  // The arguments are taken by value because the tool's path is put in front of them. AUnset names
  // environment variables the tool must run without, such as DISPLAY.
  TProgramResult Run(std::vector<std::string> AArgs, const std::vector<std::string>& AUnset = {}) {
    AArgs.insert(AArgs.begin(), TOOL);
    return RunProgramCapture(AArgs, AUnset);
  }
  // Gives a null image when the file is absent or is not a readable PNG, so tests check isNull or
  // the size.
  QImage Written() const { return QImage(QString::fromStdString(FOutput), "PNG"); }
  // Drops the alpha byte, so that colours compare as plain 0xRRGGBB values.
  static uint32_t Rgb(const QImage& AImage, int AX, int AY) {
    return static_cast<uint32_t>(AImage.pixel(AX, AY)) & 0x00FFFFFFu;
  }

  std::filesystem::path FDir;
  std::string FOutput;
};

TEST_F(CaptureShotTest, RegionWithCursorIsWrittenAsTheScreenShowsIt) {
  TTestWindow W(FDisplay.get(), 300, 200, 120, 90);
  W.PutPicture(0, 0, 120, 90, PatternPicture(120, 90));
  // Held in an optional so that it can be removed as soon as the tool has run, before the checks
  // that may end the test.
  std::optional<TTestCursor> Cursor(std::in_place, FDisplay.get(), 0xFFFF);
  WarpPointer(FDisplay.get(), 343, 245);  // picture corner (340, 240), (30, 30) in the shot

  // The region lies wholly inside the window: it spans 310 to 410 across and 210 to 280 down, the
  // window 300 to 420 and 200 to 290.
  const TProgramResult R = Run({"--region", "310,210,100,70", FOutput});
  Cursor.reset();
  ASSERT_EQ(R.ExitCode, 0) << R.Stderr;
  EXPECT_EQ(R.Stderr, "");
  const QImage Shot = Written();
  ASSERT_FALSE(Shot.isNull());
  ASSERT_EQ(Shot.width(), 100);
  ASSERT_EQ(Shot.height(), 70);
  for (int Y = 0; Y < 70; ++Y)
    for (int X = 0; X < 100; ++X) {
      // The last argument is the pattern's offset: the region starts 10 pixels right of and below
      // the window's corner, so shot pixel (0, 0) is pattern pixel (10, 10). The two before it are
      // the corner of the cursor's picture.
      ASSERT_EQ(Rgb(Shot, X, Y), PatternWithCursorPixel(X, Y, 30, 30, 10)) << X << "," << Y;
    }
}

TEST_F(CaptureShotTest, DefaultIsMonitorZeroWithTheCursorAndNoCursorLeavesItOut) {
  TTestWindow W(FDisplay.get(), 0, 0, 64, 48);
  W.PutPicture(0, 0, 64, 48, PatternPicture(64, 48));
  TTestCursor Cursor(FDisplay.get(), 0xFFFF);
  WarpPointer(FDisplay.get(), 23, 25);  // picture corner (20, 20)

  // With no area and no cursor option given, the size must be that of the whole monitor and the
  // cursor must be in the shot.
  TProgramResult R = Run({FOutput});
  ASSERT_EQ(R.ExitCode, 0) << R.Stderr;
  QImage Shot = Written();
  ASSERT_EQ(Shot.width(), FWidth);
  ASSERT_EQ(Shot.height(), FHeight);
  EXPECT_EQ(Rgb(Shot, 0, 0), PatternPixel(0, 0));
  EXPECT_EQ(Rgb(Shot, 63, 47), PatternPixel(63, 47));
  // Seen from the picture corner at (20, 20), this is pixel (0, 1) of the cursor and the next is
  // (10, 1); they differ in colour, so a shifted or mirrored cursor would be noticed.
  EXPECT_EQ(Rgb(Shot, 20, 21), 0xFF0000u);
  EXPECT_EQ(Rgb(Shot, 30, 21), 0x0000FFu);
  EXPECT_EQ(Rgb(Shot, 33, 33), PatternPixel(33, 33));  // outside the cursor's mask

  R = Run({"--no-cursor", FOutput});
  ASSERT_EQ(R.ExitCode, 0) << R.Stderr;
  Shot = Written();
  // The cursor is still over the window, so every pixel of the pattern is compared, including
  // those it covered in the first shot.
  for (int Y = 0; Y < 48; ++Y)
    for (int X = 0; X < 64; ++X) ASSERT_EQ(Rgb(Shot, X, Y), PatternPixel(X, Y)) << X << "," << Y;
}

TEST_F(CaptureShotTest, WindowByIdAndMonitorByNumber) {
  // The last argument is the border width. It adds a pixel on each side, so the 30 x 20 window
  // gives a shot of 32 x 22.
  TTestWindow W(FDisplay.get(), 500, 400, 30, 20, 1);
  W.PutPicture(0, 0, 30, 20, PatternPicture(30, 20));
  char Id[32];
  std::snprintf(Id, sizeof Id, "0x%lx", W.Id());
  // The same id is given once in hexadecimal and once in decimal; both must find the window.
  for (const std::string& Given : {std::string(Id), std::to_string(W.Id())}) {
    SCOPED_TRACE(Given);
    const TProgramResult R = Run({"--window", Given, "--no-cursor", FOutput});
    ASSERT_EQ(R.ExitCode, 0) << R.Stderr;
    const QImage Shot = Written();
    ASSERT_EQ(Shot.width(), 32);
    ASSERT_EQ(Shot.height(), 22);
    EXPECT_EQ(Rgb(Shot, 0, 0), 0xFFFFFFu);  // the border
    EXPECT_EQ(Rgb(Shot, 1, 1), PatternPixel(0, 0));
    // The picture starts at (1, 1) inside the border, so its last pixel (29, 19) lands at (30,
    // 20).
    EXPECT_EQ(Rgb(Shot, 30, 20), PatternPixel(29, 19));
  }
  const TProgramResult R = Run({"--monitor", "0", FOutput});
  ASSERT_EQ(R.ExitCode, 0) << R.Stderr;
  EXPECT_EQ(Written().size(), QSize(FWidth, FHeight));
}

TEST_F(CaptureShotTest, FailuresSayWhatIsWrongAndWriteNothing) {
  // Its parent folders are never created, so the tool cannot write there and must not create them
  // either.
  const std::string Missing = (FDir / "no" / "such" / "dir.png").string();
  struct TCase {
    std::vector<std::string> Args;
    std::vector<std::string> Unset;
    // 2 for arguments the tool cannot accept, 1 for a valid request that fails when it is carried
    // out.
    int ExitCode;
    std::string Message;
  } Cases[] = {
      {{}, {}, 2, "The output file is missing; " + USAGE},
      {{"--region", "1,2,3", FOutput}, {}, 2, "--region takes four numbers X,Y,W,H, not \"1,2,3\"; " + USAGE},
      {{"--region", "1,2,0,5", FOutput},
       {},
       2,
       "The region's width and height must be between 1 and 32767 pixels; " + USAGE},
      {{"--region", "1,2,x,5", FOutput}, {}, 2, "--region takes four numbers X,Y,W,H, not \"1,2,x,5\"; " + USAGE},
      {{"--monitor", "-1", FOutput}, {}, 2, "--monitor takes a monitor number from 0 up, not \"-1\"; " + USAGE},
      {{"--window", "0x", FOutput},
       {},
       2,
       "--window takes a window id such as 0x1a00007 or 27262983, not \"0x\"; " + USAGE},
      {{"--monitor", "0", "--window", "5", FOutput},
       {},
       2,
       "Give only one of --region, --monitor and --window; " + USAGE},
      {{"--cursor", FOutput}, {}, 2, "Unknown option --cursor; " + USAGE},
      {{FOutput, "second.png"}, {}, 2, "Give one output file, not \"" + FOutput + "\" and \"second.png\"; " + USAGE},
      {{"--monitor"}, {}, 2, "--monitor needs a value; " + USAGE},
      {{FOutput}, {"DISPLAY"}, 1, "Cannot open the X display: DISPLAY is not set."},
      {{"--monitor", "1", FOutput}, {}, 1, "There is no monitor 1: the screen has 1 (numbered from 0)."},
      {{"--window", "0x1ffffffe", FOutput}, {}, 1, "There is no window with the id 0x1ffffffe."},
      {{Missing}, {}, 1, "Cannot write \"" + Missing + "\": No such file or directory."},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Message);
    const TProgramResult R = Run(C.Args, C.Unset);
    EXPECT_EQ(R.ExitCode, C.ExitCode);
    // The whole stream is compared, so an extra warning line or a missing line end fails the case.
    EXPECT_EQ(R.Stderr, "capture-shot: " + C.Message + "\n");
    EXPECT_EQ(R.Stdout, "");
    // Checked after each case, so a stray file is reported under the case that first left it.
    EXPECT_FALSE(std::filesystem::exists(FOutput));
    EXPECT_FALSE(std::filesystem::exists(Missing));
  }
  // Nothing but the output's own folder was touched.
  EXPECT_TRUE(std::filesystem::is_empty(FDir));
}

// Outputs that exist and are not regular files are refused, and stay what they were: the
// picture would otherwise replace a device node or a FIFO with a plain file.
TEST_F(CaptureShotTest, AnOutputThatIsNotARegularFileIsRefusedAndLeftAlone) {
  const std::string Fifo = (FDir / "fifo").string();
  const std::string Device = (FDir / "null-device").string();
  const std::string Folder = (FDir / "folder").string();
  // Nothing reads from this FIFO, so a tool that simply opened it for writing would block instead
  // of reporting an error.
  ASSERT_EQ(mkfifo(Fifo.c_str(), 0644), 0) << std::strerror(errno);
  // The same device as /dev/null, made here; the system's own is never used.
  ASSERT_EQ(mknod(Device.c_str(), S_IFCHR | 0666, makedev(1, 3)), 0) << "mknod needs root: " << std::strerror(errno);
  ASSERT_EQ(mkdir(Folder.c_str(), 0755), 0);
  const std::string LinkToFifo = (FDir / "link-to-fifo").string();
  const std::string LinkToDevice = (FDir / "link-to-device").string();
  // The links check that the tool looks at what a link leads to, and also names the link in its
  // message.
  ASSERT_EQ(symlink(Fifo.c_str(), LinkToFifo.c_str()), 0);
  ASSERT_EQ(symlink(Device.c_str(), LinkToDevice.c_str()), 0);
  struct TCase {
    std::string Output;
    std::string Kind;
    mode_t Type;  // what the path must still be afterwards (lstat)
  } Cases[] = {
      {Fifo, "a FIFO", S_IFIFO},
      {Device, "a character device", S_IFCHR},
      {Folder, "a folder", S_IFDIR},
      {LinkToFifo, "a symbolic link to a FIFO", S_IFLNK},
      {LinkToDevice, "a symbolic link to a character device", S_IFLNK},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Output);
    const TProgramResult R = Run({"--region", "0,0,4,4", C.Output});
    EXPECT_EQ(R.ExitCode, 1);
    EXPECT_EQ(R.Stderr, "capture-shot: \"" + C.Output + "\" is " + C.Kind +
                            ", not a regular file; give the name of a new or an existing regular file.\n");
    struct stat St {};
    // lstat does not follow links, so a link that was replaced by a file shows up; stat would
    // report the type of the target.
    ASSERT_EQ(lstat(C.Output.c_str(), &St), 0);
    EXPECT_EQ(St.st_mode & S_IFMT, C.Type);
  }
  struct stat St {};
  // The loop compared only the file type; this also checks that the node still stands for the same
  // device numbers.
  ASSERT_EQ(stat(Device.c_str(), &St), 0);
  EXPECT_EQ(St.st_rdev, makedev(1, 3));
  // An existing regular file is still replaced by the picture.
  {
    // Makes an empty file under the output's name; reading back a 4 x 4 image then proves that it
    // was replaced.
    std::FILE* F = std::fopen(FOutput.c_str(), "w");
    ASSERT_NE(F, nullptr);
    std::fclose(F);
  }
  EXPECT_EQ(Run({"--region", "0,0,4,4", FOutput}).ExitCode, 0);
  EXPECT_EQ(Written().size(), QSize(4, 4));
}

TEST_F(CaptureShotTest, HelpPrintsTheUsage) {
  const TProgramResult R = Run({"--help"});
  EXPECT_EQ(R.ExitCode, 0);
  // Help that was asked for goes to standard output with exit code 0, unlike the usage text in
  // error messages.
  EXPECT_EQ(R.Stdout, USAGE + "\n");
  EXPECT_EQ(R.Stderr, "");
}

}  // namespace
