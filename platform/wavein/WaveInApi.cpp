/*
 * Offers C-style wave-in calls on top of the installed driver, mapping each handle to a shared
 * device object. waveInOpen() checks its arguments, has the driver make the device and enters it
 * in the table; later calls look the handle up and forward to the device, and waveInClose() takes
 * the entry out. The table's lock is held just for lookups and changes, not while driver or device
 * calls run, so those may come back into these functions without deadlocking on it.
 */
#include "platform/wavein/WaveInApi.h"

#include <mutex>
#include <new>
#include <unordered_map>

#include "platform/wavein/WaveInDriver.h"

namespace {

struct THandleTable {
  std::mutex Lock;
  std::unordered_map<HWAVEIN, std::shared_ptr<IWaveInDevice>> Devices;
  // Handles are never reused, so a stale one cannot reach a newer device.
  HWAVEIN Next = 0x57A0001;
};

// Never destroyed: callbacks of open devices may still come while statics go away at exit.
THandleTable& Table() {
  static auto* T = new THandleTable;
  return *T;
}

// Returns a shared pointer, so the device outlives the caller's use of it even if another thread
// closes the handle meanwhile.
std::shared_ptr<IWaveInDevice> Find(HWAVEIN hwi) {
  std::lock_guard L(Table().Lock);
  auto It = Table().Devices.find(hwi);
  return It == Table().Devices.end() ? nullptr : It->second;
}

}  // namespace

uint32_t waveInGetNumDevs() {
  auto Driver = InstalledWaveInDriver();
  return Driver ? Driver->GetNumDevs() : 0;
}

MMRESULT waveInOpen(HWAVEIN* phwi, uint32_t uDeviceID, const WAVEFORMATEX* pwfx, WAVEINPROC dwCallback,
                    uintptr_t dwInstance, uint32_t fdwOpen) {
  if (!phwi || !pwfx) return MMSYSERR_INVALPARAM;
  if (fdwOpen != CALLBACK_FUNCTION && fdwOpen != CALLBACK_NULL) return MMSYSERR_INVALFLAG;
  if (fdwOpen == CALLBACK_FUNCTION && !dwCallback) return MMSYSERR_INVALPARAM;
  if (MMRESULT R = CheckWaveInFormat(*pwfx)) return R;
  auto Driver = InstalledWaveInDriver();
  if (!Driver) return MMSYSERR_NODRIVER;
  HWAVEIN Handle;
  {
    // The number is taken first because the driver's Open needs it. A failed open uses it up: if
    // 0x57A0001 fails, the next try gets 0x57A0002.
    std::lock_guard L(Table().Lock);
    Handle = Table().Next++;
  }
  std::shared_ptr<IWaveInDevice> Device;
  MMRESULT R;
  try {
    // With CALLBACK_NULL, a dwCallback that was passed anyway is dropped. Exceptions from the
    // driver's Open become result codes here and do not reach the caller.
    R = Driver->Open(Handle, uDeviceID, *pwfx, fdwOpen == CALLBACK_FUNCTION ? dwCallback : nullptr, dwInstance, Device);
  } catch (const std::bad_alloc&) {
    return MMSYSERR_NOMEM;
  } catch (...) {
    return MMSYSERR_ERROR;
  }
  if (R != MMSYSERR_NOERROR) return R;
  if (!Device) return MMSYSERR_ERROR;
  {
    std::lock_guard L(Table().Lock);
    Table().Devices.emplace(Handle, Device);
  }
  *phwi = Handle;
  // Comes last: the handle is already in the table and in *phwi, so code that this call sets off
  // can use it.
  Device->Opened();
  return MMSYSERR_NOERROR;
}

MMRESULT waveInPrepareHeader(HWAVEIN hwi, WAVEHDR* pwh, uint32_t cbwh) {
  auto D = Find(hwi);
  return D ? D->PrepareHeader(pwh, cbwh) : MMSYSERR_INVALHANDLE;
}

MMRESULT waveInUnprepareHeader(HWAVEIN hwi, WAVEHDR* pwh, uint32_t cbwh) {
  auto D = Find(hwi);
  return D ? D->UnprepareHeader(pwh, cbwh) : MMSYSERR_INVALHANDLE;
}

MMRESULT waveInAddBuffer(HWAVEIN hwi, WAVEHDR* pwh, uint32_t cbwh) {
  auto D = Find(hwi);
  return D ? D->AddBuffer(pwh, cbwh) : MMSYSERR_INVALHANDLE;
}

MMRESULT waveInStart(HWAVEIN hwi) {
  auto D = Find(hwi);
  return D ? D->Start() : MMSYSERR_INVALHANDLE;
}

MMRESULT waveInStop(HWAVEIN hwi) {
  auto D = Find(hwi);
  return D ? D->Stop() : MMSYSERR_INVALHANDLE;
}

MMRESULT waveInReset(HWAVEIN hwi) {
  auto D = Find(hwi);
  return D ? D->Reset() : MMSYSERR_INVALHANDLE;
}

MMRESULT waveInClose(HWAVEIN hwi) {
  auto D = Find(hwi);
  if (!D) return MMSYSERR_INVALHANDLE;
  MMRESULT R = D->Close();
  // A close that fails keeps the entry, so the handle still works and the caller can try again. On
  // success D holds on to the device past the erase, so dropping the entry does not destroy it
  // under the lock.
  if (R == MMSYSERR_NOERROR) {
    std::lock_guard L(Table().Lock);
    Table().Devices.erase(hwi);
  }
  return R;
}

const char* WaveInErrorText(MMRESULT AResult) {
  switch (AResult) {
    case MMSYSERR_NOERROR: return "The operation succeeded.";
    case MMSYSERR_ERROR: return "The sound device failed.";
    case MMSYSERR_BADDEVICEID: return "There is no such sound input device.";
    case MMSYSERR_NOTENABLED: return "The sound driver is not enabled.";
    case MMSYSERR_ALLOCATED: return "The sound input device is in use.";
    case MMSYSERR_INVALHANDLE: return "The sound input device handle is not open.";
    case MMSYSERR_NODRIVER: return "No sound server is available.";
    case MMSYSERR_NOMEM: return "There is not enough memory for the sound device.";
    case MMSYSERR_NOTSUPPORTED: return "The sound device does not support this.";
    case MMSYSERR_INVALFLAG: return "An invalid flag was given.";
    case MMSYSERR_INVALPARAM: return "An invalid parameter was given.";
    case WAVERR_BADFORMAT: return "The sound input device does not support this format.";
    case WAVERR_STILLPLAYING: return "The sound input device still holds buffers.";
    case WAVERR_UNPREPARED: return "The buffer has not been prepared.";
    default: return "Unknown sound device error.";
  }
}
