/*
 * Answers one-off questions about the server's sources over a connection that lives only for the
 * call. Both public functions connect, take the loop's lock, query and turn each failure into an
 * exception. The lock is declared after the client, so it is released before the client is
 * destroyed, also when an exception leaves the function.
 */
#include "platform/wavein/pulse/PulseSources.h"

#include <memory>

#include "platform/rtl/Exceptions.h"
#include "platform/wavein/pulse/PulseClient.h"

namespace {

const char* const NO_SERVER = "No sound server answers: PulseAudio (or PipeWire's PulseAudio service) is not running.";
const char* const SERVER_FAILED = "The sound server did not answer a question about its sound inputs.";

std::unique_ptr<TPulseClient> ConnectOrRaise() {
  std::unique_ptr<TPulseClient> Client;
  if (TPulseClient::Connect(Client) != MMSYSERR_NOERROR) throw Exception(NO_SERVER);
  return Client;
}

}  // namespace

std::vector<TPulseSourceInfo> ListPulseSources() {
  auto Client = ConnectOrRaise();
  TLoopLock L(Client->Loop());
  std::vector<TPulseSourceRecord> Records;
  std::string DefaultSource, DefaultSink;
  // Either query failing fails the whole call, so a list without its default mark is not returned.
  if (!Client->ListSources(Records) || !Client->ServerDefaults(DefaultSource, DefaultSink))
    throw Exception(SERVER_FAILED);
  std::vector<TPulseSourceInfo> Out;
  Out.reserve(Records.size());
  for (auto& R : Records) Out.push_back(TPulseSourceInfo{R.Name, R.Description, R.Name == DefaultSource, R.IsMonitor});
  return Out;
}

std::string DefaultSinkMonitorName() {
  auto Client = ConnectOrRaise();
  TLoopLock L(Client->Loop());
  std::string DefaultSource, DefaultSink, Monitor;
  if (!Client->ServerDefaults(DefaultSource, DefaultSink)) throw Exception(SERVER_FAILED);
  // Checked before the monitor is asked for, so that a missing output and an output without a
  // monitor get different sentences.
  if (DefaultSink.empty()) throw Exception("The sound server has no default output whose sound could be recorded.");
  if (!Client->SinkMonitor(DefaultSink, Monitor))
    throw Exception("The default output \"" + DefaultSink + "\" has no monitor whose sound could be recorded.");
  return Monitor;
}
