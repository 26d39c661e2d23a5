#include "platform/wavein/pulse/PulseWaveInDevice.h"

#include <algorithm>

#include "platform/wavein/pulse/PulseWaveIn.h"

namespace {

void SignalLoop(pa_threaded_mainloop* ALoop) { pa_threaded_mainloop_signal(ALoop, 0); }

void OnSuccess(pa_stream*, int, void* AUser) { SignalLoop(static_cast<pa_threaded_mainloop*>(AUser)); }

// The input as the user knows it: the source's description as the sound settings show it
// (its name when it has none), and for a followed default what it stands for. Bare, for the
// window to quote.
std::string UserName(TTargetKind AKind, const std::string& ADescription, const std::string& ASource) {
  const std::string& Shown = ADescription.empty() ? ASource : ADescription;
  switch (AKind) {
    case TTargetKind::tkDefaultSource: return Shown.empty() ? "default" : Shown + " (default)";
    case TTargetKind::tkDefaultMonitor:
      return Shown.empty() ? "the default output's sound" : Shown + " (the default output's sound)";
    case TTargetKind::tkNamed: break;
  }
  return Shown;
}

// While the server is gone, how often a new connection is tried.
constexpr pa_usec_t RECONNECT_EVERY = 500 * PA_USEC_PER_MSEC;

}  // namespace

// Finds the source, connects the stream corked and waits until it is ready.
MMRESULT TPulseWaveInDevice::Connect(uint32_t ADeviceID) {
  TLoopLock L(FClient->Loop());
  const TTargetKind Kind = ADeviceID == WAVE_MAPPER                ? TTargetKind::tkDefaultSource
                           : ADeviceID == PULSE_NAMED_DEVICE_FIRST ? TTargetKind::tkDefaultMonitor
                                                                   : TTargetKind::tkNamed;
  FInputName = ADeviceID == WAVE_MAPPER                ? "default"
               : ADeviceID == PULSE_NAMED_DEVICE_FIRST ? "@DEFAULT_MONITOR@"
                                                       : NamedPulseSource(ADeviceID);
  std::vector<TPulseSourceRecord> Sources;
  if (!FClient->ListSources(Sources)) return MMSYSERR_NODRIVER;
  if (Sources.empty()) return MMSYSERR_BADDEVICEID;
  std::string Source;
  if (Kind == TTargetKind::tkNamed) {
    if (ADeviceID < Sources.size()) FInputName = Sources[ADeviceID].Name;
    if (FInputName.empty()) return MMSYSERR_BADDEVICEID;
    Source = FInputName;
  } else {
    std::string DefaultSource, DefaultSink;
    if (!FClient->ServerDefaults(DefaultSource, DefaultSink)) return MMSYSERR_NODRIVER;
    if (Kind == TTargetKind::tkDefaultSource)
      Source = DefaultSource;
    else if (!FClient->SinkMonitor(DefaultSink, Source))
      return MMSYSERR_BADDEVICEID;
    if (Source.empty()) return MMSYSERR_BADDEVICEID;
  }
  for (const TPulseSourceRecord& R : Sources)
    if (R.Name == Source) FUserName = UserName(Kind, R.Description, Source);
  if (FUserName.empty()) FUserName = UserName(Kind, "", Source);
  FFollower = std::make_unique<TPulseSourceFollower>(*FClient, Kind,
                                                     Kind == TTargetKind::tkNamed ? FInputName : std::string(),
                                                     [this](bool AExists, const std::string& ASource,
                                                            const std::string& ADescription) {
                                                       if (AExists)
                                                         FUserName = UserName(FFollower->Kind(), ADescription, ASource);
                                                       on_Target(AExists, ASource);
                                                     });
  FCounters = NewClockCounters(FInputName);
  // Until the headers are known, about 25 ms of sound per fragment.
  FFragment = std::max<uint32_t>(FFormat.nBlockAlign,
                                 FFormat.nAvgBytesPerSec / 40 / FFormat.nBlockAlign * FFormat.nBlockAlign);
  if (!new_Stream(Source)) return MMSYSERR_ERROR;
  FClient->WaitUntil(
      [&] {
        pa_stream_state_t S = FStream ? pa_stream_get_state(FStream) : PA_STREAM_FAILED;
        return S == PA_STREAM_READY || !PA_STREAM_IS_GOOD(S) || !FClient->Good();
      },
      PULSE_CONNECT_TIMEOUT_MS);
  if (!FStream || pa_stream_get_state(FStream) != PA_STREAM_READY) {
    if (!FClient->Good()) return MMSYSERR_NODRIVER;
    return pa_context_errno(FClient->Context()) == PA_ERR_NOENTITY ? MMSYSERR_BADDEVICEID : MMSYSERR_ERROR;
  }
  pa_mainloop_api* Api = pa_threaded_mainloop_get_api(FClient->Loop());
  FClockTimer = Api->time_new(Api, nullptr, &TPulseWaveInDevice::on_Clock, this);
  FRetryTimer = Api->time_new(Api, nullptr, &TPulseWaveInDevice::on_Retry, this);
  if (!FClockTimer || !FRetryTimer) return MMSYSERR_NOMEM;
  watch_Context();
  return MMSYSERR_NOERROR;
}

// Recording starts whatever the state of the source: while it is missing, the clock
// fills the headers with silence until it is back.
MMRESULT TPulseWaveInDevice::Start() {
  std::lock_guard C(FControl);
  uint32_t Length = FQueue.FirstBufferLength();
  if (MMRESULT R = FQueue.Start()) return R;
  TLoopLock L(FClient->Loop());
  // A fragment of one header's length makes the server send one block per header.
  if (Length != 0) FFragment = Length;
  FCapturing = true;
  FLastSound = pa_rtclock_now();
  FClock.Start(FLastSound);
  FHeldSound.clear();
  FHeldFrom = 0;
  // A device opened anew for an input that one closed since told lost carries that on.
  const bool ToldBefore = !FWatch.Lost() && InputReportedLost(FUserName);
  if (ToldBefore) FToldName = FUserName;
  FWatch.Start(FLastSound, ToldBefore);
  FHeard = false;
  end_Lateness();
  arm_Clock(FLastSound);
  // The waits below let the loop run; it may renew the stream meanwhile, and a new stream
  // is made with the fragment and the cork state set above.
  pa_stream* S = FStream;
  if (stream_Ready() && FStreamFragment != FFragment) {
    pa_buffer_attr Attr = buffer_Attr(FFragment);
    if (FClient->WaitOperation(pa_stream_set_buffer_attr(S, &Attr, OnSuccess, FClient->Loop())) && S == FStream) {
      FStreamFragment = FFragment;
      settled_Fragment();
    }
  }
  update_Stall();
  return MMSYSERR_NOERROR;
}

MMRESULT TPulseWaveInDevice::Stop() {
  if (MMRESULT R = pause_Stream()) return R;
  // Outside every lock: it waits for the callbacks, which may call back into us.
  return FQueue.Stop();
}

MMRESULT TPulseWaveInDevice::Reset() {
  if (MMRESULT R = pause_Stream()) return R;
  return FQueue.Reset();
}

MMRESULT TPulseWaveInDevice::Close() {
  {
    std::lock_guard C(FControl);
    if (MMRESULT R = FQueue.BeginClose()) return R;
    TLoopLock L(FClient->Loop());
    shut_Down();
  }
  FQueue.FinishClose();
  return MMSYSERR_NOERROR;
}

pa_buffer_attr TPulseWaveInDevice::buffer_Attr(uint32_t AFragment) {
  pa_buffer_attr A;
  A.maxlength = static_cast<uint32_t>(-1);
  A.tlength = static_cast<uint32_t>(-1);
  A.prebuf = static_cast<uint32_t>(-1);
  A.minreq = static_cast<uint32_t>(-1);
  A.fragsize = AFragment;
  return A;
}

void TPulseWaveInDevice::arm(pa_time_event* ATimer, pa_usec_t AFromNow) {
  if (!ATimer) return;
  struct timeval Tv;
  pa_timeval_add(pa_gettimeofday(&Tv), AFromNow);
  pa_threaded_mainloop_get_api(FClient->Loop())->time_restart(ATimer, &Tv);
}

void TPulseWaveInDevice::disarm(pa_time_event* ATimer) {
  if (ATimer) pa_threaded_mainloop_get_api(FClient->Loop())->time_restart(ATimer, nullptr);
}

MMRESULT TPulseWaveInDevice::pause_Stream() {
  std::lock_guard C(FControl);
  if (FQueue.Closed()) return MMSYSERR_INVALHANDLE;
  TLoopLock L(FClient->Loop());
  // Sound held for its time belongs to the recording before the stop.
  if (FCapturing) write_Held(FClock.ReleaseAll());
  FCapturing = false;
  FWatch.Stop();
  update_Stall();
  disarm(FClockTimer);
  end_Lateness();
  // The stream goes on, its sound unused until the next start: a corked stream lets the
  // source (and a monitored output) fall back to a long latency, and its sound would then
  // come in a late lump at the next start.
  return MMSYSERR_NOERROR;
}

// A record stream on ASource, never corked (see pause_Stream). Sources chosen by name are never
// moved elsewhere by the server: when one goes away, its stream ends and silence follows.
bool TPulseWaveInDevice::new_Stream(const std::string& ASource) {
  drop_Stream();
  // Sound still owed to the old stream will never come.
  end_Lateness();
  FStream = pa_stream_new(FClient->Context(), "Vistrel recording", &FSample, &FMap);
  if (!FStream) return false;
  pa_stream_set_state_callback(FStream, &TPulseWaveInDevice::on_StreamState, this);
  pa_stream_set_read_callback(FStream, &TPulseWaveInDevice::on_Read, this);
  pa_stream_set_suspended_callback(FStream, &TPulseWaveInDevice::on_Suspended, this);
  pa_stream_set_moved_callback(FStream, &TPulseWaveInDevice::on_Suspended, this);
  pa_stream_set_buffer_attr_callback(FStream, &TPulseWaveInDevice::on_BufferAttr, this);
  pa_buffer_attr Attr = buffer_Attr(FFragment);
  FStreamFragment = FFragment;
  int Flags = PA_STREAM_ADJUST_LATENCY;
  if (FFollower->Kind() == TTargetKind::tkNamed) Flags |= PA_STREAM_DONT_MOVE;
  FSourceChosen = ASource;
  FSuspended = false;
  if (pa_stream_connect_record(FStream, ASource.c_str(), &Attr, static_cast<pa_stream_flags_t>(Flags)) < 0) {
    drop_Stream();
    return false;
  }
  return true;
}

void TPulseWaveInDevice::drop_Stream() {
  cancel_Check();
  if (!FStream) return;
  pa_stream_set_state_callback(FStream, nullptr, nullptr);
  pa_stream_set_read_callback(FStream, nullptr, nullptr);
  pa_stream_set_suspended_callback(FStream, nullptr, nullptr);
  pa_stream_set_moved_callback(FStream, nullptr, nullptr);
  pa_stream_set_buffer_attr_callback(FStream, nullptr, nullptr);
  if (PA_STREAM_IS_GOOD(pa_stream_get_state(FStream))) pa_stream_disconnect(FStream);
  pa_stream_unref(FStream);
  FStream = nullptr;
}

// Everything that could call back into the device goes; the loop itself stays.
void TPulseWaveInDevice::shut_Down() {
  FClosed = true;
  FCapturing = false;
  drop_Stream();
  pa_mainloop_api* Api = pa_threaded_mainloop_get_api(FClient->Loop());
  if (FClockTimer) Api->time_free(FClockTimer);
  if (FRetryTimer) Api->time_free(FRetryTimer);
  FClockTimer = FRetryTimer = nullptr;
  pa_context_set_state_callback(FClient->Context(), nullptr, nullptr);
  if (FFollower) FFollower->Close();
}

// The context tells the device of its failure and of changed defaults and sources.
void TPulseWaveInDevice::watch_Context() {
  pa_context* C = FClient->Context();
  pa_context_set_state_callback(C, &TPulseWaveInDevice::on_ContextState, this);
  FFollower->Watch();
}

// The follower's answer: whether ASource, what the device should record, is there now.
void TPulseWaveInDevice::on_Target(bool AExists, const std::string& ASource) {
  if (!FClosed) {
    if (!AExists) {
      // A named source that went away ends its stream; the default's stream goes when
      // there is no default any more.
      if (FStream && !PA_STREAM_IS_GOOD(pa_stream_get_state(FStream))) drop_Stream();
    } else if (!FStream || !PA_STREAM_IS_GOOD(pa_stream_get_state(FStream))) {
      new_Stream(ASource);
    } else if (ASource != FSourceChosen) {
      // The followed default changed. A stream the user moved elsewhere meanwhile stays
      // where it is until then.
      const char* Now = pa_stream_get_device_name(FStream);
      if (!Now || ASource != Now)
        new_Stream(ASource);
      else
        FSourceChosen = ASource;
    }
    update_Stall();
  }
}

void TPulseWaveInDevice::on_ContextState(pa_context* AContext, void* AUser) {
  auto* D = static_cast<TPulseWaveInDevice*>(AUser);
  SignalLoop(D->FClient->Loop());
  if (D->FClosed || AContext != D->FClient->Context()) return;
  pa_context_state_t S = pa_context_get_state(AContext);
  if (S == PA_CONTEXT_READY) {
    D->disarm(D->FRetryTimer);
    D->watch_Context();
    D->FFollower->Follow();
  } else if (!PA_CONTEXT_IS_GOOD(S)) {
    // The server went away (or refused us): silence until a new connection is ready.
    D->drop_Stream();
    D->FFollower->Forget();
    D->update_Stall();
    D->arm(D->FRetryTimer, RECONNECT_EVERY);
  }
}

void TPulseWaveInDevice::on_Retry(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* AUser) {
  auto* D = static_cast<TPulseWaveInDevice*>(AUser);
  if (D->FClosed) return;
  D->disarm(D->FRetryTimer);
  if (!D->FClient->Renew(&TPulseWaveInDevice::on_ContextState, D) ||
      !PA_CONTEXT_IS_GOOD(pa_context_get_state(D->FClient->Context())))
    D->arm(D->FRetryTimer, RECONNECT_EVERY);
}

void TPulseWaveInDevice::on_StreamState(pa_stream* AStream, void* AUser) {
  auto* D = static_cast<TPulseWaveInDevice*>(AUser);
  SignalLoop(D->FClient->Loop());
  if (AStream != D->FStream) return;
  pa_stream_state_t S = pa_stream_get_state(AStream);
  if (S == PA_STREAM_READY) {
    D->FSuspended = pa_stream_is_suspended(AStream) == 1;
    D->settled_Fragment();
  }
  D->update_Stall();
  // A stream that ended (its source went away, the server killed it) may come back on
  // the same source or, when following a default, on the new one.
  if (!PA_STREAM_IS_GOOD(S)) D->FFollower->Follow();
}

void TPulseWaveInDevice::on_Suspended(pa_stream* AStream, void* AUser) {
  auto* D = static_cast<TPulseWaveInDevice*>(AUser);
  if (D->FClosed) return;
  if (AStream != D->FStream) return;
  D->FSuspended = pa_stream_is_suspended(AStream) == 1;
  D->update_Stall();
}

// The server changed the stream's fragment (after a move, say).
void TPulseWaveInDevice::on_BufferAttr(pa_stream* AStream, void* AUser) {
  auto* D = static_cast<TPulseWaveInDevice*>(AUser);
  if (AStream == D->FStream) D->settled_Fragment();
}
