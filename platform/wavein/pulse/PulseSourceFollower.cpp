/*
 * Turns a followed default or a fixed name into a source that is known to exist or not, through a
 * chain of asynchronous server queries. A named source takes one query, the default source two
 * (server, source), the default output's monitor three (server, sink, source). Whichever step ends
 * the chain calls answer(), which reports the result and starts the chain again if Follow() was
 * called meanwhile.
 */
#include "platform/wavein/pulse/PulseSourceFollower.h"

#include <utility>

TPulseSourceFollower::TPulseSourceFollower(TPulseClient& AClient, TTargetKind AKind, std::string ANamed,
                                           TTargetEvent AOnTarget)
    : FClient(AClient), FKind(AKind), FNamed(std::move(ANamed)), FOnTarget(std::move(AOnTarget)) {}

void TPulseSourceFollower::Follow() {
  if (FClosed || !FClient.Good()) return;
  if (FAsking) {
    // However many events come during a chain, one flag records them, so a single new chain
    // follows.
    FAskAgain = true;
    return;
  }
  FAsking = true;
  if (FKind == TTargetKind::tkNamed) return ask_Source(FNamed);
  pa_operation* Op = pa_context_get_server_info(FClient.Context(), &TPulseSourceFollower::on_ServerInfo, this);
  // Dropping our reference does not cancel the query; its callback still comes. Without an
  // operation none will, so FAsking must be cleared or later calls would wait forever.
  if (Op)
    pa_operation_unref(Op);
  else
    FAsking = false;
}

void TPulseSourceFollower::Watch() {
  pa_context* C = FClient.Context();
  // A subscription belongs to one context, so each new connection needs this call again once it is
  // ready.
  if (FClosed || pa_context_get_state(C) != PA_CONTEXT_READY) return;
  pa_context_set_subscribe_callback(C, &TPulseSourceFollower::on_ServerEvent, this);
  auto Mask = static_cast<pa_subscription_mask_t>(PA_SUBSCRIPTION_MASK_SERVER | PA_SUBSCRIPTION_MASK_SOURCE);
  if (pa_operation* Op = pa_context_subscribe(C, Mask, nullptr, nullptr)) pa_operation_unref(Op);
}

// Without this a chain cut off by the failure would leave FAsking set, and Follow() on the next
// connection would ask nothing.
void TPulseSourceFollower::Forget() { FAsking = FAskAgain = false; }

void TPulseSourceFollower::Close() {
  FClosed = true;
  // This stops events only; a query already sent may still be answered, and its callback then
  // returns on FClosed.
  pa_context_set_subscribe_callback(FClient.Context(), nullptr, nullptr);
}

void TPulseSourceFollower::ask_Source(const std::string& AName) {
  if (FClosed) return;
  FAsked = AName;
  pa_operation* Op = AName.empty() ? nullptr
                                   : pa_context_get_source_info_by_name(FClient.Context(), AName.c_str(),
                                                                        &TPulseSourceFollower::on_SourceInfo, this);
  if (Op)
    pa_operation_unref(Op);
  else
    answer(false, "");
}

void TPulseSourceFollower::answer(bool AExists, const std::string& ADescription) {
  // Cleared before the event and before Follow() below, which would otherwise only set FAskAgain
  // again.
  FAsking = false;
  if (!FClosed && FOnTarget) FOnTarget(AExists, FAsked, ADescription);
  if (FAskAgain) {
    FAskAgain = false;
    Follow();
  }
}

void TPulseSourceFollower::on_ServerEvent(pa_context*, pa_subscription_event_type_t AType, uint32_t, void* AUser) {
  auto* F = static_cast<TPulseSourceFollower*>(AUser);
  if (F->FClosed) return;
  auto Facility = AType & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
  auto Kind = AType & PA_SUBSCRIPTION_EVENT_TYPE_MASK;
  // Defaults live in the server's record; sources matter when they come or go.
  if (Facility == PA_SUBSCRIPTION_EVENT_SERVER ||
      (Facility == PA_SUBSCRIPTION_EVENT_SOURCE && Kind != PA_SUBSCRIPTION_EVENT_CHANGE))
    F->Follow();
}

void TPulseSourceFollower::on_ServerInfo(pa_context*, const pa_server_info* AInfo, void* AUser) {
  auto* F = static_cast<TPulseSourceFollower*>(AUser);
  if (F->FClosed) return;
  if (!AInfo) return F->answer(false, "");
  if (F->FKind == TTargetKind::tkDefaultSource)
    return F->ask_Source(AInfo->default_source_name ? AInfo->default_source_name : "");
  pa_operation* Op = AInfo->default_sink_name
                         ? pa_context_get_sink_info_by_name(F->FClient.Context(), AInfo->default_sink_name,
                                                            &TPulseSourceFollower::on_SinkInfo, F)
                         : nullptr;
  if (Op)
    pa_operation_unref(Op);
  else
    F->answer(false, "");
}

void TPulseSourceFollower::on_SinkInfo(pa_context*, const pa_sink_info* AInfo, int AEol, void* AUser) {
  auto* F = static_cast<TPulseSourceFollower*>(AUser);
  if (F->FClosed) return;
  if (AEol == 0 && AInfo) {
    // Copied because the server's record is valid only during this callback; the next query waits
    // for the end of the list.
    F->FMonitorFound = AInfo->monitor_source_name ? AInfo->monitor_source_name : "";
    return;
  }
  std::string Monitor = std::move(F->FMonitorFound);
  F->FMonitorFound.clear();
  if (Monitor.empty()) return F->answer(false, "");
  F->ask_Source(Monitor);
}

void TPulseSourceFollower::on_SourceInfo(pa_context*, const pa_source_info* AInfo, int AEol, void* AUser) {
  auto* F = static_cast<TPulseSourceFollower*>(AUser);
  if (F->FClosed) return;
  // A lookup by name calls back with the record and then once more with a nonzero AEol. A failed
  // one brings only the latter, so FSourceFound is still false and the source counts as missing.
  if (AEol == 0) {
    F->FSourceFound = AInfo != nullptr;
    F->FDescriptionFound = AInfo && AInfo->description ? AInfo->description : "";
    return;
  }
  const bool Found = F->FSourceFound;
  const std::string Description = std::move(F->FDescriptionFound);
  // Reset here so that the next lookup cannot inherit this one's result.
  F->FSourceFound = false;
  F->FDescriptionFound.clear();
  F->answer(Found, Description);
}
