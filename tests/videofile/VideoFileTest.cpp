// The library's file class with its encoder held back: frames that find
// every picture waiting repeat the picture before them, and the file's
// timeline stays right.
#include "VideoFile.h"

#include "DecodedFile.h"
#include "tests/support/files/TempFolder.h"
#include "TestSignals.h"
#include "kovanta.h"

#include <gtest/gtest.h>

#include <cmath>
#include <condition_variable>
#include <mutex>

namespace {

// Holds the encoder thread at its first item until Open().
class TGate {
public:
  void Wait() {
    std::unique_lock Lock(FLock);
    FChanged.wait(Lock, [&] { return FOpen; });
  }
  void Open() {
    {
      std::scoped_lock Lock(FLock);
      FOpen = true;
    }
    FChanged.notify_all();
  }

private:
  std::mutex FLock;
  std::condition_variable FChanged;
  bool FOpen = false;
};

const TVideoSettings SETTINGS{TEST_WIDTH,       TEST_HEIGHT,   TEST_FPS,          TEST_VIDEO_BITRATE,
                              TEST_SAMPLE_RATE, TEST_CHANNELS, TEST_AUDIO_BITRATE};
// Pictures that may wait for the encoder at 640 x 480.
constexpr int QUEUED = 32;

struct TStallCase {
  const char* Name;
  int WhileHeld;  // frames written while the encoder is held
  int After;      // frames written once it runs again
};

// Writes C's frames into a file of ASettings' container with the encoder
// held, and checks the file's pictures and timeline.
void ExpectRepeatsInPlace(const TStallCase& C, const TVideoSettings& ASettings, const char* AExtension) {
  TTempFolder Folder;
  const std::string Path = Folder.File(std::string("held") + AExtension);
  auto Gate = std::make_shared<TGate>();
  {
    TVideoFile File(Path.c_str(), ASettings, TVideoFileHooks{[Gate] { Gate->Wait(); }});
    for (int F = 0; F < C.WhileHeld; ++F) ASSERT_EQ(File.WriteVideoFrame(TestPicture(F).data()), KOVANTA_OK);
    int64_t Written = -1, Repeated = -1, Unchanged = -1;
    File.FrameCounts(Written, Repeated, Unchanged);
    EXPECT_EQ(Written, QUEUED);
    EXPECT_EQ(Repeated, C.WhileHeld - QUEUED);
    EXPECT_DOUBLE_EQ(File.VideoPTS(), C.WhileHeld * 1000.0 / TEST_FPS) << "the timeline stopped with the encoder";
    Gate->Open();
    for (int F = C.WhileHeld; F < C.WhileHeld + C.After; ++F)
      ASSERT_EQ(File.WriteVideoFrame(TestPicture(F).data()), KOVANTA_OK);
    File.FrameCounts(Written, Repeated, Unchanged);
    EXPECT_EQ(Unchanged, 0);
    EXPECT_EQ(Written + Repeated, C.WhileHeld + C.After);
    EXPECT_GE(Repeated, C.WhileHeld - QUEUED);
    ASSERT_EQ(File.Close(), KOVANTA_OK);
  }

  const int Total = C.WhileHeld + C.After;
  TDecodedFile D = DecodeFile(Path, true);
  ASSERT_TRUE(D.Opened) << D.Error;
  EXPECT_EQ(D.DecodeErrors, 0);
  EXPECT_NEAR(D.VideoDuration, Total / double(TEST_FPS), 1e-6) << "repeated frames are missing from the timeline";
  ASSERT_GE(D.Frames.size(), std::size_t(QUEUED));
  // Every decoded picture is the source frame of its time; none is decoded
  // where the repeats are.
  for (std::size_t I = 0; I < D.Frames.size(); ++I) {
    const int Frame = int(std::lround(D.Frames[I].Time * TEST_FPS));
    ASSERT_NEAR(D.Frames[I].Time, Frame / double(TEST_FPS), 1e-3);
    if (I < std::size_t(QUEUED)) {
      EXPECT_EQ(Frame, int(I));
    }
    EXPECT_FALSE(Frame >= QUEUED && Frame < C.WhileHeld) << "a picture at the time of repeat " << Frame;
    EXPECT_GT(PsnrLuma(TestPicture(Frame).data(), D.Frames[I].Pixels.data(), TEST_WIDTH, TEST_HEIGHT), 35.0)
        << "frame " << Frame;
  }
}

const TStallCase STALLS[] = {TStallCase{"repeats_at_the_end", QUEUED + 6, 0},
                             TStallCase{"repeats_in_between", QUEUED + 6, 10}};

class VideoFileRepeats : public ::testing::TestWithParam<TStallCase> {};

TEST_P(VideoFileRepeats, FramesBeyondTheQueueRepeatThePictureBefore) {
  ExpectRepeatsInPlace(GetParam(), SETTINGS, ".avi");
}

INSTANTIATE_TEST_SUITE_P(Stalls, VideoFileRepeats, ::testing::ValuesIn(STALLS),
                         [](const auto& I) { return std::string(I.param.Name); });

// The same in MP4 and Matroska, where a repeat lengthens the picture before.
struct TContainerStall {
  const char* Name;
  TContainer Container;
  const char* Extension;
  TStallCase Stall;
};

class VideoFileContainerRepeats : public ::testing::TestWithParam<TContainerStall> {};

TEST_P(VideoFileContainerRepeats, FramesBeyondTheQueueRepeatThePictureBefore) {
  const TContainerStall& C = GetParam();
  TVideoSettings Settings = SETTINGS;
  Settings.Container = C.Container;
  Settings.AudioCodec = TAudioCodec::Aac;
  ExpectRepeatsInPlace(C.Stall, Settings, C.Extension);
}

INSTANTIATE_TEST_SUITE_P(Stalls, VideoFileContainerRepeats,
                         ::testing::Values(TContainerStall{"mp4_at_the_end", TContainer::Mp4, ".mp4", STALLS[0]},
                                           TContainerStall{"mp4_in_between", TContainer::Mp4, ".mp4", STALLS[1]},
                                           TContainerStall{"mkv_at_the_end", TContainer::Matroska, ".mkv", STALLS[0]},
                                           TContainerStall{"mkv_in_between", TContainer::Matroska, ".mkv", STALLS[1]}),
                         [](const auto& I) { return std::string(I.param.Name); });

}  // namespace
