#include "platform/wavein/mix/MixWaveIn.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <thread>

#include "platform/rtl/Exceptions.h"
#include "platform/wavein/WaveInQueue.h"
#include "platform/wavein/mix/MixEngine.h"

namespace {

// How much sound the headers the mixed device keeps queued at each inner device hold. What
// finds no header is lost, and after the process was held up each input comes in one burst
// while a block of A may wait for B's: the headers must hold more than such a burst.
constexpr uint32_t INNER_QUEUE_MS = 2000;
// B's buffer in the mixer keeps B's sound for as long, so that A's burst meets it.
static_assert(INNER_QUEUE_MS <= MAX_BUFFER_MS);
constexpr size_t MIN_INNER_HEADERS = 16;
// B's blocks are short, so that B's data is never far behind A's.
constexpr uint32_t B_BLOCK_MS = 10;

struct TTap {
  std::mutex Lock;  // held during a call, so that removing the tap waits for it
  TMixInputTap Tap;
};

// Never destroyed: a device's thread may still mix while static objects go away at exit.
TTap& Tap() {
  static auto* T = new TTap;
  return *T;
}

struct TLastStats {
  std::mutex Lock;
  TMixStats Stats;
};

TLastStats& LastStats() {
  static auto* S = new TLastStats;
  return *S;
}

void CallTap(int AInput, const int16_t* ASamples, size_t AFrames, const WAVEFORMATEX& AFormat) {
  TTap& T = Tap();
  std::lock_guard L(T.Lock);
  if (T.Tap) T.Tap(AInput, ASamples, AFrames, AFormat.nChannels, AFormat.nSamplesPerSec);
}

size_t BBlockFrames(const WAVEFORMATEX& AFormat) {
  return std::max<size_t>(AFormat.nSamplesPerSec * B_BLOCK_MS / 1000, 1);
}

bool IsOwnNumber(int32_t AId) { return AId >= MIX_DEVICE_FIRST && AId <= SILENCE_DEVICE_ID; }

// --- the mixed device

struct TInnerHeader {
  WAVEHDR Header{};
  std::vector<char> Data;
  bool Queued = false;  // at the inner device; under TMixState::Lock
};

struct TMixState;

struct TInput {
  TMixState* Owner = nullptr;
  int Which = 0;                          // 0 = A, 1 = B
  std::shared_ptr<IWaveInDevice> Device;  // null: B could not be opened, silence for it
  std::vector<std::unique_ptr<TInnerHeader>> Headers;
};

void InnerProc(HWAVEIN, uint32_t AMsg, uintptr_t AInstance, uintptr_t AParam1, uintptr_t);

struct TMixState : std::enable_shared_from_this<TMixState> {
  TMixState(HWAVEIN AHandle, const WAVEFORMATEX& AFormat, WAVEINPROC ACallback, uintptr_t AInstance)
      : Format(AFormat),
        Queue(AHandle, ACallback, AInstance),
        Engine(AFormat.nChannels, AFormat.nSamplesPerSec, BBlockFrames(AFormat)) {
    for (int I = 0; I < 2; ++I) {
      Inputs[I].Owner = this;
      Inputs[I].Which = I;
    }
  }
  // Closed by Close; the destructor only meets inputs still open when the device is dropped
  // unclosed, and then nothing can keep the state alive any more.
  ~TMixState() { CloseInputs(false); }

  const WAVEFORMATEX Format;
  TWaveInQueue Queue;
  TMixEngine Engine;
  TInput Inputs[2];

  std::mutex Control;  // one of Start / Stop / Reset / Close at a time
  std::mutex Lock;     // Running and the inner headers' Queued flags
  bool Running = false;
  bool InputsClosed = false;

  // Only A's delivery thread touches these.
  std::vector<int16_t> MixOut, BUsed;

  // Control held. Creates the inner headers on first use: A's as long as the recorder's
  // (so that A's pace is the recorder's blocks), B's short.
  void MakeHeaders() {
    const uint32_t Align = Format.nBlockAlign;
    uint32_t First = Queue.FirstBufferLength() / Align * Align;
    const uint32_t Lengths[2] = {First ? First
                                       : std::max<uint32_t>(Format.nSamplesPerSec * B_BLOCK_MS / 1000, 1) * Align,
                                 std::max<uint32_t>(Format.nSamplesPerSec * B_BLOCK_MS / 1000, 1) * Align};
    for (int I = 0; I < 2; ++I) {
      TInput& In = Inputs[I];
      if (!In.Device || !In.Headers.empty()) continue;
      const uint64_t QueueBytes = uint64_t(Format.nAvgBytesPerSec) * INNER_QUEUE_MS / 1000;
      const size_t Count = std::max<size_t>(MIN_INNER_HEADERS, (QueueBytes + Lengths[I] - 1) / Lengths[I]);
      for (size_t K = 0; K < Count; ++K) {
        auto H = std::make_unique<TInnerHeader>();
        H->Data.resize(Lengths[I]);
        H->Header.lpData = H->Data.data();
        H->Header.dwBufferLength = Lengths[I];
        if (In.Device->PrepareHeader(&H->Header, sizeof(WAVEHDR)) != MMSYSERR_NOERROR) break;
        In.Headers.push_back(std::move(H));
      }
    }
  }

  // Control held, inner devices stopped. Gives every header we hold back to its device.
  void QueueHeaders() {
    for (TInput& In : Inputs) {
      if (!In.Device) continue;
      for (auto& H : In.Headers) {
        {
          std::lock_guard L(Lock);
          if (H->Queued) continue;
        }
        MMRESULT R = In.Device->AddBuffer(&H->Header, sizeof(WAVEHDR));
        std::lock_guard L(Lock);
        H->Queued = R == MMSYSERR_NOERROR;
      }
    }
  }

  MMRESULT Start() {
    std::lock_guard C(Control);
    if (Queue.Closed()) return MMSYSERR_INVALHANDLE;
    if (Queue.Started()) return MMSYSERR_NOERROR;
    MakeHeaders();
    if (Inputs[0].Headers.empty()) return MMSYSERR_NOMEM;
    Engine.Restart();
    QueueHeaders();
    MMRESULT R = Queue.Start();
    if (R != MMSYSERR_NOERROR) return R;
    {
      std::lock_guard L(Lock);
      Running = true;
    }
    // B first, so that its first blocks are there when A's first block comes.
    if (Inputs[1].Device) Inputs[1].Device->Start();
    R = Inputs[0].Device->Start();
    if (R != MMSYSERR_NOERROR) {
      StopInputs(false);
      Queue.Stop();
    }
    return R;
  }

  // Control held. The callbacks for what the inner devices hand back have run on return.
  void StopInputs(bool AReset) {
    {
      std::lock_guard L(Lock);
      Running = false;
    }
    // A first: its last partial block is mixed while B's data is still there.
    for (TInput& In : Inputs)
      if (In.Device) AReset ? In.Device->Reset() : In.Device->Stop();
  }

  MMRESULT Stop() {
    std::lock_guard C(Control);
    if (Queue.Closed()) return MMSYSERR_INVALHANDLE;
    StopInputs(false);
    return Queue.Stop();
  }

  MMRESULT Reset() {
    std::lock_guard C(Control);
    if (Queue.Closed()) return MMSYSERR_INVALHANDLE;
    StopInputs(true);
    return Queue.Reset();
  }

  MMRESULT Close() {
    std::lock_guard C(Control);
    MMRESULT R = Queue.BeginClose();
    if (R != MMSYSERR_NOERROR) return R;
    CloseInputs(true);
    Queue.FinishClose();
    return MMSYSERR_NOERROR;
  }

  // Hands every header back, unprepares and closes the inner devices. An inner device that
  // refuses to close may still call back into this state and write into its headers, so then
  // the state is kept for good (AKeep) rather than freed under it.
  void CloseInputs(bool AKeep) {
    if (InputsClosed) return;
    InputsClosed = true;
    StopInputs(true);
    bool Refused = false;
    for (TInput& In : Inputs) {
      if (!In.Device) continue;
      for (auto& H : In.Headers) In.Device->UnprepareHeader(&H->Header, sizeof(WAVEHDR));
      if (In.Device->Close() != MMSYSERR_NOERROR) Refused = true;
    }
    if (Refused && AKeep) new std::shared_ptr<TMixState>(shared_from_this());  // deliberately never freed
    std::lock_guard L(LastStats().Lock);
    LastStats().Stats = Engine.Stats();
  }

  // On an inner device's delivery thread.
  void OnData(TInput& AIn, WAVEHDR* AHeader) {
    const size_t Align = Format.nBlockAlign;
    const size_t Frames = AHeader->dwBytesRecorded / Align;
    const auto* Samples = reinterpret_cast<const int16_t*>(AHeader->lpData);
    if (AIn.Which == 1) {
      if (Frames) Engine.PushB(Samples, Frames);
    } else if (Frames) {
      const size_t N = Frames * Format.nChannels;
      MixOut.resize(N);
      BUsed.resize(N);
      Engine.Mix(Samples, Frames, MixOut.data(), BUsed.data());
      CallTap(0, Samples, Frames, Format);
      CallTap(1, BUsed.data(), Frames, Format);
      Queue.Write(MixOut.data(), Frames * Align);
    }
    // Back to the device while recording; otherwise it waits for the next Start.
    TInnerHeader* Own = nullptr;
    bool Again;
    {
      std::lock_guard L(Lock);
      for (auto& H : AIn.Headers)
        if (&H->Header == AHeader) Own = H.get();
      if (!Own) return;
      Own->Queued = false;
      Again = Running;
      if (Again) Own->Queued = true;  // claimed before the call, so Start cannot add it twice
    }
    if (Again && AIn.Device->AddBuffer(AHeader, sizeof(WAVEHDR)) != MMSYSERR_NOERROR) {
      std::lock_guard L(Lock);
      Own->Queued = false;
    }
  }
};

void InnerProc(HWAVEIN, uint32_t AMsg, uintptr_t AInstance, uintptr_t AParam1, uintptr_t) {
  if (AMsg != WIM_DATA) return;
  auto* In = reinterpret_cast<TInput*>(AInstance);
  In->Owner->OnData(*In, reinterpret_cast<WAVEHDR*>(AParam1));
}

class TMixWaveInDevice : public IWaveInDevice {
public:
  explicit TMixWaveInDevice(std::shared_ptr<TMixState> AState) : FState(std::move(AState)) {}
  void Opened() override { FState->Queue.PostOpen(); }
  MMRESULT PrepareHeader(WAVEHDR* pwh, uint32_t cbwh) override { return FState->Queue.Prepare(pwh, cbwh); }
  MMRESULT UnprepareHeader(WAVEHDR* pwh, uint32_t cbwh) override { return FState->Queue.Unprepare(pwh, cbwh); }
  MMRESULT AddBuffer(WAVEHDR* pwh, uint32_t cbwh) override { return FState->Queue.AddBuffer(pwh, cbwh); }
  MMRESULT Start() override { return FState->Start(); }
  MMRESULT Stop() override { return FState->Stop(); }
  MMRESULT Reset() override { return FState->Reset(); }
  MMRESULT Close() override { return FState->Close(); }

private:
  std::shared_ptr<TMixState> FState;
};

// --- the silence device

class TSilenceWaveInDevice : public IWaveInDevice {
public:
  TSilenceWaveInDevice(HWAVEIN AHandle, const WAVEFORMATEX& AFormat, WAVEINPROC ACallback, uintptr_t AInstance)
      : FFormat(AFormat), FQueue(AHandle, ACallback, AInstance) {
    FWorker = std::thread([this] { Run(); });
  }
  ~TSilenceWaveInDevice() override { EndWorker(); }

  void Opened() override { FQueue.PostOpen(); }
  MMRESULT PrepareHeader(WAVEHDR* pwh, uint32_t cbwh) override { return FQueue.Prepare(pwh, cbwh); }
  MMRESULT UnprepareHeader(WAVEHDR* pwh, uint32_t cbwh) override { return FQueue.Unprepare(pwh, cbwh); }
  MMRESULT AddBuffer(WAVEHDR* pwh, uint32_t cbwh) override { return FQueue.AddBuffer(pwh, cbwh); }

  MMRESULT Start() override {
    MMRESULT R = FQueue.Start();
    if (R != MMSYSERR_NOERROR) return R;
    std::lock_guard L(FLock);
    if (!FRunning) {
      FRunning = true;
      FOrigin = std::chrono::steady_clock::now();
      FWritten = 0;
      FChanged.notify_all();
    }
    return R;
  }
  MMRESULT Stop() override {
    Pause();
    return FQueue.Stop();
  }
  MMRESULT Reset() override {
    Pause();
    return FQueue.Reset();
  }
  MMRESULT Close() override {
    MMRESULT R = FQueue.BeginClose();
    if (R != MMSYSERR_NOERROR) return R;
    EndWorker();
    FQueue.FinishClose();
    return R;
  }

private:
  void Pause() {
    std::lock_guard L(FLock);
    FRunning = false;
    FChanged.notify_all();
  }

  void EndWorker() {
    {
      std::lock_guard L(FLock);
      FQuit = true;
      FChanged.notify_all();
    }
    if (FWorker.joinable()) FWorker.join();
  }

  // Sleeps until the first queued header is due to be full, then writes the silence that the
  // clock says has passed; the count follows the clock, not the number of wake-ups.
  void Run() {
    using namespace std::chrono;
    const uint64_t BytesPerSec = FFormat.nAvgBytesPerSec, Align = FFormat.nBlockAlign;
    const uint8_t Fill = FFormat.wBitsPerSample == 8 ? 0x80 : 0x00;
    std::unique_lock L(FLock);
    for (;;) {
      FChanged.wait(L, [&] { return FRunning || FQuit; });
      if (FQuit) return;
      uint64_t Block = FQueue.FirstBufferLength();
      if (Block == 0) Block = std::max<uint64_t>(BytesPerSec / 100 / Align, 1) * Align;
      const auto Due = FOrigin + duration_cast<steady_clock::duration>(
                                     duration<double>(double(FWritten + Block) / double(BytesPerSec)));
      const auto Origin = FOrigin;
      if (FChanged.wait_until(L, Due, [&] { return !FRunning || FQuit || FOrigin != Origin; })) continue;
      const double Elapsed = duration<double>(steady_clock::now() - FOrigin).count();
      const uint64_t Target = uint64_t(Elapsed * double(BytesPerSec)) / Align * Align;
      if (Target > FWritten) {
        FQueue.WriteSilence(Target - FWritten, Fill);
        FWritten = Target;
      }
    }
  }

  const WAVEFORMATEX FFormat;
  TWaveInQueue FQueue;
  std::mutex FLock;
  std::condition_variable FChanged;
  bool FRunning = false;
  bool FQuit = false;
  std::chrono::steady_clock::time_point FOrigin;
  uint64_t FWritten = 0;  // bytes of silence since FOrigin
  std::thread FWorker;    // last: starts after everything it uses
};

std::shared_ptr<TMixWaveInDriver> InstalledMixDriver() {
  auto D = std::dynamic_pointer_cast<TMixWaveInDriver>(InstalledWaveInDriver());
  if (!D) throw Exception("The installed sound input driver cannot mix inputs or record silence.");
  return D;
}

}  // namespace

TMixWaveInDriver::TMixWaveInDriver(std::shared_ptr<IWaveInDriver> AInner) : FInner(std::move(AInner)) {
  if (!FInner) throw Exception("The sound mixer needs a sound input driver to wrap.");
}

TMixWaveInDriver::~TMixWaveInDriver() = default;

uint32_t TMixWaveInDriver::GetNumDevs() { return FInner->GetNumDevs(); }

int32_t TMixWaveInDriver::MixDeviceID(int32_t ADeviceA, int32_t ADeviceB) {
  if (IsOwnNumber(ADeviceA) || IsOwnNumber(ADeviceB))
    throw Exception("A mixed sound input can only mix inputs of the sound server.");
  std::lock_guard L(FLock);
  for (size_t I = 0; I < FPairs.size(); ++I)
    if (FPairs[I] == std::make_pair(ADeviceA, ADeviceB)) return MIX_DEVICE_FIRST + int32_t(I);
  if (FPairs.size() > size_t(MIX_DEVICE_LAST - MIX_DEVICE_FIRST))
    throw Exception("There are too many mixed sound inputs.");
  FPairs.emplace_back(ADeviceA, ADeviceB);
  return MIX_DEVICE_FIRST + int32_t(FPairs.size() - 1);
}

MMRESULT TMixWaveInDriver::Open(HWAVEIN AHandle, uint32_t ADeviceID, const WAVEFORMATEX& AFormat, WAVEINPROC ACallback,
                                uintptr_t AInstance, std::shared_ptr<IWaveInDevice>& ADevice) {
  const int32_t Id = static_cast<int32_t>(ADeviceID);
  if (Id == SILENCE_DEVICE_ID) {
    ADevice = std::make_shared<TSilenceWaveInDevice>(AHandle, AFormat, ACallback, AInstance);
    return MMSYSERR_NOERROR;
  }
  if (!IsOwnNumber(Id)) return FInner->Open(AHandle, ADeviceID, AFormat, ACallback, AInstance, ADevice);

  std::pair<int32_t, int32_t> Pair;
  {
    std::lock_guard L(FLock);
    size_t I = size_t(Id - MIX_DEVICE_FIRST);
    if (I >= FPairs.size()) return MMSYSERR_BADDEVICEID;
    Pair = FPairs[I];
  }
  if (AFormat.wBitsPerSample != 16) return WAVERR_BADFORMAT;
  auto State = std::make_shared<TMixState>(AHandle, AFormat, ACallback, AInstance);
  const int32_t Ids[2] = {Pair.first, Pair.second};
  for (int I = 0; I < 2; ++I) {
    TInput& In = State->Inputs[I];
    MMRESULT R = FInner->Open(AHandle, uint32_t(Ids[I]), AFormat, &InnerProc, reinterpret_cast<uintptr_t>(&In),
                              In.Device);
    if (R != MMSYSERR_NOERROR) {
      In.Device = nullptr;
      if (I == 0) return R;  // without the pacing input there is nothing to record
      continue;              // without B, A alone (B is silence)
    }
    In.Device->Opened();
  }
  ADevice = std::make_shared<TMixWaveInDevice>(std::move(State));
  return MMSYSERR_NOERROR;
}

int32_t MixDeviceID(int32_t ADeviceA, int32_t ADeviceB) {
  return InstalledMixDriver()->MixDeviceID(ADeviceA, ADeviceB);
}

int32_t SilenceDeviceID() { return InstalledMixDriver()->SilenceDeviceID(); }

TMixStats LastMixStats() {
  std::lock_guard L(LastStats().Lock);
  return LastStats().Stats;
}

void SetMixInputTap(TMixInputTap ATap) {
  std::lock_guard L(Tap().Lock);
  Tap().Tap = std::move(ATap);
}
