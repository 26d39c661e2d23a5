// The session on its own, with a listener of the test's: which creation call of the video
// file library a recording's choices make, with which settings, and how messages name things.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/session/RecordingListener.h"
#include "app/session/RecordingSession.h"
#include "app/settings/RecordSettings.h"
#include "base/Disk.h"
#include "platform/screen/ScreenDevice.h"
#include "platform/screen/virtual/VirtualScreen.h"
#include "platform/wavein/InputStatus.h"
#include "platform/wavein/WaveInDriver.h"
#include "platform/wavein/scripted/ScriptedWaveIn.h"
#include "tests/app/session/KovantaDouble.h"
#include "videofile/kovanta.h"

namespace {

namespace fs = std::filesystem;

struct TTold {
  std::string Msg, Detail;
};

class TTestListener : public IRecordingListener {
public:
  void RecordingOpened() override { ++Opened; }
  void Tell(const std::string& AMsg, const std::string& ADetail, TFindingKind, TTell) override {
    Told.push_back({AMsg, ADetail});
  }
  void Warning(const std::string& AKey, const std::string& AText) override { Warnings.push_back(AKey + ":" + AText); }
  void StopWanted() override {}
  void PictureCaptured(const TBitmap*, bool) override {}
  int Opened = 0;
  std::vector<TTold> Told;
  std::vector<std::string> Warnings;
};

class RecordingSessionTest : public testing::Test {
protected:
  void SetUp() override {
    InstallScreenDevice(std::make_shared<TVirtualScreen>(Rect(0, 0, 1280, 1024)));
    Driver = std::make_shared<TScriptedWaveInDriver>();
    InstallWaveInDriver(Driver);
    KovantaDouble::Reset();
    char Tmpl[] = "/tmp/vistrel-session.XXXXXX";
    ASSERT_NE(mkdtemp(Tmpl), nullptr);
    Folder = Tmpl;
    Session = std::make_unique<TRecordingSession>(nullptr, Listener);
  }
  void TearDown() override {
    Session.reset();
    InstallWaveInDriver(nullptr);
    InstallScreenDevice(nullptr);
    EXPECT_EQ(KovantaDouble::Misuses(), std::vector<std::string>{});
    std::error_code Ec;
    fs::remove_all(Folder, Ec);
  }
  // Starts and stops one recording of AChange's choices into the test's folder; the library
  // call that made its file.
  TKovantaCall Record(const std::function<void(TRecordSettings&)>& AChange) {
    KovantaDouble::Reset();
    TRecordSettings S;
    S.Output = okFile;
    S.OutputPath = Folder + "/clip";
    AChange(S);
    EXPECT_TRUE(Session->Start(S));
    Session->Stop();
    for (const TKovantaCall& C : KovantaDouble::Calls())
      if (C.Func.rfind("createVideoFile", 0) == 0) return C;
    ADD_FAILURE() << "no file was created";
    return {};
  }
  TTestListener Listener;
  std::shared_ptr<TScriptedWaveInDriver> Driver;
  std::unique_ptr<TRecordingSession> Session;
  std::string Folder;
};

// Nothing chosen: the AVI exactly as it always was made, through createVideoFile.
TEST_F(RecordingSessionTest, APlainStartMakesTheAviAsBefore) {
  KovantaDouble::Reset();
  ASSERT_TRUE(Session->Start(TRecordSettings{}));
  const std::vector<TKovantaCall> Calls = KovantaDouble::Calls();
  ASSERT_FALSE(Calls.empty());
  EXPECT_EQ(Calls[0].Func, "createVideoFile");
  EXPECT_EQ(Calls[0].Args, (std::vector<int32_t>{640, 480, 10, 400000, 44100, 2, 64000}));
  EXPECT_EQ(Session->OutputPath(), GetExecPath() + "Test.avi");
  EXPECT_EQ(Listener.Warnings, std::vector<std::string>{"output:"}) << "nothing to say about where it goes";
  Session->Stop();
  std::error_code Ec;
  fs::remove(GetExecPath() + "Test.avi", Ec);
}

struct TCreateCase {
  const char* Name;
  std::function<void(TRecordSettings&)> Change;
  // createVideoFileEx's fields: container, quality mode, bit rate, CRF, ceiling, audio codec
  // and bit rate; empty: createVideoFile.
  std::vector<int32_t> Ex;
};

TEST_F(RecordingSessionTest, TheFormatAndQualityChooseTheLibrarysSettings) {
  const TCreateCase Cases[] = {
      {"AVI at a bit rate", [](auto& S) { S.OutputPath += ".avi"; }, {}},
      {"MP4 by its name",
       [](auto& S) { S.OutputPath += ".mp4"; },
       {KOVANTA_CONTAINER_MP4, KOVANTA_QUALITY_BITRATE, 400000, 0, 0, KOVANTA_AUDIO_DEFAULT, 64000}},
      {"Matroska chosen",
       [](auto& S) { S.Format = ffMkv; },
       {KOVANTA_CONTAINER_MATROSKA, KOVANTA_QUALITY_BITRATE, 400000, 0, 0, KOVANTA_AUDIO_DEFAULT, 64000}},
      {"AVI at a constant quality",
       [](auto& S) { S.Quality = QUALITY_HIGH; },
       {KOVANTA_CONTAINER_AVI, KOVANTA_QUALITY_CONSTANT, 0, KOVANTA_CRF_HIGH, 0, KOVANTA_AUDIO_DEFAULT, 64000}},
      {"MP4 at CRF 30 under a ceiling",
       [](auto& S) {
         S.Format = ffMp4;
         S.Quality = 30;
         S.VideoBitrate = 2000000;
       },
       {KOVANTA_CONTAINER_MP4, KOVANTA_QUALITY_CONSTANT, 0, 30, 2000000, KOVANTA_AUDIO_DEFAULT, 64000}},
  };
  for (const TCreateCase& C : Cases) {
    SCOPED_TRACE(C.Name);
    const TKovantaCall Call = Record(C.Change);
    if (C.Ex.empty()) {
      EXPECT_EQ(Call.Func, "createVideoFile");
      continue;
    }
    ASSERT_EQ(Call.Func, "createVideoFileEx");
    ASSERT_EQ(Call.Args.size(), 14u);
    EXPECT_EQ(Call.Args[0], static_cast<int32_t>(sizeof(KovantaFileSettings)));
    EXPECT_EQ((std::vector<int32_t>{Call.Args[2], Call.Args[3], Call.Args[4]}), (std::vector<int32_t>{640, 480, 10}));
    EXPECT_EQ((std::vector<int32_t>{Call.Args[1], Call.Args[5], Call.Args[6], Call.Args[7], Call.Args[8],
                                    Call.Args[11], Call.Args[12]}),
              C.Ex);
    EXPECT_EQ((std::vector<int32_t>{Call.Args[9], Call.Args[10]}), (std::vector<int32_t>{44100, 2}));
  }
}

// The recorder closes its sound device at a pause and opens another at the resume: an input
// lost before the pause stays known lost for the new device, to be told back at its first
// sound; a new recording's devices watch their inputs anew.
TEST_F(RecordingSessionTest, AnInputLostStaysLostOverAPauseAndIsForgottenByTheNextRecording) {
  TRecordSettings S;
  S.Output = okFile;
  S.OutputPath = Folder + "/clip";
  ASSERT_TRUE(Session->Start(S));
  ReportInputState(TInputState::isLost, "A");
  Session->PauseResume();
  Session->PauseResume();
  EXPECT_TRUE(InputReportedLost("A"));
  Session->Stop();
  ASSERT_TRUE(Session->Start(S));
  EXPECT_FALSE(InputReportedLost("A"));
  Session->Stop();
}

TEST(RecordingSession, SoundInputsAreNamedInWordsNotByTheServersOwnNames) {
  const std::pair<std::string, std::string> Cases[] = {
      {"", "the sound input"},
      {"@DEFAULT_MONITOR@", "the sound the computer plays"},
      {"@DEFAULT_SOURCE@", "the default input"},
      {"alsa_input.usb", "the sound input \"alsa_input.usb\""},
      {std::string(1000, 'x'), "the sound input \"" + std::string(120, 'x') + "… (1000 bytes)\""},
  };
  for (const auto& [Input, Name] : Cases) EXPECT_EQ(SoundInputName(Input), Name);
}

}  // namespace
