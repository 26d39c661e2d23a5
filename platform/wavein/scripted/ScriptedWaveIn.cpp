/*
 * Stands in for a real wave-in driver: it plays devices whose sound, failures and timing the
 * calling code decides, and logs the calls made to them. Open makes a device around its own header
 * queue, and the device's control calls pass through one routine that runs a hook, logs the call,
 * applies an armed failure and only then touches the queue. Sound enters through Feed or
 * DeliverBlock, which go to the queue directly and are not logged. Driver and devices share one
 * locked state, which lives until the last of them is gone.
 */
#include "platform/wavein/scripted/ScriptedWaveIn.h"

#include <mutex>

namespace {

// Remaining includes the call that fails: armed with 3, two calls of the kind pass and the third
// gets Code.
struct TFailure {
  TWaveInCall Call;
  MMRESULT Code;
  uint32_t Remaining;  // calls of that kind still to pass before it strikes
};

}  // namespace

// Lock also guards the driver's device list. Its methods expect it held and don't take it
// themselves, since a std::mutex must not be locked twice by one thread.
struct TScriptedWaveInDriver::TShared {
  mutable std::mutex Lock;
  uint32_t DeviceCount = 1;
  std::vector<TFailure> Failures;
  std::vector<TWaveInCallRecord> Log;
  std::shared_ptr<const TScriptedWaveInDriver::TBeforeCall> BeforeCall;

  // Lock held. Counts the call against every armed failure of its kind; the code of the
  // one that strikes now, or MMSYSERR_NOERROR.
  MMRESULT Strike(TWaveInCall ACall) {
    MMRESULT Code = MMSYSERR_NOERROR;
    for (auto It = Failures.begin(); It != Failures.end();) {
      // The kind is tested first, so calls of other kinds don't use up the count. Two Start
      // failures armed with 1 and 2 strike on the first and second Start.
      if (It->Call == ACall && --It->Remaining == 0) {
        // When several strike on the same call, the one armed first gives the code and the others
        // are used up with it.
        if (Code == MMSYSERR_NOERROR) Code = It->Code;
        It = Failures.erase(It);
      } else {
        ++It;
      }
    }
    return Code;
  }
  // Lock held; returns the record's index.
  size_t Record(TWaveInCall ACall, HWAVEIN AHandle, WAVEHDR* AHeader) {
    TWaveInCallRecord R{};
    R.Call = ACall;
    R.Handle = AHandle;
    R.Header = AHeader;
    // Length and flags are copied now because the step that follows may change the header.
    if (AHeader) {
      R.BufferLength = AHeader->dwBufferLength;
      R.Flags = AHeader->dwFlags;
    }
    Log.push_back(R);
    return Log.size() - 1;
  }
};

const char* WaveInCallName(TWaveInCall ACall) {
  switch (ACall) {
    case TWaveInCall::GetNumDevs: return "GetNumDevs";
    case TWaveInCall::Open: return "Open";
    case TWaveInCall::Prepare: return "Prepare";
    case TWaveInCall::Unprepare: return "Unprepare";
    case TWaveInCall::AddBuffer: return "AddBuffer";
    case TWaveInCall::Start: return "Start";
    case TWaveInCall::Stop: return "Stop";
    case TWaveInCall::Reset: return "Reset";
    case TWaveInCall::Close: return "Close";
  }
  return "?";
}

TScriptedWaveInDriver::TScriptedWaveInDriver() : FShared(std::make_shared<TShared>()) {}

TScriptedWaveInDriver::~TScriptedWaveInDriver() = default;

// Logged, but armed failures are not consulted here: the result is a count and has no room for an
// error code.
uint32_t TScriptedWaveInDriver::GetNumDevs() {
  std::lock_guard L(FShared->Lock);
  size_t I = FShared->Record(TWaveInCall::GetNumDevs, 0, nullptr);
  FShared->Log[I].Result = MMSYSERR_NOERROR;
  return FShared->DeviceCount;
}

MMRESULT TScriptedWaveInDriver::Open(HWAVEIN AHandle, uint32_t ADeviceID, const WAVEFORMATEX& AFormat,
                                     WAVEINPROC ACallback, uintptr_t AInstance,
                                     std::shared_ptr<IWaveInDevice>& ADevice) {
  std::lock_guard L(FShared->Lock);
  // The handle stays 0 in the record until the open succeeds.
  size_t I = FShared->Record(TWaveInCall::Open, 0, nullptr);
  FShared->Log[I].DeviceID = ADeviceID;
  FShared->Log[I].Format = AFormat;
  // Struck before the device number is checked, so an open with a bad number still counts against
  // an armed failure.
  MMRESULT R = FShared->Strike(TWaveInCall::Open);
  if (R == MMSYSERR_NOERROR) {
    // With no devices even WAVE_MAPPER is refused. With two, numbers 0 and 1 pass and 2 does not.
    if (FShared->DeviceCount == 0 || (ADeviceID != WAVE_MAPPER && ADeviceID >= FShared->DeviceCount))
      R = MMSYSERR_BADDEVICEID;
  }
  if (R == MMSYSERR_NOERROR) {
    // The mapper opens device 0 but reports its input as "default", while an explicit 0 reports
    // "0".
    uint32_t Id = ADeviceID == WAVE_MAPPER ? 0 : ADeviceID;
    auto Device = std::make_shared<TScriptedWaveInDevice>(FShared, AHandle, Id, AFormat, ACallback, AInstance,
                                                          ADeviceID == WAVE_MAPPER ? std::string("default")
                                                                                   : std::to_string(ADeviceID));
    // The driver keeps its own reference, so a device can still be inspected after its user has
    // closed and released it.
    FDevices.push_back(Device);
    ADevice = Device;
    FShared->Log[I].Handle = AHandle;
  }
  FShared->Log[I].Result = R;
  return R;
}

void TScriptedWaveInDriver::SetDeviceCount(uint32_t ACount) {
  std::lock_guard L(FShared->Lock);
  FShared->DeviceCount = ACount;
}

void TScriptedWaveInDriver::FailCall(TWaveInCall ACall, MMRESULT ACode, uint32_t AOccurrence) {
  std::lock_guard L(FShared->Lock);
  // An occurrence of 0 is taken as 1, because Strike decrements before comparing and an unsigned 0
  // would wrap round.
  FShared->Failures.push_back(TFailure{ACall, ACode, AOccurrence < 1 ? 1 : AOccurrence});
}

void TScriptedWaveInDriver::SetBeforeCall(TBeforeCall AHook) {
  std::lock_guard L(FShared->Lock);
  // Held by shared pointer so that a call already running the old hook keeps it alive while it is
  // replaced. An empty hook becomes null, which run_Logged tests for.
  FShared->BeforeCall = AHook ? std::make_shared<const TBeforeCall>(std::move(AHook)) : nullptr;
}

void TScriptedWaveInDriver::ClearFailures() {
  std::lock_guard L(FShared->Lock);
  FShared->Failures.clear();
}

// A copy, so it can be read without the lock. A call still in progress is already in it, before
// its result is set.
std::vector<TWaveInCallRecord> TScriptedWaveInDriver::Calls() const {
  std::lock_guard L(FShared->Lock);
  return FShared->Log;
}

std::vector<TWaveInCallRecord> TScriptedWaveInDriver::Calls(TWaveInCall AKind) const {
  std::lock_guard L(FShared->Lock);
  std::vector<TWaveInCallRecord> Out;
  for (const auto& R : FShared->Log)
    if (R.Call == AKind) Out.push_back(R);
  return Out;
}

void TScriptedWaveInDriver::ClearCalls() {
  std::lock_guard L(FShared->Lock);
  FShared->Log.clear();
}

std::vector<std::shared_ptr<TScriptedWaveInDevice>> TScriptedWaveInDriver::Devices() const {
  std::lock_guard L(FShared->Lock);
  return FDevices;
}

// Null until an open has succeeded.
std::shared_ptr<TScriptedWaveInDevice> TScriptedWaveInDriver::LastDevice() const {
  std::lock_guard L(FShared->Lock);
  return FDevices.empty() ? nullptr : FDevices.back();
}

// --- device

TScriptedWaveInDevice::TScriptedWaveInDevice(std::shared_ptr<TScriptedWaveInDriver::TShared> AShared, HWAVEIN AHandle,
                                             uint32_t ADeviceID, const WAVEFORMATEX& AFormat, WAVEINPROC ACallback,
                                             uintptr_t AInstance, std::string AInputName)
    : FShared(std::move(AShared)),
      FHandle(AHandle),
      FDeviceID(ADeviceID),
      FFormat(AFormat),
      FInputName(std::move(AInputName)),
      FQueue(AHandle, ACallback, AInstance) {}

TScriptedWaveInDevice::~TScriptedWaveInDevice() = default;

void TScriptedWaveInDevice::Opened() { FQueue.PostOpen(); }

// Common path of the device's control calls; AStep is the queue work to do if no failure strikes.
MMRESULT TScriptedWaveInDevice::run_Logged(TWaveInCall ACall, WAVEHDR* pwh,
                                           MMRESULT (TScriptedWaveInDevice::*AStep)(WAVEHDR*, uint32_t),
                                           uint32_t cbwh) {
  std::shared_ptr<const TScriptedWaveInDriver::TBeforeCall> Hook;
  {
    std::lock_guard L(FShared->Lock);
    Hook = FShared->BeforeCall;
  }
  // Run without the lock, so the hook may call the driver or device itself. Such calls are logged
  // ahead of this one, and changes it makes to the header show in this record.
  if (Hook) (*Hook)(ACall, pwh);
  size_t I;
  MMRESULT R;
  {
    std::lock_guard L(FShared->Lock);
    I = FShared->Record(ACall, FHandle, pwh);
    // A struck failure skips the step, so the queue is left as it was: a failed Close, for one,
    // closes nothing.
    R = FShared->Strike(ACall);
  }
  // The step may wait for callbacks, which log calls of their own.
  if (R == MMSYSERR_NOERROR) R = (this->*AStep)(pwh, cbwh);
  std::lock_guard L(FShared->Lock);
  // Found again by index, since records added meanwhile may have moved the log's storage.
  FShared->Log[I].Result = R;
  return R;
}

MMRESULT TScriptedWaveInDevice::PrepareHeader(WAVEHDR* pwh, uint32_t cbwh) {
  return run_Logged(TWaveInCall::Prepare, pwh, &TScriptedWaveInDevice::do_Prepare, cbwh);
}
MMRESULT TScriptedWaveInDevice::UnprepareHeader(WAVEHDR* pwh, uint32_t cbwh) {
  return run_Logged(TWaveInCall::Unprepare, pwh, &TScriptedWaveInDevice::do_Unprepare, cbwh);
}
MMRESULT TScriptedWaveInDevice::AddBuffer(WAVEHDR* pwh, uint32_t cbwh) {
  return run_Logged(TWaveInCall::AddBuffer, pwh, &TScriptedWaveInDevice::do_AddBuffer, cbwh);
}
MMRESULT TScriptedWaveInDevice::Start() {
  return run_Logged(TWaveInCall::Start, nullptr, &TScriptedWaveInDevice::do_Start, 0);
}
MMRESULT TScriptedWaveInDevice::Stop() {
  return run_Logged(TWaveInCall::Stop, nullptr, &TScriptedWaveInDevice::do_Stop, 0);
}
MMRESULT TScriptedWaveInDevice::Reset() {
  return run_Logged(TWaveInCall::Reset, nullptr, &TScriptedWaveInDevice::do_Reset, 0);
}
MMRESULT TScriptedWaveInDevice::Close() {
  return run_Logged(TWaveInCall::Close, nullptr, &TScriptedWaveInDevice::do_Close, 0);
}

// These adapters share one signature so that run_Logged can take any of them as its step; the
// unused arguments are dropped.
MMRESULT TScriptedWaveInDevice::do_Prepare(WAVEHDR* pwh, uint32_t cbwh) { return FQueue.Prepare(pwh, cbwh); }
MMRESULT TScriptedWaveInDevice::do_Unprepare(WAVEHDR* pwh, uint32_t cbwh) { return FQueue.Unprepare(pwh, cbwh); }
MMRESULT TScriptedWaveInDevice::do_AddBuffer(WAVEHDR* pwh, uint32_t cbwh) { return FQueue.AddBuffer(pwh, cbwh); }
MMRESULT TScriptedWaveInDevice::do_Start(WAVEHDR*, uint32_t) { return FQueue.Start(); }
MMRESULT TScriptedWaveInDevice::do_Stop(WAVEHDR*, uint32_t) { return FQueue.Stop(); }
MMRESULT TScriptedWaveInDevice::do_Reset(WAVEHDR*, uint32_t) { return FQueue.Reset(); }
MMRESULT TScriptedWaveInDevice::do_Close(WAVEHDR*, uint32_t) {
  MMRESULT R = FQueue.BeginClose();
  // Finished only once the queue has agreed to close; otherwise its refusal is returned and the
  // device stays open.
  if (R == MMSYSERR_NOERROR) FQueue.FinishClose();
  return R;
}

// Delivers one block into the first waiting buffer. If that is 100 bytes long, 100 bytes are just
// written, 40 are written and the block then ended early, and 101 are refused with nothing
// written.
bool TScriptedWaveInDevice::DeliverBlock(const void* AData, uint32_t ASize) {
  uint32_t Length = FQueue.FirstBufferLength();
  if (Length == 0 || ASize > Length || !FQueue.Started()) return false;
  if (ASize == Length) return FQueue.Write(AData, ASize) == ASize;
  if (FQueue.Write(AData, ASize) != ASize) return false;
  return FQueue.EndBlock();
}

void TScriptedWaveInDevice::ReportInput(TInputState AState) { ReportInputState(AState, FInputName); }

// Unlike DeliverBlock, checks nothing beforehand and ends no block; the result is what the queue
// reports as taken.
size_t TScriptedWaveInDevice::Feed(const void* AData, size_t ASize) { return FQueue.Write(AData, ASize); }

bool TScriptedWaveInDevice::WaitDelivered(std::chrono::milliseconds ATimeout) { return FQueue.WaitDelivered(ATimeout); }

bool TScriptedWaveInDevice::Started() const { return FQueue.Started(); }
bool TScriptedWaveInDevice::Closed() const { return FQueue.Closed(); }
size_t TScriptedWaveInDevice::QueuedCount() const { return FQueue.QueuedCount(); }
