#include "platform/wavein/pulse/PulseWaveIn.h"

#include <pulse/pulseaudio.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/rtl/Exceptions.h"
#include "platform/wavein/WaveInQueue.h"
#include "platform/wavein/pulse/PulseClient.h"
#include "platform/wavein/pulse/PulseSources.h"

namespace {

// Names chosen through PulseSourceDeviceID; the name at index I has device number
// PULSE_NAMED_DEVICE_FIRST + 1 + I. Never destroyed: devices may be opened while statics go
// away at exit.
struct TNamedSources {
  std::mutex Lock;
  std::vector<std::string> Names;
};

TNamedSources& Named() {
  static auto* N = new TNamedSources;
  return *N;
}

// The name of a number handed out by PulseSourceDeviceID; empty for any other number.
std::string NamedSource(uint32_t ADeviceID) {
  if (ADeviceID <= PULSE_NAMED_DEVICE_FIRST || ADeviceID > PULSE_NAMED_DEVICE_LAST) return {};
  std::lock_guard L(Named().Lock);
  size_t I = ADeviceID - PULSE_NAMED_DEVICE_FIRST - 1;
  return I < Named().Names.size() ? Named().Names[I] : std::string();
}

void SignalLoop(pa_threaded_mainloop* ALoop) { pa_threaded_mainloop_signal(ALoop, 0); }

void OnSuccess(pa_stream*, int, void* AUser) { SignalLoop(static_cast<pa_threaded_mainloop*>(AUser)); }

// One open device: a record stream on its own connection, feeding the shared header queue.
class TPulseWaveInDevice : public IWaveInDevice {
public:
  TPulseWaveInDevice(std::unique_ptr<TPulseClient> AClient, HWAVEIN AHandle, const WAVEFORMATEX& AFormat,
                     WAVEINPROC ACallback, uintptr_t AInstance)
      : FQueue(AHandle, ACallback, AInstance),
        FClient(std::move(AClient)),
        FFormat(AFormat),
        FSilence(AFormat.wBitsPerSample == 8 ? 0x80 : 0x00) {}

  ~TPulseWaveInDevice() override {
    TLoopLock L(FClient->Loop());
    drop_Stream();
  }

  MMRESULT Connect(uint32_t ADeviceID, const pa_sample_spec& ASample, const pa_channel_map& AMap) {
    TLoopLock L(FClient->Loop());
    std::vector<TPulseSourceRecord> Sources;
    if (!FClient->ListSources(Sources)) return MMSYSERR_NODRIVER;
    if (Sources.empty()) return MMSYSERR_BADDEVICEID;
    std::string Name;
    if (ADeviceID == PULSE_NAMED_DEVICE_FIRST) {
      std::string DefaultSource, DefaultSink;
      if (!FClient->ServerDefaults(DefaultSource, DefaultSink)) return MMSYSERR_NODRIVER;
      if (!FClient->SinkMonitor(DefaultSink, Name)) return MMSYSERR_BADDEVICEID;
    } else if (ADeviceID != WAVE_MAPPER) {
      Name = ADeviceID < Sources.size() ? Sources[ADeviceID].Name : NamedSource(ADeviceID);
      if (Name.empty()) return MMSYSERR_BADDEVICEID;
    }
    const char* Source = Name.empty() ? nullptr : Name.c_str();  // nullptr: the server's default source
    FStream = pa_stream_new(FClient->Context(), "Vistrel recording", &ASample, &AMap);
    if (!FStream) return WAVERR_BADFORMAT;
    pa_stream_set_state_callback(FStream, &TPulseWaveInDevice::OnStreamState, this);
    pa_stream_set_read_callback(FStream, &TPulseWaveInDevice::OnRead, this);
    pa_stream_set_suspended_callback(FStream, &TPulseWaveInDevice::OnSuspended, this);
    pa_stream_set_moved_callback(FStream, &TPulseWaveInDevice::OnSuspended, this);
    // Until the headers are known, about 25 ms of sound per fragment.
    FFragment = std::max<uint32_t>(FFormat.nBlockAlign, FFormat.nAvgBytesPerSec / 40 / FFormat.nBlockAlign *
                                                            FFormat.nBlockAlign);
    pa_buffer_attr Attr = buffer_Attr(FFragment);
    auto Flags = static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_START_CORKED);
    if (pa_stream_connect_record(FStream, Source, &Attr, Flags) < 0) return MMSYSERR_ERROR;
    FClient->WaitUntil(
        [&] {
          pa_stream_state_t S = pa_stream_get_state(FStream);
          return S == PA_STREAM_READY || !PA_STREAM_IS_GOOD(S) || !FClient->Good();
        },
        PULSE_CONNECT_TIMEOUT_MS);
    if (pa_stream_get_state(FStream) != PA_STREAM_READY) {
      if (!FClient->Good()) return MMSYSERR_NODRIVER;
      return pa_context_errno(FClient->Context()) == PA_ERR_NOENTITY ? MMSYSERR_BADDEVICEID : MMSYSERR_ERROR;
    }
    // The suspended callback reports changes only: a source asleep already is seen here.
    FSuspended = pa_stream_is_suspended(FStream) == 1;
    FTimer = pa_context_rttime_new(FClient->Context(), PA_USEC_INVALID, &TPulseWaveInDevice::OnTick, this);
    return MMSYSERR_NOERROR;
  }

  void Opened() override { FQueue.PostOpen(); }
  MMRESULT PrepareHeader(WAVEHDR* pwh, uint32_t cbwh) override { return FQueue.Prepare(pwh, cbwh); }
  MMRESULT UnprepareHeader(WAVEHDR* pwh, uint32_t cbwh) override { return FQueue.Unprepare(pwh, cbwh); }
  MMRESULT AddBuffer(WAVEHDR* pwh, uint32_t cbwh) override { return FQueue.AddBuffer(pwh, cbwh); }

  MMRESULT Start() override {
    bool Ok;
    MMRESULT Failure = MMSYSERR_ERROR;
    {
      std::lock_guard C(FControl);
      uint32_t Length = FQueue.FirstBufferLength();
      if (MMRESULT R = FQueue.Start()) return R;
      TLoopLock L(FClient->Loop());
      Ok = FStream && FClient->Good() && PA_STREAM_IS_GOOD(pa_stream_get_state(FStream));
      if (Ok && Length != 0 && Length != FFragment) {
        // A fragment of one header's length makes the server send one block per header.
        pa_buffer_attr Attr = buffer_Attr(Length);
        Ok = FClient->WaitOperation(pa_stream_set_buffer_attr(FStream, &Attr, OnSuccess, FClient->Loop()));
        if (Ok) FFragment = Length;
      }
      if (Ok) Ok = FClient->WaitOperation(pa_stream_cork(FStream, 0, OnSuccess, FClient->Loop()));
      if (Ok) {
        FCapturing = true;
        FFillMark = pa_rtclock_now();
        if (FTimer) pa_context_rttime_restart(FClient->Context(), FTimer, FFillMark + tick_Period());
      } else if (!FClient->Good()) {
        Failure = MMSYSERR_NODRIVER;
      }
    }
    if (Ok) return MMSYSERR_NOERROR;
    // Outside our lock: stopping waits for callbacks, which may call back into us.
    FQueue.Stop();
    return Failure;
  }

  MMRESULT Stop() override {
    if (MMRESULT R = pause_Stream()) return R;
    // Outside every lock: it waits for the callbacks, which may call back into us.
    return FQueue.Stop();
  }

  MMRESULT Reset() override {
    if (MMRESULT R = pause_Stream()) return R;
    return FQueue.Reset();
  }

  MMRESULT Close() override {
    {
      std::lock_guard C(FControl);
      if (MMRESULT R = FQueue.BeginClose()) return R;
      TLoopLock L(FClient->Loop());
      drop_Stream();
    }
    FQueue.FinishClose();
    return MMSYSERR_NOERROR;
  }

private:
  static pa_buffer_attr buffer_Attr(uint32_t AFragment) {
    pa_buffer_attr A;
    A.maxlength = static_cast<uint32_t>(-1);
    A.tlength = static_cast<uint32_t>(-1);
    A.prebuf = static_cast<uint32_t>(-1);
    A.minreq = static_cast<uint32_t>(-1);
    A.fragsize = AFragment;
    return A;
  }

  // One fragment's time, kept between 10 and 100 ms.
  pa_usec_t tick_Period() const {
    pa_usec_t P = static_cast<pa_usec_t>(FFragment) * PA_USEC_PER_SEC / FFormat.nAvgBytesPerSec;
    return std::clamp<pa_usec_t>(P, 10 * PA_USEC_PER_MSEC, 100 * PA_USEC_PER_MSEC);
  }

  MMRESULT pause_Stream() {
    std::lock_guard C(FControl);
    if (FQueue.Closed()) return MMSYSERR_INVALHANDLE;
    TLoopLock L(FClient->Loop());
    FCapturing = false;
    if (FTimer) pa_context_rttime_restart(FClient->Context(), FTimer, PA_USEC_INVALID);
    if (FStream && FClient->Good() && PA_STREAM_IS_GOOD(pa_stream_get_state(FStream))) {
      FClient->WaitOperation(pa_stream_cork(FStream, 1, OnSuccess, FClient->Loop()));
      // What the server still holds is sound from before the stop.
      FClient->WaitOperation(pa_stream_flush(FStream, OnSuccess, FClient->Loop()));
    }
    return MMSYSERR_NOERROR;
  }

  // Loop lock held.
  void drop_Stream() {
    FCapturing = false;
    if (FTimer) {
      pa_threaded_mainloop_get_api(FClient->Loop())->time_free(FTimer);
      FTimer = nullptr;
    }
    if (!FStream) return;
    pa_stream_set_state_callback(FStream, nullptr, nullptr);
    pa_stream_set_read_callback(FStream, nullptr, nullptr);
    pa_stream_set_suspended_callback(FStream, nullptr, nullptr);
    pa_stream_set_moved_callback(FStream, nullptr, nullptr);
    if (PA_STREAM_IS_GOOD(pa_stream_get_state(FStream))) pa_stream_disconnect(FStream);
    pa_stream_unref(FStream);
    FStream = nullptr;
  }

  // The source stalls (suspended, gone, server lost): no data comes, so time is filled
  // with silence to keep the recorded length with the clock.
  bool stalled() const {
    return FSuspended || !FStream || !FClient->Good() || pa_stream_get_state(FStream) != PA_STREAM_READY;
  }

  // Callbacks below run on the loop's thread with its lock held.
  static void OnStreamState(pa_stream*, void* AUser) {
    auto* D = static_cast<TPulseWaveInDevice*>(AUser);
    SignalLoop(D->FClient->Loop());
  }

  static void OnSuspended(pa_stream* AStream, void* AUser) {
    auto* D = static_cast<TPulseWaveInDevice*>(AUser);
    D->FSuspended = pa_stream_is_suspended(AStream) == 1;
  }

  static void OnRead(pa_stream* AStream, size_t, void* AUser) {
    auto* D = static_cast<TPulseWaveInDevice*>(AUser);
    for (;;) {
      const void* Data = nullptr;
      size_t Size = 0;
      if (pa_stream_peek(AStream, &Data, &Size) < 0 || Size == 0) break;
      if (Data)
        D->FQueue.Write(Data, Size);
      else
        D->FQueue.WriteSilence(Size, D->FSilence);  // a hole: the server lost that much
      pa_stream_drop(AStream);
    }
    D->FFillMark = pa_rtclock_now();
  }

  static void OnTick(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* AUser) {
    auto* D = static_cast<TPulseWaveInDevice*>(AUser);
    if (!D->FCapturing) return;
    pa_usec_t Now = pa_rtclock_now();
    if (D->stalled() && Now > D->FFillMark) {
      uint64_t Align = D->FFormat.nBlockAlign;
      uint64_t Bytes = (Now - D->FFillMark) * D->FFormat.nAvgBytesPerSec / PA_USEC_PER_SEC / Align * Align;
      if (Bytes > 0) {
        D->FQueue.WriteSilence(Bytes, D->FSilence);
        D->FFillMark += Bytes * PA_USEC_PER_SEC / D->FFormat.nAvgBytesPerSec;
      }
    } else if (!D->stalled()) {
      D->FFillMark = std::max(D->FFillMark, Now - D->tick_Period());
    }
    pa_context_rttime_restart(D->FClient->Context(), D->FTimer, Now + D->tick_Period());
  }

  TWaveInQueue FQueue;
  std::unique_ptr<TPulseClient> FClient;
  const WAVEFORMATEX FFormat;
  const uint8_t FSilence;
  std::mutex FControl;  // serialises Start, Stop, Reset and Close; never held while waiting for callbacks
  // Below: touched under the loop's lock only.
  pa_stream* FStream = nullptr;
  pa_time_event* FTimer = nullptr;
  uint32_t FFragment = 0;
  bool FCapturing = false;
  bool FSuspended = false;
  pa_usec_t FFillMark = 0;  // the clock time up to which sound (real or silence) was written
};

}  // namespace

uint32_t TPulseWaveInDriver::GetNumDevs() {
  std::unique_ptr<TPulseClient> Client;
  if (TPulseClient::Connect(Client) != MMSYSERR_NOERROR) return 0;
  TLoopLock L(Client->Loop());
  std::vector<TPulseSourceRecord> Sources;
  if (!Client->ListSources(Sources)) return 0;
  return static_cast<uint32_t>(Sources.size());
}

MMRESULT TPulseWaveInDriver::Open(HWAVEIN AHandle, uint32_t ADeviceID, const WAVEFORMATEX& AFormat,
                                  WAVEINPROC ACallback, uintptr_t AInstance,
                                  std::shared_ptr<IWaveInDevice>& ADevice) {
  pa_sample_spec Sample;
  Sample.format = AFormat.wBitsPerSample == 8 ? PA_SAMPLE_U8 : PA_SAMPLE_S16LE;
  Sample.rate = AFormat.nSamplesPerSec;
  Sample.channels = static_cast<uint8_t>(AFormat.nChannels);
  if (AFormat.nChannels > PA_CHANNELS_MAX || !pa_sample_spec_valid(&Sample)) return WAVERR_BADFORMAT;
  pa_channel_map Map;
  // The channel order of the wave formats: front left, front right, centre, ...
  if (!pa_channel_map_init_auto(&Map, Sample.channels, PA_CHANNEL_MAP_WAVEEX)) return WAVERR_BADFORMAT;

  std::unique_ptr<TPulseClient> Client;
  if (MMRESULT R = TPulseClient::Connect(Client)) return R;
  auto Device = std::make_shared<TPulseWaveInDevice>(std::move(Client), AHandle, AFormat, ACallback, AInstance);
  if (MMRESULT R = Device->Connect(ADeviceID, Sample, Map)) return R;
  ADevice = std::move(Device);
  return MMSYSERR_NOERROR;
}

int32_t PulseSourceDeviceID(const std::string& AName) {
  if (AName == "@DEFAULT_MONITOR@") return PulseDefaultMonitorDeviceID();
  bool Known = false;
  for (const TPulseSourceInfo& S : ListPulseSources()) Known = Known || S.Name == AName;
  if (!Known) throw Exception("The sound server has no sound input named \"" + AName + "\".");
  std::lock_guard L(Named().Lock);
  auto& Names = Named().Names;
  auto It = std::find(Names.begin(), Names.end(), AName);
  if (It == Names.end()) {
    if (Names.size() >= PULSE_NAMED_DEVICE_LAST - PULSE_NAMED_DEVICE_FIRST)
      throw Exception("Too many sound inputs were chosen by name in this run of the program.");
    It = Names.insert(Names.end(), AName);
  }
  return static_cast<int32_t>(PULSE_NAMED_DEVICE_FIRST + 1 + (It - Names.begin()));
}

int32_t PulseDefaultMonitorDeviceID() { return static_cast<int32_t>(PULSE_NAMED_DEVICE_FIRST); }

std::string PulseDeviceInputName(uint32_t ADeviceID) {
  if (ADeviceID == WAVE_MAPPER) return "default";
  if (ADeviceID == PULSE_NAMED_DEVICE_FIRST) return "@DEFAULT_MONITOR@";
  if (ADeviceID > PULSE_NAMED_DEVICE_FIRST) return NamedSource(ADeviceID);
  std::unique_ptr<TPulseClient> Client;
  if (TPulseClient::Connect(Client) != MMSYSERR_NOERROR) return {};
  TLoopLock L(Client->Loop());
  std::vector<TPulseSourceRecord> Sources;
  if (!Client->ListSources(Sources) || ADeviceID >= Sources.size()) return {};
  return Sources[ADeviceID].Name;
}
