// The library through its C interface: files read back with FFmpeg, the
// presentation times, handles, and what createVideoFile refuses.
#include "kovanta.h"

#include "DecodedFile.h"
#include "tests/support/files/TempFolder.h"
#include "TestSignals.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <numbers>
#include <set>
#include <thread>

// Records short files through the library's C functions, decodes them again and compares pictures,
// sound, times and error codes with what was put in. A typical test creates a handle, writes
// pictures and blocks of interleaved samples, closes the handle and then hands the path to
// DecodeFile; the flush tests decode while the handle is still open. The KovantaFile tests share
// one recording made before the first of them, while the other tests make their own in a temporary
// folder. Test pictures and tones are computed from their index, so the expected content can be
// built again at comparison time.
extern "C" int32_t RecordFromC(const char* APath, int32_t AFrames);
extern "C" int32_t RecordMp4FromC(const char* APath, int32_t AFrames);

namespace {

// Supplies the shared test settings, so a caller chooses just the path and where the code goes.
// AErrorCode is passed on as it is, null included, which NilErrorCodeIsNotWrittenOnSuccess relies
// on.
void* CreateStandard(const std::string& APath, int32_t* AErrorCode) {
  return createVideoFile(APath.c_str(), TEST_WIDTH, TEST_HEIGHT, TEST_FPS, TEST_VIDEO_BITRATE, TEST_SAMPLE_RATE,
                         TEST_CHANNELS, TEST_AUDIO_BITRATE, AErrorCode);
}

// Mean blue, green, red of a rectangle of a BGRX picture.
struct TMean {
  // The order follows the bytes of a BGRX pixel, so the three sums in MeanColour can be returned
  // as they are.
  double B, G, R;
};
// X1 and Y1 are exclusive. Rows are found with TEST_WIDTH as the stride, so P must be a picture of
// that width and the rectangle must lie inside it; nothing here checks that. An empty rectangle
// would divide zero by zero.
TMean MeanColour(const std::vector<uint8_t>& P, int X0, int Y0, int X1, int Y1) {
  double S[3] = {};
  for (int Y = Y0; Y < Y1; ++Y)
    for (int X = X0; X < X1; ++X)
      for (int C = 0; C < 3; ++C) S[C] += P[(std::size_t(Y) * TEST_WIDTH + X) * 4 + C];
  const double N = double(X1 - X0) * (Y1 - Y0);
  return {S[0] / N, S[1] / N, S[2] / N};
}

// ---------------------------------------------------------------------------
// 50 frames of the moving test picture and 5 s of a 440 Hz tone, read back.

class KovantaFile : public ::testing::Test {
protected:
  // At 10 frames per second this makes 5 s, the length against which the audio test measures the
  // durations.
  static constexpr int FRAMES = 50;

  // Makes the one recording that the tests of this fixture read. A failing ASSERT in here just
  // returns from this function and leaves Decoded null, which SetUp turns into a "not written"
  // failure instead of a null access.
  static void SetUpTestSuite() {
    Folder = new TTempFolder;
    const std::string Path = Folder->File("Test.avi");
    // Starting at -1 makes the check below fail if the call stores no code at all. Tests that
    // expect a refusal start at KOVANTA_OK for the same reason.
    int32_t Code = -1;
    void* H = CreateStandard(Path, &Code);
    ASSERT_EQ(Code, KOVANTA_OK);
    ASSERT_NE(H, nullptr);
    const int PerBlock = getAudioFrameSize(H);
    // An MPEG-1 Layer III frame holds 1152 samples per channel; the tests that write the number
    // out depend on this.
    ASSERT_EQ(PerBlock, 1152);
    int64_t Blocks = 0;
    for (int F = 0; F < FRAMES; ++F) {
      const auto Picture = TestPicture(F);
      ASSERT_EQ(writeVideoFrame(H, Picture.data()), KOVANTA_OK);
      // Sound up to the end of this frame, in whole blocks.
      while (Blocks * PerBlock < int64_t(F + 1) * TEST_SAMPLE_RATE / TEST_FPS) {
        // At 44 100 Hz, for example, frame 0 ends at sample 4410, so blocks 0 to 3 are written and
        // the sound reaches 4608. Frame 1 ends at 8820 and takes four more blocks. The sound thus
        // leads by less than one block and the lead does not grow.
        const auto Tone = ToneBlock(Blocks++, PerBlock);
        ASSERT_EQ(writeAudioFrame(H, Tone.data()), KOVANTA_OK);
      }
    }
    // Rounding up to whole blocks makes this slightly longer than the video: at 44 100 Hz, 192
    // blocks are 221 184 samples, or about 5.016 s for 5 s of pictures.
    WrittenAudioSeconds = double(Blocks * PerBlock) / TEST_SAMPLE_RATE;
    ASSERT_EQ(closeVideoFile(H), KOVANTA_OK);
    // Decoding comes after the close, when the file is complete. The tests below compare Pixels,
    // hence the true; tests that just count frames pass false.
    Decoded = new TDecodedFile(DecodeFile(Path, true));
  }
  // Resetting the pointers keeps a second run of the suite in the same process from seeing the
  // deleted objects.
  static void TearDownTestSuite() {
    delete Decoded;
    delete Folder;
    Decoded = nullptr;
    Folder = nullptr;
  }
  // Decoded is tested before Opened, and again in the message, because it is null when the
  // recording failed.
  void SetUp() override { ASSERT_TRUE(Decoded && Decoded->Opened) << (Decoded ? Decoded->Error : "not written"); }

  static TTempFolder* Folder;
  static TDecodedFile* Decoded;
  static double WrittenAudioSeconds;
};
TTempFolder* KovantaFile::Folder = nullptr;
TDecodedFile* KovantaFile::Decoded = nullptr;
double KovantaFile::WrittenAudioSeconds = 0;

TEST_F(KovantaFile, IsAnAviWithOneH264AndOneMp3StreamAndEveryFrame) {
  const TDecodedFile& D = *Decoded;
  EXPECT_EQ(D.FormatName, "avi");
  EXPECT_EQ(D.VideoStreams, 1);
  EXPECT_EQ(D.AudioStreams, 1);
  EXPECT_EQ(D.VideoCodec, "h264");
  // A FourCC is stored with its first character in the lowest byte, so "H264" becomes 0x34363248
  // when read as a number.
  EXPECT_EQ(D.VideoTag, uint32_t('H' | '2' << 8 | '6' << 16 | '4' << 24));
  EXPECT_EQ(D.Width, TEST_WIDTH);
  EXPECT_EQ(D.Height, TEST_HEIGHT);
  EXPECT_DOUBLE_EQ(D.FrameRate, 10.0);
  EXPECT_EQ(D.AudioCodec, "mp3");
  EXPECT_EQ(D.SampleRate, TEST_SAMPLE_RATE);
  EXPECT_EQ(D.Channels, TEST_CHANNELS);
  EXPECT_EQ(D.DecodeErrors, 0);
  // An ASSERT, because the loop below indexes Frames up to FRAMES - 1.
  ASSERT_EQ(D.Frames.size(), std::size_t(FRAMES));
  for (int F = 0; F < FRAMES; ++F) EXPECT_NEAR(D.Frames[F].Time, F * 0.1, 1e-6) << "frame " << F;
}

// Threshold 35 dB of luma PSNR: this picture encodes at about 45 dB at
// 400 kbit/s, while the picture of the frame before (the square 24 px off)
// scores about 25 dB, a flipped picture about 8 dB and swapped blue and red
// about 18 dB against the decoded frame.
TEST_F(KovantaFile, FramesMatchTheirSourcePicturesTopRowOnTop) {
  const TDecodedFile& D = *Decoded;
  ASSERT_EQ(D.Frames.size(), std::size_t(FRAMES));
  // Starts above the roughly 45 dB expected here, so that the first frame replaces it.
  double Worst = 99;
  for (int F = 0; F < FRAMES; ++F) {
    const double Psnr = PsnrLuma(TestPicture(F).data(), D.Frames[F].Pixels.data(), TEST_WIDTH, TEST_HEIGHT);
    EXPECT_GT(Psnr, 35.0) << "frame " << F;
    if (F > 0) {
      // Catches a recording that is one frame late. With the figures above, the previous picture
      // scores about 25 dB, well under 45 - 10.
      const double Previous = PsnrLuma(TestPicture(F - 1).data(), D.Frames[F].Pixels.data(), TEST_WIDTH, TEST_HEIGHT);
      EXPECT_LT(Previous, Psnr - 10) << "frame " << F << " looks like the frame before it";
    }
    Worst = std::min(Worst, Psnr);
  }
  RecordProperty("WorstLumaPsnr", std::to_string(Worst));
  // Top row on top, and blue and red where they belong.
  for (int F : {0, FRAMES / 2, FRAMES - 1}) {
    // Frames 0, 25 and 49 are sampled, so a change of orientation or colour order during the
    // recording would show too.
    const auto& P = Decoded->Frames[F].Pixels;
    // The four rows next to the picture's edge are left out. A flipped picture would put blue
    // here, and swapped channels would raise Top.B above its limit of 50; the limits leave room
    // for the loss from encoding and colour conversion.
    const TMean Top = MeanColour(P, 0, 4, TEST_WIDTH, 40);                                 // red band
    const TMean Bottom = MeanColour(P, 0, TEST_HEIGHT - 40, TEST_WIDTH, TEST_HEIGHT - 4);  // blue band
    EXPECT_GT(Top.R, 200) << "frame " << F;
    EXPECT_LT(Top.B, 50) << "frame " << F;
    EXPECT_LT(Top.G, 50) << "frame " << F;
    EXPECT_GT(Bottom.B, 200) << "frame " << F;
    EXPECT_LT(Bottom.R, 50) << "frame " << F;
    EXPECT_LT(Bottom.G, 50) << "frame " << F;
  }
}

TEST_F(KovantaFile, AudioHoldsThe440HzToneForAsLongAsTheVideo) {
  const TDecodedFile& D = *Decoded;
  // The analysis starts at 0.5 s and reads four seconds through a bare pointer, so anything
  // shorter than 4.5 s would be read past its end. This has to be an ASSERT.
  ASSERT_GT(D.DecodedAudioSeconds(), 4.5);
  // The middle four seconds, away from the encoder's start and end.
  const int16_t* Middle = D.Samples.data() + std::size_t(TEST_SAMPLE_RATE / 2) * 2;
  // Counts sample pairs, one sample for each channel, and not single values.
  const std::size_t Frames = std::size_t(TEST_SAMPLE_RATE) * 4;
  for (int Channel = 0; Channel < 2; ++Channel) {
    const double Tone = TonePower(Middle, Frames, Channel, TEST_SAMPLE_RATE, 440);
    // A sine of amplitude 8000 has Goertzel power (8000 / 2)^2.
    EXPECT_NEAR(std::sqrt(Tone), 4000, 400) << "channel " << Channel;
    // A thousandth of the power is 30 dB below the tone. The list holds the octaves on both sides
    // and some frequencies in between, where distortion or a wrong sample rate would put energy.
    for (double Other : {220.0, 330.0, 550.0, 880.0, 1000.0})
      EXPECT_LT(TonePower(Middle, Frames, Channel, TEST_SAMPLE_RATE, Other), Tone / 1000)
          << Other << " Hz in channel " << Channel;
  }
  EXPECT_NEAR(ZeroCrossingFrequency(Middle, Frames, TEST_SAMPLE_RATE), 440.0, 1.0);

  // Durations agree within one frame.
  const double Video = FRAMES / double(TEST_FPS);
  // 0.1 s is one frame at 10 fps. It also covers the sound's overshoot of up to one block, about
  // 26 ms at 44 100 Hz.
  EXPECT_NEAR(D.VideoDuration, Video, 0.1);
  EXPECT_NEAR(D.AudioDuration, Video, 0.1);
  EXPECT_NEAR(D.DecodedAudioSeconds(), Video, 0.1);
  EXPECT_NEAR(WrittenAudioSeconds, Video, 0.1);
  EXPECT_TRUE(D.AudioContiguous);
  EXPECT_DOUBLE_EQ(D.FirstAudioTime, 0.0);
}

// ---------------------------------------------------------------------------
// Start and Stop at once: a valid AVI with both streams and nothing in them
// (or only what came before the stop), never a file the reader refuses.

struct TShortCase {
  // Serves both as the trace text and as the file name, so it must be unique and valid in a path.
  const char* Name;
  int Frames;
  int Blocks;
};

TEST(KovantaShortRecording, StopRightAfterStartGivesAFileTheReaderOpens) {
  // With no picture or no block written, the stream must still be declared in the file with its
  // codec and size, which the checks below ask for in every case.
  const TShortCase Cases[] = {{"nothing written", 0, 0}, {"sound only", 0, 4}, {"one picture only", 1, 0}};
  TTempFolder Folder;
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Name);
    const std::string Path = Folder.File(std::string(C.Name) + ".avi");
    int32_t Code = -1;
    void* H = CreateStandard(Path, &Code);
    ASSERT_EQ(Code, KOVANTA_OK);
    for (int F = 0; F < C.Frames; ++F) ASSERT_EQ(writeVideoFrame(H, TestPicture(F).data()), KOVANTA_OK);
    // 1152 is the block size the standard settings give; writeAudioFrame gets no length, so the
    // buffer must hold a whole block.
    for (int K = 0; K < C.Blocks; ++K) ASSERT_EQ(writeAudioFrame(H, ToneBlock(K, 1152).data()), KOVANTA_OK);
    ASSERT_EQ(closeVideoFile(H), KOVANTA_OK);

    const TDecodedFile D = DecodeFile(Path, false);
    ASSERT_TRUE(D.Opened) << D.Error;
    EXPECT_EQ(D.FormatName, "avi");
    EXPECT_EQ(D.VideoStreams, 1);
    EXPECT_EQ(D.AudioStreams, 1);
    EXPECT_EQ(D.VideoCodec, "h264");
    EXPECT_EQ(D.Width, TEST_WIDTH);
    EXPECT_EQ(D.Height, TEST_HEIGHT);
    EXPECT_EQ(D.AudioCodec, "mp3");
    EXPECT_EQ(D.DecodeErrors, 0);
    EXPECT_EQ(D.Frames.size(), std::size_t(C.Frames));
    // idx1 is the identifier of an AVI's index chunk. It must be present even when there is no
    // packet to list.
    EXPECT_TRUE(FileContains(Path, "idx1")) << "no index";
    if (C.Blocks > 0) {
      // Four blocks are 4608 samples, about 0.104 s at 44 100 Hz. Half of that is enough to show
      // that the sound survived an immediate stop.
      EXPECT_GT(D.DecodedAudioSeconds(), 0.05);
    }
  }
}

// ---------------------------------------------------------------------------
// Pictures bigger than 640 x 480 go through several conversion and encoder
// threads, whose delay must neither lose nor reorder frames.

// BGRX: a horizontal ramp, a red band on top, and a white square that moves
// 40 px to the right each frame.
std::vector<uint8_t> BigPicture(int AWidth, int AHeight, int AFrame) {
  // The cast comes first so that the whole product is computed as size_t. The fourth byte of each
  // pixel stays at the zero set here.
  std::vector<uint8_t> P(std::size_t(AWidth) * AHeight * 4);
  for (int Y = 0; Y < AHeight; ++Y)
    for (int X = 0; X < AWidth; ++X) {
      uint8_t* Px = &P[(std::size_t(Y) * AWidth + X) * 4];
      // In the last of the 24 frames the square spans columns 920 to 1079, still inside a picture
      // 1280 wide, so each frame differs from the one before it.
      const bool Square = X >= 40 * AFrame && X < 40 * AFrame + 160 && Y >= AHeight / 3 && Y < AHeight / 3 + 160;
      // Runs from 0 to 254: in a picture 1280 wide the last column gives 1279 * 255 / 1280,
      // rounded down.
      const uint8_t Ramp = uint8_t(X * 255 / AWidth);
      // The square is tested before the band, so it would stay white where the two overlap.
      // Outside both, blue rises and green falls along the row while red grows from top to bottom,
      // so a shift in either direction changes the pixels.
      Px[0] = Square ? 255 : Y < 60 ? 0 : Ramp;
      Px[1] = Square ? 255 : Y < 60 ? 0 : uint8_t(255 - Ramp);
      Px[2] = Square ? 255 : Y < 60 ? 255 : uint8_t(Y * 255 / AHeight);
    }
  return P;
}

struct TBigCase {
  int Width, Height, Fps;
};

class KovantaBigPictures : public ::testing::TestWithParam<TBigCase> {};

TEST_P(KovantaBigPictures, EveryFrameArrivesInOrder) {
  const TBigCase C = GetParam();
  constexpr int kFrames = 24;
  TTempFolder Folder;
  const std::string Path = Folder.File("big.avi");
  int32_t Code = -1;
  void* H = createVideoFile(Path.c_str(), C.Width, C.Height, C.Fps, 8000000, TEST_SAMPLE_RATE, TEST_CHANNELS,
                            TEST_AUDIO_BITRATE, &Code);
  ASSERT_EQ(Code, KOVANTA_OK);
  std::vector<std::vector<uint8_t>> Sources;
  // The sources are built before the paced loop so that drawing them takes nothing from the time
  // for each frame. They are kept for the comparison; at 1920 x 1080 they take about 199 MB.
  for (int F = 0; F < kFrames; ++F) Sources.push_back(BigPicture(C.Width, C.Height, F));
  for (int F = 0; F < kFrames; ++F) {
    // Paced by the clock, as a recorder is: the encoder keeps up and repeats nothing.
    const auto Next = std::chrono::steady_clock::now() + std::chrono::milliseconds(1000 / C.Fps);
    // Next was taken before this call, so the time spent in the write counts towards the 33 ms of
    // a frame (1000 / 30, rounded down). If the write takes longer than that, the sleep returns at
    // once.
    ASSERT_EQ(writeVideoFrame(H, Sources[F].data()), KOVANTA_OK);
    std::this_thread::sleep_until(Next);
  }
  // The counts are read before the close, because a closed handle answers with an error and zeros.
  int64_t Written = -1, Repeated = -1;
  EXPECT_EQ(getVideoFrameCounts(H, &Written, &Repeated), KOVANTA_OK);
  ASSERT_EQ(closeVideoFile(H), KOVANTA_OK);

  const TDecodedFile D = DecodeFile(Path, true);
  ASSERT_TRUE(D.Opened) << D.Error;
  EXPECT_EQ(D.Width, C.Width);
  EXPECT_EQ(D.Height, C.Height);
  EXPECT_EQ(D.DecodeErrors, 0);
  // Holds even if pictures were repeated: a repeated frame keeps its place in time, so 24 frames
  // at 30 fps last 0.8 s either way. The number of decoded frames, in contrast, equals Written
  // alone.
  EXPECT_NEAR(D.VideoDuration, double(kFrames) / C.Fps, 1e-6);
  ASSERT_EQ(D.Frames.size(), std::size_t(Written));
  if (Repeated == 0) {
    for (int F = 0; F < kFrames; ++F) {
      EXPECT_NEAR(D.Frames[F].Time, double(F) / C.Fps, 1e-6) << "frame " << F;
      const double Psnr = PsnrLuma(Sources[F].data(), D.Frames[F].Pixels.data(), C.Width, C.Height);
      EXPECT_GT(Psnr, 35.0) << "frame " << F;
      // Frame 0 has no predecessor. The gap is 5 dB, since the square covers a small part of these
      // big pictures and neighbouring frames are more alike.
      if (F > 0) {
        EXPECT_LT(PsnrLuma(Sources[F - 1].data(), D.Frames[F].Pixels.data(), C.Width, C.Height), Psnr - 5)
            << "frame " << F << " looks like the frame before it";
      }
    }
  } else {
    // A machine too busy for real time: the pictures that are there are the right ones.
    for (const TDecodedFrame& Frame : D.Frames) {
      // With gaps, the position in Frames no longer tells which source belongs to a frame, so the
      // number comes from the time: 0.5 s at 30 fps is frame 15. Rounding is needed because a
      // product such as 12.9999 would otherwise be cut to 12.
      const int F = int(std::lround(Frame.Time * C.Fps));
      // Guards the index into Sources.
      ASSERT_LT(F, kFrames);
      EXPECT_GT(PsnrLuma(Sources[F].data(), Frame.Pixels.data(), C.Width, C.Height), 35.0) << "frame " << F;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Sizes, KovantaBigPictures,
                         ::testing::Values(TBigCase{1280, 720, 30}, TBigCase{1920, 1080, 30}), [](const auto& I) {
                           // Test names may hold letters, digits and underscores, hence "1280x720"
                           // without spaces or signs.
                           return std::to_string(I.param.Width) + "x" + std::to_string(I.param.Height);
                         });

// ---------------------------------------------------------------------------
// Presentation times.

struct TTimeCase {
  // The first four are settings; FrameSize is the block size the library is expected to answer
  // with.
  int32_t Fps, SampleRate, Channels, AudioBitrate, FrameSize;
};

// GoogleTest finds this by argument-dependent lookup and uses it to describe the parameter, which
// it would otherwise print as raw bytes.
void PrintTo(const TTimeCase& C, std::ostream* AOut) {
  *AOut << C.Fps << " fps, " << C.SampleRate << " Hz, " << C.Channels << " channels";
}

class KovantaTimeline : public ::testing::TestWithParam<TTimeCase> {
protected:
  TTempFolder Folder;
};

TEST_P(KovantaTimeline, FollowFramesAndBlocksWritten) {
  const TTimeCase C = GetParam();
  int32_t Code = -1;
  void* H = createVideoFile(Folder.File("t.avi").c_str(), 320, 240, C.Fps, 300000, C.SampleRate, C.Channels,
                            C.AudioBitrate, &Code);
  ASSERT_EQ(Code, KOVANTA_OK);
  ASSERT_EQ(getAudioFrameSize(H), C.FrameSize);
  std::vector<uint8_t> Frame(320 * 240 * 4, 0x40);
  // Samples are interleaved, so a stereo block holds two values for each sample time.
  std::vector<int16_t> Block(std::size_t(C.FrameSize) * C.Channels, 0);

  EXPECT_EQ(getVideoPTS(H), 0.0);
  const double AudioStart = getAudioPTS(H);  // the encoder's delay
  EXPECT_GT(AudioStart, 0.0);
  // Three blocks in milliseconds, about 78 ms for 1152 samples at 44 100 Hz. An answer in samples
  // or with a wrong factor would exceed it.
  EXPECT_LT(AudioStart, 3000.0 * C.FrameSize / C.SampleRate);
  for (int N = 1; N <= 12; ++N) {
    ASSERT_EQ(writeVideoFrame(H, Frame.data()), KOVANTA_OK);
    // The time is where the written video ends, in milliseconds, and not where the last frame
    // began: at 25 fps it is 40 after the first frame and 480 after the twelfth.
    EXPECT_DOUBLE_EQ(getVideoPTS(H), N * 1000.0 / C.Fps);
  }
  EXPECT_DOUBLE_EQ(getAudioPTS(H), AudioStart) << "video moved the audio time";
  for (int K = 1; K <= 20; ++K) {
    ASSERT_EQ(writeAudioFrame(H, Block.data()), KOVANTA_OK);
    // At 48 000 Hz a block of 1152 samples adds 24 ms, so 20 blocks add 480. The comparison has a
    // small tolerance because subtracting the start time rounds.
    EXPECT_NEAR(getAudioPTS(H) - AudioStart, K * C.FrameSize * 1000.0 / C.SampleRate, 1e-9);
  }
  EXPECT_DOUBLE_EQ(getVideoPTS(H), 12 * 1000.0 / C.Fps) << "audio moved the video time";
  int64_t Written = -1, Repeated = -1;
  EXPECT_EQ(getVideoFrameCounts(H, &Written, &Repeated), KOVANTA_OK);
  // The frames were written without pacing, so how many the encoder repeated depends on the
  // machine; the sum does not.
  EXPECT_EQ(Written + Repeated, 12);
  EXPECT_EQ(getVideoFrameCounts(H, nullptr, nullptr), KOVANTA_OK);
  EXPECT_EQ(closeVideoFile(H), KOVANTA_OK);
}

// MP3 frames hold 1152 samples at 44 100 and 48 000 Hz but 576 at 22 050 Hz, which belongs to
// MPEG-2. The third case keeps the block size from being taken for a constant.
INSTANTIATE_TEST_SUITE_P(Settings, KovantaTimeline,
                         ::testing::Values(TTimeCase{10, 44100, 2, 64000, 1152}, TTimeCase{25, 48000, 1, 96000, 1152},
                                           TTimeCase{15, 22050, 2, 64000, 576}),
                         [](const auto& I) {
                           return std::to_string(I.param.Fps) + "fps_" + std::to_string(I.param.SampleRate) + "Hz_" +
                                  std::to_string(I.param.Channels) + "ch";
                         });

// The audio time is where the written audio ends on the file's timeline.
// A sweep written as block J must be heard at the audio time read just
// before block J; without the encoder's delay in that time it would be
// heard 25 ms later than the time says.
TEST(KovantaEncoderDelay, AudioIsHeardAtItsPresentationTime) {
  TTempFolder Folder;
  const std::string Path = Folder.File("delay.avi");
  int32_t Code = -1;
  void* H = CreateStandard(Path, &Code);
  ASSERT_EQ(Code, KOVANTA_OK);
  const int PerBlock = getAudioFrameSize(H);
  // The sweep starts at sample 46 080, just over a second in at 44 100 Hz, with silence before it
  // and after it. The 80 blocks leave enough sound behind it for the search below.
  constexpr int kSweepBlock = 40;
  constexpr int kBlocks = 80;
  const std::size_t SweepStart = std::size_t(kSweepBlock) * PerBlock;
  const std::size_t SweepLength = TEST_SAMPLE_RATE / 2;
  std::vector<int16_t> Source(std::size_t(kBlocks) * PerBlock * 2, 0);
  for (std::size_t I = 0; I < SweepLength; ++I) {
    // A 200 Hz .. 4 kHz sweep: its correlation peak is sharp and unique.
    const double T = double(I) / TEST_SAMPLE_RATE;
    // The phase is the integral of the frequency 200 + 7600 T, which reaches 4000 Hz at T = 0.5,
    // the end of the sweep.
    const double Phase = 2 * std::numbers::pi * (200 * T + 0.5 * 7600 * T * T);
    Source[(SweepStart + I) * 2] = Source[(SweepStart + I) * 2 + 1] = int16_t(std::lround(12000 * std::sin(Phase)));
  }
  const auto Picture = TestPicture(0);
  double SweepTime = -1;
  // Before each block the video is brought up to the audio time, so the two streams advance
  // together. The audio time is above zero from the start, so the first pass already writes a
  // picture.
  for (int K = 0; K < kBlocks; ++K) {
    while (getVideoPTS(H) < getAudioPTS(H)) ASSERT_EQ(writeVideoFrame(H, Picture.data()), KOVANTA_OK);
    // Must be read after the previous block and before this one is written; one call later it
    // would be a block too late.
    if (K == kSweepBlock) SweepTime = getAudioPTS(H);
    ASSERT_EQ(writeAudioFrame(H, Source.data() + std::size_t(K) * PerBlock * 2), KOVANTA_OK);
  }
  ASSERT_EQ(closeVideoFile(H), KOVANTA_OK);

  const TDecodedFile D = DecodeFile(Path, false);
  ASSERT_TRUE(D.Opened) << D.Error;
  // A position in Samples is turned into a time by plain division below, which is valid just when
  // the decoded sound has no gaps.
  ASSERT_TRUE(D.AudioContiguous);
  ASSERT_FALSE(D.Frames.empty());
  EXPECT_DOUBLE_EQ(D.Frames[0].Time, 0.0) << "video and audio must share the timeline's start";
  // Find where the sweep lies in the decoded audio: best lag of 0 .. 4000 samples.
  const std::size_t Decoded = D.Samples.size() / 2;
  // Keeps the largest index of the search, the end of the sweep plus the largest lag, inside the
  // decoded samples.
  ASSERT_GT(Decoded, SweepStart + SweepLength + 4000);
  std::size_t BestLag = 0;
  double Best = -1;
  // Multiplies the source with the decoded sound at each lag; the sum is largest where the two
  // line up. Using the left channel and every second sample keeps this at about 44 million
  // products. At 44 100 Hz, 4000 samples are 91 ms, more than the three blocks allowed for the
  // delay elsewhere.
  for (std::size_t Lag = 0; Lag <= 4000; ++Lag) {
    double Sum = 0;
    for (std::size_t I = 0; I < SweepLength; I += 2)
      Sum += double(Source[(SweepStart + I) * 2]) * D.Samples[(SweepStart + I + Lag) * 2];
    if (Sum > Best) {
      Best = Sum;
      BestLag = Lag;
    }
  }
  // In milliseconds, like the library's times. At 44 100 Hz a lag of 1105 samples, for example,
  // gives 1044.9 + 25.1 = 1070 ms.
  const double HeardAt = (D.FirstAudioTime + double(SweepStart + BestLag) / TEST_SAMPLE_RATE) * 1000.0;
  RecordProperty("EncoderDelaySamples", std::to_string(BestLag));
  EXPECT_NEAR(HeardAt, SweepTime, 2.0) << "sweep heard at " << HeardAt << " ms, audio time said " << SweepTime;
}

// ---------------------------------------------------------------------------
// Packets reach the file while the recording is still open, so that a
// recorder killed at any moment leaves what it wrote up to about a second ago.

// Decodes the open file until it holds AFrames frames or ATimeout passes.
TDecodedFile DecodeWhenAtLeast(const std::string& APath, std::size_t AFrames, std::chrono::seconds ATimeout) {
  // The deadline is checked after a decode, so at least one attempt is made. On a timeout the last
  // result is returned as it is, possibly unopened or short, and the caller has to check it.
  const auto Deadline = std::chrono::steady_clock::now() + ATimeout;
  for (;;) {
    TDecodedFile D = DecodeFile(APath, false);
    if ((D.Opened && D.Frames.size() >= AFrames) || std::chrono::steady_clock::now() > Deadline) return D;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

TEST(KovantaFlush, WrittenSoundAndPicturesAreInTheFileBeforeClose) {
  TTempFolder Folder;
  const std::string Path = Folder.File("open.avi");
  int32_t Code = -1;
  void* H = CreateStandard(Path, &Code);
  ASSERT_EQ(Code, KOVANTA_OK);
  int64_t Blocks = 0;
  for (int F = 0; F < 30; ++F) {
    const auto Picture = TestPicture(F);
    ASSERT_EQ(writeVideoFrame(H, Picture.data()), KOVANTA_OK);
    while (Blocks * 1152 < int64_t(F + 1) * TEST_SAMPLE_RATE / TEST_FPS) {
      const auto Tone = ToneBlock(Blocks++, 1152);
      ASSERT_EQ(writeAudioFrame(H, Tone.data()), KOVANTA_OK);
    }
  }
  // Three seconds written; all but the last second must be readable now.
  const TDecodedFile D = DecodeWhenAtLeast(Path, 20, std::chrono::seconds(30));
  EXPECT_TRUE(D.Opened) << D.Error;
  EXPECT_GE(D.Frames.size(), 20u);
  // The wait above counts frames and not sound; the sound is judged in the same snapshot of the
  // file.
  EXPECT_GE(D.DecodedAudioSeconds(), 2.0);
  EXPECT_EQ(closeVideoFile(H), KOVANTA_OK);
}

// With no sound at all the pictures must not wait for it for ever.
TEST(KovantaFlush, PicturesDoNotWaitForMissingSound) {
  TTempFolder Folder;
  const std::string Path = Folder.File("silent.avi");
  int32_t Code = -1;
  void* H = CreateStandard(Path, &Code);
  ASSERT_EQ(Code, KOVANTA_OK);
  for (int F = 0; F < 30; ++F) {
    const auto Picture = TestPicture(F);
    ASSERT_EQ(writeVideoFrame(H, Picture.data()), KOVANTA_OK);
  }
  const TDecodedFile D = DecodeWhenAtLeast(Path, 20, std::chrono::seconds(30));
  EXPECT_TRUE(D.Opened) << D.Error;
  EXPECT_GE(D.Frames.size(), 20u);
  EXPECT_EQ(closeVideoFile(H), KOVANTA_OK);
  // The close must bring out the frames that were still held back, so the count is now exact.
  EXPECT_EQ(DecodeFile(Path, false).Frames.size(), 30u);
}

// And sound does not wait for pictures that stopped coming.
TEST(KovantaFlush, SoundDoesNotWaitForMissingPictures) {
  TTempFolder Folder;
  const std::string Path = Folder.File("still.avi");
  int32_t Code = -1;
  void* H = CreateStandard(Path, &Code);
  ASSERT_EQ(Code, KOVANTA_OK);
  const auto Picture = TestPicture(0);
  ASSERT_EQ(writeVideoFrame(H, Picture.data()), KOVANTA_OK);
  // Rounded down, this is 114 blocks at 44 100 Hz, or 2.98 s, which leaves nearly a second to be
  // held back.
  const int64_t Blocks = 3 * TEST_SAMPLE_RATE / 1152;
  for (int64_t K = 0; K < Blocks; ++K) {
    const auto Tone = ToneBlock(K, 1152);
    ASSERT_EQ(writeAudioFrame(H, Tone.data()), KOVANTA_OK);
  }
  // DecodeWhenAtLeast waits for frames, and just one is written here, so this test polls for the
  // length of the sound itself.
  const auto Deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  TDecodedFile D;
  do {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    D = DecodeFile(Path, false);
  } while (D.DecodedAudioSeconds() < 2.0 && std::chrono::steady_clock::now() < Deadline);
  EXPECT_GE(D.DecodedAudioSeconds(), 2.0);
  EXPECT_EQ(closeVideoFile(H), KOVANTA_OK);
}

// ---------------------------------------------------------------------------
// Handles.

struct TBadHandle {
  const char* Name;
  void* Handle;
};

// Runs the calls that take a handle, apart from getVideoFrameCountsEx, against one that must be
// refused. The getters answer zero and the others an error code.
void ExpectNothingHappens(void* AHandle) {
  std::vector<uint8_t> Frame(TEST_FRAME_BYTES, 0);
  std::vector<int16_t> Block(1152 * 2, 0);
  EXPECT_EQ(getAudioFrameSize(AHandle), 0);
  EXPECT_EQ(getVideoPTS(AHandle), 0.0);
  EXPECT_EQ(getAudioPTS(AHandle), 0.0);
  EXPECT_EQ(writeVideoFrame(AHandle, Frame.data()), KOVANTA_E_INVALID_HANDLE);
  EXPECT_EQ(writeAudioFrame(AHandle, Block.data()), KOVANTA_E_INVALID_HANDLE);
  // With both arguments bad, the handle's error wins, so the handle is checked before the frame
  // pointer.
  EXPECT_EQ(writeVideoFrame(AHandle, nullptr), KOVANTA_E_INVALID_HANDLE);
  int64_t Written = -1, Repeated = -1;
  // The outputs start at -1 to show that the refused call stores zeros instead of leaving them
  // alone.
  EXPECT_EQ(getVideoFrameCounts(AHandle, &Written, &Repeated), KOVANTA_E_INVALID_HANDLE);
  EXPECT_EQ(Written, 0);
  EXPECT_EQ(Repeated, 0);
  EXPECT_EQ(getVideoFrameCounts(AHandle, nullptr, nullptr), KOVANTA_E_INVALID_HANDLE);
  EXPECT_EQ(closeVideoFile(AHandle), KOVANTA_E_INVALID_HANDLE);
  EXPECT_EQ(getVideoPTS(AHandle), 0.0);
}

TEST(KovantaHandles, NilUnknownAndForeignHandlesDoNothing) {
  int Local = 0;
  std::vector<uint8_t> Heap(64, 0xFF);
  // These values must be recognised as unknown without reading what they point to: reading the
  // unmapped one could end the process, and the stack and heap addresses would give bytes that are
  // no recording.
  const TBadHandle Cases[] = {
      {"nil", nullptr},
      {"unmapped address", reinterpret_cast<void*>(std::uintptr_t(0xDEAD0000))},
      {"stack address", &Local},
      {"heap address", Heap.data()},
      {"one", reinterpret_cast<void*>(std::uintptr_t(1))},
      {"all ones", reinterpret_cast<void*>(~std::uintptr_t(0))},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Name);
    ExpectNothingHappens(C.Handle);
  }
  EXPECT_EQ(Local, 0);
  EXPECT_EQ(Heap[0], 0xFF);
}

TEST(KovantaHandles, ClosedHandleStaysClosedWhileOthersAreOpen) {
  TTempFolder Folder;
  int32_t Code = -1;
  void* First = CreateStandard(Folder.File("a.avi"), &Code);
  ASSERT_EQ(Code, KOVANTA_OK);
  EXPECT_EQ(closeVideoFile(First), KOVANTA_OK);
  void* Second = CreateStandard(Folder.File("b.avi"), &Code);
  ASSERT_EQ(Code, KOVANTA_OK);
  // If a handle were just the address of an object, the allocator could give the second file the
  // address the first one freed, and a stale handle would then reach the wrong recording.
  EXPECT_NE(First, Second) << "a closed handle came back for another file";
  {
    SCOPED_TRACE("closed handle");
    ExpectNothingHappens(First);
  }
  EXPECT_EQ(getVideoPTS(Second), 0.0) << "a call on the closed handle reached the open file";
  EXPECT_EQ(getAudioFrameSize(Second), 1152);
  EXPECT_EQ(closeVideoFile(Second), KOVANTA_OK);
  EXPECT_EQ(closeVideoFile(Second), KOVANTA_E_INVALID_HANDLE);
}

TEST(KovantaHandles, HandlesAreDistinctAcrossManyFiles) {
  TTempFolder Folder;
  std::set<void*> Seen;
  // Each file is closed before the next is opened, which is when a value is most likely to be
  // reused.
  for (int I = 0; I < 8; ++I) {
    int32_t Code = -1;
    void* H = CreateStandard(Folder.File("f" + std::to_string(I) + ".avi"), &Code);
    ASSERT_EQ(Code, KOVANTA_OK);
    EXPECT_TRUE(Seen.insert(H).second) << "handle handed out twice";
    EXPECT_EQ(closeVideoFile(H), KOVANTA_OK);
  }
}

TEST(KovantaHandles, NilFrameOrBlockIsRefusedAndNotCounted) {
  TTempFolder Folder;
  int32_t Code = -1;
  void* H = CreateStandard(Folder.File("n.avi"), &Code);
  ASSERT_EQ(Code, KOVANTA_OK);
  // The audio time does not start at zero, so the check below compares with this value.
  const double AudioStart = getAudioPTS(H);
  EXPECT_EQ(writeVideoFrame(H, nullptr), KOVANTA_E_INVALID_ARGUMENT);
  EXPECT_EQ(writeAudioFrame(H, nullptr), KOVANTA_E_INVALID_ARGUMENT);
  EXPECT_EQ(getVideoPTS(H), 0.0);
  EXPECT_EQ(getAudioPTS(H), AudioStart);
  EXPECT_EQ(closeVideoFile(H), KOVANTA_OK);
}

// ---------------------------------------------------------------------------
// What createVideoFile refuses.

TEST(KovantaCreate, MissingFolderGivesCreateFileErrorAndNil) {
  TTempFolder Folder;
  const std::string Path = Folder.File("no such folder/Test.avi");
  int32_t Code = KOVANTA_OK;
  EXPECT_EQ(CreateStandard(Path, &Code), nullptr);
  EXPECT_EQ(Code, KOVANTA_E_CREATE_FILE);
  EXPECT_FALSE(FileExists(Path));
}

TEST(KovantaCreate, PathThatIsAFolderGivesCreateFileError) {
  TTempFolder Folder;
  int32_t Code = KOVANTA_OK;
  EXPECT_EQ(CreateStandard(Folder.Path(), &Code), nullptr);
  EXPECT_EQ(Code, KOVANTA_E_CREATE_FILE);
}

TEST(KovantaCreate, NilOrEmptyPathIsRefused) {
  // The cast gives both list entries the type const char*; a bare nullptr would keep the list's
  // type from being deduced.
  for (const char* Path : {static_cast<const char*>(nullptr), ""}) {
    int32_t Code = KOVANTA_OK;
    EXPECT_EQ(createVideoFile(Path, TEST_WIDTH, TEST_HEIGHT, TEST_FPS, TEST_VIDEO_BITRATE, TEST_SAMPLE_RATE,
                              TEST_CHANNELS, TEST_AUDIO_BITRATE, &Code),
              nullptr);
    EXPECT_EQ(Code, KOVANTA_E_INVALID_ARGUMENT);
  }
}

struct TBadSettings {
  const char* Name;
  int32_t Width, Height, Fps, VideoBitrate, SampleRate, Channels, AudioBitrate;
};

TEST(KovantaCreate, OutOfRangeSettingsAreRefusedBeforeAnyFileExists) {
  // Each row but the last spoils one value of a setting that otherwise works. The last changes
  // two: 320 000 bit/s is valid for MP3 at 44 100 Hz, but the rates at 22 050 Hz end at 160 000,
  // so the pair must be checked together.
  const TBadSettings Cases[] = {
      {"zero width", 0, 480, 10, 400000, 44100, 2, 64000},
      {"negative width", -640, 480, 10, 400000, 44100, 2, 64000},
      {"odd width", 641, 480, 10, 400000, 44100, 2, 64000},
      {"odd height", 640, 479, 10, 400000, 44100, 2, 64000},
      {"huge height", 640, 1 << 20, 10, 400000, 44100, 2, 64000},
      {"zero fps", 640, 480, 0, 400000, 44100, 2, 64000},
      {"negative fps", 640, 480, -10, 400000, 44100, 2, 64000},
      {"1000 fps", 640, 480, 1000, 400000, 44100, 2, 64000},
      {"zero video bit rate", 640, 480, 10, 0, 44100, 2, 64000},
      {"huge video bit rate", 640, 480, 10, 2000000000, 44100, 2, 64000},
      {"zero sample rate", 640, 480, 10, 400000, 0, 2, 64000},
      {"sample rate MP3 lacks", 640, 480, 10, 400000, 44000, 2, 64000},
      {"no channels", 640, 480, 10, 400000, 44100, 0, 64000},
      {"three channels", 640, 480, 10, 400000, 44100, 3, 64000},
      {"zero audio bit rate", 640, 480, 10, 400000, 44100, 2, 0},
      {"audio bit rate too high", 640, 480, 10, 400000, 44100, 2, 640000},
      {"audio bit rate too high for 22 kHz", 640, 480, 10, 400000, 22050, 2, 320000},
  };
  TTempFolder Folder;
  const std::string Path = Folder.File("Test.avi");
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Name);
    int32_t Code = KOVANTA_OK;
    EXPECT_EQ(createVideoFile(Path.c_str(), C.Width, C.Height, C.Fps, C.VideoBitrate, C.SampleRate, C.Channels,
                              C.AudioBitrate, &Code),
              nullptr);
    EXPECT_EQ(Code, KOVANTA_E_INVALID_SETTINGS);
    // The path is the same for all rows, so a file left behind by one would also show in those
    // after it.
    EXPECT_FALSE(FileExists(Path));
    // Without a place for the code the call still fails safely.
    EXPECT_EQ(createVideoFile(Path.c_str(), C.Width, C.Height, C.Fps, C.VideoBitrate, C.SampleRate, C.Channels,
                              C.AudioBitrate, nullptr),
              nullptr);
  }
}

TEST(KovantaCreate, NilErrorCodeIsNotWrittenOnSuccess) {
  TTempFolder Folder;
  void* H = CreateStandard(Folder.File("Test.avi"), nullptr);
  ASSERT_NE(H, nullptr);
  EXPECT_EQ(getAudioFrameSize(H), 1152);
  EXPECT_EQ(closeVideoFile(H), KOVANTA_OK);
}

TEST(KovantaCreate, ExistingFileIsReplaced) {
  TTempFolder Folder;
  const std::string Path = Folder.File("Test.avi");
  {
    // The inner scope closes the stream, so the old content is on disk before the library opens
    // the path.
    std::ofstream Old(Path, std::ios::binary);
    Old << std::string(3 << 20, 'x');
  }
  int32_t Code = -1;
  void* H = CreateStandard(Path, &Code);
  ASSERT_EQ(Code, KOVANTA_OK);
  const auto Picture = TestPicture(1);
  ASSERT_EQ(writeVideoFrame(H, Picture.data()), KOVANTA_OK);
  ASSERT_EQ(closeVideoFile(H), KOVANTA_OK);
  // The old file had 3 MiB. Writing over its start without truncating would leave that size, so a
  // result below 1 MiB shows that it was emptied.
  EXPECT_LT(FileSize(Path), 1 << 20);
  const TDecodedFile D = DecodeFile(Path, false);
  ASSERT_TRUE(D.Opened) << D.Error;
  EXPECT_EQ(D.Frames.size(), 1u);
}

// While a recording holds its file, a second create on it fails however the
// path is spelled, and the first recording's file is not touched: it plays
// with every frame afterwards, and the path is free again once it is closed.
TEST(KovantaCreate, FileOfAnOpenRecordingIsRefusedAndUntouched) {
  TTempFolder Folder;
  const std::string Path = Folder.File("Test.avi");
  // The link is made before its target exists, which symlink allows; the create below supplies the
  // file.
  ASSERT_EQ(symlink(Path.c_str(), Folder.File("link.avi").c_str()), 0);
  int32_t Code = -1;
  void* First = CreateStandard(Path, &Code);
  ASSERT_EQ(Code, KOVANTA_OK);
  constexpr int kFrames = 12;
  for (int F = 0; F < kFrames / 2; ++F) ASSERT_EQ(writeVideoFrame(First, TestPicture(F).data()), KOVANTA_OK);
  const struct {
    const char* Name;
    std::string Path;
  } Cases[] = {
      {"same path", Path},
      {"through a link", Folder.File("link.avi")},
      {"spelled another way", Folder.Path() + "/./Test.avi"},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Name);
    const long long Before = FileSize(Path);
    // Reset for each case, as otherwise the code of the case before could pass for this one's.
    Code = KOVANTA_OK;
    EXPECT_EQ(CreateStandard(C.Path, &Code), nullptr);
    EXPECT_EQ(Code, KOVANTA_E_CREATE_FILE);
    // At least, and not equal, since the encoder may still be appending frames from the first
    // half.
    EXPECT_GE(FileSize(Path), Before) << "the refused create emptied the file";
  }
  // The second half is written after the refusals, to show that the open recording still accepts
  // frames and encodes them correctly.
  for (int F = kFrames / 2; F < kFrames; ++F) ASSERT_EQ(writeVideoFrame(First, TestPicture(F).data()), KOVANTA_OK);
  ASSERT_EQ(closeVideoFile(First), KOVANTA_OK);

  const TDecodedFile D = DecodeFile(Path, true);
  ASSERT_TRUE(D.Opened) << D.Error;
  EXPECT_EQ(D.DecodeErrors, 0);
  ASSERT_EQ(D.Frames.size(), std::size_t(kFrames));
  for (int F = 0; F < kFrames; ++F)
    EXPECT_GT(PsnrLuma(TestPicture(F).data(), D.Frames[F].Pixels.data(), TEST_WIDTH, TEST_HEIGHT), 35.0)
        << "frame " << F;

  // Comes after the decoding above, because this create replaces the file that was checked.
  void* Again = CreateStandard(Folder.File("link.avi"), &Code);
  EXPECT_EQ(Code, KOVANTA_OK) << "the path stayed locked after its recording was closed";
  EXPECT_EQ(closeVideoFile(Again), KOVANTA_OK);
}

// A path is a file name, never a URL: "pipe:1" must not write to stdout.
TEST(KovantaCreate, PathThatLooksLikeAUrlIsAFile) {
  TTempFolder Folder;
  char Previous[4096];
  ASSERT_NE(getcwd(Previous, sizeof Previous), nullptr);
  // The name must be passed without a folder in front to look like a URL, so the working directory
  // moves instead. That is state of the whole process; the checks up to the chdir back are
  // EXPECTs, so that a failure among them does not skip it.
  ASSERT_EQ(chdir(Folder.Path().c_str()), 0);
  int32_t Code = -1;
  void* H = CreateStandard("pipe:1", &Code);
  EXPECT_EQ(Code, KOVANTA_OK);
  EXPECT_EQ(closeVideoFile(H), KOVANTA_OK);
  ASSERT_EQ(chdir(Previous), 0);
  EXPECT_GT(FileSize(Folder.File("pipe:1")), 0);
}

// The header cannot be written to a full device. The path is a link to it:
// a failed create removes a half-made regular file, never a link or device.
TEST(KovantaCreate, UnwritableTargetGivesWriteErrorAndIsLeftAlone) {
  if (!FileExists("/dev/full")) GTEST_SKIP() << "no /dev/full on this system";
  TTempFolder Folder;
  const std::string Link = Folder.File("full.avi");
  ASSERT_EQ(symlink("/dev/full", Link.c_str()), 0);
  int32_t Code = KOVANTA_OK;
  // Opening /dev/full succeeds and writing to it fails for lack of space, so the expected code is
  // the write error and not the one for creating the file.
  EXPECT_EQ(CreateStandard(Link, &Code), nullptr);
  EXPECT_EQ(Code, KOVANTA_E_WRITE);
  EXPECT_TRUE(FileExists(Link));
}

// ---------------------------------------------------------------------------
// The shared library's face.

TEST(KovantaLibrary, WorksFromC) {
  TTempFolder Folder;
  const std::string Path = Folder.File("c.avi");
  EXPECT_EQ(RecordFromC(Path.c_str(), 7), KOVANTA_OK);
  const TDecodedFile D = DecodeFile(Path, false);
  ASSERT_TRUE(D.Opened) << D.Error;
  EXPECT_EQ(D.Width, 64);
  EXPECT_EQ(D.Height, 48);
  EXPECT_EQ(D.Frames.size(), 7u);
}

TEST(KovantaLibrary, SettingsStructWorksFromC) {
  TTempFolder Folder;
  const std::string Path = Folder.File("c.mp4");
  EXPECT_EQ(RecordMp4FromC(Path.c_str(), 7), KOVANTA_OK);
  const TDecodedFile D = DecodeFile(Path, false);
  ASSERT_TRUE(D.Opened) << D.Error;
  // The MP4 carries AAC where the AVI files carry MP3, which shows that the container set in the
  // struct took effect.
  EXPECT_EQ(D.AudioCodec, "aac");
  EXPECT_EQ(D.Width, 64);
  EXPECT_EQ(D.Frames.size(), 7u);
}

TEST(KovantaLibrary, ExportsOnlyTheCInterface) {
  // Lists the dynamic symbols that the library itself defines. The quotes keep a path with spaces
  // in one piece, and error output joins the same pipe.
  const std::string Command = std::string("nm -D --defined-only '") + KOVANTA_LIBRARY + "' 2>&1";
  FILE* Pipe = popen(Command.c_str(), "r");
  ASSERT_NE(Pipe, nullptr);
  std::set<std::string> Exported;
  char Line[1024];
  while (std::fgets(Line, sizeof Line, Pipe)) {
    char Address[64], Type[8], Name[900];
    // Each width is one less than its buffer, leaving room for the terminating zero. Lines with
    // fewer than three fields are skipped.
    if (std::sscanf(Line, "%63s %7s %899s", Address, Type, Name) == 3) Exported.insert(Name);
  }
  // The pipe is read to its end first; pclose then waits for the command and returns its status.
  ASSERT_EQ(pclose(Pipe), 0) << "nm failed on " << KOVANTA_LIBRARY;
  const std::set<std::string> Expected{"createVideoFile",       "getAudioFrameSize",   "getVideoPTS",
                                       "getAudioPTS",           "writeVideoFrame",     "writeAudioFrame",
                                       "closeVideoFile",        "getVideoFrameCounts", "createVideoFileEx",
                                       "getVideoFrameCountsEx", "recoverVideoFile"};
  // Equal sets mean that a missing function fails the test as well as an extra symbol, so a new
  // export has to be added to Expected.
  EXPECT_EQ(Exported, Expected);
}

}  // namespace
