// The mixing driver over the scripted one: numbers that pass through, mixed devices that
// record two scripted inputs on A's pace, the silence device on the clock, and the header
// semantics every device keeps.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/rtl/Exceptions.h"
#include "platform/wavein/WaveInApi.h"
#include "platform/wavein/WaveInDriver.h"
#include "platform/wavein/mix/MixEngine.h"
#include "platform/wavein/mix/MixWaveIn.h"
#include "platform/wavein/scripted/ScriptedWaveIn.h"
#include "tests/support/wavein/WaveInTestLog.h"

namespace {

using namespace std::chrono_literals;

// At four bytes per stereo 16-bit frame, one block is 1152 frames, or 26.1 ms at 44.1 kHz.
constexpr uint32_t BLOCK_BYTES = 4608;  // the recorder's: 1152 stereo frames
constexpr size_t BLOCK_FRAMES = BLOCK_BYTES / 4;
// 441 frames are 10 ms at 44.1 kHz. This does not divide 1152, so B's blocks and A's drift against
// each other and the tests count frames, not blocks.
constexpr size_t B_FRAMES = 441;  // the mixed device's blocks for B

// Puts the mixing driver over a scripted one with three inputs and installs it for the process, so
// tests go through the plain waveIn calls. Sound goes in through the scripted devices' Feed, comes
// out as headers delivered to Log, and Scripted's call list shows what reached the inner driver.
// Every handle still in Opened is closed in TearDown, so a test that closes one itself must take
// it out of the list.
class MixWaveIn : public ::testing::Test {
protected:
  void SetUp() override {
    Scripted = std::make_shared<TScriptedWaveInDriver>();
    Scripted->SetDeviceCount(3);
    Mix = std::make_shared<TMixWaveInDriver>(Scripted);
    InstallWaveInDriver(Mix);
  }
  void TearDown() override {
    // The tap is set for the process, not for a device, and a test's tap refers to that test's
    // locals; it goes before the handles are reset.
    SetMixInputTap(nullptr);
    for (HWAVEIN H : Opened) {
      waveInReset(H);
      waveInClose(H);
    }
    InstallWaveInDriver(nullptr);
  }
  // Log is the callback instance, so it must outlive the handle; as a fixture member it does,
  // because TearDown closes what is left. A failed open adds nothing to Opened.
  MMRESULT OpenDevice(HWAVEIN& AH, uint32_t AId, const WAVEFORMATEX& AFormat = Pcm(2, 44100)) {
    MMRESULT R = waveInOpen(&AH, AId, &AFormat, &TCallbackLog::Proc, reinterpret_cast<uintptr_t>(&Log),
                            CALLBACK_FUNCTION);
    if (R == MMSYSERR_NOERROR) Opened.push_back(AH);
    return R;
  }
  // Hands every header back and closes: call before the test's headers go away.
  void Finish(HWAVEIN AH) {
    {
      std::lock_guard L(Log.Lock);
      // With requeueing still on, headers handed back by the reset would be queued again and the
      // close would answer WAVERR_STILLPLAYING. The lock ends before the reset, which delivers to
      // the same log.
      Log.Requeue = false;
    }
    EXPECT_EQ(waveInReset(AH), MMSYSERR_NOERROR);
    EXPECT_EQ(waveInClose(AH), MMSYSERR_NOERROR);
    Opened.erase(std::remove(Opened.begin(), Opened.end(), AH), Opened.end());
  }
  // Devices are indexed in the order they were opened: for a mixed device 0 is A and 1 is B. An
  // open that failed leaves no entry, and an index past the end gives null.
  std::shared_ptr<TScriptedWaveInDevice> Inner(size_t AIndex) {
    auto D = Scripted->Devices();
    return AIndex < D.size() ? D[AIndex] : nullptr;
  }
  // Feeds one input and waits until the mixed device has taken it.
  static void Feed(const std::shared_ptr<TScriptedWaveInDevice>& ADevice, const std::vector<int16_t>& ASamples) {
    // Feed answers the bytes it took, two per sample; a smaller figure means that not all of the
    // sound found a header.
    ASSERT_EQ(ADevice->Feed(ASamples.data(), ASamples.size() * 2), ASamples.size() * 2);
    ASSERT_TRUE(ADevice->WaitDelivered());
  }

  std::shared_ptr<TScriptedWaveInDriver> Scripted;
  std::shared_ptr<TMixWaveInDriver> Mix;
  TCallbackLog Log;
  std::vector<HWAVEIN> Opened;
};

// --- numbers

TEST_F(MixWaveIn, InnerNumbersPassThroughUnchanged) {
  EXPECT_EQ(waveInGetNumDevs(), 3u);
  struct TCase {
    uint32_t Id;
    MMRESULT Expected;
  } Cases[] = {{0, MMSYSERR_NOERROR},          {2, MMSYSERR_NOERROR},           {WAVE_MAPPER, MMSYSERR_NOERROR},
               {3, MMSYSERR_BADDEVICEID},      {0x10005, MMSYSERR_BADDEVICEID}, {0x1FFFF, MMSYSERR_BADDEVICEID},
               {0x30001, MMSYSERR_BADDEVICEID}};
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Id);
    // Forgetting earlier calls lets the count below stand for this case alone: even a number that
    // ends in BADDEVICEID is put to the inner driver exactly once.
    Scripted->ClearCalls();
    HWAVEIN H = 0;
    EXPECT_EQ(OpenDevice(H, C.Id), C.Expected);
    auto Opens = Scripted->Calls(TWaveInCall::Open);
    ASSERT_EQ(Opens.size(), 1u);
    EXPECT_EQ(Opens[0].DeviceID, C.Id);
    if (C.Expected == MMSYSERR_NOERROR) {
      EXPECT_EQ(Scripted->LastDevice()->Handle(), H) << "the inner device itself serves the handle";
      waveInClose(H);
      Opened.pop_back();
    }
  }
}

// Numbers are given out from 0x20000 upwards, one per ordered pair: (0, 1) and (1, 0) differ, and
// asking for (0, 1) again gives its first number. Asking opens no input.
TEST_F(MixWaveIn, MixedNumbersArePerPairAndRefuseTheirOwnRange) {
  EXPECT_EQ(Mix->MixDeviceID(0, 1), 0x20000);
  EXPECT_EQ(Mix->MixDeviceID(1, 0), 0x20001);
  EXPECT_EQ(Mix->MixDeviceID(0, 1), 0x20000);
  EXPECT_EQ(MixDeviceID(-1, 0x10000), 0x20002) << "the free function works on the installed driver";
  EXPECT_EQ(SilenceDeviceID(), 0x30000);
  // Both ends of the mixed range and the silence number are refused as either input, so a mixed
  // device cannot be built on another one.
  for (int32_t Own : {0x20000, 0x2FFFF, 0x30000}) {
    EXPECT_THROW(Mix->MixDeviceID(Own, 0), Exception) << Own;
    EXPECT_THROW(Mix->MixDeviceID(0, Own), Exception) << Own;
  }
  HWAVEIN H = 0;
  EXPECT_EQ(OpenDevice(H, 0x20005), MMSYSERR_BADDEVICEID) << "a number never handed out";
  EXPECT_EQ(OpenDevice(H, 0x20000, Pcm(2, 44100, 8)), WAVERR_BADFORMAT);
  // The unknown number and the 8-bit format are both turned down before any inner device is
  // touched.
  EXPECT_TRUE(Scripted->Calls(TWaveInCall::Open).empty());

  InstallWaveInDriver(Scripted);
  try {
    MixDeviceID(0, 1);
    ADD_FAILURE() << "no mixing driver installed";
  } catch (const Exception& E) {
    EXPECT_EQ(E.Message(), "The installed sound input driver cannot mix inputs or record silence.");
  }
  EXPECT_THROW(SilenceDeviceID(), Exception);
}

// --- opening a mixed device

TEST_F(MixWaveIn, OpensBothInnerDevicesInTheAskedFormat) {
  // The input -1 becomes WAVE_MAPPER when taken as unsigned, so B is the default input here.
  const int32_t Id = Mix->MixDeviceID(2, -1);
  HWAVEIN H = 0;
  const WAVEFORMATEX F = Pcm(2, 44100);
  ASSERT_EQ(OpenDevice(H, uint32_t(Id), F), MMSYSERR_NOERROR);
  auto Opens = Scripted->Calls(TWaveInCall::Open);
  ASSERT_EQ(Opens.size(), 2u);
  EXPECT_EQ(Opens[0].DeviceID, 2u);
  EXPECT_EQ(Opens[1].DeviceID, WAVE_MAPPER);
  for (const auto& O : Opens) {
    EXPECT_EQ(O.Result, MMSYSERR_NOERROR);
    EXPECT_EQ(std::memcmp(&O.Format, &F, sizeof F), 0);
  }
  ASSERT_TRUE(Log.WaitData(0));
  EXPECT_EQ(waveInClose(H), MMSYSERR_NOERROR);
  Opened.clear();
  EXPECT_TRUE(Inner(0)->Closed());
  EXPECT_TRUE(Inner(1)->Closed());
  // No header was queued, so the caller hears only of the open and the close, once each although
  // two inner devices were opened.
  EXPECT_EQ(Log.Messages(), (std::vector<uint32_t>{WIM_OPEN, WIM_CLOSE}));
}

TEST_F(MixWaveIn, AFailingToOpenFailsTheOpenAndLeavesNothingOpen) {
  // The failure hits the first inner open, which is A's. Its error code is passed on to the caller
  // as it is.
  Scripted->FailCall(TWaveInCall::Open, MMSYSERR_ALLOCATED);
  HWAVEIN H = 0;
  EXPECT_EQ(OpenDevice(H, uint32_t(Mix->MixDeviceID(0, 1))), MMSYSERR_ALLOCATED);
  EXPECT_TRUE(Scripted->Devices().empty()) << "B is not opened without A";
}

TEST_F(MixWaveIn, BFailingToOpenRecordsAAlone) {
  // The 2 picks the second inner open, B's, since A is opened first.
  Scripted->FailCall(TWaveInCall::Open, MMSYSERR_ALLOCATED, 2);
  HWAVEIN H = 0;
  ASSERT_EQ(OpenDevice(H, uint32_t(Mix->MixDeviceID(0, 1))), MMSYSERR_NOERROR);
  ASSERT_EQ(Scripted->Devices().size(), 1u);
  THeader Hd[2] = {THeader(BLOCK_BYTES), THeader(BLOCK_BYTES)};
  for (auto& X : Hd) Queue(H, X);
  ASSERT_EQ(waveInStart(H), MMSYSERR_NOERROR);
  std::vector<int16_t> A(BLOCK_FRAMES * 2, 0);
  // One marked frame in a silent block: its place in the output gives the delay in samples, and
  // its two different values show whether left and right kept their sides.
  A[0] = 1234;
  A[1] = -1234;
  Feed(Inner(0), A);
  // One block in gives one block out at once: the delay is made up by silence in front, not by a
  // late header.
  ASSERT_TRUE(Log.WaitData(1));
  std::vector<int16_t> Got = Log.Samples();
  ASSERT_EQ(Got.size(), A.size());
  // A comes through unchanged, held back by the mixer's fixed delay.
  auto First = std::find(Got.begin(), Got.end(), int16_t(1234));
  ASSERT_NE(First, Got.end());
  const size_t Delay = size_t(First - Got.begin());
  // An odd delay would put left samples in the right channel.
  EXPECT_EQ(Delay % 2, 0u);
  EXPECT_EQ(Got[Delay + 1], -1234);
  EXPECT_LE(Delay / 2, 44100u * 30 / 1000) << "held back at most 30 ms";
  // Exactly the two marked samples are non-zero, so the missing B adds nothing and A is not
  // smeared.
  EXPECT_EQ(std::count_if(Got.begin(), Got.end(), [](int16_t S) { return S != 0; }), 2);
  Finish(H);
}

// --- recording

TEST_F(MixWaveIn, BlocksComeAtAsPaceAndCarryTheSumOfBoth) {
  HWAVEIN H = 0;
  Log.Requeue = true;  // before the open: the device's thread reads it from then on
  ASSERT_EQ(OpenDevice(H, uint32_t(Mix->MixDeviceID(0, 1))), MMSYSERR_NOERROR);
  std::vector<THeader> Hd;
  // All headers are built before the first is queued. Growing the vector moves them, while the
  // device holds their addresses from Queue on.
  for (int I = 0; I < 4; ++I) Hd.emplace_back(BLOCK_BYTES);
  for (auto& X : Hd) Queue(H, X);
  std::vector<std::vector<int16_t>> TapA, TapB;
  std::mutex TapLock;
  SetMixInputTap([&](int AInput, const int16_t* S, size_t F, uint16_t C, uint32_t R) {
    EXPECT_EQ(C, 2);
    EXPECT_EQ(R, 44100u);
    // The samples are copied during the call, under the lock that the comparison below takes too.
    std::lock_guard L(TapLock);
    (AInput == 0 ? TapA : TapB).emplace_back(S, S + F * C);
  });
  ASSERT_EQ(waveInStart(H), MMSYSERR_NOERROR);
  ASSERT_TRUE(Inner(0)->Started());
  ASSERT_TRUE(Inner(1)->Started());

  // Both on one clock: B's 10 ms blocks as they fall due, then A's block. A: a pulse train;
  // B: a constant.
  const size_t Blocks = 40;
  std::vector<int16_t> AllA;
  size_t BSent = 0;
  for (size_t K = 0; K < Blocks; ++K) {
    // B is fed first and never runs ahead of A: two blocks (882 frames) before A's first 1152,
    // three more (2205) before 2304, and 104 blocks, 45864 frames, against A's 46080 at the end.
    while (BSent + B_FRAMES <= (K + 1) * BLOCK_FRAMES) {
      Feed(Inner(1), std::vector<int16_t>(B_FRAMES * 2, 3000));
      BSent += B_FRAMES;
    }
    std::vector<int16_t> A(BLOCK_FRAMES * 2);
    // The position counts over the whole run, so the pulses do not restart at block edges. Their
    // spacing of 97 samples is odd, so they fall on left and right in turn.
    for (size_t I = 0; I < A.size(); ++I) A[I] = int16_t((K * BLOCK_FRAMES * 2 + I) % 97 == 0 ? 20000 : 100);
    Feed(Inner(0), A);
    AllA.insert(AllA.end(), A.begin(), A.end());
    // The recorder's side gives each header back from its callback; wait for that, as a
    // real input's blocks are far apart.
    ASSERT_TRUE(Log.WaitData(K + 1));
  }
  ASSERT_TRUE(Log.WaitData(Blocks));
  auto Data = Log.Data();
  ASSERT_EQ(Data.size(), Blocks) << "one block handed on per block of A";
  for (size_t K = 0; K < Data.size(); ++K) {
    EXPECT_EQ(Data[K].Bytes, BLOCK_BYTES);
    // Four headers serve forty blocks because the callback queues each again, at the back.
    EXPECT_EQ(Data[K].Header, &Hd[K % 4].H) << "headers filled in the order they were added";
    EXPECT_EQ(Data[K].Flags & (WHDR_DONE | WHDR_INQUEUE | WHDR_PREPARED), WHDR_DONE | WHDR_PREPARED);
  }
  // The tap saw A as it came and B as it went in; the mix is their clipped sum, A held back.
  std::vector<int16_t> SeenA, SeenB;
  {
    std::lock_guard L(TapLock);
    for (auto& V : TapA) SeenA.insert(SeenA.end(), V.begin(), V.end());
    for (auto& V : TapB) SeenB.insert(SeenB.end(), V.begin(), V.end());
  }
  EXPECT_EQ(SeenA, AllA);
  std::vector<int16_t> Got = Log.Samples();
  ASSERT_EQ(Got.size(), AllA.size());
  // The tap sees B as it is mixed, including silence where B had nothing yet, so it lines up with
  // the output sample for sample.
  ASSERT_EQ(SeenB.size(), Got.size());
  size_t Delay = 0;
  // Tries whole frames only, up to 30 ms (2646 samples). For each D the entire rest of the run
  // must match, not just its start.
  for (size_t D = 0; D < 44100 * 2 * 30 / 1000; D += 2) {
    bool Match = true;
    for (size_t I = D; I < Got.size() && Match; ++I) Match = Got[I] == SoftClip(AllA[I - D] + SeenB[I]);
    if (Match) {
      Delay = D;
      break;
    }
  }
  // Delay stays 0 when no D matched, so this also catches a mix that is not the sum at all.
  ASSERT_GT(Delay, 0u) << "the mix is A, held back, plus B";
  // The hold-back is lateness the recorder's sound has beyond A's own, against the pictures
  // paced by it: no more than B's block, the target fill and the resampler's delay.
  EXPECT_LE(Delay / 2, size_t(44100 * 16 / 1000)) << "frames";
  // B passes through a resampler, so values within 3 of 3000 count as its constant. What falls
  // outside is mainly the start, before B contributes.
  const size_t BIn = size_t(
      std::count_if(SeenB.begin(), SeenB.end(), [](int16_t S) { return std::abs(S - 3000) <= 3; }));
  EXPECT_GT(BIn, SeenB.size() * 8 / 10) << "B's constant is in the mix for most of the run";
  Finish(H);
  const TMixStats St = LastMixStats();
  // 46080 mixed frames against 45864 pushed: the counters follow each input's own frames, and the
  // 216 missing from B were not an underrun.
  EXPECT_EQ(St.MixedFrames, Blocks * BLOCK_FRAMES);
  EXPECT_EQ(St.PushedFrames, BSent);
  EXPECT_EQ(St.UnderrunFrames, 0u);
  EXPECT_EQ(St.DroppedFrames, 0u);
}

// The process held up for 600 ms: each input then writes what it owes at once, more than a
// few headers' worth, and nothing of it may find the mixed device without a header for it.
TEST_F(MixWaveIn, BurstsOfBothInputsAfterAHoldUpAreTakenWhole) {
  HWAVEIN H = 0;
  Log.Requeue = true;
  ASSERT_EQ(OpenDevice(H, uint32_t(Mix->MixDeviceID(0, 1))), MMSYSERR_NOERROR);
  std::vector<THeader> Hd;
  // 64 blocks hold about 1.7 s, so the caller's own headers do not run short in a burst of 600 ms.
  for (int I = 0; I < 64; ++I) Hd.emplace_back(BLOCK_BYTES);
  for (auto& X : Hd) Queue(H, X);
  ASSERT_EQ(waveInStart(H), MMSYSERR_NOERROR);
  size_t ASent = 0, BSent = 0;
  const std::vector<int16_t> BBlock(B_FRAMES * 2, 2000), ABlock(BLOCK_FRAMES * 2, 100);
  for (size_t K = 0; K < 40; ++K) {  // a second in step, so that B contributes
    while (BSent + B_FRAMES <= (K + 1) * BLOCK_FRAMES) {
      Feed(Inner(1), BBlock);
      BSent += B_FRAMES;
    }
    Feed(Inner(0), ABlock);
    ASent += BLOCK_FRAMES;
  }
  ASSERT_TRUE(Log.WaitData(40));
  const size_t BurstFrames = 44100 * 6 / 10;
  // B's burst is 26460 frames. A's is cut to whole blocks, 22 of them or 25344 frames, so that no
  // part-filled header is left to wait for.
  const std::vector<int16_t> BBurst(BurstFrames * 2, 2000), ABurst(BurstFrames / BLOCK_FRAMES * BLOCK_FRAMES * 2, 100);
  // Both bursts are fed before either is waited for, so the inner headers must hold all of them
  // without being given back in between.
  EXPECT_EQ(Inner(1)->Feed(BBurst.data(), BBurst.size() * 2), BBurst.size() * 2) << "B's burst finds headers";
  EXPECT_EQ(Inner(0)->Feed(ABurst.data(), ABurst.size() * 2), ABurst.size() * 2) << "A's burst finds headers";
  BSent += BurstFrames;
  ASent += ABurst.size() / 2;
  ASSERT_TRUE(Inner(1)->WaitDelivered());
  ASSERT_TRUE(Inner(0)->WaitDelivered());
  // 46080 and 25344 frames make 62 whole blocks.
  ASSERT_TRUE(Log.WaitData(ASent / BLOCK_FRAMES));
  Finish(H);
  const TMixStats St = LastMixStats();
  EXPECT_EQ(St.MixedFrames, ASent);
  // B has sent 900 frames more than A by now. They count as pushed and must not show up as
  // dropped.
  EXPECT_EQ(St.PushedFrames, BSent);
  EXPECT_EQ(St.UnderrunFrames, 0u);
  EXPECT_EQ(St.DroppedFrames, 0u);
}

TEST_F(MixWaveIn, StopHandsBackThePartBlockResetEverythingAndCloseClosesTheInputs) {
  HWAVEIN H = 0;
  ASSERT_EQ(OpenDevice(H, uint32_t(Mix->MixDeviceID(0, 1))), MMSYSERR_NOERROR);
  THeader Hd[3] = {THeader(BLOCK_BYTES), THeader(BLOCK_BYTES), THeader(BLOCK_BYTES)};
  for (auto& X : Hd) Queue(H, X);
  EXPECT_EQ(waveInUnprepareHeader(H, &Hd[0].H, sizeof(WAVEHDR)), WAVERR_STILLPLAYING);
  // The refused close leaves the handle usable, and recording starts on it next.
  EXPECT_EQ(waveInClose(H), WAVERR_STILLPLAYING);
  ASSERT_EQ(waveInStart(H), MMSYSERR_NOERROR);

  // BLOCK_FRAMES counts samples here, so this is 576 stereo frames or 2304 bytes. B is never fed
  // in this test: A alone fills the headers.
  Feed(Inner(0), std::vector<int16_t>(BLOCK_FRAMES, 7));  // half a block of A
  ASSERT_EQ(waveInStop(H), MMSYSERR_NOERROR);
  // There is no wait on purpose: the part-filled header must have been delivered by the time
  // waveInStop returns.
  auto Data = Log.Data();
  ASSERT_EQ(Data.size(), 1u) << "stop hands back the part-filled header, and it has been delivered";
  EXPECT_EQ(Data[0].Header, &Hd[0].H);
  EXPECT_EQ(Data[0].Bytes, BLOCK_BYTES / 2);
  EXPECT_FALSE(Inner(0)->Started());
  EXPECT_FALSE(Inner(1)->Started());

  // Recording again goes on with the next header, and the inner headers are back at A.
  ASSERT_EQ(waveInStart(H), MMSYSERR_NOERROR);
  Feed(Inner(0), std::vector<int16_t>(BLOCK_FRAMES * 2, 7));
  ASSERT_TRUE(Log.WaitData(2));
  Data = Log.Data();
  // The new block starts in a fresh header; the half-filled one is finished and is not topped up.
  EXPECT_EQ(Data[1].Header, &Hd[1].H);
  EXPECT_EQ(Data[1].Bytes, BLOCK_BYTES);

  ASSERT_EQ(waveInReset(H), MMSYSERR_NOERROR);
  Data = Log.Data();
  ASSERT_EQ(Data.size(), 3u) << "reset hands back the one still queued";
  EXPECT_EQ(Data[2].Header, &Hd[2].H);
  EXPECT_EQ(Data[2].Bytes, 0u);
  for (auto& X : Hd) EXPECT_EQ(waveInUnprepareHeader(H, &X.H, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
  ASSERT_EQ(waveInClose(H), MMSYSERR_NOERROR);
  Opened.clear();
  EXPECT_EQ(Log.Messages().front(), WIM_OPEN);
  EXPECT_EQ(Log.Messages().back(), WIM_CLOSE);
  EXPECT_TRUE(Inner(0)->Closed());
  EXPECT_TRUE(Inner(1)->Closed());
  EXPECT_EQ(waveInStart(H), MMSYSERR_INVALHANDLE);
  // Every inner header was unprepared before its device closed.
  for (const auto& C : Scripted->Calls(TWaveInCall::Unprepare)) EXPECT_EQ(C.Result, MMSYSERR_NOERROR);
  // Equal counts show that no inner header was left prepared, neither by the stop and restart nor
  // by the close.
  EXPECT_EQ(Scripted->Calls(TWaveInCall::Unprepare).size(), Scripted->Calls(TWaveInCall::Prepare).size());
}

// --- silence

TEST_F(MixWaveIn, SilenceFollowsTheClock) {
  struct TCase {
    WAVEFORMATEX Format;
    uint32_t Block;
    // Both blocks last about 25 ms: 1102 frames of four bytes, and 200 frames of one. 8-bit PCM is
    // unsigned, so its silence is 0x80 and not 0.
    char Fill;
  } Cases[] = {{Pcm(2, 44100), 4408, 0}, {Pcm(1, 8000, 8), 200, char(0x80)}};
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Format.nSamplesPerSec);
    // Each case has its own log and keeps its handle out of Opened, so it must close the device
    // before the log goes away.
    TCallbackLog L;
    L.Requeue = true;
    HWAVEIN H = 0;
    ASSERT_EQ(waveInOpen(&H, uint32_t(SilenceDeviceID()), &C.Format, &TCallbackLog::Proc,
                         reinterpret_cast<uintptr_t>(&L), CALLBACK_FUNCTION),
              MMSYSERR_NOERROR);
    std::vector<THeader> Hd;
    // Eight headers cover only 200 ms of the 800 ms run; requeueing keeps the device supplied.
    for (int I = 0; I < 8; ++I) Hd.emplace_back(C.Block);
    for (auto& X : Hd) Queue(H, X);
    // Taken before the start, and the end after the stop, so Elapsed is never shorter than the
    // time the device ran and the upper bound below holds.
    const auto T0 = std::chrono::steady_clock::now();
    ASSERT_EQ(waveInStart(H), MMSYSERR_NOERROR);
    std::this_thread::sleep_for(800ms);
    ASSERT_EQ(waveInStop(H), MMSYSERR_NOERROR);
    const double Elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - T0).count();
    auto Data = L.Data();
    size_t Bytes = 0;
    for (auto& S : Data) {
      Bytes += S.Bytes;
      for (char B : S.Data) ASSERT_EQ(B, C.Fill);
    }
    const double Expected = Elapsed * C.Format.nAvgBytesPerSec;
    // Generous: a loaded machine may wake the clock late, but it never runs ahead of it.
    EXPECT_LE(double(Bytes), Expected + C.Block);
    EXPECT_GE(double(Bytes), Expected * 0.5);
    // The last block is left out because the stop may hand back a header filled only in part.
    for (size_t K = 0; K + 1 < Data.size(); ++K) EXPECT_EQ(Data[K].Bytes, C.Block) << "whole blocks until the stop";
    {
      std::lock_guard G(L.Lock);
      L.Requeue = false;
    }
    ASSERT_EQ(waveInReset(H), MMSYSERR_NOERROR);
    for (auto& X : Hd) EXPECT_EQ(waveInUnprepareHeader(H, &X.H, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
    ASSERT_EQ(waveInClose(H), MMSYSERR_NOERROR);
    EXPECT_EQ(L.Messages().back(), WIM_CLOSE);
  }
}

TEST_F(MixWaveIn, SilenceDeviceKeepsTheHeaderSemantics) {
  HWAVEIN H = 0;
  ASSERT_EQ(OpenDevice(H, uint32_t(SILENCE_DEVICE_ID)), MMSYSERR_NOERROR);
  EXPECT_TRUE(Scripted->Calls(TWaveInCall::Open).empty()) << "no inner device behind silence";
  THeader Hd[3] = {THeader(4408), THeader(4408), THeader(4408)};
  for (auto& X : Hd) Queue(H, X);
  EXPECT_EQ(waveInUnprepareHeader(H, &Hd[0].H, sizeof(WAVEHDR)), WAVERR_STILLPLAYING);
  EXPECT_EQ(waveInClose(H), WAVERR_STILLPLAYING);
  ASSERT_EQ(waveInStart(H), MMSYSERR_NOERROR);
  // Nothing is requeued here, so these three headers are all there is. The first falls due after
  // about 25 ms.
  ASSERT_TRUE(Log.WaitData(1));
  ASSERT_EQ(waveInStop(H), MMSYSERR_NOERROR);
  // How many are back depends on timing: those filled by then, and perhaps one that the stop cut
  // short.
  const size_t AtStop = Log.Data().size();
  ASSERT_GE(AtStop, 1u);
  EXPECT_LE(AtStop, 3u);
  // Started again, it goes on with the headers still queued.
  if (AtStop < 3) {
    // Only with a header still queued; with all three back, the wait for one more could not
    // succeed.
    ASSERT_EQ(waveInStart(H), MMSYSERR_NOERROR);
    ASSERT_TRUE(Log.WaitData(AtStop + 1));
  }
  ASSERT_EQ(waveInReset(H), MMSYSERR_NOERROR);
  auto Data = Log.Data();
  ASSERT_EQ(Data.size(), 3u) << "reset hands back every header";
  // The order holds across the stop, the restart and the reset, whichever of them handed a header
  // back.
  for (size_t K = 0; K < 3; ++K) EXPECT_EQ(Data[K].Header, &Hd[K].H) << "in the order added";
  for (auto& X : Hd) EXPECT_EQ(waveInUnprepareHeader(H, &X.H, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
  ASSERT_EQ(waveInClose(H), MMSYSERR_NOERROR);
  Opened.clear();
  EXPECT_EQ(Log.Messages().front(), WIM_OPEN);
  EXPECT_EQ(Log.Messages().back(), WIM_CLOSE);
}

}  // namespace
