#pragma once
// How the sound inputs are doing, for the window's warnings: a device reports when its source
// stops delivering real sound (source gone, server lost) and when real sound comes back.
#include <functional>
#include <string>

enum class TInputState { isDelivering, isLost };

// AInput names the input as the user knows it (its description as the sound settings show
// it, never an internal name); each input of a device (both of a mix) reports on its own,
// lost once and back once (TInputWatch).
// Called on the reporting thread (a driver's own); it must be short and must not call
// wave-in functions.
using TInputStateEvent = std::function<void(TInputState AState, const std::string& AInput)>;

// One listener for the process; nullptr removes it. Safe from any thread: once this returns,
// the previous listener is not called any more. A new listener (or none) has been told of
// no loss: what was reported before is forgotten.
void SetInputStateListener(TInputStateEvent AListener);
// Called by drivers on a change of state; told to the listener, when there is one.
void ReportInputState(TInputState AState, const std::string& AInput);

// Whether AInput was reported lost and not back since. A device opened for an input that
// another device (closed since) told lost takes up that state from here, so that the input is
// told back at its first sound rather than never. Any thread.
bool InputReportedLost(const std::string& AInput);
// A new recording: its devices watch their inputs anew and tell a loss again.
void ForgetInputStates();
