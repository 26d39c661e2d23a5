// Audio and video written from two threads with no lock between them, as
// the recorder does, and a close that arrives while both are still writing.
#include "kovanta.h"

#include "DecodedFile.h"
#include "tests/support/files/TempFolder.h"
#include "TestSignals.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <thread>

namespace {

using namespace std::chrono_literals;

constexpr int PICTURES = 8;

// Three threads share one handle while the main thread waits for enough frames and blocks, then
// closes it. The writers leave their loops only on KOVANTA_E_INVALID_HANDLE, so the joins depend
// on writes after the close returning that code.
TEST(KovantaThreads, AudioAndVideoFromTwoThreadsThenCloseWhileWriting) {
  TTempFolder Folder;
  const std::string Path = Folder.File("Test.avi");
  int32_t Code = -1;
  void* H = createVideoFile(Path.c_str(), TEST_WIDTH, TEST_HEIGHT, TEST_FPS, TEST_VIDEO_BITRATE, TEST_SAMPLE_RATE,
                            TEST_CHANNELS, TEST_AUDIO_BITRATE, &Code);
  ASSERT_EQ(Code, KOVANTA_OK);
  const int PerBlock = getAudioFrameSize(H);
  std::vector<std::vector<uint8_t>> Pictures;
  for (int I = 0; I < PICTURES; ++I) Pictures.push_back(TestPicture(I));

  // Only accepted writes are counted, and the counts also choose the next picture and tone block.
  // A refused write is thus repeated with the same content, and the expected sequence has no gaps.
  std::atomic<int64_t> VideoWritten{0}, AudioWritten{0};
  std::atomic<int> UnexpectedCodes{0};
  std::atomic<bool> Closed{false};

  // Each writer scribbles over its buffer right after the call returns:
  // the library must have taken its copy by then.
  std::thread Video([&] {
    std::vector<uint8_t> Buffer(TEST_FRAME_BYTES);
    for (;;) {
      std::memcpy(Buffer.data(), Pictures[VideoWritten.load() % PICTURES].data(), TEST_FRAME_BYTES);
      const int32_t R = writeVideoFrame(H, Buffer.data());
      std::memset(Buffer.data(), 0x77, Buffer.size());
      if (R == KOVANTA_E_INVALID_HANDLE) break;
      if (R != KOVANTA_OK)
        ++UnexpectedCodes;
      else
        ++VideoWritten;
      (void)getVideoPTS(H);
      std::this_thread::sleep_for(8ms);
    }
  });
  std::thread Audio([&] {
    for (;;) {
      std::vector<int16_t> Block = ToneBlock(AudioWritten.load(), PerBlock);
      const double Before = getAudioPTS(H);
      const int32_t R = writeAudioFrame(H, Block.data());
      std::fill(Block.begin(), Block.end(), int16_t(0x7777));
      if (R == KOVANTA_E_INVALID_HANDLE) break;
      if (R != KOVANTA_OK)
        ++UnexpectedCodes;
      else
        ++AudioWritten;
      // An accepted block must move the audio time forward. Zero is let through because the close
      // may come between the write and this check, before Closed is set.
      if (!Closed.load() && getAudioPTS(H) <= Before && getAudioPTS(H) != 0) ++UnexpectedCodes;
      std::this_thread::sleep_for(3ms);
    }
  });
  // Queries the handle without pause for as long as the writers run, the close itself included.
  std::thread Reader([&] {
    while (!Closed.load()) {
      (void)getVideoPTS(H);
      (void)getAudioPTS(H);
      (void)getAudioFrameSize(H);
      std::this_thread::sleep_for(1ms);
    }
  });

  // The deadline keeps a stalled writer from holding the test here; the minimum counts asserted
  // after the joins then report it.
  const auto Deadline = std::chrono::steady_clock::now() + 60s;
  while ((VideoWritten.load() < 60 || AudioWritten.load() < 200) && std::chrono::steady_clock::now() < Deadline)
    std::this_thread::sleep_for(10ms);
  const int32_t CloseResult = closeVideoFile(H);  // both writers are still going
  // Set only once the close has returned, so the queries overlap with it.
  Closed = true;
  Video.join();
  Audio.join();
  Reader.join();
  EXPECT_EQ(CloseResult, KOVANTA_OK);
  EXPECT_EQ(UnexpectedCodes.load(), 0);
  ASSERT_GE(VideoWritten.load(), 60);
  ASSERT_GE(AudioWritten.load(), 200);

  // Every frame that was accepted is in the file, whole and in order.
  int BadFrames = 0;
  // Pictures are compared as they are decoded, so none need to be kept. 35 dB corresponds to a
  // mean squared luma error of about 20.6, which leaves room for encoding loss but not for a wrong
  // picture.
  const TDecodedFile D = DecodeFile(Path, false, [&](std::size_t I, double, const uint8_t* Pixels) {
    if (PsnrLuma(Pictures[I % PICTURES].data(), Pixels, TEST_WIDTH, TEST_HEIGHT) < 35) ++BadFrames;
  });
  ASSERT_TRUE(D.Opened) << D.Error;
  EXPECT_EQ(D.DecodeErrors, 0);
  EXPECT_EQ(int64_t(D.Frames.size()), VideoWritten.load());
  EXPECT_EQ(BadFrames, 0);
  for (std::size_t I = 0; I < D.Frames.size(); ++I)
    ASSERT_NEAR(D.Frames[I].Time, double(I) / TEST_FPS, 1e-6) << "frame " << I;

  // And every accepted block: an unbroken tone of the right length.
  const int64_t Written = AudioWritten.load() * PerBlock;
  // Samples are interleaved stereo, so half their number is the length per channel, the unit
  // Written is in.
  const auto Decoded = int64_t(D.Samples.size() / 2);
  // Fatal: the tone check below reads up to Written samples.
  ASSERT_GE(Decoded, Written);
  // The encoder may pad the sound, so up to three extra blocks are accepted.
  EXPECT_LE(Decoded, Written + 3 * PerBlock);
  // Skips a tenth of a second at the start, and the length below leaves out another at the end, to
  // keep the edges out of the tone measurement. At 44100 Hz that is 4410 samples per channel on
  // each side.
  const int16_t* Middle = D.Samples.data() + std::size_t(TEST_SAMPLE_RATE / 10) * 2;
  const std::size_t Frames = std::size_t(Written - 2 * TEST_SAMPLE_RATE / 10);
  const double Tone = TonePower(Middle, Frames, 0, TEST_SAMPLE_RATE, 440);
  EXPECT_NEAR(std::sqrt(Tone), 4000, 400);
  EXPECT_NEAR(ZeroCrossingFrequency(Middle, Frames, TEST_SAMPLE_RATE), 440.0, 1.0);
}

// The recordings start at pictures 0 and 7, so the same frame number should show a different
// picture in each file, and a mix-up between the two handles lowers the PSNR.
TEST(KovantaThreads, TwoRecordingsAtOnce) {
  TTempFolder Folder;
  constexpr int kFrames = 20;
  // Runs on a worker thread and reports through AResult: the creation code, -2 for a refused
  // picture, -3 for a refused block, or the code of a failed close. The main thread reads it only
  // after the joins.
  auto Record = [&](const std::string& APath, int AFirstPicture, int32_t& AResult) {
    int32_t Code = -1;
    void* H = createVideoFile(APath.c_str(), TEST_WIDTH, TEST_HEIGHT, TEST_FPS, TEST_VIDEO_BITRATE, TEST_SAMPLE_RATE,
                              TEST_CHANNELS, TEST_AUDIO_BITRATE, &Code);
    AResult = Code;
    if (Code != KOVANTA_OK) return;
    int64_t Blocks = 0;
    for (int F = 0; F < kFrames; ++F) {
      const auto Picture = TestPicture(AFirstPicture + F);
      if (writeVideoFrame(H, Picture.data()) != KOVANTA_OK) AResult = -2;
      // Keeps the sound level with the pictures. At 30 frames per second and 44100 Hz the first
      // picture needs 1470 samples, so two blocks are written, 2304 samples in all.
      while (Blocks * 1152 < int64_t(F + 1) * TEST_SAMPLE_RATE / TEST_FPS) {
        const auto Block = ToneBlock(Blocks++, 1152);
        if (writeAudioFrame(H, Block.data()) != KOVANTA_OK) AResult = -3;
      }
    }
    if (int32_t R = closeVideoFile(H); R != KOVANTA_OK) AResult = R;
  };
  int32_t ResultA = -1, ResultB = -1;
  std::thread A([&] { Record(Folder.File("a.avi"), 0, ResultA); });
  std::thread B([&] { Record(Folder.File("b.avi"), 7, ResultB); });
  A.join();
  B.join();
  EXPECT_EQ(ResultA, KOVANTA_OK);
  EXPECT_EQ(ResultB, KOVANTA_OK);
  for (auto [Name, First] : {std::pair{"a.avi", 0}, std::pair{"b.avi", 7}}) {
    SCOPED_TRACE(Name);
    int Bad = 0;
    const TDecodedFile D = DecodeFile(Folder.File(Name), false, [&](std::size_t I, double, const uint8_t* P) {
      if (PsnrLuma(TestPicture(First + int(I)).data(), P, TEST_WIDTH, TEST_HEIGHT) < 35) ++Bad;
    });
    ASSERT_TRUE(D.Opened) << D.Error;
    EXPECT_EQ(D.Frames.size(), std::size_t(kFrames));
    EXPECT_EQ(Bad, 0) << "pictures of the two recordings mixed up";
  }
}

}  // namespace
