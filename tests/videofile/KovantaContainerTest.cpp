// Every container through the C interface: the same recording read back with
// FFmpeg (pictures, sound, their timeline, seeking, the index), a file cut
// off anywhere, its recovery, and a still screen written as repeats.
#include "kovanta.h"

#include "DecodedFile.h"
#include "tests/support/files/TempFolder.h"
#include "TestSignals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <numbers>
#include <string>
#include <utility>
#include <vector>

namespace {

struct TContainerCase {
  const char* Name;
  int32_t Container;
  int32_t AudioCodec;
  int32_t SampleRate;
  int32_t QualityMode;
  const char* Extension;
  const char* FormatName;  // FFmpeg's reader
  const char* AudioName;
  int32_t FrameSize;
  const char* IndexMark;  // bytes of the index the finished file ends with; nil: Matroska's cues
  const char* VideoName;
};

void PrintTo(const TContainerCase& C, std::ostream* AOut) { *AOut << C.Name; }

const std::string CUES_ID("\x1C\x53\xBB\x6B", 4);

const TContainerCase CASES[] = {
    {"avi", KOVANTA_CONTAINER_AVI, KOVANTA_AUDIO_DEFAULT, 44100, KOVANTA_QUALITY_BITRATE, ".avi", "avi", "mp3", 1152,
     "idx1", "h264"},
    {"mp4", KOVANTA_CONTAINER_MP4, KOVANTA_AUDIO_DEFAULT, 44100, KOVANTA_QUALITY_BITRATE, ".mp4",
     "mov,mp4,m4a,3gp,3g2,mj2", "aac", 1024, "mfra", "h264"},
    {"mp4_constant_quality", KOVANTA_CONTAINER_MP4, KOVANTA_AUDIO_AAC, 44100, KOVANTA_QUALITY_CONSTANT, ".mp4",
     "mov,mp4,m4a,3gp,3g2,mj2", "aac", 1024, "mfra", "h264"},
    {"mkv_aac", KOVANTA_CONTAINER_MATROSKA, KOVANTA_AUDIO_DEFAULT, 44100, KOVANTA_QUALITY_BITRATE, ".mkv",
     "matroska,webm", "aac", 1024, nullptr, "h264"},
    {"mkv_opus", KOVANTA_CONTAINER_MATROSKA, KOVANTA_AUDIO_OPUS, 48000, KOVANTA_QUALITY_CONSTANT, ".mkv",
     "matroska,webm", "opus", 960, nullptr, "h264"},
    {"webm", KOVANTA_CONTAINER_WEBM, KOVANTA_AUDIO_DEFAULT, 48000, KOVANTA_QUALITY_BITRATE, ".webm", "matroska,webm",
     "opus", 960, nullptr, "vp9"},
};

bool HasIndex(const TContainerCase& C, const std::string& APath) {
  return C.IndexMark ? FileContains(APath, C.IndexMark) : FileContains(APath, CUES_ID);
}

KovantaFileSettings SettingsFor(const TContainerCase& C) {
  KovantaFileSettings S{};
  S.StructSize = sizeof S;
  S.Container = C.Container;
  S.Width = TEST_WIDTH;
  S.Height = TEST_HEIGHT;
  S.FrameRate = TEST_FPS;
  S.QualityMode = C.QualityMode;
  S.VideoBitrate = TEST_VIDEO_BITRATE;
  S.Crf = KOVANTA_CRF_HIGH;
  S.SampleRate = C.SampleRate;
  S.Channels = TEST_CHANNELS;
  S.AudioCodec = C.AudioCodec;
  S.AudioBitrate = TEST_AUDIO_BITRATE;
  return S;
}

std::vector<uint8_t> ReadAll(const std::string& APath) {
  std::ifstream In(APath, std::ios::binary);
  return {std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>()};
}
void WriteAll(const std::string& APath, const uint8_t* AData, std::size_t ASize) {
  std::ofstream(APath, std::ios::binary).write(reinterpret_cast<const char*>(AData), std::streamsize(ASize));
}

// The tone of TestSignals at this sample rate (it is made for 44 100 Hz).
double ToneAt(int32_t ASampleRate) { return 440.0 * ASampleRate / 44100.0; }

// Frames that do not match their source picture, found by their time.
int BadFrames(const TDecodedFile& D) {
  int Bad = 0;
  for (const TDecodedFrame& F : D.Frames) {
    const int Frame = int(std::lround(F.Time * TEST_FPS));
    if (std::fabs(F.Time - Frame / double(TEST_FPS)) > 1e-3 ||
        PsnrLuma(TestPicture(Frame).data(), F.Pixels.data(), TEST_WIDTH, TEST_HEIGHT) < 35)
      ++Bad;
  }
  return Bad;
}

// ---------------------------------------------------------------------------
// 50 frames of the moving picture and 5 s of a tone with a sweep at 2 s,
// written paced as the program paces them; read back once per container.

struct TRecorded {
  std::string Path;
  TDecodedFile Decoded;
  double SweepTime = -1;  // the audio time read before the sweep's block
  std::size_t SweepStart = 0;
  std::vector<int16_t> Source;  // the sound handed in
  int32_t FrameSize = 0;
};

constexpr int FRAMES = 50;
constexpr double SWEEP_SECONDS = 0.5;

class KovantaContainers : public ::testing::TestWithParam<TContainerCase> {
protected:
  static void SetUpTestSuite() { Folder = new TTempFolder; }
  static void TearDownTestSuite() {
    Files.clear();
    delete Folder;
    Folder = nullptr;
  }

  // Records the case's file the first time it is asked for.
  static const TRecorded& Recorded(const TContainerCase& C) {
    auto& R = Files[C.Name];
    if (R) return *R;
    R = std::make_unique<TRecorded>();
    R->Path = Folder->File(std::string(C.Name) + C.Extension);
    const KovantaFileSettings S = SettingsFor(C);
    int32_t Code = -1;
    void* H = createVideoFileEx(R->Path.c_str(), &S, &Code);
    EXPECT_EQ(Code, KOVANTA_OK);
    if (!H) return *R;
    R->FrameSize = getAudioFrameSize(H);
    const int PerBlock = R->FrameSize;
    const int64_t Blocks = int64_t(FRAMES) * C.SampleRate / TEST_FPS / PerBlock + 1;
    const int64_t SweepBlock = 2 * C.SampleRate / PerBlock;
    R->SweepStart = std::size_t(SweepBlock) * PerBlock;
    R->Source.resize(std::size_t(Blocks) * PerBlock * 2);
    for (int64_t K = 0; K < Blocks; ++K) {
      const auto Tone = ToneBlock(K, PerBlock);
      std::copy(Tone.begin(), Tone.end(), R->Source.begin() + K * PerBlock * 2);
    }
    const std::size_t SweepLength = std::size_t(SWEEP_SECONDS * C.SampleRate);
    for (std::size_t I = 0; I < SweepLength; ++I) {
      // A 200 Hz .. 4 kHz sweep: its correlation peak is sharp and unique.
      const double T = double(I) / C.SampleRate;
      const double Phase = 2 * std::numbers::pi * (200 * T + 0.5 * 7600 * T * T);
      R->Source[(R->SweepStart + I) * 2] = R->Source[(R->SweepStart + I) * 2 + 1] = int16_t(
          std::lround(12000 * std::sin(Phase)));
    }
    int Frame = 0;
    for (int64_t K = 0; K < Blocks; ++K) {
      while (Frame < FRAMES && getVideoPTS(H) < getAudioPTS(H))
        EXPECT_EQ(writeVideoFrame(H, TestPicture(Frame++).data()), KOVANTA_OK);
      if (K == SweepBlock) R->SweepTime = getAudioPTS(H);
      EXPECT_EQ(writeAudioFrame(H, R->Source.data() + std::size_t(K) * PerBlock * 2), KOVANTA_OK);
    }
    while (Frame < FRAMES) EXPECT_EQ(writeVideoFrame(H, TestPicture(Frame++).data()), KOVANTA_OK);
    EXPECT_EQ(closeVideoFile(H), KOVANTA_OK);
    R->Decoded = DecodeFile(R->Path, true);
    return *R;
  }

  static TTempFolder* Folder;
  static std::map<std::string, std::unique_ptr<TRecorded>> Files;
};
TTempFolder* KovantaContainers::Folder = nullptr;
std::map<std::string, std::unique_ptr<TRecorded>> KovantaContainers::Files;

TEST_P(KovantaContainers, HoldsEveryPictureInItsPlaceAndTheSoundForAsLong) {
  const TContainerCase& C = GetParam();
  const TRecorded& R = Recorded(C);
  const TDecodedFile& D = R.Decoded;
  ASSERT_TRUE(D.Opened) << D.Error;
  EXPECT_EQ(R.FrameSize, C.FrameSize);
  EXPECT_EQ(D.FormatName, C.FormatName);
  EXPECT_EQ(D.VideoStreams, 1);
  EXPECT_EQ(D.AudioStreams, 1);
  EXPECT_EQ(D.VideoCodec, C.VideoName);
  EXPECT_EQ(D.AudioCodec, C.AudioName);
  EXPECT_EQ(D.Width, TEST_WIDTH);
  EXPECT_EQ(D.Height, TEST_HEIGHT);
  EXPECT_EQ(D.SampleRate, C.SampleRate);
  EXPECT_EQ(D.Channels, TEST_CHANNELS);
  EXPECT_EQ(D.DecodeErrors, 0);
  ASSERT_EQ(D.Frames.size(), std::size_t(FRAMES));
  for (int F = 0; F < FRAMES; ++F) {
    EXPECT_NEAR(D.Frames[F].Time, F * 0.1, 1e-3) << "frame " << F;
    const double Psnr = PsnrLuma(TestPicture(F).data(), D.Frames[F].Pixels.data(), TEST_WIDTH, TEST_HEIGHT);
    EXPECT_GT(Psnr, 35.0) << "frame " << F;
    if (F > 0) {
      const double Previous = PsnrLuma(TestPicture(F - 1).data(), D.Frames[F].Pixels.data(), TEST_WIDTH, TEST_HEIGHT);
      EXPECT_LT(Previous, Psnr - 10) << "frame " << F << " looks like the frame before it";
    }
  }
  const double Seconds = FRAMES / double(TEST_FPS);
  EXPECT_NEAR(D.VideoDuration, Seconds, 0.1);
  EXPECT_NEAR(D.DecodedAudioSeconds(), Seconds, 0.15);
  // Matroska stamps in milliseconds: a block starts within one of where the last ended.
  if (C.Container == KOVANTA_CONTAINER_MATROSKA || C.Container == KOVANTA_CONTAINER_WEBM)
    EXPECT_LE(D.MaxAudioJump, 0.001);
  else
    EXPECT_TRUE(D.AudioContiguous);
  EXPECT_NEAR(D.FirstAudioTime, 0.0, 1e-3) << "picture and sound must share the timeline's start";
  // A second of the tone, away from the encoder's start and the sweep.
  const int16_t* Tone = D.Samples.data() + std::size_t(C.SampleRate / 2) * 2;
  EXPECT_NEAR(std::sqrt(TonePower(Tone, std::size_t(C.SampleRate), 0, C.SampleRate, ToneAt(C.SampleRate))), 4000, 400);
}

// The sweep handed in as the block after audio time T is heard at T: the
// codec's delay is in the audio time, so picture and sound agree.
TEST_P(KovantaContainers, SoundIsHeardAtItsPresentationTime) {
  const TContainerCase& C = GetParam();
  const TRecorded& R = Recorded(C);
  const TDecodedFile& D = R.Decoded;
  ASSERT_TRUE(D.Opened) << D.Error;
  const std::size_t SweepLength = std::size_t(SWEEP_SECONDS * C.SampleRate);
  const std::size_t MaxLag = std::size_t(C.SampleRate / 10);
  ASSERT_GT(D.Samples.size() / 2, R.SweepStart + SweepLength + MaxLag);
  std::size_t BestLag = 0;
  double Best = -1;
  for (std::size_t Lag = 0; Lag <= MaxLag; ++Lag) {
    double Sum = 0;
    for (std::size_t I = 0; I < SweepLength; I += 2)
      Sum += double(R.Source[(R.SweepStart + I) * 2]) * D.Samples[(R.SweepStart + I + Lag) * 2];
    if (Sum > Best) {
      Best = Sum;
      BestLag = Lag;
    }
  }
  const double HeardAt = (D.FirstAudioTime + double(R.SweepStart + BestLag) / C.SampleRate) * 1000.0;
  RecordProperty("EncoderDelaySamples", std::to_string(BestLag));
  EXPECT_NEAR(HeardAt, R.SweepTime, 2.0) << "sweep heard at " << HeardAt << " ms, audio time said " << R.SweepTime;
}

TEST_P(KovantaContainers, SeeksAndHasItsIndex) {
  const TContainerCase& C = GetParam();
  const TRecorded& R = Recorded(C);
  ASSERT_TRUE(R.Decoded.Opened) << R.Decoded.Error;
  EXPECT_TRUE(HasIndex(C, R.Path)) << "no index";
  // One key frame at the start of these 5 s: every seek lands on it.
  for (double Target : {4.5, 2.0, 0.0}) {
    const double Landed = SeekAndDecode(R.Path, Target);
    EXPECT_GE(Landed, 0) << "no frame after a seek to " << Target << " s";
    EXPECT_LE(Landed, Target + 1e-3);
  }
}

// A copy of the first part of the file, as a kill or a power loss leaves
// it: it decodes up to about its last second, every picture in its place,
// and recoverVideoFile makes a finished file of it with the same pictures.
TEST_P(KovantaContainers, FileCutAnywhereDecodesUpToTheCutAndRecovers) {
  const TContainerCase& C = GetParam();
  const TRecorded& R = Recorded(C);
  ASSERT_TRUE(R.Decoded.Opened) << R.Decoded.Error;
  const std::vector<uint8_t> Whole = ReadAll(R.Path);
  for (double Fraction : {0.5, 0.77, 0.93}) {
    SCOPED_TRACE("cut at " + std::to_string(Fraction));
    const std::size_t Size = std::size_t(double(Whole.size()) * Fraction);
    const std::string Cut = Folder->File(std::string("cut_") + C.Name + C.Extension);
    WriteAll(Cut, Whole.data(), Size);
    const TDecodedFile D = DecodeFile(Cut, true);
    ASSERT_TRUE(D.Opened) << D.Error;
    // The pictures are about evenly spread over the bytes; a fragment, a
    // cluster or a packet of about a second may be lost with the cut.
    const std::size_t AtLeast = std::size_t(Fraction * FRAMES) - 15;
    ASSERT_GE(D.Frames.size(), AtLeast);
    for (std::size_t I = 0; I < D.Frames.size(); ++I) ASSERT_NEAR(D.Frames[I].Time, I * 0.1, 1e-3);
    // Only the packet the cut went through may be damaged.
    TDecodedFile Whole2 = D;
    if (!Whole2.Frames.empty()) Whole2.Frames.pop_back();
    EXPECT_EQ(BadFrames(Whole2), 0);

    const std::string Out = Folder->File(std::string("recovered_") + C.Name + C.Extension);
    ASSERT_EQ(recoverVideoFile(Cut.c_str(), Out.c_str()), KOVANTA_OK);
    const TDecodedFile V = DecodeFile(Out, true);
    ASSERT_TRUE(V.Opened) << V.Error;
    EXPECT_EQ(V.FormatName, C.FormatName);
    EXPECT_EQ(V.DecodeErrors, 0);
    ASSERT_GE(V.Frames.size(), AtLeast);
    EXPECT_LE(V.Frames.size(), D.Frames.size());
    EXPECT_EQ(BadFrames(V), 0);
    for (std::size_t I = 0; I < V.Frames.size(); ++I) ASSERT_NEAR(V.Frames[I].Time, I * 0.1, 1e-3);
    EXPECT_NEAR(V.VideoDuration, V.Frames.size() / double(TEST_FPS), 0.11);
    // An MP4 fragment holds its second of pictures before its second of
    // sound: a cut through it keeps pictures whose sound is gone.
    EXPECT_NEAR(V.DecodedAudioSeconds(), V.Frames.size() / double(TEST_FPS), 1.1);
    EXPECT_TRUE(HasIndex(C, Out)) << "no index";
    const double Last = V.Frames.back().Time;
    const double Landed = SeekAndDecode(Out, Last);
    EXPECT_GE(Landed, 0);
    EXPECT_LE(Landed, Last + 1e-3);
  }
}

// A still screen: 25 frames of one picture between moving ones cost
// nothing to encode, decode as that picture for as long, and the counts
// keep them apart from the frames an overloaded encoder repeats.
TEST_P(KovantaContainers, StillScreenIsWrittenAsRepeatsWithItsTimeline) {
  const TContainerCase& C = GetParam();
  const std::string Path = Folder->File(std::string("still_") + C.Name + C.Extension);
  const KovantaFileSettings S = SettingsFor(C);
  int32_t Code = -1;
  void* H = createVideoFileEx(Path.c_str(), &S, &Code);
  ASSERT_EQ(Code, KOVANTA_OK);
  // Frames 0..9 move, 10..34 show picture 10, 35..39 move again, 40..44 show 39.
  auto Source = [](int F) { return F < 10 ? F : F < 35 ? 10 : F < 40 ? F : 39; };
  for (int F = 0; F < 45; ++F) ASSERT_EQ(writeVideoFrame(H, TestPicture(Source(F)).data()), KOVANTA_OK);
  KovantaFrameCounts Counts{};
  Counts.StructSize = sizeof Counts;
  ASSERT_EQ(getVideoFrameCountsEx(H, &Counts), KOVANTA_OK);
  EXPECT_EQ(Counts.Written, 45);
  EXPECT_EQ(Counts.Repeated, 0);
  EXPECT_EQ(Counts.Unchanged, 24 + 5);
  EXPECT_LE(Counts.InFile, 45);
  // A caller of the first version gets its own fields, and nothing is written past them.
  KovantaFrameCounts First{};
  First.StructSize = offsetof(KovantaFrameCounts, InFile);
  First.InFile = -7;
  ASSERT_EQ(getVideoFrameCountsEx(H, &First), KOVANTA_OK);
  EXPECT_EQ(First.Unchanged, 24 + 5);
  EXPECT_EQ(First.InFile, -7);
  int64_t Written = -1, Repeated = -1;
  ASSERT_EQ(getVideoFrameCounts(H, &Written, &Repeated), KOVANTA_OK);
  EXPECT_EQ(Written, 45);
  EXPECT_EQ(Repeated, 0);
  EXPECT_DOUBLE_EQ(getVideoPTS(H), 4500.0);
  ASSERT_EQ(closeVideoFile(H), KOVANTA_OK);

  const TDecodedFile D = DecodeFile(Path, true);
  ASSERT_TRUE(D.Opened) << D.Error;
  EXPECT_EQ(D.DecodeErrors, 0);
  EXPECT_NEAR(D.VideoDuration, 4.5, 1e-3) << "the still frames are missing from the timeline";
  // One picture per change: the repeats are not decoded, each picture is
  // the source of its time and stays until the next.
  ASSERT_EQ(D.Frames.size(), std::size_t(45 - 29));
  for (const TDecodedFrame& F : D.Frames) {
    const int Frame = int(std::lround(F.Time * TEST_FPS));
    EXPECT_NE(Source(Frame), Source(Frame - 1)) << "frame " << Frame << " was encoded though unchanged";
    EXPECT_GT(PsnrLuma(TestPicture(Source(Frame)).data(), F.Pixels.data(), TEST_WIDTH, TEST_HEIGHT), 35.0)
        << "frame " << Frame;
  }
  // A seek into the still part lands on its picture.
  const double Landed = SeekAndDecode(Path, 2.5);
  EXPECT_GE(Landed, 0);
  EXPECT_LE(Landed, 2.5 + 1e-3);
}

// 25 s of one still picture after half a second of moving ones: the still
// frames are not encoded, but for one key frame every 10 s (the key-frame
// interval), so that a seek anywhere lands at most 10 s back.
TEST_P(KovantaContainers, StillScreenKeepsAKeyFrameAtTheInterval) {
  const TContainerCase& C = GetParam();
  const std::string Path = Folder->File(std::string("keys_") + C.Name + C.Extension);
  const KovantaFileSettings S = SettingsFor(C);
  int32_t Code = -1;
  void* H = createVideoFileEx(Path.c_str(), &S, &Code);
  ASSERT_EQ(Code, KOVANTA_OK);
  constexpr int TOTAL = 250;
  for (int F = 0; F < TOTAL; ++F) ASSERT_EQ(writeVideoFrame(H, TestPicture(std::min(F, 4)).data()), KOVANTA_OK);
  KovantaFrameCounts Counts{};
  Counts.StructSize = sizeof Counts;
  ASSERT_EQ(getVideoFrameCountsEx(H, &Counts), KOVANTA_OK);
  EXPECT_EQ(Counts.Written, TOTAL);
  EXPECT_EQ(Counts.Unchanged, TOTAL - 5 - 2) << "all but the moving frames and two key frames";
  ASSERT_EQ(closeVideoFile(H), KOVANTA_OK);

  const TDecodedFile D = DecodeFile(Path, true);
  ASSERT_TRUE(D.Opened) << D.Error;
  EXPECT_EQ(D.DecodeErrors, 0);
  EXPECT_NEAR(D.VideoDuration, TOTAL / double(TEST_FPS), 1e-3);
  const std::vector<double> Expected{0.0, 0.1, 0.2, 0.3, 0.4, 10.0, 20.0};
  ASSERT_EQ(D.Frames.size(), Expected.size());
  for (std::size_t I = 0; I < Expected.size(); ++I) {
    EXPECT_NEAR(D.Frames[I].Time, Expected[I], 1e-3);
    EXPECT_EQ(D.Frames[I].Key, I == 0 || Expected[I] >= 10.0) << "frame at " << Expected[I] << " s";
    EXPECT_GT(PsnrLuma(TestPicture(std::min(int(I), 4)).data(), D.Frames[I].Pixels.data(), TEST_WIDTH, TEST_HEIGHT),
              35.0);
  }
  for (const auto& [Target, Key] : {std::pair{15.0, 10.0}, std::pair{24.9, 20.0}, std::pair{9.0, 0.0}})
    EXPECT_NEAR(SeekAndDecode(Path, Target), Key, 1e-3) << "seek to " << Target << " s";
}

INSTANTIATE_TEST_SUITE_P(Formats, KovantaContainers, ::testing::ValuesIn(CASES),
                         [](const auto& I) { return std::string(I.param.Name); });

// ---------------------------------------------------------------------------
// What createVideoFileEx and recoverVideoFile refuse.

struct TRefusal {
  const char* Name;
  void (*Change)(KovantaFileSettings&);
  int32_t Code;
};

TEST(KovantaSettings, BadSettingsAreRefusedBeforeAnyFileExists) {
  const TRefusal Cases[] = {
      {"unknown container", [](KovantaFileSettings& S) { S.Container = 7; }, KOVANTA_E_INVALID_SETTINGS},
      {"unknown quality mode", [](KovantaFileSettings& S) { S.QualityMode = 5; }, KOVANTA_E_INVALID_SETTINGS},
      {"unknown audio codec", [](KovantaFileSettings& S) { S.AudioCodec = 9; }, KOVANTA_E_INVALID_SETTINGS},
      {"crf above 51",
       [](KovantaFileSettings& S) {
         S.QualityMode = KOVANTA_QUALITY_CONSTANT;
         S.Crf = 52;
       },
       KOVANTA_E_INVALID_SETTINGS},
      {"negative crf",
       [](KovantaFileSettings& S) {
         S.QualityMode = KOVANTA_QUALITY_CONSTANT;
         S.Crf = -1;
       },
       KOVANTA_E_INVALID_SETTINGS},
      {"ceiling too low",
       [](KovantaFileSettings& S) {
         S.QualityMode = KOVANTA_QUALITY_CONSTANT;
         S.MaxVideoBitrate = 100;
       },
       KOVANTA_E_INVALID_SETTINGS},
      {"aac in avi",
       [](KovantaFileSettings& S) {
         S.Container = KOVANTA_CONTAINER_AVI;
         S.AudioCodec = KOVANTA_AUDIO_AAC;
       },
       KOVANTA_E_INVALID_SETTINGS},
      {"mp3 in mp4", [](KovantaFileSettings& S) { S.AudioCodec = KOVANTA_AUDIO_MP3; }, KOVANTA_E_INVALID_SETTINGS},
      {"opus at 44100 Hz", [](KovantaFileSettings& S) { S.AudioCodec = KOVANTA_AUDIO_OPUS; },
       KOVANTA_E_INVALID_SETTINGS},
      {"aac in webm",
       [](KovantaFileSettings& S) {
         S.Container = KOVANTA_CONTAINER_WEBM;
         S.SampleRate = 48000;
         S.AudioCodec = KOVANTA_AUDIO_AAC;
       },
       KOVANTA_E_INVALID_SETTINGS},
      {"webm at 44100 Hz", [](KovantaFileSettings& S) { S.Container = KOVANTA_CONTAINER_WEBM; },
       KOVANTA_E_INVALID_SETTINGS},
      {"negative thread limit", [](KovantaFileSettings& S) { S.ThreadLimit = -1; }, KOVANTA_E_INVALID_SETTINGS},
      {"odd width", [](KovantaFileSettings& S) { S.Width = 641; }, KOVANTA_E_INVALID_SETTINGS},
      {"struct of an unknown later version", [](KovantaFileSettings& S) { S.StructSize += 4; },
       KOVANTA_E_INVALID_SETTINGS},
      {"struct too small", [](KovantaFileSettings& S) { S.StructSize = 8; }, KOVANTA_E_INVALID_ARGUMENT},
  };
  TTempFolder Folder;
  for (const TRefusal& R : Cases) {
    SCOPED_TRACE(R.Name);
    KovantaFileSettings S = SettingsFor(CASES[1]);
    R.Change(S);
    const std::string Path = Folder.File("refused.mp4");
    int32_t Code = -1;
    EXPECT_EQ(createVideoFileEx(Path.c_str(), &S, &Code), nullptr);
    EXPECT_EQ(Code, R.Code);
    EXPECT_FALSE(FileExists(Path));
  }
  int32_t Code = -1;
  EXPECT_EQ(createVideoFileEx(Folder.File("nil.mp4").c_str(), nullptr, &Code), nullptr);
  EXPECT_EQ(Code, KOVANTA_E_INVALID_ARGUMENT);
}

TEST(KovantaSettings, FrameCountsOfABadHandleOrStructAreRefused) {
  KovantaFrameCounts Counts{};
  Counts.StructSize = sizeof Counts;
  Counts.Written = 5;
  EXPECT_EQ(getVideoFrameCountsEx(nullptr, &Counts), KOVANTA_E_INVALID_HANDLE);
  EXPECT_EQ(Counts.Written, 0);
  EXPECT_EQ(Counts.StructSize, sizeof Counts);
  EXPECT_EQ(getVideoFrameCountsEx(nullptr, nullptr), KOVANTA_E_INVALID_ARGUMENT);
  Counts.StructSize = 4;
  EXPECT_EQ(getVideoFrameCountsEx(nullptr, &Counts), KOVANTA_E_INVALID_ARGUMENT);
}

TEST(KovantaRecover, WhatCannotBeRecoveredIsRefusedAndLeavesNoFile) {
  TTempFolder Folder;
  const std::string Out = Folder.File("out.mkv");
  const std::string Garbage = Folder.File("garbage.mkv");
  const std::vector<uint8_t> Noise(4096, 0x5A);
  WriteAll(Garbage, Noise.data(), Noise.size());
  EXPECT_EQ(recoverVideoFile(Garbage.c_str(), Out.c_str()), KOVANTA_E_UNREADABLE);
  EXPECT_FALSE(FileExists(Out));
  EXPECT_EQ(recoverVideoFile(Folder.File("missing.avi").c_str(), Out.c_str()), KOVANTA_E_CREATE_FILE);
  EXPECT_EQ(recoverVideoFile(Garbage.c_str(), Garbage.c_str()), KOVANTA_E_INVALID_ARGUMENT);
  EXPECT_EQ(recoverVideoFile(nullptr, Out.c_str()), KOVANTA_E_INVALID_ARGUMENT);
  EXPECT_EQ(recoverVideoFile(Garbage.c_str(), ""), KOVANTA_E_INVALID_ARGUMENT);
  EXPECT_FALSE(FileExists(Out));
}

TEST(KovantaRecover, AFileStillBeingRecordedIsLeftAlone) {
  TTempFolder Folder;
  const std::string Path = Folder.File("live.mkv");
  const KovantaFileSettings S = SettingsFor(CASES[3]);
  int32_t Code = -1;
  void* H = createVideoFileEx(Path.c_str(), &S, &Code);
  ASSERT_EQ(Code, KOVANTA_OK);
  for (int F = 0; F < 5; ++F) ASSERT_EQ(writeVideoFrame(H, TestPicture(F).data()), KOVANTA_OK);
  EXPECT_EQ(recoverVideoFile(Path.c_str(), Folder.File("copy.mkv").c_str()), KOVANTA_E_CREATE_FILE);
  EXPECT_FALSE(FileExists(Folder.File("copy.mkv")));
  EXPECT_EQ(closeVideoFile(H), KOVANTA_OK);
}

}  // namespace
