#pragma once
// Inside the PulseAudio driver only: finds what a device records from, and finds it again
// when the server says its defaults or its sources changed. The default source and the
// default output's monitor follow the server's defaults; a source chosen by name is only
// looked for. One question is open at a time; events that come meanwhile ask again once
// the answer is in. Everything runs with the loop's lock held (callbacks on the loop's
// thread).
#include <pulse/pulseaudio.h>

#include <functional>
#include <string>

#include "platform/wavein/pulse/PulseClient.h"

// What a device records from.
enum class TTargetKind { tkDefaultSource, tkDefaultMonitor, tkNamed };

class TPulseSourceFollower {
public:
  // The answer: whether the source to record from is there now, and its name and its
  // description (as the user's sound settings show it; empty when it is not there).
  using TTargetEvent = std::function<void(bool AExists, const std::string& ASource, const std::string& ADescription)>;

  // AClient outlives the follower; ANamed: the source's name for tkNamed.
  TPulseSourceFollower(TPulseClient& AClient, TTargetKind AKind, std::string ANamed, TTargetEvent AOnTarget);
  TPulseSourceFollower(const TPulseSourceFollower&) = delete;
  TPulseSourceFollower& operator=(const TPulseSourceFollower&) = delete;

  TTargetKind Kind() const { return FKind; }
  // Asks the server now, or once the open question is answered.
  void Follow();
  // Hears of the server's changes on the client's current context (after it is ready).
  void Watch();
  // The context failed: open questions are forgotten (their answers never come).
  void Forget();
  // No answer is passed on any more.
  void Close();

private:
  void ask_Source(const std::string& AName);
  void answer(bool AExists, const std::string& ADescription);

  static void on_ServerEvent(pa_context*, pa_subscription_event_type_t AType, uint32_t, void* AUser);
  static void on_ServerInfo(pa_context*, const pa_server_info* AInfo, void* AUser);
  static void on_SinkInfo(pa_context*, const pa_sink_info* AInfo, int AEol, void* AUser);
  static void on_SourceInfo(pa_context*, const pa_source_info* AInfo, int AEol, void* AUser);

  TPulseClient& FClient;
  const TTargetKind FKind;
  const std::string FNamed;
  TTargetEvent FOnTarget;
  bool FClosed = false;
  bool FAsking = false, FAskAgain = false, FSourceFound = false;
  std::string FAsked, FMonitorFound, FDescriptionFound;
};
