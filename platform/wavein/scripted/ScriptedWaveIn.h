#pragma once
// A wave-in driver for tests: devices whose blocks the test delivers, calls that fail on
// demand, and a log of every call that reached a driver or device, in order.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/wavein/InputStatus.h"
#include "platform/wavein/WaveInDriver.h"
#include "platform/wavein/WaveInQueue.h"

enum class TWaveInCall { GetNumDevs, Open, Prepare, Unprepare, AddBuffer, Start, Stop, Reset, Close };

const char* WaveInCallName(TWaveInCall ACall);

struct TWaveInCallRecord {
  TWaveInCall Call;
  HWAVEIN Handle;         // 0 for GetNumDevs and a failed Open
  WAVEHDR* Header;        // header calls only
  uint32_t BufferLength;  // the header's dwBufferLength at the call
  uint32_t Flags;         // the header's dwFlags at the call, before the call changed them
  uint32_t DeviceID;      // Open only
  WAVEFORMATEX Format;    // Open only
  MMRESULT Result;
};

class TScriptedWaveInDevice;

class TScriptedWaveInDriver : public IWaveInDriver {
public:
  TScriptedWaveInDriver();
  ~TScriptedWaveInDriver() override;

  uint32_t GetNumDevs() override;
  MMRESULT Open(HWAVEIN AHandle, uint32_t ADeviceID, const WAVEFORMATEX& AFormat, WAVEINPROC ACallback,
                uintptr_t AInstance, std::shared_ptr<IWaveInDevice>& ADevice) override;

  // 1 device unless set; WAVE_MAPPER opens device 0.
  void SetDeviceCount(uint32_t ACount);
  // The AOccurrence-th call of that kind from now on (1 = the next one) fails with ACode
  // and changes nothing. Several failures may be armed at once.
  void FailCall(TWaveInCall ACall, MMRESULT ACode, uint32_t AOccurrence = 1);
  // Every failure armed and not yet used is dropped.
  void ClearFailures();
  // Called on the calling thread before each device call is carried out (and logged),
  // outside every lock: lets a test hold a call where it happens. Empty: none.
  using TBeforeCall = std::function<void(TWaveInCall ACall, WAVEHDR* AHeader)>;
  void SetBeforeCall(TBeforeCall AHook);

  std::vector<TWaveInCallRecord> Calls() const;
  std::vector<TWaveInCallRecord> Calls(TWaveInCall AKind) const;
  void ClearCalls();

  // Devices in the order they were opened (closed ones included).
  std::vector<std::shared_ptr<TScriptedWaveInDevice>> Devices() const;
  std::shared_ptr<TScriptedWaveInDevice> LastDevice() const;

  struct TShared;

private:
  std::shared_ptr<TShared> FShared;
  std::vector<std::shared_ptr<TScriptedWaveInDevice>> FDevices;  // under FShared's lock
};

class TScriptedWaveInDevice : public IWaveInDevice {
public:
  TScriptedWaveInDevice(std::shared_ptr<TScriptedWaveInDriver::TShared> AShared, HWAVEIN AHandle, uint32_t ADeviceID,
                        const WAVEFORMATEX& AFormat, WAVEINPROC ACallback, uintptr_t AInstance,
                        std::string AInputName = "default");
  ~TScriptedWaveInDevice() override;

  void Opened() override;
  MMRESULT PrepareHeader(WAVEHDR* pwh, uint32_t cbwh) override;
  MMRESULT UnprepareHeader(WAVEHDR* pwh, uint32_t cbwh) override;
  MMRESULT AddBuffer(WAVEHDR* pwh, uint32_t cbwh) override;
  MMRESULT Start() override;
  MMRESULT Stop() override;
  MMRESULT Reset() override;
  MMRESULT Close() override;

  // Test side. The first queued header gets exactly these ASize bytes (0 allowed) and is
  // handed back. False when not started, nothing is queued or ASize exceeds its length.
  bool DeliverBlock(const void* AData, uint32_t ASize);
  // Bytes into the queued headers as a capturing device writes them; returns those taken.
  size_t Feed(const void* AData, size_t ASize);
  // Tells the process-wide listener (InputStatus.h) that this device's input stopped or
  // resumed delivering real sound, on the calling thread, as a real driver does on its own.
  // The input is named as the device was opened: "default" for WAVE_MAPPER, otherwise the
  // device number in decimal.
  void ReportInput(TInputState AState);
  const std::string& InputName() const { return FInputName; }
  // Waits until every callback sent so far has returned.
  bool WaitDelivered(std::chrono::milliseconds ATimeout = std::chrono::seconds(10));

  HWAVEIN Handle() const { return FHandle; }
  uint32_t DeviceID() const { return FDeviceID; }
  const WAVEFORMATEX& Format() const { return FFormat; }
  bool Started() const;
  bool Closed() const;
  size_t QueuedCount() const;

private:
  MMRESULT run_Logged(TWaveInCall ACall, WAVEHDR* pwh, MMRESULT (TScriptedWaveInDevice::*AStep)(WAVEHDR*, uint32_t),
                      uint32_t cbwh);
  MMRESULT do_Prepare(WAVEHDR* pwh, uint32_t cbwh);
  MMRESULT do_Unprepare(WAVEHDR* pwh, uint32_t cbwh);
  MMRESULT do_AddBuffer(WAVEHDR* pwh, uint32_t cbwh);
  MMRESULT do_Start(WAVEHDR*, uint32_t);
  MMRESULT do_Stop(WAVEHDR*, uint32_t);
  MMRESULT do_Reset(WAVEHDR*, uint32_t);
  MMRESULT do_Close(WAVEHDR*, uint32_t);

  std::shared_ptr<TScriptedWaveInDriver::TShared> FShared;
  const HWAVEIN FHandle;
  const uint32_t FDeviceID;
  const WAVEFORMATEX FFormat;
  const std::string FInputName;
  TWaveInQueue FQueue;
};
