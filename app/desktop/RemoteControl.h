#pragma once
// Talking to the Vistrel already running for this user: a local socket in the user's runtime
// folder ($XDG_RUNTIME_DIR/vistrel/control, the folder made 0700). One line per connection:
// the command ("toggle", "stop", "pause"), answered by "ok" or "error: <sentence>".
#include <QString>

#include <functional>
#include <memory>

#include "app/Result.h"

class QLocalServer;

// The socket's path; the folder is not created here.
QString RemoteSocketPath();

// Main-thread object: the server side, inside the running recorder.
class TRemoteControl {
public:
  // AHandler runs on the main thread for each command and says whether it was done.
  using THandler = std::function<TResult(const QString& ACommand)>;
  explicit TRemoteControl(THandler AHandler);
  ~TRemoteControl();
  TRemoteControl(const TRemoteControl&) = delete;
  TRemoteControl& operator=(const TRemoteControl&) = delete;

  // Makes the folder (0700) and listens. A socket left by a recorder that ended is replaced;
  // one that answers belongs to another running Vistrel and is left alone. Fails when the
  // recorder cannot be reached this way.
  TResult Listen();

private:
  THandler FHandler;
  std::unique_ptr<QLocalServer> FServer;
};

// The client side: sends ACommand to the running recorder and waits for its answer at most
// ATimeoutMs: done, or failed with the reason (none running, refused). Needs no event loop.
TResult SendRemoteCommand(const QString& ACommand, int ATimeoutMs = 3000);
