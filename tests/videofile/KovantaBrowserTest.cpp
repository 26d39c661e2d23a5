// A web browser (headless Chromium) plays the MP4 and the WebM in a <video>
// element and refuses the AVI: why they are offered beside the plain AVI.
#include "kovanta.h"

#include "tests/support/files/TempFolder.h"
#include "TestSignals.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

namespace {

constexpr int FRAMES = 30;

// The page reports, in its DOM, what the <video> element made of the file
// named after '#': its size, duration, ready state and two pixels of the
// first picture (the red band at the top, the blue one at the bottom).
const char* PAGE = R"(<!doctype html><html><body><pre id="result">pending</pre>
<video id="v" muted preload="auto"></video>
<script>
const v = document.getElementById('v'), r = document.getElementById('result');
function pixel(g, x, y) { return Array.from(g.getImageData(x, y, 1, 1).data.slice(0, 3)).join(','); }
v.addEventListener('loadeddata', () => {
  let top = 'none', bottom = 'none';
  try {
    const c = document.createElement('canvas');
    c.width = v.videoWidth;
    c.height = v.videoHeight;
    const g = c.getContext('2d');
    g.drawImage(v, 0, 0);
    top = pixel(g, c.width / 2, 20);
    bottom = pixel(g, c.width / 2, c.height - 20);
  } catch (e) { top = bottom = 'unreadable'; }
  r.textContent = 'loaded width=' + v.videoWidth + ' height=' + v.videoHeight + ' duration=' + v.duration +
                  ' ready=' + v.readyState + ' top=' + top + ' bottom=' + bottom;
});
v.addEventListener('error', () => { r.textContent = 'error code=' + (v.error ? v.error.code : -1); });
v.src = location.hash.substring(1);
</script></body></html>
)";

std::string Record(const TTempFolder& AFolder, const std::string& AName, int32_t AContainer,
                   int32_t ASampleRate = TEST_SAMPLE_RATE) {
  const std::string Path = AFolder.File(AName);
  KovantaFileSettings S{};
  S.StructSize = sizeof S;
  S.Container = AContainer;
  S.Width = TEST_WIDTH;
  S.Height = TEST_HEIGHT;
  S.FrameRate = TEST_FPS;
  S.VideoBitrate = TEST_VIDEO_BITRATE;
  S.SampleRate = ASampleRate;
  S.Channels = TEST_CHANNELS;
  S.AudioBitrate = TEST_AUDIO_BITRATE;
  int32_t Code = -1;
  void* H = createVideoFileEx(Path.c_str(), &S, &Code);
  EXPECT_EQ(Code, KOVANTA_OK);
  if (!H) return Path;
  const int PerBlock = getAudioFrameSize(H);
  int64_t Blocks = 0;
  for (int F = 0; F < FRAMES; ++F) {
    EXPECT_EQ(writeVideoFrame(H, TestPicture(F).data()), KOVANTA_OK);
    while (Blocks * PerBlock < int64_t(F + 1) * ASampleRate / TEST_FPS)
      EXPECT_EQ(writeAudioFrame(H, ToneBlock(Blocks++, PerBlock).data()), KOVANTA_OK);
  }
  EXPECT_EQ(closeVideoFile(H), KOVANTA_OK);
  return Path;
}

bool OnPath(const std::string& AProgram) {
  const char* Path = std::getenv("PATH");
  std::stringstream Dirs(Path ? Path : "");
  for (std::string Dir; std::getline(Dirs, Dir, ':');)
    if (!Dir.empty() && ::access((Dir + "/" + AProgram).c_str(), X_OK) == 0) return true;
  return false;
}

// The text the page put into its result, e.g. "loaded width=640 ...", after one run of the browser.
std::string BrowserRun(const TTempFolder& AFolder, const std::string& AFile) {
  // Generous: the browser starts in a second or two, on a loaded machine far more.
  const std::string Command =
      "timeout 180 chromium --headless --disable-gpu --no-sandbox --mute-audio "
      "--allow-file-access-from-files --virtual-time-budget=30000 --user-data-dir='" +
      AFolder.File("profile") + "' --dump-dom 'file://" + AFolder.File("page.html") + "#" + AFile + "' 2>/dev/null";
  FILE* Pipe = popen(Command.c_str(), "r");
  if (!Pipe) return "cannot start chromium";
  std::string Dom;
  char Chunk[4096];
  while (std::size_t N = std::fread(Chunk, 1, sizeof Chunk, Pipe)) Dom.append(Chunk, N);
  pclose(Pipe);
  const std::string Open = "<pre id=\"result\">";
  const auto Start = Dom.find(Open);
  if (Start == std::string::npos) return "no page: " + Dom.substr(0, 200);
  const auto End = Dom.find("</pre>", Start);
  return Dom.substr(Start + Open.size(), End - Start - Open.size());
}

// The browser dumps the page when its virtual time runs out, which media
// loading does not hold up: on a loaded machine the video may not have
// answered yet ("pending"). Then it is asked again, for up to four minutes.
std::string BrowserVerdict(const TTempFolder& AFolder, const std::string& AFile) {
  const auto Deadline = std::chrono::steady_clock::now() + std::chrono::minutes(4);
  std::string Verdict;
  do {
    Verdict = BrowserRun(AFolder, AFile);
  } while (Verdict == "pending" && std::chrono::steady_clock::now() < Deadline);
  return Verdict;
}

std::map<std::string, std::string> Fields(const std::string& AVerdict) {
  std::map<std::string, std::string> Out;
  std::stringstream In(AVerdict);
  for (std::string Word; In >> Word;)
    if (const auto Eq = Word.find('='); Eq != std::string::npos) Out[Word.substr(0, Eq)] = Word.substr(Eq + 1);
  return Out;
}

bool IsColour(const std::string& APixel, bool ARed) {
  int R = -1, G = -1, B = -1;
  if (std::sscanf(APixel.c_str(), "%d,%d,%d", &R, &G, &B) != 3) return false;
  return ARed ? R > 200 && G < 50 && B < 50 : B > 200 && R < 50 && G < 50;
}

// The page's verdict on a file the browser should play: its size, its
// duration and its first picture.
void ExpectPlayed(const std::string& AVerdict) {
  ASSERT_EQ(AVerdict.rfind("loaded", 0), 0u) << AVerdict;
  auto F = Fields(AVerdict);
  EXPECT_EQ(F["width"], std::to_string(TEST_WIDTH));
  EXPECT_EQ(F["height"], std::to_string(TEST_HEIGHT));
  EXPECT_NEAR(std::atof(F["duration"].c_str()), FRAMES / double(TEST_FPS), 0.1) << AVerdict;
  EXPECT_GE(std::atoi(F["ready"].c_str()), 2) << "the first picture is not decoded";
  EXPECT_TRUE(IsColour(F["top"], true)) << "the first picture's top is not the red band: " << AVerdict;
  EXPECT_TRUE(IsColour(F["bottom"], false)) << "the first picture's bottom is not the blue band: " << AVerdict;
}

TEST(KovantaBrowser, PlaysTheMp4AndRefusesTheAvi) {
  ASSERT_TRUE(OnPath("chromium")) << "chromium is not installed (scripts/setup installs it)";
  TTempFolder Folder;
  std::ofstream(Folder.File("page.html")) << PAGE;
  Record(Folder, "clip.mp4", KOVANTA_CONTAINER_MP4);
  Record(Folder, "clip.webm", KOVANTA_CONTAINER_WEBM, 48000);
  Record(Folder, "clip.avi", KOVANTA_CONTAINER_AVI);

  const std::string Mp4 = BrowserVerdict(Folder, "clip.mp4");
  RecordProperty("Mp4", Mp4);
  {
    SCOPED_TRACE("mp4");
    ExpectPlayed(Mp4);
  }
  {
    SCOPED_TRACE("webm");
    ExpectPlayed(BrowserVerdict(Folder, "clip.webm"));
  }

  // MEDIA_ERR_SRC_NOT_SUPPORTED.
  EXPECT_EQ(BrowserVerdict(Folder, "clip.avi"), "error code=4");
}

}  // namespace
