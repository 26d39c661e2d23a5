/*
 * Connects to the user's PulseAudio server through a threaded main loop and turns its asynchronous
 * queries into blocking calls. A query starts an operation, its callback on the loop's thread
 * fills a struct on the caller's stack and signals the loop, and the waiting caller wakes to check
 * again. Callers hold the loop's lock throughout; the wait releases it while asleep, which lets
 * the callbacks run.
 */
#include "platform/wavein/pulse/PulseClient.h"

namespace {

void SignalLoop(pa_threaded_mainloop* ALoop) { pa_threaded_mainloop_signal(ALoop, 0); }

}  // namespace

// Teardown undoes the steps in reverse: context (under the loop's lock), the loop's
// thread, the loop.
TPulseClient::~TPulseClient() {
  if (FContext) {
    // Connect can fail before the thread starts; then nothing runs beside us and no lock is
    // needed.
    if (FRunning) pa_threaded_mainloop_lock(FLoop);
    // Cleared first, because disconnecting changes the state and would call back.
    pa_context_set_state_callback(FContext, nullptr, nullptr);
    pa_context_set_subscribe_callback(FContext, nullptr, nullptr);
    pa_context_disconnect(FContext);
    pa_context_unref(FContext);
    if (FRunning) pa_threaded_mainloop_unlock(FLoop);
  }
  // Must run without the lock: it waits for the loop's thread, which needs the lock to finish.
  if (FRunning) pa_threaded_mainloop_stop(FLoop);
  if (FLoop) pa_threaded_mainloop_free(FLoop);
}

MMRESULT TPulseClient::Connect(std::unique_ptr<TPulseClient>& AClient) {
  std::unique_ptr<TPulseClient> C(new TPulseClient);
  C->FLoop = pa_threaded_mainloop_new();
  // From here on an early return destroys C, and the destructor undoes just the steps that were
  // reached.
  if (!C->FLoop) return MMSYSERR_NOMEM;
  C->FContext = pa_context_new(pa_threaded_mainloop_get_api(C->FLoop), "Vistrel");
  if (!C->FContext) return MMSYSERR_NOMEM;
  pa_context_set_state_callback(C->FContext, &TPulseClient::on_State, C->FLoop);
  // The program talks to the user's server; it never starts one of its own.
  if (pa_context_connect(C->FContext, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) return MMSYSERR_NODRIVER;
  if (pa_threaded_mainloop_start(C->FLoop) < 0) return MMSYSERR_ERROR;
  C->FRunning = true;
  {
    // Declared after C, so a return from this block unlocks before C's destructor stops the
    // thread.
    TLoopLock L(C->FLoop);
    bool Ready = C->WaitUntil(
        [&] {
          pa_context_state_t S = pa_context_get_state(C->FContext);
          // A failed context ends the wait too, so a refused connection returns at once instead of
          // after 3000 ms; hence the second state check below.
          return S == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(S);
        },
        PULSE_CONNECT_TIMEOUT_MS);
    if (!Ready || pa_context_get_state(C->FContext) != PA_CONTEXT_READY) return MMSYSERR_NODRIVER;
  }
  AClient = std::move(C);
  return MMSYSERR_NOERROR;
}

void TPulseClient::on_Deadline(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* AUser) {
  auto* D = static_cast<TDeadline*>(AUser);
  D->Passed = true;
  SignalLoop(D->Loop);
}

void TPulseClient::on_State(pa_context*, void* AUser) { SignalLoop(static_cast<pa_threaded_mainloop*>(AUser)); }

bool TPulseClient::WaitOperation(pa_operation* AOp) {
  if (!AOp) return false;
  WaitUntil([&] { return pa_operation_get_state(AOp) != PA_OPERATION_RUNNING || !Good(); }, PULSE_OPERATION_TIMEOUT_MS);
  bool Done = pa_operation_get_state(AOp) == PA_OPERATION_DONE;
  // Once cancelled, the operation no longer calls back, so its callback cannot write to the
  // caller's stack struct after a time-out.
  if (!Done) pa_operation_cancel(AOp);
  pa_operation_unref(AOp);
  return Done;
}

// The new context is made before the old one is touched, so a failure leaves the old one in place.
// True means only that connecting was begun.
bool TPulseClient::Renew(pa_context_notify_cb_t AOnState, void* AUser) {
  pa_context* C = pa_context_new(pa_threaded_mainloop_get_api(FLoop), "Vistrel");
  if (!C) return false;
  if (FContext) {
    pa_context_set_state_callback(FContext, nullptr, nullptr);
    pa_context_set_subscribe_callback(FContext, nullptr, nullptr);
    pa_context_disconnect(FContext);
    pa_context_unref(FContext);
  }
  FContext = C;
  pa_context_set_state_callback(FContext, AOnState, AUser);
  // A context that cannot even begin to connect reports the failure through its state.
  pa_context_connect(FContext, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr);
  return true;
}

bool TPulseClient::ListSources(std::vector<TPulseSourceRecord>& ASources) {
  struct TList {
    pa_threaded_mainloop* Loop;
    std::vector<TPulseSourceRecord>* Sources;
  } List{FLoop, &ASources};
  pa_operation* Op = pa_context_get_source_info_list(
      FContext,
      [](pa_context*, const pa_source_info* AInfo, int AEol, void* AUser) {
        auto* Ls = static_cast<TList*>(AUser);
        // Called once per source with AEol 0, then once more with AEol nonzero and no source. The
        // strings are copied because AInfo is valid only during the call.
        if (AEol == 0 && AInfo && AInfo->name)
          Ls->Sources->push_back(TPulseSourceRecord{AInfo->name, AInfo->description ? AInfo->description : "",
                                                    AInfo->monitor_of_sink != PA_INVALID_INDEX});
        if (AEol != 0) SignalLoop(Ls->Loop);
      },
      &List);
  return WaitOperation(Op);
}

bool TPulseClient::ServerDefaults(std::string& ASource, std::string& ASink) {
  struct TDefaults {
    pa_threaded_mainloop* Loop;
    std::string *Source, *Sink;
  } D{FLoop, &ASource, &ASink};
  pa_operation* Op = pa_context_get_server_info(
      FContext,
      [](pa_context*, const pa_server_info* AInfo, void* AUser) {
        auto* Df = static_cast<TDefaults*>(AUser);
        if (AInfo) {
          *Df->Source = AInfo->default_source_name ? AInfo->default_source_name : "";
          *Df->Sink = AInfo->default_sink_name ? AInfo->default_sink_name : "";
        }
        // Server info comes in a single call, so there is no end marker to wait for.
        SignalLoop(Df->Loop);
      },
      &D);
  return WaitOperation(Op);
}

bool TPulseClient::SinkMonitor(const std::string& ASink, std::string& AMonitor) {
  struct TMonitor {
    pa_threaded_mainloop* Loop;
    std::string* Monitor;
    bool Found = false;
  } M{FLoop, &AMonitor};
  pa_operation* Op = pa_context_get_sink_info_by_name(
      FContext, ASink.c_str(),
      [](pa_context*, const pa_sink_info* AInfo, int AEol, void* AUser) {
        auto* Mo = static_cast<TMonitor*>(AUser);
        if (AEol == 0 && AInfo && AInfo->monitor_source_name) {
          *Mo->Monitor = AInfo->monitor_source_name;
          Mo->Found = true;
        }
        if (AEol != 0) SignalLoop(Mo->Loop);
      },
      &M);
  // The query can complete without a match, so Found decides; it is read only after the wait.
  return WaitOperation(Op) && M.Found;
}
