#pragma once
// TWaveIn records 16-bit PCM from a wave-in device through a ring of HEADER_COUNT buffers
// and hands every recorded block, in recording order, to OnNewData on a worker thread of
// its own, so recording never waits for the handler.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include <string>

#include "base/QuenloBase.h"
#include "platform/rtl/Component.h"
#include "platform/rtl/Events.h"
#include "platform/wavein/WaveInApi.h"

class TPacketBuffer;
class TSimpleThread;

// Size of each header's data block, taken once at construction; the largest BufferSize.
inline constexpr int32_t BUFFER_SIZE = 1048576;
// Headers in the ring.
inline constexpr int32_t HEADER_COUNT = 256;

// The device callback; dwInstance is the recorder.
void waveInProc(HWAVEIN hwi, uint32_t uMsg, uintptr_t dwInstance, uintptr_t dwParam1, uintptr_t dwParam2);

// Code 4 of Start: the device did not open. Message() is the recorder's own message, kept
// as it is; Reason() says why in words where the driver told it (empty otherwise), to be
// shown beside it.
class EWaveInOpenError : public ExceptionWithErrorCode {
public:
  EWaveInOpenError(const std::string& AMsg, std::string AReason);
  const std::string& Reason() const noexcept { return FReason; }

private:
  std::string FReason;
};

// The reason given when no sound server answers.
extern const char* const NO_SOUND_SERVER_REASON;

// Controlled from one thread (Create, setters, Start, Stop, Destroy). Failures raise
// ExceptionWithErrorCode. Never destroy the recorder from inside its own OnNewData handler.
class TWaveIn : public TComponent {
public:
  explicit TWaveIn(TComponent* AOwner);
  ~TWaveIn() override;

  // AudioDeviceID -1 is the system's default device. Codes: 3 already started, 4 the
  // device did not open (EWaveInOpenError), 5 the headers could not be queued, 6 recording did not start;
  // after 4, 5 and 6 no device is left open and Active is false.
  void Start(int32_t AudioDeviceID);
  // Ends recording and closes the device; blocks not yet delivered are dropped. Idle: nothing.
  void Stop();
  // The device stops recording but stays open with its headers, so that Resume goes on at
  // once: a reopened input (the monitor of an output that renders in lumps) would have
  // nothing to read until its next lump, up to a second or two. What the device hands back
  // while stopping is delivered as usual. Not Active, or paused already: nothing.
  void Pause();
  // Recording goes on after Pause; code 6 when the device does not start again (it stays
  // paused, and open until Stop). Not paused: nothing.
  void Resume();
  bool Paused() const { return FPaused.load(); }

  bool Active() const { return FActive.load(); }
  int32_t BufferSize() const { return FBufferSize; }
  // 1 .. BUFFER_SIZE (code 0 otherwise), not while Active (code 2).
  void SetBufferSize(int32_t Value);
  int32_t SampleRate() const { return FSampleRate; }
  // Takes effect at the next Start.
  void SetSampleRate(int32_t Value);
  int32_t Channels() const { return FChannels; }
  void SetChannels(int32_t Value);
  // Called on the worker thread, once per recorded block, oldest first, with the recorder,
  // the bytes (nullptr for an empty block) and their count. AData belongs to the recorder
  // and is freed when the handler returns. A handler that raises ends delivery for good.
  TDataEvent OnNewData() const;
  void SetOnNewData(TDataEvent Value);

private:
  friend void waveInProc(HWAVEIN, uint32_t, uintptr_t, uintptr_t, uintptr_t);

  void init_WaveFormat();
  bool prepare_Headers();
  void unprepare_Headers();
  // Hands every header back, unprepares them and closes the device.
  void release_Device();
  void do_NewData(const WAVEHDR& Header);
  void on_SimpleThread(TObject* Sender);
  void free_Headers();

  HWAVEIN FHWaveIn = 0;
  WAVEFORMATEX FWaveFormat{};
  int32_t FHeaderIndex = 0;
  WAVEHDR* FHeaders[HEADER_COUNT] = {};
  TPacketBuffer* FPacketBuffer = nullptr;
  std::shared_ptr<TSimpleThread> FSimpleThread;
  std::atomic<bool> FActive{false};
  std::atomic<bool> FPaused{false};
  int32_t FBufferSize = 320;
  TDataEvent FOnNewData;  // under FEventCS
  int32_t FSampleRate = 8000;
  int32_t FChannels = 1;
  mutable std::mutex FEventCS;
  // Held by the device callback while it works, so Stop can wait for one that is inside.
  std::mutex FCallbackCS;
};
