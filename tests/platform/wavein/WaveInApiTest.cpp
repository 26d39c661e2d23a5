// The wave-in functions over the scripted driver: dispatch, handle checks and the header
// semantics every device shares.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <numeric>
#include <thread>
#include <vector>

#include "platform/wavein/WaveInApi.h"
#include "platform/wavein/WaveInDriver.h"
#include "platform/wavein/scripted/ScriptedWaveIn.h"
#include "tests/support/wavein/WaveInTestLog.h"

namespace {

using namespace std::chrono_literals;

// Counts up from AFirst, wrapping at the range of char, so neighbouring bytes differ and a slice
// taken at a wrong offset shows up in a comparison.
std::vector<char> Bytes(size_t ACount, char AFirst) {
  std::vector<char> V(ACount);
  for (size_t I = 0; I < ACount; ++I) V[I] = static_cast<char>(AFirst + I);
  return V;
}

// Every test gets its own driver and callback log. The device calls the log from its own thread,
// so tests wait on the log or the device, or make a call that returns after the callbacks ran,
// before they read it.
class WaveInApi : public ::testing::Test {
protected:
  void SetUp() override {
    Driver = std::make_shared<TScriptedWaveInDriver>();
    InstallWaveInDriver(Driver);
  }
  void TearDown() override {
    // Leave no device open for the next test.
    for (auto& D : Driver->Devices()) {
      if (D->Closed()) continue;
      // Reset comes first because a close is refused with WAVERR_STILLPLAYING while headers are
      // queued.
      waveInReset(D->Handle());
      waveInClose(D->Handle());
    }
    InstallWaveInDriver(nullptr);
  }
  HWAVEIN Open(const WAVEFORMATEX& AFormat = Pcm(2, 44100)) {
    HWAVEIN H = 0;
    // Proc is a plain function pointer, so the address of this test's log travels as the instance
    // value; the log must outlive the open device.
    EXPECT_EQ(waveInOpen(&H, WAVE_MAPPER, &AFormat, &TCallbackLog::Proc, reinterpret_cast<uintptr_t>(&Log),
                         CALLBACK_FUNCTION),
              MMSYSERR_NOERROR);
    return H;
  }

  std::shared_ptr<TScriptedWaveInDriver> Driver;
  TCallbackLog Log;
};

}  // namespace

TEST(WaveInDispatch, WithoutADriverNothingOpens) {
  InstallWaveInDriver(nullptr);
  WAVEFORMATEX F = Pcm(1, 8000);
  // A value that is neither 0 nor a handle handed out here, so an untouched handle can be told
  // from one that was cleared.
  HWAVEIN H = 77;
  EXPECT_EQ(waveInGetNumDevs(), 0u);
  EXPECT_EQ(waveInOpen(&H, WAVE_MAPPER, &F, nullptr, 0, CALLBACK_NULL), MMSYSERR_NODRIVER);
  EXPECT_EQ(H, 77) << "the handle is written only on success";
}

TEST(WaveInDispatch, FormatsOutsidePlainPcmAreRefused) {
  struct TCase {
    const char* Name;
    // Each case starts from a valid 44100 Hz stereo format and changes it in place; lambdas
    // without captures convert to this function pointer.
    void (*Change)(WAVEFORMATEX&);
    MMRESULT Expected;
  };
  // The last two cases break only a derived field: 16-bit stereo needs 2 * 2 = 4 bytes a frame,
  // not 2, and 44100 * 4 = 176400 bytes a second, not 176401.
  const TCase Cases[] = {
      {"16-bit stereo", [](WAVEFORMATEX&) {}, MMSYSERR_NOERROR},
      {"8-bit mono", [](WAVEFORMATEX& F) { F = Pcm(1, 8000, 8); }, MMSYSERR_NOERROR},
      {"not PCM", [](WAVEFORMATEX& F) { F.wFormatTag = 3; }, WAVERR_BADFORMAT},
      {"24 bits", [](WAVEFORMATEX& F) { F = Pcm(2, 44100, 24); }, WAVERR_BADFORMAT},
      {"no channel", [](WAVEFORMATEX& F) { F = Pcm(0, 44100); }, WAVERR_BADFORMAT},
      {"33 channels", [](WAVEFORMATEX& F) { F = Pcm(33, 44100); }, WAVERR_BADFORMAT},
      {"0 Hz", [](WAVEFORMATEX& F) { F = Pcm(2, 0); }, WAVERR_BADFORMAT},
      {"block align off", [](WAVEFORMATEX& F) { F.nBlockAlign = 2; }, WAVERR_BADFORMAT},
      {"byte rate off", [](WAVEFORMATEX& F) { F.nAvgBytesPerSec += 1; }, WAVERR_BADFORMAT},
  };
  auto Driver = std::make_shared<TScriptedWaveInDriver>();
  InstallWaveInDriver(Driver);
  for (const auto& C : Cases) {
    WAVEFORMATEX F = Pcm(2, 44100);
    C.Change(F);
    HWAVEIN H = 0;
    EXPECT_EQ(waveInOpen(&H, WAVE_MAPPER, &F, nullptr, 0, CALLBACK_NULL), C.Expected) << C.Name;
    // H starts at 0 in each round and is written only on success, so a non-zero value means a
    // device is open and has to be closed.
    if (H) {
      EXPECT_EQ(waveInClose(H), MMSYSERR_NOERROR) << C.Name;
    }
  }
  // A refused format never reaches the driver.
  EXPECT_EQ(Driver->Calls(TWaveInCall::Open).size(), 2u);
  InstallWaveInDriver(nullptr);
}

TEST(WaveInDispatch, BadArgumentsToOpen) {
  auto Driver = std::make_shared<TScriptedWaveInDriver>();
  InstallWaveInDriver(Driver);
  WAVEFORMATEX F = Pcm(2, 44100);
  HWAVEIN H = 0;
  struct TCase {
    const char* Name;
    HWAVEIN* Handle;
    const WAVEFORMATEX* Format;
    uint32_t Flags;
    MMRESULT Expected;
  };
  const TCase Cases[] = {
      {"no handle", nullptr, &F, CALLBACK_NULL, MMSYSERR_INVALPARAM},
      {"no format", &H, nullptr, CALLBACK_NULL, MMSYSERR_INVALPARAM},
      {"callback function without one", &H, &F, CALLBACK_FUNCTION, MMSYSERR_INVALPARAM},
      {"unknown flags", &H, &F, 0x00050000, MMSYSERR_INVALFLAG},
  };
  // The callback is null in every case, which is an error only together with CALLBACK_FUNCTION.
  for (const auto& C : Cases)
    EXPECT_EQ(waveInOpen(C.Handle, WAVE_MAPPER, C.Format, nullptr, 0, C.Flags), C.Expected) << C.Name;
  // Three of the cases share H, so this shows that none of them wrote to it.
  EXPECT_EQ(H, 0);
  EXPECT_TRUE(Driver->Calls(TWaveInCall::Open).empty());
  InstallWaveInDriver(nullptr);
}

TEST_F(WaveInApi, DeviceNumbersIndexTheDevices) {
  Driver->SetDeviceCount(2);
  EXPECT_EQ(waveInGetNumDevs(), 2u);
  WAVEFORMATEX F = Pcm(1, 8000);
  HWAVEIN H = 0;
  // With two devices the valid numbers are 0 and 1, so 2 is the first one out of range.
  EXPECT_EQ(waveInOpen(&H, 2, &F, nullptr, 0, CALLBACK_NULL), MMSYSERR_BADDEVICEID);
  ASSERT_EQ(waveInOpen(&H, 1, &F, nullptr, 0, CALLBACK_NULL), MMSYSERR_NOERROR);
  EXPECT_EQ(Driver->LastDevice()->DeviceID(), 1u);
  EXPECT_EQ(waveInClose(H), MMSYSERR_NOERROR);
  // With no device left the mapper has nothing to choose from and fails like a bad number.
  Driver->SetDeviceCount(0);
  EXPECT_EQ(waveInOpen(&H, WAVE_MAPPER, &F, nullptr, 0, CALLBACK_NULL), MMSYSERR_BADDEVICEID);
}

TEST_F(WaveInApi, UnknownAndClosedHandlesAreRefusedOnEveryCall) {
  HWAVEIN Open1 = Open();
  HWAVEIN Closed = Open();
  ASSERT_EQ(waveInClose(Closed), MMSYSERR_NOERROR);
  THeader Hd(64);
  // Besides values that were never handed out, the list holds a handle that was valid until its
  // device closed. Open1 stays open meanwhile, so the refusals don't come from a driver without
  // devices.
  for (HWAVEIN H : {HWAVEIN{0}, HWAVEIN{-1}, HWAVEIN{12345}, Closed, Open1 + 1000}) {
    SCOPED_TRACE(H);
    EXPECT_EQ(waveInPrepareHeader(H, &Hd.H, sizeof(WAVEHDR)), MMSYSERR_INVALHANDLE);
    EXPECT_EQ(waveInUnprepareHeader(H, &Hd.H, sizeof(WAVEHDR)), MMSYSERR_INVALHANDLE);
    // The header is unprepared here, which alone would give WAVERR_UNPREPARED; the expected result
    // shows that the handle is checked before the header.
    EXPECT_EQ(waveInAddBuffer(H, &Hd.H, sizeof(WAVEHDR)), MMSYSERR_INVALHANDLE);
    EXPECT_EQ(waveInStart(H), MMSYSERR_INVALHANDLE);
    EXPECT_EQ(waveInStop(H), MMSYSERR_INVALHANDLE);
    EXPECT_EQ(waveInReset(H), MMSYSERR_INVALHANDLE);
    EXPECT_EQ(waveInClose(H), MMSYSERR_INVALHANDLE);
  }
  // The refused prepare calls must not have marked the header either.
  EXPECT_EQ(Hd.H.dwFlags, 0u);
  // Handles are not reused.
  HWAVEIN Again = Open();
  // A caller that keeps a stale handle therefore can't reach a newer device by accident.
  EXPECT_NE(Again, Closed);
  EXPECT_NE(Again, Open1);
}

// Follows one header through its states by exact flags: 0, prepared, prepared and queued, prepared
// and done, then done alone. Calls that don't fit the present state are refused.
TEST_F(WaveInApi, HeaderRulesAndResults) {
  HWAVEIN H = Open();
  THeader A(64);
  EXPECT_EQ(waveInAddBuffer(H, &A.H, sizeof(WAVEHDR)), WAVERR_UNPREPARED);
  EXPECT_EQ(waveInPrepareHeader(H, nullptr, sizeof(WAVEHDR)), MMSYSERR_INVALPARAM);
  EXPECT_EQ(waveInPrepareHeader(H, &A.H, sizeof(WAVEHDR) - 1), MMSYSERR_INVALPARAM);
  ASSERT_EQ(waveInPrepareHeader(H, &A.H, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
  EXPECT_EQ(A.H.dwFlags, WHDR_PREPARED);
  ASSERT_EQ(waveInAddBuffer(H, &A.H, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
  EXPECT_EQ(A.H.dwFlags, WHDR_PREPARED | WHDR_INQUEUE);
  // While the header is queued the device owns it: it can't be added twice or unprepared, and the
  // device can't be closed under it.
  EXPECT_EQ(waveInAddBuffer(H, &A.H, sizeof(WAVEHDR)), WAVERR_STILLPLAYING);
  EXPECT_EQ(waveInUnprepareHeader(H, &A.H, sizeof(WAVEHDR)), WAVERR_STILLPLAYING);
  EXPECT_EQ(waveInClose(H), WAVERR_STILLPLAYING);
  EXPECT_FALSE(Driver->LastDevice()->Closed());

  // The device was never started, yet reset still hands the header back, marked done with 0 bytes.
  ASSERT_EQ(waveInReset(H), MMSYSERR_NOERROR);
  EXPECT_EQ(A.H.dwFlags, WHDR_PREPARED | WHDR_DONE);
  EXPECT_EQ(A.H.dwBytesRecorded, 0u);
  EXPECT_EQ(waveInUnprepareHeader(H, &A.H, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
  // Unprepare takes away only WHDR_PREPARED; WHDR_DONE stays set.
  EXPECT_EQ(A.H.dwFlags, WHDR_DONE);
  EXPECT_EQ(waveInClose(H), MMSYSERR_NOERROR);
  ASSERT_TRUE(Log.WaitCount(3));
  // The single WIM_DATA comes from the reset; the refused calls before it sent no message.
  EXPECT_EQ(Log.Messages(), (std::vector<uint32_t>{WIM_OPEN, WIM_DATA, WIM_CLOSE}));
}

TEST_F(WaveInApi, HeadersAreFilledInQueueOrderAndDoneBeforeTheCallback) {
  HWAVEIN H = Open();
  THeader A(100), B(60), C(100);
  Queue(H, A);
  Queue(H, B);
  Queue(H, C);
  auto Device = Driver->LastDevice();
  auto Stream = Bytes(190, 1);
  EXPECT_EQ(Device->Feed(Stream.data(), Stream.size()), 0u) << "a stopped device takes nothing";
  ASSERT_EQ(waveInStart(H), MMSYSERR_NOERROR);
  // 190 bytes fill A (100) and B (60) and leave 30 in C.
  EXPECT_EQ(Device->Feed(Stream.data(), Stream.size()), 190u);
  // The three messages are WIM_OPEN and one WIM_DATA each for A and B; C is not full, so it sends
  // none yet.
  ASSERT_TRUE(Log.WaitCount(3));
  auto Data = Log.Data();
  ASSERT_EQ(Data.size(), 2u);
  EXPECT_EQ(Data[0].Header, &A.H);
  EXPECT_EQ(Data[1].Header, &B.H);
  for (const auto& D : Data) {
    // The log holds the flags as the callback saw them, so this checks the order inside the device
    // and not just the final state.
    EXPECT_EQ(D.Flags, WHDR_DONE | WHDR_PREPARED) << "done and out of the queue when the callback runs";
    EXPECT_EQ(D.Handle, H);
  }
  EXPECT_EQ(Data[0].Bytes, 100u);
  EXPECT_EQ(Data[1].Bytes, 60u);
  EXPECT_EQ(Data[0].Data, std::vector<char>(Stream.begin(), Stream.begin() + 100));
  EXPECT_EQ(Data[1].Data, std::vector<char>(Stream.begin() + 100, Stream.begin() + 160));
  EXPECT_NE(Data[0].Thread, std::this_thread::get_id()) << "callbacks come on the device's thread";
  // The 30 bytes already in C don't show in its flags; it stays queued until it is full or the
  // device is stopped or reset.
  EXPECT_EQ(C.H.dwFlags, WHDR_PREPARED | WHDR_INQUEUE);

  // Stop hands back the partly filled C with its 30 bytes.
  ASSERT_EQ(waveInStop(H), MMSYSERR_NOERROR);
  Data = Log.Data();  // waveInStop returned after the callback ran
  ASSERT_EQ(Data.size(), 3u);
  EXPECT_EQ(Data[2].Header, &C.H);
  EXPECT_EQ(Data[2].Bytes, 30u);
  EXPECT_EQ(Data[2].Data, std::vector<char>(Stream.begin() + 160, Stream.end()));
  EXPECT_EQ(Device->QueuedCount(), 0u);
}

TEST_F(WaveInApi, StopLeavesEmptyHeadersQueuedAndStartGoesOn) {
  HWAVEIN H = Open();
  THeader A(10), B(10), C(10);
  Queue(H, A);
  Queue(H, B);
  Queue(H, C);
  auto Device = Driver->LastDevice();
  ASSERT_EQ(waveInStart(H), MMSYSERR_NOERROR);
  EXPECT_EQ(waveInStart(H), MMSYSERR_NOERROR) << "starting a started device does nothing";
  auto S = Bytes(14, 'a');
  Device->Feed(S.data(), 14);  // A full, B holds 4
  // Stop hands back B because it holds 4 of its 10 bytes. The next stop finds only the empty C and
  // hands back nothing.
  ASSERT_EQ(waveInStop(H), MMSYSERR_NOERROR);
  EXPECT_EQ(Device->QueuedCount(), 1u) << "only C, which is empty, stays";
  EXPECT_EQ(waveInStop(H), MMSYSERR_NOERROR);
  EXPECT_EQ(Device->QueuedCount(), 1u) << "an empty header is not handed back by a stop";
  EXPECT_FALSE(Device->DeliverBlock(S.data(), 3)) << "nothing is recorded while stopped";
  ASSERT_EQ(waveInStart(H), MMSYSERR_NOERROR);
  // DeliverBlock hands the header back at once with 3 of its 10 bytes, whereas Feed keeps a partly
  // filled header queued.
  ASSERT_TRUE(Device->DeliverBlock(S.data(), 3));
  ASSERT_TRUE(Device->WaitDelivered());
  auto Data = Log.Data();
  ASSERT_EQ(Data.size(), 3u);
  EXPECT_EQ(Data[0].Header, &A.H);
  EXPECT_EQ(Data[1].Header, &B.H);
  EXPECT_EQ(Data[1].Bytes, 4u);
  EXPECT_EQ(Data[2].Header, &C.H);
  EXPECT_EQ(Data[2].Bytes, 3u);
}

TEST_F(WaveInApi, ResetHandsBackEveryQueuedHeaderInOrder) {
  HWAVEIN H = Open();
  THeader A(8), B(8), C(8);
  Queue(H, A);
  Queue(H, B);
  Queue(H, C);
  ASSERT_EQ(waveInStart(H), MMSYSERR_NOERROR);
  auto S = Bytes(5, 'x');
  // Only 5 of A's 8 bytes are filled. Reset must return A with those 5 and also the empty B and C,
  // which a stop would have left in the queue.
  Driver->LastDevice()->Feed(S.data(), 5);
  ASSERT_EQ(waveInReset(H), MMSYSERR_NOERROR);
  auto Data = Log.Data();
  ASSERT_EQ(Data.size(), 3u);
  EXPECT_EQ(Data[0].Header, &A.H);
  EXPECT_EQ(Data[0].Bytes, 5u);
  EXPECT_EQ(Data[1].Header, &B.H);
  EXPECT_EQ(Data[1].Bytes, 0u);
  EXPECT_EQ(Data[2].Header, &C.H);
  EXPECT_EQ(Data[2].Bytes, 0u);
  EXPECT_FALSE(Driver->LastDevice()->Started());
  // Unprepare succeeds only because reset took all three headers out of the queue, and the close
  // below depends on the same.
  for (auto* Hd : {&A.H, &B.H, &C.H}) EXPECT_EQ(waveInUnprepareHeader(H, Hd, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
  EXPECT_EQ(waveInClose(H), MMSYSERR_NOERROR);
}

TEST_F(WaveInApi, ResetReturnsOnlyAfterTheCallbacksRan) {
  std::atomic<int> Finished{0};
  // The hook is set before the device is opened, so no callback can run while it is being
  // assigned.
  Log.OnMessage = [&](HWAVEIN, uint32_t AMsg, WAVEHDR*) {
    if (AMsg != WIM_DATA) return;
    std::this_thread::sleep_for(30ms);
    // Counted only after the pause: a reset that returned without waiting for both callbacks,
    // about 60 ms in all, would find fewer than 2.
    Finished.fetch_add(1);
  };
  HWAVEIN H = Open();
  THeader A(8), B(8);
  Queue(H, A);
  Queue(H, B);
  ASSERT_EQ(waveInReset(H), MMSYSERR_NOERROR);
  EXPECT_EQ(Finished.load(), 2);
}

TEST_F(WaveInApi, ACallbackGivesHeadersBackToItsOwnDevice) {
  // The recorder's pattern: every WIM_DATA unprepares, prepares and re-adds its header.
  std::atomic<bool> Recording{true};
  std::atomic<int> Failures{0};
  Log.OnMessage = [&](HWAVEIN AH, uint32_t AMsg, WAVEHDR* AHd) {
    // Once Recording is false a header is left alone when it comes back. Otherwise the callback
    // would queue the headers again during the reset, and the unprepare and close calls at the end
    // would be refused.
    if (AMsg != WIM_DATA || !Recording.load()) return;
    if (waveInUnprepareHeader(AH, AHd, sizeof(WAVEHDR)) != MMSYSERR_NOERROR) Failures++;
    // Unprepare leaves WHDR_DONE set, so the flags are cleared by hand to make the header look
    // new.
    AHd->dwFlags = 0;
    if (waveInPrepareHeader(AH, AHd, sizeof(WAVEHDR)) != MMSYSERR_NOERROR) Failures++;
    if (waveInAddBuffer(AH, AHd, sizeof(WAVEHDR)) != MMSYSERR_NOERROR) Failures++;
  };
  HWAVEIN H = Open();
  THeader A(16), B(16);
  Queue(H, A);
  Queue(H, B);
  ASSERT_EQ(waveInStart(H), MMSYSERR_NOERROR);
  auto Device = Driver->LastDevice();
  std::vector<char> Sent;
  // Bytes arrive faster than callbacks run; what finds no header is dropped, never blocked.
  for (int I = 0; I < 200; ++I) {
    auto Chunk = Bytes(16, static_cast<char>(I));
    Device->Feed(Chunk.data(), Chunk.size());
    // Waiting now and then lets the callbacks catch up and put both headers back in the queue, so
    // the next chunk is sure to find one.
    if (I % 10 == 0) Device->WaitDelivered();
  }
  Device->WaitDelivered();
  // This has to come before the reset, which runs the callback for each header still queued.
  Recording = false;
  ASSERT_EQ(waveInReset(H), MMSYSERR_NOERROR);
  EXPECT_EQ(Failures.load(), 0);
  auto Data = Log.Data();
  // The first chunk fills a header, and so does the one after each of the waits at 0, 10 and so on
  // to 190, which makes at least 20 even if every other chunk is dropped.
  EXPECT_GE(Data.size(), 20u);
  // The two headers alternate: queue order holds across re-adds.
  for (size_t I = 1; I < Data.size(); ++I) EXPECT_NE(Data[I].Header, Data[I - 1].Header) << I;
  EXPECT_EQ(waveInUnprepareHeader(H, &A.H, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
  EXPECT_EQ(waveInUnprepareHeader(H, &B.H, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
  EXPECT_EQ(waveInClose(H), MMSYSERR_NOERROR);
}

TEST_F(WaveInApi, ACallbackMayStopResetAndCloseItsOwnDevice) {
  // 99 stands for "the callback never got this far", so a missing close can't pass for a success.
  std::atomic<MMRESULT> CloseResult{99};
  Log.OnMessage = [&](HWAVEIN AH, uint32_t AMsg, WAVEHDR* AHd) {
    if (AMsg != WIM_DATA) return;
    // These calls run on the device's own thread. From other threads stop and reset wait for
    // callbacks to finish; doing so here would mean waiting for the very callback that made the
    // call.
    waveInStop(AH);
    waveInReset(AH);
    waveInUnprepareHeader(AH, AHd, sizeof(WAVEHDR));
    CloseResult = waveInClose(AH);
  };
  HWAVEIN H = Open();
  THeader A(4);
  Queue(H, A);
  ASSERT_EQ(waveInStart(H), MMSYSERR_NOERROR);
  auto Device = Driver->LastDevice();
  ASSERT_TRUE(Device->DeliverBlock("abcd", 4));
  // The third message is WIM_CLOSE, sent for a close made inside the WIM_DATA callback; without
  // this wait the checks could run before it.
  ASSERT_TRUE(Log.WaitCount(3));
  EXPECT_EQ(CloseResult.load(), MMSYSERR_NOERROR);
  EXPECT_EQ(Log.Messages(), (std::vector<uint32_t>{WIM_OPEN, WIM_DATA, WIM_CLOSE}));
  EXPECT_TRUE(Device->Closed());
  EXPECT_EQ(waveInStart(H), MMSYSERR_INVALHANDLE);
}

TEST_F(WaveInApi, ScriptedFailuresStrikeTheChosenCallAndAreLogged) {
  HWAVEIN H = Open();
  // Drops the entry of the Open above, so that the log starts with the first prepare.
  Driver->ClearCalls();
  THeader A(8), B(8), C(8);
  // The last argument picks which coming call fails: 2 lets the prepare of A pass and strikes B.
  // Without it the next call fails. Each failure strikes once, so the prepare of C and the
  // repeated add and start go through.
  Driver->FailCall(TWaveInCall::Prepare, MMSYSERR_NOMEM, 2);
  Driver->FailCall(TWaveInCall::AddBuffer, MMSYSERR_ERROR);
  Driver->FailCall(TWaveInCall::Start, MMSYSERR_ALLOCATED);
  EXPECT_EQ(waveInPrepareHeader(H, &A.H, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
  EXPECT_EQ(waveInPrepareHeader(H, &B.H, sizeof(WAVEHDR)), MMSYSERR_NOMEM);
  EXPECT_EQ(B.H.dwFlags, 0u) << "a failed prepare changes nothing";
  EXPECT_EQ(waveInPrepareHeader(H, &C.H, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
  EXPECT_EQ(waveInAddBuffer(H, &A.H, sizeof(WAVEHDR)), MMSYSERR_ERROR);
  EXPECT_EQ(waveInAddBuffer(H, &A.H, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
  EXPECT_EQ(waveInStart(H), MMSYSERR_ALLOCATED);
  EXPECT_FALSE(Driver->LastDevice()->Started());
  EXPECT_EQ(waveInStart(H), MMSYSERR_NOERROR);

  auto Calls = Driver->Calls();
  struct TWant {
    TWaveInCall Call;
    WAVEHDR* Header;
    MMRESULT Result;
  };
  const TWant Want[] = {
      {TWaveInCall::Prepare, &A.H, MMSYSERR_NOERROR},   {TWaveInCall::Prepare, &B.H, MMSYSERR_NOMEM},
      {TWaveInCall::Prepare, &C.H, MMSYSERR_NOERROR},   {TWaveInCall::AddBuffer, &A.H, MMSYSERR_ERROR},
      {TWaveInCall::AddBuffer, &A.H, MMSYSERR_NOERROR}, {TWaveInCall::Start, nullptr, MMSYSERR_ALLOCATED},
      {TWaveInCall::Start, nullptr, MMSYSERR_NOERROR},
  };
  // The sizes have to match before the loop, which uses the same index for both lists.
  ASSERT_EQ(Calls.size(), std::size(Want));
  for (size_t I = 0; I < Calls.size(); ++I) {
    SCOPED_TRACE(I);
    EXPECT_EQ(Calls[I].Call, Want[I].Call) << WaveInCallName(Calls[I].Call);
    EXPECT_EQ(Calls[I].Header, Want[I].Header);
    EXPECT_EQ(Calls[I].Result, Want[I].Result);
    EXPECT_EQ(Calls[I].Handle, H);
  }
  // Entry 4 is the second, successful add of A. Its flags lack WHDR_INQUEUE, so they were taken
  // before the call, and the failed add before it had not queued the header.
  EXPECT_EQ(Calls[4].Flags, WHDR_PREPARED) << "flags as they were before the call";
  EXPECT_EQ(Calls[4].BufferLength, 8u);
  // A is still queued, so the close would be refused without this reset.
  EXPECT_EQ(waveInReset(H), MMSYSERR_NOERROR);
  EXPECT_EQ(waveInClose(H), MMSYSERR_NOERROR);
}

TEST_F(WaveInApi, OpenIsLoggedWithDeviceAndFormatAndCanFail) {
  WAVEFORMATEX F = Pcm(2, 44100);
  Driver->FailCall(TWaveInCall::Open, MMSYSERR_ALLOCATED);
  HWAVEIN H = 0;
  EXPECT_EQ(waveInOpen(&H, WAVE_MAPPER, &F, &TCallbackLog::Proc, reinterpret_cast<uintptr_t>(&Log), CALLBACK_FUNCTION),
            MMSYSERR_ALLOCATED);
  EXPECT_EQ(H, 0);
  H = Open(F);
  auto Opens = Driver->Calls(TWaveInCall::Open);
  ASSERT_EQ(Opens.size(), 2u);
  EXPECT_EQ(Opens[0].Result, MMSYSERR_ALLOCATED);
  EXPECT_EQ(Opens[0].Handle, 0);
  EXPECT_EQ(Opens[1].Result, MMSYSERR_NOERROR);
  EXPECT_EQ(Opens[1].Handle, H);
  EXPECT_EQ(Opens[1].DeviceID, WAVE_MAPPER);
  EXPECT_EQ(std::memcmp(&Opens[1].Format, &F, sizeof F), 0);
  // Both opens are in the log, but the failed one made no device.
  EXPECT_EQ(Driver->Devices().size(), 1u);
}

TEST_F(WaveInApi, ErrorTextsAreSentences) {
  // 999 stands for a code without a text of its own; it must still give a whole sentence.
  for (MMRESULT R : {MMSYSERR_NOERROR, MMSYSERR_BADDEVICEID, MMSYSERR_NODRIVER, WAVERR_STILLPLAYING, MMRESULT{999}}) {
    std::string T = WaveInErrorText(R);
    EXPECT_FALSE(T.empty());
    EXPECT_EQ(T.back(), '.');
  }
  EXPECT_STREQ(WaveInErrorText(MMSYSERR_NODRIVER), "No sound server is available.");
}
