#include "platform/wavein/pulse/PulseWaveIn.h"

#include <pulse/pulseaudio.h>

#include <algorithm>
#include <atomic>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/rtl/Exceptions.h"
#include "platform/wavein/InputStatus.h"
#include "platform/wavein/InputWatch.h"
#include "platform/wavein/WaveInQueue.h"
#include "platform/wavein/pulse/PulseClient.h"
#include "platform/wavein/pulse/PulseDeviceRecords.h"
#include "platform/wavein/pulse/PulseSourceFollower.h"
#include "platform/wavein/pulse/PulseSources.h"
#include "platform/wavein/pulse/RecordingClock.h"

namespace {

void SignalLoop(pa_threaded_mainloop* ALoop) { pa_threaded_mainloop_signal(ALoop, 0); }

void OnSuccess(pa_stream*, int, void* AUser) { SignalLoop(static_cast<pa_threaded_mainloop*>(AUser)); }

// Whatever a source sends is recorded (TRecordingClock keeps that account): sound that comes
// late is written as it comes, sound that comes ahead of the clock (a source that renders
// in lumps before their time) is held and written as its time comes; nothing is cut. While
// the source is known not to send (suspended, gone, server lost), silence stands in by the
// clock. A source that merely sends nothing for QUIET_AFTER (or one and a half of its
// settled fragments, if longer) is asked about first: the server's answer comes after any
// sound already on its way, so sound that was only late (our thread was not scheduled, the
// machine is loaded) is recorded in place and nothing is filled. Only when nothing was on
// its way, or the server does not answer within QUIET_AFTER either, silence stands in, so
// the recording (and the pictures paced by it) go on; that silence is owed, and sound that
// still comes for its time is written whole after it and gives that time back. A source
// that sends at its own pace is left alone, so a well-behaved device costs no timer
// wake-up per block. Whether the input is lost is told apart from all this, by TInputWatch.
constexpr pa_usec_t QUIET_AFTER = TRecordingClock::QUIET_AFTER;

// The input as the user knows it: the source's description as the sound settings show it
// (its name when it has none), and for a followed default what it stands for. Bare, for the
// window to quote.
std::string UserName(TTargetKind AKind, const std::string& ADescription, const std::string& ASource) {
  const std::string& Shown = ADescription.empty() ? ASource : ADescription;
  switch (AKind) {
    case TTargetKind::tkDefaultSource:
      return Shown.empty() ? "default" : Shown + " (default)";
    case TTargetKind::tkDefaultMonitor:
      return Shown.empty() ? "the default output's sound" : Shown + " (the default output's sound)";
    case TTargetKind::tkNamed:
      break;
  }
  return Shown;
}

// While the server is gone, how often a new connection is tried.
constexpr pa_usec_t RECONNECT_EVERY = 500 * PA_USEC_PER_MSEC;

// One open device: a record stream on its own connection, feeding the shared header queue.
// The stream is renewed when its source goes away and comes back, when the followed
// default changes, and when the server goes away and comes back; meanwhile the queue gets
// silence by the clock.
class TPulseWaveInDevice : public IWaveInDevice {
public:
  TPulseWaveInDevice(std::unique_ptr<TPulseClient> AClient, HWAVEIN AHandle, const WAVEFORMATEX& AFormat,
                     const pa_sample_spec& ASample, const pa_channel_map& AMap, WAVEINPROC ACallback,
                     uintptr_t AInstance)
      : FQueue(AHandle, ACallback, AInstance),
        FClient(std::move(AClient)),
        FFormat(AFormat),
        FSample(ASample),
        FMap(AMap),
        FSilence(AFormat.wBitsPerSample == 8 ? 0x80 : 0x00),
        FClock(AFormat.nAvgBytesPerSec, AFormat.nBlockAlign) {}

  ~TPulseWaveInDevice() override {
    {
      TLoopLock L(FClient->Loop());
      shut_Down();
    }
    // The loop's thread ends here, while every member it might still touch is alive.
    FClient.reset();
  }

  // Finds the source, connects the stream corked and waits until it is ready.
  MMRESULT Connect(uint32_t ADeviceID) {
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
    FFollower = std::make_unique<TPulseSourceFollower>(
        *FClient, Kind, Kind == TTargetKind::tkNamed ? FInputName : std::string(),
        [this](bool AExists, const std::string& ASource, const std::string& ADescription) {
          if (AExists) FUserName = UserName(FFollower->Kind(), ADescription, ASource);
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

  void Opened() override { FQueue.PostOpen(); }
  MMRESULT PrepareHeader(WAVEHDR* pwh, uint32_t cbwh) override { return FQueue.Prepare(pwh, cbwh); }
  MMRESULT UnprepareHeader(WAVEHDR* pwh, uint32_t cbwh) override { return FQueue.Unprepare(pwh, cbwh); }
  MMRESULT AddBuffer(WAVEHDR* pwh, uint32_t cbwh) override { return FQueue.AddBuffer(pwh, cbwh); }

  // Recording starts whatever the state of the source: while it is missing, the clock
  // fills the headers with silence until it is back.
  MMRESULT Start() override {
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
    FWatch.Start(FLastSound);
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
      shut_Down();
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

  // Loop lock held below.

  void arm(pa_time_event* ATimer, pa_usec_t AFromNow) {
    if (!ATimer) return;
    struct timeval Tv;
    pa_timeval_add(pa_gettimeofday(&Tv), AFromNow);
    pa_threaded_mainloop_get_api(FClient->Loop())->time_restart(ATimer, &Tv);
  }
  void disarm(pa_time_event* ATimer) {
    if (ATimer) pa_threaded_mainloop_get_api(FClient->Loop())->time_restart(ATimer, nullptr);
  }

  bool stream_Ready() const { return FStream && FClient->Good() && pa_stream_get_state(FStream) == PA_STREAM_READY; }

  MMRESULT pause_Stream() {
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
  bool new_Stream(const std::string& ASource) {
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

  void drop_Stream() {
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
  void shut_Down() {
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
  void watch_Context() {
    pa_context* C = FClient->Context();
    pa_context_set_state_callback(C, &TPulseWaveInDevice::on_ContextState, this);
    FFollower->Watch();
  }

  // The source stalls (suspended, gone, server lost): no data comes, so time is filled
  // with silence to keep the recorded length with the clock.
  bool stalled() const { return FSuspended || !stream_Ready(); }

  // Starts or ends the silence by the clock after a change of the stream, the source or
  // the recording.
  void update_Stall() {
    bool Stalled = FCapturing && stalled();
    if (Stalled == FStalled) return;
    FStalled = Stalled;
    // From here the clock stands in (and afterwards a fresh start): what the stream owed
    // from before is no longer waited for.
    end_Lateness();
    if (Stalled) {
      arm(FClockTimer, tick_Period());
    } else if (FCapturing) {
      // Up to the moment real sound may flow again; the new stream gets the usual grace.
      pa_usec_t Now = pa_rtclock_now();
      fill_Silence(Now, false);
      FLastSound = Now;
      arm_Clock(Now);
    } else {
      disarm(FClockTimer);
    }
  }

  // The fragment the server settled on for the stream (it may be larger than asked for).
  void settled_Fragment() {
    const pa_buffer_attr* A = FStream ? pa_stream_get_buffer_attr(FStream) : nullptr;
    FSettledUsec = A && A->fragsize != static_cast<uint32_t>(-1) ? bytes_Usec(A->fragsize) : 0;
  }
  // How long the source may send nothing before the server is asked: until its first sound
  // after a start, as long as it takes before it would be told lost, so that a source that
  // starts late (a monitor of an output that rendered ahead before the recording began)
  // starts the recording with its sound rather than with silence.
  pa_usec_t quiet_Wait() const { return FHeard ? quiet_After() : std::max(quiet_After(), TInputWatch::LOST_AFTER); }
  pa_usec_t quiet_After() const { return std::max(QUIET_AFTER, FSettledUsec * 3 / 2); }
  pa_usec_t ahead_Limit() const {
    return std::max(TRecordingClock::AHEAD_LIMIT, FSettledUsec + 100 * PA_USEC_PER_MSEC);
  }
  pa_usec_t bytes_Usec(uint64_t ABytes) const { return ABytes * PA_USEC_PER_SEC / FFormat.nAvgBytesPerSec; }

  // Silence up to ANow. ALate: for a source that is late rather than known to be away, so
  // the sound it may still send for that time is owed.
  void fill_Silence(pa_usec_t ANow, bool ALate) {
    const uint64_t Bytes = FClock.Silence(ANow, ALate);
    if (Bytes == 0) return;
    FQueue.WriteSilence(Bytes, FSilence);
    if (ALate) {
      FCounters->LateFills++;
      FCounters->LateFillBytes += Bytes;
    } else {
      FCounters->StallFillBytes += Bytes;
    }
  }

  // Sound from the server (AData nullptr: a hole, written as silence): what is due now is
  // written, what came ahead of the clock is held behind what waits already.
  void write_Sound(const void* AData, size_t ASize, pa_usec_t ANow) {
    const TRecordingClock::TTake T = FClock.Take(ASize, ANow, ahead_Limit());
    FCounters->GivenBackBytes += T.GivenBack;
    if (T.Hold != 0) {
      FCounters->Holds++;
      FCounters->HeldBytes += T.Hold;
    }
    write_Held(T.Early);
    const char* Data = static_cast<const char*>(AData);
    if (T.Write != 0) {
      if (Data)
        FQueue.Write(Data, T.Write);
      else
        FQueue.WriteSilence(T.Write, FSilence);
    }
    if (T.Hold == 0) return;
    if (Data)
      FHeldSound.insert(FHeldSound.end(), Data + T.Write, Data + ASize);
    else
      FHeldSound.insert(FHeldSound.end(), T.Hold, static_cast<char>(FSilence));
  }

  // The first ABytes of the held sound go to the recording; whether there were any.
  bool write_Held(size_t ABytes) {
    if (ABytes == 0) return false;
    FQueue.Write(FHeldSound.data() + FHeldFrom, ABytes);
    FHeldFrom += ABytes;
    if (FHeldFrom == FHeldSound.size()) {
      FHeldSound.clear();
      FHeldFrom = 0;
    } else if (FHeldFrom >= FHeldSound.size() / 2) {
      FHeldSound.erase(FHeldSound.begin(), FHeldSound.begin() + static_cast<std::ptrdiff_t>(FHeldFrom));
      FHeldFrom = 0;
    }
    return true;
  }

  // The clock's next look: a tick ahead while it stands in for the source, asks about it or
  // lets out held sound; otherwise when the source would have been quiet too long.
  void arm_Clock(pa_usec_t ANow) {
    pa_usec_t Next = FStalled || FQuiet || FCheck || FClock.Held() != 0 ? ANow + tick_Period()
                                                                        : FLastSound + quiet_Wait();
    if (const uint64_t Lost = FWatch.LostAt()) Next = std::min<pa_usec_t>(Next, Lost);
    arm(FClockTimer, Next > ANow ? Next - ANow : 0);
  }

  // Asks the server about a late stream; its answer comes after whatever sound it had
  // already sent (on_Checked).
  bool begin_Check() {
    if (!stream_Ready()) return false;
    FCheck = pa_stream_update_timing_info(FStream, &TPulseWaveInDevice::on_Checked, this);
    if (!FCheck) return false;
    FCheckSent = pa_rtclock_now();
    FReadsAtCheck = FReads;
    FCounters->LateChecks++;
    return true;
  }
  void cancel_Check() {
    if (!FCheck) return;
    pa_operation_cancel(FCheck);
    pa_operation_unref(FCheck);
    FCheck = nullptr;
  }
  // The stream is no longer late: no question open, nothing owed, the next lateness is
  // asked about again.
  void end_Lateness() {
    cancel_Check();
    FQuiet = false;
    FClock.ForgetOwed();
  }

  void report(std::optional<TInputState> AState) {
    if (AState) ReportInputState(*AState, FUserName);
  }

  // The follower's answer: whether ASource, what the device should record, is there now.
  void on_Target(bool AExists, const std::string& ASource) {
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

  // Callbacks below run on the loop's thread with its lock held.

  static void on_ContextState(pa_context* AContext, void* AUser) {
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

  static void on_Retry(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* AUser) {
    auto* D = static_cast<TPulseWaveInDevice*>(AUser);
    if (D->FClosed) return;
    D->disarm(D->FRetryTimer);
    if (!D->FClient->Renew(&TPulseWaveInDevice::on_ContextState, D) ||
        !PA_CONTEXT_IS_GOOD(pa_context_get_state(D->FClient->Context())))
      D->arm(D->FRetryTimer, RECONNECT_EVERY);
  }

  static void on_StreamState(pa_stream* AStream, void* AUser) {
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

  static void on_Suspended(pa_stream* AStream, void* AUser) {
    auto* D = static_cast<TPulseWaveInDevice*>(AUser);
    if (D->FClosed) return;
    if (AStream != D->FStream) return;
    D->FSuspended = pa_stream_is_suspended(AStream) == 1;
    D->update_Stall();
  }

  // The server changed the stream's fragment (after a move, say).
  static void on_BufferAttr(pa_stream* AStream, void* AUser) {
    auto* D = static_cast<TPulseWaveInDevice*>(AUser);
    if (AStream == D->FStream) D->settled_Fragment();
  }

  static void on_Read(pa_stream* AStream, size_t, void* AUser) {
    auto* D = static_cast<TPulseWaveInDevice*>(AUser);
    bool Real = false;
    pa_usec_t Now = pa_rtclock_now();
    if (D->FCapturing && !D->FHeard) {
      const size_t Readable = pa_stream_readable_size(AStream);
      D->FClock.FirstSound(Now, Readable == static_cast<size_t>(-1) ? 0 : D->bytes_Usec(Readable));
    }
    for (;;) {
      const void* Data = nullptr;
      size_t Size = 0;
      if (pa_stream_peek(AStream, &Data, &Size) < 0 || Size == 0) break;
      if (D->FCapturing) {
        D->write_Sound(Data, Size, Now);
        Real = Real || Data;
      }
      pa_stream_drop(AStream);
    }
    if (!D->FCapturing) return;
    D->write_Held(D->FClock.Release(Now, D->ahead_Limit()));
    D->FClock.Settle(Now);
    D->FReads++;
    D->FLastSound = Now;
    if (D->FQuiet) {
      D->FQuiet = false;
      D->arm_Clock(Now);
    } else if (D->FClock.Held() != 0) {
      D->arm_Clock(Now);
    }
    if (Real) {
      D->FHeard = true;
      D->report(D->FWatch.Sound(Now));
    }
  }

  // Armed while recording (see arm_Clock).
  static void on_Clock(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* AUser) {
    auto* D = static_cast<TPulseWaveInDevice*>(AUser);
    if (D->FClosed) return;
    if (!D->FCapturing) return D->disarm(D->FClockTimer);
    pa_usec_t Now = pa_rtclock_now();
    // Held sound let out now is sound the recording got now.
    if (D->write_Held(D->FClock.Release(Now, D->ahead_Limit()))) D->FLastSound = Now;
    if (!D->FStalled && !D->FQuiet && Now >= D->FLastSound + D->quiet_Wait()) {
      // Quiet: silence only once the server said that no sound is on its way, or when it
      // has not answered for long either (a server merely held up sends its sound late).
      if (!D->FCheck && !D->begin_Check())
        D->FQuiet = true;
      else if (Now >= D->FCheckSent + QUIET_AFTER && Now >= D->FLastSound + TInputWatch::LOST_AFTER)
        D->FQuiet = true;
    }
    if (D->FStalled || D->FQuiet) D->fill_Silence(Now, !D->FStalled);
    D->report(D->FWatch.Check(Now));
    D->arm_Clock(Now);
  }

  // The server's answer about a late stream: sound that was on its way has been read by now.
  static void on_Checked(pa_stream*, int, void* AUser) {
    auto* D = static_cast<TPulseWaveInDevice*>(AUser);
    if (D->FCheck) {
      pa_operation_unref(D->FCheck);
      D->FCheck = nullptr;
    }
    if (D->FClosed || !D->FCapturing || D->FStalled || D->FReads != D->FReadsAtCheck) return;
    const pa_usec_t Now = pa_rtclock_now();
    if (Now >= D->FCheckSent + QUIET_AFTER) {
      // The server itself was held up: what it missed meanwhile it sends now, after this
      // answer. From its return it gets the usual wait.
      D->FLastSound = Now;
      return D->arm_Clock(Now);
    }
    D->FQuiet = true;
    on_Clock(nullptr, nullptr, nullptr, D);
  }

  TWaveInQueue FQueue;
  std::unique_ptr<TPulseClient> FClient;
  const WAVEFORMATEX FFormat;
  const pa_sample_spec FSample;
  const pa_channel_map FMap;
  const uint8_t FSilence;
  std::mutex FControl;  // serialises Start, Stop, Reset and Close; never held while waiting for callbacks
  // Below: touched under the loop's lock only.
  std::string FInputName;     // as reported; for a named source, its name
  std::string FSourceChosen;  // the source the stream was made for
  pa_stream* FStream = nullptr;
  pa_time_event* FClockTimer = nullptr;  // armed while recording (see on_Clock)
  pa_time_event* FRetryTimer = nullptr;  // armed only while the server is gone
  uint32_t FFragment = 0;
  uint32_t FStreamFragment = 0;  // the fragment FStream was made or last set with
  bool FCapturing = false;
  bool FSuspended = false;
  bool FStalled = false;
  bool FClosed = false;
  std::unique_ptr<TPulseSourceFollower> FFollower;  // finds what to record from
  pa_usec_t FSettledUsec = 0;                       // the time of FStream's fragment as the server settled it
  pa_usec_t FLastSound = 0;                         // when sound last came from the server (or its wait began)
  TRecordingClock FClock;                           // where the recording stands on the clock
  std::vector<char> FHeldSound;                     // sound ahead of the clock, from FHeldFrom on
  size_t FHeldFrom = 0;
  TInputWatch FWatch;     // whether the input is told lost
  std::string FUserName;  // the input as the user knows it, for reports
  // A late stream: the question open about it, what was read when it was asked, whether it
  // is known to have nothing on its way.
  pa_operation* FCheck = nullptr;
  pa_usec_t FCheckSent = 0;
  uint64_t FReads = 0, FReadsAtCheck = 0;
  bool FQuiet = false;
  bool FHeard = false;  // real sound came since the recording started
  std::shared_ptr<TClockCounterCell> FCounters;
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
                                  WAVEINPROC ACallback, uintptr_t AInstance, std::shared_ptr<IWaveInDevice>& ADevice) {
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
  auto Device = std::make_shared<TPulseWaveInDevice>(std::move(Client), AHandle, AFormat, Sample, Map, ACallback,
                                                     AInstance);
  if (MMRESULT R = Device->Connect(ADeviceID)) return R;
  ADevice = std::move(Device);
  return MMSYSERR_NOERROR;
}

int32_t PulseSourceDeviceID(const std::string& AName) {
  if (AName == "@DEFAULT_MONITOR@") return PulseDefaultMonitorDeviceID();
  bool Known = false;
  for (const TPulseSourceInfo& S : ListPulseSources()) Known = Known || S.Name == AName;
  if (!Known) throw Exception("The sound server has no sound input named \"" + AName + "\".");
  return static_cast<int32_t>(NamePulseSource(AName));
}

int32_t PulseDefaultMonitorDeviceID() { return static_cast<int32_t>(PULSE_NAMED_DEVICE_FIRST); }

std::string PulseDeviceInputName(uint32_t ADeviceID) {
  if (ADeviceID == WAVE_MAPPER) return "default";
  if (ADeviceID == PULSE_NAMED_DEVICE_FIRST) return "@DEFAULT_MONITOR@";
  if (ADeviceID > PULSE_NAMED_DEVICE_FIRST) return NamedPulseSource(ADeviceID);
  std::unique_ptr<TPulseClient> Client;
  if (TPulseClient::Connect(Client) != MMSYSERR_NOERROR) return {};
  TLoopLock L(Client->Loop());
  std::vector<TPulseSourceRecord> Sources;
  if (!Client->ListSources(Sources) || ADeviceID >= Sources.size()) return {};
  return Sources[ADeviceID].Name;
}
