// The installed program at work, on the test environment's display and sound server: it
// starts from the prefix, lists the sound inputs, and a hidden timed run writes a file that
// FFmpeg's own reader plays.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>

#include "tests/install/InstallTestSupport.h"
#include "tests/support/files/TempFolder.h"

namespace fs = std::filesystem;

namespace {

class InstalledProgram : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(std::getenv("VISTREL_TESTENV")) << "run inside scripts/testenv";
    ASSERT_TRUE(fs::exists(FProgram)) << FProgram << " is missing: the install_into_prefix step makes it";
    // The library must come from the prefix; the saved settings of whoever runs the tests
    // stay out of it.
    unsetenv("LD_LIBRARY_PATH");
    setenv("XDG_CONFIG_HOME", FHome.File("config").c_str(), 1);
    // libxkbcommon-x11 hands strndup names that are not NUL-terminated; AddressSanitizer's
    // strict string checks would read past them while Qt connects to X.
    if (const char* Asan = std::getenv("ASAN_OPTIONS"))
      setenv("ASAN_OPTIONS", (std::string(Asan) + ":strict_string_checks=0").c_str(), 1);
  }
  TTempFolder FHome;
  const std::string FProgram = InstalledPrefix() + "/bin/vistrel";
};

TEST_F(InstalledProgram, StartsFromThePrefix) {
  struct TCase {
    std::string Option;
    std::string Expected;  // a line of the output
  };
  const TCase Cases[] = {
      {"--version", std::string("vistrel ") + VISTREL_TEST_VERSION},
      // The test environment's default source is the monitor of its null sink.
      {"--list-audio", "spk.monitor"},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Option);
    std::string Out;
    ASSERT_EQ(RunTool({FProgram, C.Option}, &Out), 0) << Out;
    bool Found = false;
    for (const std::string& L : LinesOf(Out)) Found = Found || L.find(C.Expected) != std::string::npos;
    EXPECT_TRUE(Found) << Out;
  }
}

TEST_F(InstalledProgram, HiddenTimedRunWritesAPlayableFile) {
  TTempFolder Work;
  const std::string File = Work.File("X.avi");
  std::string Out;
  ASSERT_EQ(RunTool({FProgram, "--duration", "1", "--hidden", "--output", File}, &Out, 60000), 0) << Out;
  ASSERT_TRUE(fs::exists(File)) << Out;

  // Every packet decoded, so a broken stream shows as an error line.
  std::string Probe;
  ASSERT_EQ(RunTool({"ffprobe", "-v", "error", "-count_frames", "-show_entries",
                     "stream=codec_type,codec_name,nb_frames,nb_read_frames:format=format_name", "-of",
                     "default=noprint_wrappers=1", File},
                    &Probe),
            0)
      << Probe;
  std::map<std::string, std::string> Streams;  // codec type to codec name and frames
  std::string Type, Name, Format;
  long VideoFrames = -1, DecodedFrames = -1;
  for (const std::string& L : LinesOf(Probe)) {
    const size_t Eq = L.find('=');
    ASSERT_NE(Eq, std::string::npos) << "ffprobe reported: " << Probe;
    const std::string Key = L.substr(0, Eq), Value = L.substr(Eq + 1);
    if (Key == "codec_name") Name = Value;
    if (Key == "codec_type") Streams[Value] = Name, Type = Value;
    // The index counts every frame of the timeline; a still screen's repeats are empty chunks
    // that decode to nothing new, so only the pictures that changed are decoded.
    if (Key == "nb_frames" && Type == "video") VideoFrames = std::atol(Value.c_str());
    if (Key == "nb_read_frames" && Type == "video") DecodedFrames = std::atol(Value.c_str());
    if (Key == "format_name") Format = Value;
  }
  EXPECT_EQ(Format, "avi");
  EXPECT_EQ(Streams["video"], "h264");
  EXPECT_EQ(Streams["audio"], "mp3");
  // One second at 10 frames a second; a loaded machine may cut a few.
  EXPECT_GE(VideoFrames, 5) << Probe;
  EXPECT_GE(DecodedFrames, 1) << Probe;
}

}  // namespace
