// TWaveIn over the scripted wave-in driver: the device calls it makes, the ring walk, the
// delivery to OnNewData and its failures.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// The sanitizers' allocator keeps its own books.
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#else
#include <malloc.h>
#endif

#include "audio/WaveIn.h"
#include "base/QuenloBase.h"
#include "platform/rtl/Memory.h"
#include "platform/wavein/WaveInDriver.h"
#include "platform/wavein/scripted/ScriptedWaveIn.h"

namespace {

using namespace std::chrono_literals;

const char* const MSG_RANGE = "TWaveIn.SetBufferSize: BufferSize가 제한 범위를 넘었습니다.";
const char* const MSG_ACTIVE = "TWaveIn.SetBufferSize: TWaveIn가 Start 된 상테에서는 변경되지 않습니다.";
const char* const MSG_STARTED = "TWaveIn.Start: 이미 TWaveIn가 Start 되었습니다.";
const char* const MSG_OPEN = "TWaveIn.Start: WaveOutOpen error.";
const char* const MSG_PREPARE = "TWaveIn.Start: waveInPrepareHeader error.";
const char* const MSG_START = "TWaveIn.Start: waveInStart error.";

// Runs AAction and checks that it raises ExceptionWithErrorCode with the code and message.
template <class F>
void ExpectCode(F AAction, int32_t ACode, const char* AMessage) {
  try {
    AAction();
    ADD_FAILURE() << "nothing raised, expected code " << ACode;
  } catch (const ExceptionWithErrorCode& E) {
    EXPECT_EQ(E.ErrorCode(), ACode);
    EXPECT_EQ(E.Message(), AMessage);
  }
}

std::vector<char> Pattern(size_t ASize, int ASeed) {
  std::vector<char> V(ASize);
  for (size_t I = 0; I < ASize; ++I) V[I] = static_cast<char>(ASeed * 31 + I * 7);
  return V;
}

// What OnNewData received, in order.
struct TDelivered {
  std::mutex Lock;
  std::condition_variable Changed;
  std::vector<std::vector<char>> Blocks;
  std::vector<bool> Nil;
  std::vector<int32_t> Sizes;
  std::vector<TObject*> Senders;
  std::vector<std::thread::id> Threads;

  TDataEvent Handler() {
    return [this](TObject* ASender, void* AData, int32_t ASize) {
      std::lock_guard L(Lock);
      const char* P = static_cast<const char*>(AData);
      Blocks.emplace_back(P, P + (AData ? ASize : 0));
      Nil.push_back(AData == nullptr);
      Sizes.push_back(ASize);
      Senders.push_back(ASender);
      Threads.push_back(std::this_thread::get_id());
      Changed.notify_all();
    };
  }
  bool WaitCount(size_t ACount, std::chrono::milliseconds ATimeout = 10s) {
    std::unique_lock L(Lock);
    return Changed.wait_for(L, ATimeout, [&] { return Blocks.size() >= ACount; });
  }
  size_t Count() {
    std::lock_guard L(Lock);
    return Blocks.size();
  }
};

class WaveIn : public ::testing::Test {
protected:
  void SetUp() override {
    Driver = std::make_shared<TScriptedWaveInDriver>();
    InstallWaveInDriver(Driver);
  }
  void TearDown() override { InstallWaveInDriver(nullptr); }

  std::shared_ptr<TScriptedWaveInDevice> Device() { return Driver->LastDevice(); }
  // The ring's headers in slot order, as the newest Start queued them.
  std::vector<WAVEHDR*> Slots() {
    std::vector<WAVEHDR*> S;
    auto Adds = Driver->Calls(TWaveInCall::AddBuffer);
    for (const auto& C : Adds)
      if (C.Result == MMSYSERR_NOERROR && S.size() < HEADER_COUNT) S.push_back(C.Header);
    return S;
  }
  static int SlotOf(const std::vector<WAVEHDR*>& ASlots, WAVEHDR* AHeader) {
    for (size_t I = 0; I < ASlots.size(); ++I)
      if (ASlots[I] == AHeader) return static_cast<int>(I);
    return -1;
  }
  // Hands one block to the device and waits until its callback has run.
  void Deliver(const std::vector<char>& ABytes) {
    ASSERT_TRUE(Device()->DeliverBlock(ABytes.data(), static_cast<uint32_t>(ABytes.size())));
    ASSERT_TRUE(Device()->WaitDelivered());
  }
  // The calls logged from index AFrom on, as their kinds.
  std::vector<TWaveInCall> KindsFrom(size_t AFrom) {
    auto Calls = Driver->Calls();
    std::vector<TWaveInCall> K;
    for (size_t I = AFrom; I < Calls.size(); ++I) K.push_back(Calls[I].Call);
    return K;
  }
  // Stop, Reset, 256 x Unprepare, Close: how a recorder lets go of its device.
  static std::vector<TWaveInCall> Release(bool AWithStop) {
    std::vector<TWaveInCall> K;
    if (AWithStop) K.push_back(TWaveInCall::Stop);
    K.push_back(TWaveInCall::Reset);
    K.insert(K.end(), HEADER_COUNT, TWaveInCall::Unprepare);
    K.push_back(TWaveInCall::Close);
    return K;
  }

  std::shared_ptr<TScriptedWaveInDriver> Driver;
};

}  // namespace

TEST_F(WaveIn, DefaultsAndTheFormatGivenToTheDevice) {
  TWaveIn W(nullptr);
  EXPECT_FALSE(W.Active());
  EXPECT_EQ(W.BufferSize(), 320);
  EXPECT_EQ(W.SampleRate(), 8000);
  EXPECT_EQ(W.Channels(), 1);
  EXPECT_FALSE(W.OnNewData());

  struct TCase {
    int32_t Rate, Channels;
    uint16_t BlockAlign;
    uint32_t BytesPerSec;
  };
  const TCase Cases[] = {{8000, 1, 2, 16000}, {44100, 2, 4, 176400}, {48000, 6, 12, 576000}};
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Rate);
    if (C.Rate != 8000) {
      W.SetSampleRate(C.Rate);
      W.SetChannels(C.Channels);
    }
    W.Start(-1);
    W.Stop();
    auto Open = Driver->Calls(TWaveInCall::Open).back();
    EXPECT_EQ(Open.DeviceID, WAVE_MAPPER);
    EXPECT_EQ(Open.Format.wFormatTag, WAVE_FORMAT_PCM);
    EXPECT_EQ(Open.Format.nChannels, C.Channels);
    EXPECT_EQ(Open.Format.nSamplesPerSec, static_cast<uint32_t>(C.Rate));
    EXPECT_EQ(Open.Format.wBitsPerSample, 16);
    EXPECT_EQ(Open.Format.nBlockAlign, C.BlockAlign);
    EXPECT_EQ(Open.Format.nAvgBytesPerSec, C.BytesPerSec);
    EXPECT_EQ(Open.Format.cbSize, 0);
  }
  // Every header is queued with the default length of 320 bytes.
  auto Prepares = Driver->Calls(TWaveInCall::Prepare);
  ASSERT_GE(Prepares.size(), static_cast<size_t>(HEADER_COUNT));
  for (int I = 0; I < HEADER_COUNT; ++I) EXPECT_EQ(Prepares[I].BufferLength, 320u);
}

TEST_F(WaveIn, DeviceNumbersArePassedOn) {
  Driver->SetDeviceCount(3);
  TWaveIn W(nullptr);
  W.Start(2);
  EXPECT_EQ(Device()->DeviceID(), 2u);
  W.Stop();
  ExpectCode([&] { W.Start(3); }, 4, MSG_OPEN);
}

// The recorder's message stays as it is whatever the cause; only a missing sound server has
// a reason of its own beside it.
TEST_F(WaveIn, AnOpenFailureForWantOfASoundServerSaysSoBesideTheMessage) {
  struct TCase {
    MMRESULT Code;
    bool Reason;
  } Cases[] = {{MMSYSERR_NODRIVER, true}, {MMSYSERR_BADDEVICEID, false}, {MMSYSERR_ALLOCATED, false}};
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Code);
    TWaveIn W(nullptr);
    Driver->FailCall(TWaveInCall::Open, C.Code);
    try {
      W.Start(-1);
      ADD_FAILURE() << "Start succeeded";
    } catch (const EWaveInOpenError& E) {
      EXPECT_EQ(E.ErrorCode(), 4);
      EXPECT_EQ(E.Message(), MSG_OPEN);
      EXPECT_EQ(E.Reason(), C.Reason ? NO_SOUND_SERVER_REASON : "");
    }
    EXPECT_FALSE(W.Active());
  }
}

TEST_F(WaveIn, BufferSizeLimits) {
  TWaveIn W(nullptr);
  for (int32_t Bad : {0, -1, 1048577, INT_MIN, INT_MAX}) {
    SCOPED_TRACE(Bad);
    ExpectCode([&] { W.SetBufferSize(Bad); }, 0, MSG_RANGE);
    EXPECT_EQ(W.BufferSize(), 320);
  }
  for (int32_t Good : {1, 1048576, 4608}) {
    SCOPED_TRACE(Good);
    W.SetBufferSize(Good);
    W.SetBufferSize(Good);  // the same value again changes nothing
    EXPECT_EQ(W.BufferSize(), Good);
    Driver->ClearCalls();
    W.Start(-1);
    auto Prepares = Driver->Calls(TWaveInCall::Prepare);
    ASSERT_EQ(Prepares.size(), static_cast<size_t>(HEADER_COUNT));
    for (const auto& P : Prepares) ASSERT_EQ(P.BufferLength, static_cast<uint32_t>(Good));
    W.Stop();
  }
}

TEST_F(WaveIn, BufferSizeWhileRecording) {
  TWaveIn W(nullptr);
  W.SetBufferSize(4096);
  W.Start(-1);
  ExpectCode([&] { W.SetBufferSize(2048); }, 2, MSG_ACTIVE);
  ExpectCode([&] { W.SetBufferSize(0); }, 0, MSG_RANGE);  // the range comes first
  ExpectCode([&] { W.SetBufferSize(4096); }, 2, MSG_ACTIVE);
  EXPECT_EQ(W.BufferSize(), 4096);
  W.Stop();
  W.SetBufferSize(2048);
  EXPECT_EQ(W.BufferSize(), 2048);
}

TEST_F(WaveIn, FormatChangesWhileRecordingApplyAtTheNextStart) {
  TWaveIn W(nullptr);
  W.Start(-1);
  auto First = Device();
  W.SetSampleRate(44100);
  W.SetChannels(2);
  EXPECT_TRUE(W.Active());
  EXPECT_EQ(W.SampleRate(), 44100);
  EXPECT_EQ(W.Channels(), 2);
  EXPECT_EQ(First->Format().nSamplesPerSec, 8000u) << "the open device keeps its format";
  W.Stop();
  W.Start(-1);
  EXPECT_EQ(Device()->Format().nSamplesPerSec, 44100u);
  EXPECT_EQ(Device()->Format().nChannels, 2);
  EXPECT_EQ(Device()->Format().nAvgBytesPerSec, 176400u);
}

TEST_F(WaveIn, SecondStartIsRefusedAndRecordingGoesOn) {
  TDelivered Got;
  TWaveIn W(nullptr);
  W.SetOnNewData(Got.Handler());
  W.SetBufferSize(16);
  W.Start(-1);
  ExpectCode([&] { W.Start(-1); }, 3, MSG_STARTED);
  EXPECT_TRUE(W.Active());
  EXPECT_EQ(Driver->Calls(TWaveInCall::Open).size(), 1u);
  Deliver(Pattern(16, 1));
  ASSERT_TRUE(Got.WaitCount(1));
  EXPECT_EQ(Got.Blocks[0], Pattern(16, 1));
}

TEST_F(WaveIn, StopWhenIdleDoesNothing) {
  TWaveIn W(nullptr);
  W.Stop();
  EXPECT_TRUE(Driver->Calls().empty());
  W.Start(-1);
  W.Stop();
  Driver->ClearCalls();
  W.Stop();
  EXPECT_TRUE(Driver->Calls().empty());
}

TEST_F(WaveIn, StopReleasesTheDeviceAndStartRecordsAgainWithTheSameRing) {
  TDelivered Got;
  TWaveIn W(nullptr);
  W.SetOnNewData(Got.Handler());
  W.SetBufferSize(8);
  W.Start(-1);
  auto First = Slots();
  auto FirstDevice = Device();
  for (int I = 0; I < 5; ++I) Deliver(Pattern(8, I));
  ASSERT_TRUE(Got.WaitCount(5));
  size_t Mark = Driver->Calls().size();
  W.Stop();
  EXPECT_FALSE(W.Active());
  EXPECT_EQ(KindsFrom(Mark), Release(true));
  EXPECT_EQ(Driver->Calls().back().Result, MMSYSERR_NOERROR) << "the device closed";
  EXPECT_TRUE(FirstDevice->Closed());

  Driver->ClearCalls();
  W.Start(-1);
  EXPECT_TRUE(W.Active());
  EXPECT_NE(Device(), FirstDevice);
  EXPECT_EQ(Slots(), First) << "the same headers, queued in the same order";
  Deliver(Pattern(8, 9));
  ASSERT_TRUE(Got.WaitCount(6));
  EXPECT_EQ(Got.Blocks[5], Pattern(8, 9));
  // The walk starts over at slot 0.
  EXPECT_EQ(SlotOf(First, Driver->Calls(TWaveInCall::AddBuffer).back().Header), 0);
}

// Pause stops the device and keeps it open with its ring, Resume starts the same device again
// and its blocks go on in order; a Resume that fails raises code 6 and stays paused until a
// later Resume or Stop; Pause and Resume out of turn do nothing; Start while paused is code 3.
TEST_F(WaveIn, PauseKeepsTheDeviceOpenAndResumeGoesOnWithIt) {
  TDelivered Got;
  TWaveIn W(nullptr);
  W.SetOnNewData(Got.Handler());
  W.SetBufferSize(8);
  W.Resume();
  W.Pause();
  EXPECT_TRUE(Driver->Calls().empty()) << "idle: nothing";
  W.Start(-1);
  auto Opened = Device();
  Deliver(Pattern(8, 1));
  size_t Mark = Driver->Calls().size();
  W.Pause();
  W.Pause();
  EXPECT_TRUE(W.Active());
  EXPECT_TRUE(W.Paused());
  EXPECT_EQ(KindsFrom(Mark), (std::vector<TWaveInCall>{TWaveInCall::Stop}));
  EXPECT_FALSE(Opened->Started());
  EXPECT_FALSE(Opened->Closed());
  ExpectCode([&] { W.Start(-1); }, 3, "TWaveIn.Start: 이미 TWaveIn가 Start 되었습니다.");

  Driver->FailCall(TWaveInCall::Start, MMSYSERR_ERROR);
  ExpectCode([&] { W.Resume(); }, 6, "TWaveIn.Resume: waveInStart error.");
  EXPECT_TRUE(W.Paused());
  W.Resume();
  EXPECT_FALSE(W.Paused());
  EXPECT_EQ(Device(), Opened);
  EXPECT_EQ(Driver->Calls(TWaveInCall::Open).size(), 1u);
  Deliver(Pattern(8, 2));
  ASSERT_TRUE(Got.WaitCount(2));
  EXPECT_EQ(Got.Blocks[1], Pattern(8, 2));

  // Stop from a pause lets go of the device as from recording.
  W.Pause();
  Mark = Driver->Calls().size();
  W.Stop();
  EXPECT_FALSE(W.Active());
  EXPECT_FALSE(W.Paused());
  EXPECT_EQ(KindsFrom(Mark), Release(true));
  EXPECT_TRUE(Opened->Closed());
  W.Start(-1);
  EXPECT_FALSE(W.Paused());
  W.Stop();
}

TEST_F(WaveIn, OpenFailureRaisesCode4AndLeavesTheRecorderIdle) {
  TWaveIn W(nullptr);
  Driver->FailCall(TWaveInCall::Open, MMSYSERR_ALLOCATED);
  ExpectCode([&] { W.Start(-1); }, 4, MSG_OPEN);
  EXPECT_FALSE(W.Active());
  EXPECT_EQ(KindsFrom(0), (std::vector<TWaveInCall>{TWaveInCall::Open}));
  Driver->SetDeviceCount(0);
  ExpectCode([&] { W.Start(-1); }, 4, MSG_OPEN);
  EXPECT_FALSE(W.Active());
  Driver->SetDeviceCount(1);
  W.Start(-1);
  EXPECT_TRUE(W.Active());
}

// A device call that fails inside Start: the recorder raises that call's code, lets go of the
// device before raising, and a later Start records as usual.
TEST_F(WaveIn, AFailedDeviceCallAtStartReleasesTheDevice) {
  struct TCase {
    TWaveInCall Fail;
    uint32_t Occurrence;
    MMRESULT Result;
    int32_t Code;
    const char* Message;
    int FailsAt;  // index of the failing call in the log; -1: not checked
  };
  const TCase Cases[] = {
      {TWaveInCall::Prepare, 10, MMSYSERR_NOMEM, 5, MSG_PREPARE, -1},
      {TWaveInCall::AddBuffer, 1, MMSYSERR_NOMEM, 5, MSG_PREPARE, -1},
      {TWaveInCall::AddBuffer, 256, MMSYSERR_NOMEM, 5, MSG_PREPARE, -1},
      // open, then every header prepared and added
      {TWaveInCall::Start, 1, MMSYSERR_ERROR, 6, MSG_START, 1 + 2 * HEADER_COUNT},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(WaveInCallName(C.Fail));
    SCOPED_TRACE(C.Occurrence);
    TDelivered Got;
    TWaveIn W(nullptr);
    W.SetOnNewData(Got.Handler());
    W.SetBufferSize(8);
    Driver->ClearCalls();
    Driver->FailCall(C.Fail, C.Result, C.Occurrence);
    ExpectCode([&] { W.Start(-1); }, C.Code, C.Message);
    EXPECT_FALSE(W.Active());
    auto Calls = Driver->Calls();
    size_t Failed = 0;
    while (Failed < Calls.size() && Calls[Failed].Result == MMSYSERR_NOERROR) ++Failed;
    ASSERT_LT(Failed, Calls.size());
    EXPECT_EQ(Calls[Failed].Call, C.Fail);
    if (C.FailsAt >= 0) {
      EXPECT_EQ(Failed, static_cast<size_t>(C.FailsAt));
    }
    EXPECT_EQ(KindsFrom(Failed + 1), Release(false)) << "reset, unprepare all, close before raising";
    EXPECT_EQ(Driver->Calls().back().Result, MMSYSERR_NOERROR);
    EXPECT_TRUE(Device()->Closed());
    // A later Start records as usual.
    W.Start(-1);
    EXPECT_TRUE(W.Active());
    Deliver(Pattern(8, 3));
    ASSERT_TRUE(Got.WaitCount(1));
    EXPECT_EQ(Got.Blocks[0], Pattern(8, 3));
  }
}

TEST_F(WaveIn, HeadersGoBackInRingOrderAndWrapAround) {
  TWaveIn W(nullptr);
  W.SetBufferSize(4);
  W.Start(-1);
  auto Ring = Slots();
  ASSERT_EQ(Ring.size(), static_cast<size_t>(HEADER_COUNT));
  size_t Mark = Driver->Calls(TWaveInCall::AddBuffer).size();
  for (int I = 0; I < HEADER_COUNT + 3; ++I) Deliver(Pattern(4, I));
  auto Adds = Driver->Calls(TWaveInCall::AddBuffer);
  ASSERT_EQ(Adds.size() - Mark, static_cast<size_t>(HEADER_COUNT + 3));
  for (int I = 0; I < HEADER_COUNT + 3; ++I) {
    ASSERT_EQ(SlotOf(Ring, Adds[Mark + I].Header), I % HEADER_COUNT) << "give-back " << I;
    ASSERT_EQ(Adds[Mark + I].Result, MMSYSERR_NOERROR);
  }
  // Each give-back is unprepare, prepare, add of that header.
  auto Calls = Driver->Calls();
  auto Last = Calls.end() - 3;
  EXPECT_EQ(Last[0].Call, TWaveInCall::Unprepare);
  EXPECT_EQ(Last[1].Call, TWaveInCall::Prepare);
  EXPECT_EQ(Last[1].Flags, 0u) << "flags cleared before the prepare";
  EXPECT_EQ(Last[2].Call, TWaveInCall::AddBuffer);
  EXPECT_EQ(Last[0].Header, Ring[2]);
  EXPECT_EQ(Last[2].Header, Ring[2]);
  EXPECT_EQ(Device()->QueuedCount(), static_cast<size_t>(HEADER_COUNT));
}

TEST_F(WaveIn, AFailedGiveBackMarksTheSlotAndTheWalkGoesOn) {
  // A give-back fails at its prepare or at its add; either way the slot is marked for a
  // later walk.
  for (TWaveInCall Fail : {TWaveInCall::Prepare, TWaveInCall::AddBuffer}) {
    SCOPED_TRACE(WaveInCallName(Fail));
    Driver->ClearCalls();
    TWaveIn W(nullptr);
    W.SetBufferSize(4);
    W.Start(-1);
    auto Ring = Slots();
    // Headers that went back to the device since the start.
    auto GivenBack = [&] {
      std::vector<WAVEHDR*> Back;
      auto Adds = Driver->Calls(TWaveInCall::AddBuffer);
      for (size_t I = HEADER_COUNT; I < Adds.size(); ++I)
        if (Adds[I].Result == MMSYSERR_NOERROR) Back.push_back(Adds[I].Header);
      return Back;
    };
    // The next two calls of that kind fail: the give-back of slot 0, then its retry.
    Driver->FailCall(Fail, MMSYSERR_NOMEM, 1);
    Driver->FailCall(Fail, MMSYSERR_NOMEM, 2);

    Deliver(Pattern(4, 0));  // slot 0 comes back; giving it back fails
    EXPECT_EQ(Ring[0]->dwFlags, WHDR_DONE | WHDR_PREPARED);
    EXPECT_TRUE(GivenBack().empty()) << "nothing went back";

    Deliver(Pattern(4, 1));  // slot 1: the walk retries slot 0 (fails again), then gives back slot 1
    EXPECT_EQ(Ring[0]->dwFlags, WHDR_DONE | WHDR_PREPARED);
    auto Back = GivenBack();
    ASSERT_EQ(Back.size(), 1u);
    EXPECT_EQ(SlotOf(Ring, Back.back()), 1);

    // Slots 2 .. 255 go back one by one; then the device hands back slot 1 again, and that
    // walk, coming round to slot 0, gives the marked header back.
    for (int I = 2; I < HEADER_COUNT; ++I) Deliver(Pattern(4, I));
    Deliver(Pattern(4, 0));
    Back = GivenBack();
    ASSERT_EQ(Back.size(), static_cast<size_t>(HEADER_COUNT));
    EXPECT_EQ(SlotOf(Ring, Back.back()), 0);
    EXPECT_EQ(Ring[0]->dwFlags, WHDR_PREPARED | WHDR_INQUEUE);
    EXPECT_EQ(Device()->QueuedCount(), static_cast<size_t>(HEADER_COUNT - 1)) << "one header stays behind";
    W.Stop();
    EXPECT_TRUE(Device()->Closed());
  }
}

TEST_F(WaveIn, BlocksReachTheHandlerInOrderWithTheirBytes) {
  TDelivered Got;
  TWaveIn W(nullptr);
  W.SetOnNewData(Got.Handler());
  W.SetBufferSize(4096);
  W.Start(-1);
  Deliver(Pattern(4096, 1));
  Deliver(Pattern(4096, 2));
  Deliver(Pattern(2000, 3));
  ASSERT_TRUE(Got.WaitCount(3));
  std::this_thread::sleep_for(50ms);
  std::lock_guard L(Got.Lock);
  ASSERT_EQ(Got.Blocks.size(), 3u);
  EXPECT_EQ(Got.Sizes, (std::vector<int32_t>{4096, 4096, 2000}));
  EXPECT_EQ(Got.Blocks[0], Pattern(4096, 1));
  EXPECT_EQ(Got.Blocks[1], Pattern(4096, 2));
  EXPECT_EQ(Got.Blocks[2], Pattern(2000, 3));
  for (int I = 0; I < 3; ++I) {
    EXPECT_EQ(Got.Senders[I], &W);
    EXPECT_NE(Got.Threads[I], std::this_thread::get_id());
    EXPECT_EQ(Got.Threads[I], Got.Threads[0]) << "all on the one worker";
  }
}

TEST_F(WaveIn, AnEmptyBlockIsDeliveredAsNilAndZero) {
  TDelivered Got;
  TWaveIn W(nullptr);
  W.SetOnNewData(Got.Handler());
  W.SetBufferSize(64);
  W.Start(-1);
  Deliver({});
  Deliver(Pattern(5, 5));
  ASSERT_TRUE(Got.WaitCount(2));
  EXPECT_TRUE(Got.Nil[0]);
  EXPECT_EQ(Got.Sizes[0], 0);
  EXPECT_FALSE(Got.Nil[1]);
  EXPECT_EQ(Got.Sizes[1], 5);
  EXPECT_EQ(Got.Blocks[1], Pattern(5, 5));
}

namespace {
size_t AllocatedBytes() {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  return __sanitizer_get_current_allocated_bytes();
#else
  struct mallinfo2 M = mallinfo2();
  return M.uordblks + M.hblkhd;
#endif
}
}  // namespace

TEST_F(WaveIn, WithoutAHandlerBlocksAreTakenOutAndFreed) {
  TWaveIn W(nullptr);
  W.SetBufferSize(BUFFER_SIZE);
  W.Start(-1);
  auto Block = Pattern(BUFFER_SIZE, 7);
  auto Marker = Pattern(BUFFER_SIZE, 8);
  const size_t Before = AllocatedBytes();
  for (int I = 0; I < 30; ++I) Deliver(Block);  // 30 MiB recorded
  // Nothing piles up: the worker frees what nobody takes. Below half a block more than
  // before, no copy is left.
  bool Freed = false;
  for (int I = 0; I < 500 && !Freed; ++I) {
    Freed = AllocatedBytes() < Before + BUFFER_SIZE / 2;
    if (!Freed) std::this_thread::sleep_for(10ms);
  }
  ASSERT_TRUE(Freed) << "still allocated: " << (AllocatedBytes() - Before) << " bytes";
  // A handler set now sees only what comes after it.
  TDelivered Got;
  W.SetOnNewData(Got.Handler());
  Deliver(Marker);
  ASSERT_TRUE(Got.WaitCount(1));
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(Got.Count(), 1u);
  EXPECT_TRUE(Got.Blocks[0] == Marker);
}

TEST_F(WaveIn, ARaisingHandlerEndsDeliveryForGood) {
  std::atomic<int> Calls{0};
  TWaveIn W(nullptr);
  W.SetOnNewData([&](TObject*, void*, int32_t) {
    Calls++;
    throw Exception("handler failed");
  });
  W.SetBufferSize(8);
  W.Start(-1);
  Deliver(Pattern(8, 1));
  for (int I = 0; I < 100 && Calls.load() == 0; ++I) std::this_thread::sleep_for(10ms);
  ASSERT_EQ(Calls.load(), 1);
  for (int I = 2; I < 6; ++I) Deliver(Pattern(8, I));
  W.Stop();
  W.Start(-1);
  Deliver(Pattern(8, 9));
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(Calls.load(), 1);
  EXPECT_TRUE(W.Active()) << "recording itself goes on";
}

TEST_F(WaveIn, BlocksStillWaitingAtStopAreNeverDelivered) {
  std::mutex GateLock;
  std::condition_variable Gate;
  bool Open = false;
  TDelivered Got;
  auto Record = Got.Handler();
  TWaveIn W(nullptr);
  W.SetOnNewData([&](TObject* S, void* D, int32_t N) {
    Record(S, D, N);
    std::unique_lock L(GateLock);
    Gate.wait(L, [&] { return Open; });
  });
  W.SetBufferSize(8);
  W.Start(-1);
  Deliver(Pattern(8, 1));
  ASSERT_TRUE(Got.WaitCount(1));  // the worker now holds in the handler
  Deliver(Pattern(8, 2));
  Deliver(Pattern(8, 3));
  W.Stop();
  {
    std::lock_guard L(GateLock);
    Open = true;
  }
  Gate.notify_all();
  W.Start(-1);
  Deliver(Pattern(8, 4));
  ASSERT_TRUE(Got.WaitCount(2));
  std::this_thread::sleep_for(50ms);
  std::lock_guard L(Got.Lock);
  ASSERT_EQ(Got.Blocks.size(), 2u);
  EXPECT_EQ(Got.Blocks[0], Pattern(8, 1));
  EXPECT_EQ(Got.Blocks[1], Pattern(8, 4));
}

TEST_F(WaveIn, ADataMessageAfterStopAddsNothingAndGivesNothingBack) {
  TDelivered Got;
  TWaveIn W(nullptr);
  W.SetOnNewData(Got.Handler());
  W.SetBufferSize(4608);
  W.Start(-1);
  auto Ring = Slots();
  auto Part = Pattern(100, 1);
  ASSERT_EQ(Device()->Feed(Part.data(), Part.size()), 100u);
  size_t Mark = Driver->Calls().size();
  W.Stop();
  // The device's stop handed slot 0 back with its 100 bytes while the recorder was idle.
  EXPECT_EQ(Ring[0]->dwBytesRecorded, 100u);
  EXPECT_EQ(Ring[0]->dwFlags, WHDR_DONE);
  EXPECT_EQ(KindsFrom(Mark), Release(true)) << "no header went back from that message";
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(Got.Count(), 0u);
}

TEST_F(WaveIn, DestroyWhileRecordingStopsAndClosesTheDevice) {
  auto* Owner = new TComponent(nullptr);
  auto* W = new TWaveIn(Owner);
  W->SetBufferSize(8);
  W->Start(-1);
  Deliver(Pattern(8, 1));
  auto Dev = Device();
  size_t Mark = Driver->Calls().size();
  delete Owner;  // the owner destroys the recorder it still owns
  EXPECT_EQ(KindsFrom(Mark), Release(true));
  EXPECT_EQ(Driver->Calls().back().Result, MMSYSERR_NOERROR);
  EXPECT_TRUE(Dev->Closed());
}

TEST_F(WaveIn, DestroyWaitsForAHandlerThatIsStillDelivering) {
  std::atomic<bool> Inside{false}, Release{false}, Returned{false};
  auto* W = new TWaveIn(nullptr);
  W->SetOnNewData([&](TObject*, void*, int32_t) {
    Inside = true;
    while (!Release.load()) std::this_thread::sleep_for(1ms);
    Returned = true;
  });
  W->SetBufferSize(8);
  W->Start(-1);
  Deliver(Pattern(8, 1));
  Deliver(Pattern(8, 2));
  while (!Inside.load()) std::this_thread::sleep_for(1ms);
  std::atomic<bool> Destroyed{false};
  std::thread Killer([&] {
    delete W;
    Destroyed = true;
  });
  std::this_thread::sleep_for(100ms);
  EXPECT_FALSE(Destroyed.load()) << "the worker still uses the recorder";
  Release = true;
  Killer.join();
  EXPECT_TRUE(Returned.load());
}

namespace {
// Allocation hook that fails copies of one size, or holds them until released.
std::atomic<std::ptrdiff_t> GFailSize{-1};
std::atomic<std::ptrdiff_t> GHoldSize{-1};
std::atomic<bool> GHeld{false};
std::atomic<bool> GLetGo{false};
bool FaultHook(std::ptrdiff_t ASize) {
  if (ASize == GHoldSize.load()) {
    GHeld = true;
    while (!GLetGo.load()) std::this_thread::sleep_for(1ms);
  }
  return ASize == GFailSize.load();
}
struct THookGuard {
  THookGuard() { SetGetMemFaultHook(&FaultHook); }
  ~THookGuard() {
    SetGetMemFaultHook(nullptr);
    GFailSize = -1;
    GHoldSize = -1;
    GHeld = false;
    GLetGo = false;
  }
};
}  // namespace

TEST_F(WaveIn, OutOfMemoryInTheCallbackDropsThatBlockAndRecordingGoesOn) {
  TDelivered Got;
  TWaveIn W(nullptr);
  W.SetOnNewData(Got.Handler());
  W.SetBufferSize(1000);
  W.Start(-1);
  auto Ring = Slots();
  THookGuard Hook;
  GFailSize = 777;
  Deliver(Pattern(100, 1));
  Deliver(Pattern(777, 2));  // no memory for its copy
  Deliver(Pattern(200, 3));
  ASSERT_TRUE(Got.WaitCount(2));
  std::this_thread::sleep_for(50ms);
  {
    std::lock_guard L(Got.Lock);
    ASSERT_EQ(Got.Blocks.size(), 2u);
    EXPECT_EQ(Got.Blocks[0], Pattern(100, 1));
    EXPECT_EQ(Got.Blocks[1], Pattern(200, 3));
  }
  // The lost block's header went back like the others.
  auto Adds = Driver->Calls(TWaveInCall::AddBuffer);
  ASSERT_EQ(Adds.size(), static_cast<size_t>(HEADER_COUNT + 3));
  EXPECT_EQ(SlotOf(Ring, Adds[HEADER_COUNT + 1].Header), 1);
  EXPECT_TRUE(W.Active());
}

TEST_F(WaveIn, StopWaitsForACallbackAlreadyAtWork) {
  TDelivered Got;
  TWaveIn W(nullptr);
  W.SetOnNewData(Got.Handler());
  W.SetBufferSize(8);
  W.Start(-1);
  // Hold the callback in its give-back, after it has added its block.
  const auto Main = std::this_thread::get_id();
  std::atomic<bool> Held{false}, LetGo{false};
  Driver->SetBeforeCall([&](TWaveInCall ACall, WAVEHDR*) {
    if (ACall != TWaveInCall::Unprepare || std::this_thread::get_id() == Main || Held.load()) return;
    Held = true;
    while (!LetGo.load()) std::this_thread::sleep_for(1ms);
  });
  auto Block = Pattern(8, 1);
  ASSERT_TRUE(Device()->DeliverBlock(Block.data(), 8));
  while (!Held.load()) std::this_thread::sleep_for(1ms);
  std::atomic<bool> Stopped{false};
  std::thread Stopper([&] {
    W.Stop();
    Stopped = true;
  });
  std::this_thread::sleep_for(100ms);
  EXPECT_FALSE(Stopped.load());
  EXPECT_TRUE(Driver->Calls(TWaveInCall::Stop).empty()) << "Stop has not touched the device yet";
  LetGo = true;
  Stopper.join();
  Driver->SetBeforeCall(nullptr);
  // The callback finished its give-back before Stop went to the device.
  auto Calls = Driver->Calls();
  size_t StopAt = 0;
  while (Calls[StopAt].Call != TWaveInCall::Stop) ++StopAt;
  EXPECT_EQ(Calls[StopAt - 1].Call, TWaveInCall::AddBuffer);
  EXPECT_EQ(Calls.size() - StopAt, Release(true).size());
  std::this_thread::sleep_for(50ms);
  EXPECT_LE(Got.Count(), 1u);
}

TEST_F(WaveIn, ManyBlocksArriveCompleteAndInOrder) {
  TDelivered Got;
  TWaveIn W(nullptr);
  W.SetOnNewData(Got.Handler());
  W.SetBufferSize(64);
  W.Start(-1);
  const int N = 3000;
  for (int I = 0; I < N; ++I) {
    auto B = Pattern(64, I);
    // The test feeds faster than headers come back; a real device would drop, we wait.
    while (!Device()->DeliverBlock(B.data(), 64)) std::this_thread::yield();
  }
  ASSERT_TRUE(Got.WaitCount(N, 30s));
  std::lock_guard L(Got.Lock);
  for (int I = 0; I < N; ++I) ASSERT_EQ(Got.Blocks[I], Pattern(64, I)) << I;
}
