#pragma once
// Inside the PulseAudio driver only: one threaded main loop with one context connected to
// the user's server, and the waits that the driver's blocking calls are made of.
// Every method except Connect and the destructor wants the loop's lock held (TLoopLock),
// and none of them may run on the loop's own thread.
#include <pulse/pulseaudio.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/wavein/WaveInApi.h"

// A server that does not answer must not hang the caller.
inline constexpr int PULSE_CONNECT_TIMEOUT_MS = 3000;
inline constexpr int PULSE_OPERATION_TIMEOUT_MS = 3000;

// Holds the main loop's lock for a scope. Never taken on the loop's own thread.
class TLoopLock {
public:
  explicit TLoopLock(pa_threaded_mainloop* ALoop) : FLoop(ALoop) { pa_threaded_mainloop_lock(FLoop); }
  ~TLoopLock() { pa_threaded_mainloop_unlock(FLoop); }
  TLoopLock(const TLoopLock&) = delete;
  TLoopLock& operator=(const TLoopLock&) = delete;

private:
  pa_threaded_mainloop* FLoop;
};

struct TPulseSourceRecord {
  std::string Name, Description;
  bool IsMonitor = false;
};

class TPulseClient {
public:
  ~TPulseClient();
  TPulseClient(const TPulseClient&) = delete;
  TPulseClient& operator=(const TPulseClient&) = delete;

  // MMSYSERR_NODRIVER when no server answers in time.
  static MMRESULT Connect(std::unique_ptr<TPulseClient>& AClient);

  pa_threaded_mainloop* Loop() const { return FLoop; }
  pa_context* Context() const { return FContext; }
  bool Good() const { return pa_context_get_state(FContext) == PA_CONTEXT_READY; }

  // Waits until APred holds or ATimeoutMs pass; returns APred().
  template <class TPred>
  bool WaitUntil(TPred APred, int ATimeoutMs) {
    if (APred()) return true;
    TDeadline D{FLoop};
    pa_time_event* E = pa_context_rttime_new(FContext,
                                             pa_rtclock_now() + static_cast<pa_usec_t>(ATimeoutMs) * PA_USEC_PER_MSEC,
                                             &on_Deadline, &D);
    while (!APred() && !D.Passed && E) pa_threaded_mainloop_wait(FLoop);
    if (E) pa_threaded_mainloop_get_api(FLoop)->time_free(E);
    return APred();
  }

  // Waits for the operation (unreferenced here); true when it completed. A context that
  // fails cancels its operations, so this never outlasts the time-out.
  bool WaitOperation(pa_operation* AOp);

  // Replaces the context by a new one that connects in the background (the old one's
  // callbacks are cleared first); AOnState is its state callback. False when none could be
  // made, and then Context() is the old, failed one.
  bool Renew(pa_context_notify_cb_t AOnState, void* AUser);

  // The server's sources in its order; false on failure.
  bool ListSources(std::vector<TPulseSourceRecord>& ASources);
  // The names of the default source and the default sink (empty when there is none).
  bool ServerDefaults(std::string& ASource, std::string& ASink);
  // The monitor source of the named sink; false when there is no such sink.
  bool SinkMonitor(const std::string& ASink, std::string& AMonitor);

private:
  TPulseClient() = default;

  struct TDeadline {
    pa_threaded_mainloop* Loop;
    bool Passed = false;
  };
  static void on_Deadline(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* AUser);
  static void on_State(pa_context*, void* AUser);

  pa_threaded_mainloop* FLoop = nullptr;
  pa_context* FContext = nullptr;
  bool FRunning = false;
};
