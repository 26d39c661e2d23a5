#pragma once
// Talking to the Vistrel already running for this user: a local socket in the user's runtime
// folder ($XDG_RUNTIME_DIR/vistrel/control, the folder made 0700). One line per connection:
// the command ("toggle", "stop", "pause"), answered by "ok" or "error: <sentence>".
#include <QString>

#include <functional>
#include <memory>

class QLocalServer;

// The socket's path; the folder is not created here.
QString RemoteSocketPath();

// Main-thread object: the server side, inside the running recorder.
class TRemoteControl {
public:
  // AHandler runs on the main thread for each command and returns "" when done, else a
  // sentence saying why not.
  using THandler = std::function<QString(const QString& ACommand)>;
  explicit TRemoteControl(THandler AHandler);
  ~TRemoteControl();
  TRemoteControl(const TRemoteControl&) = delete;
  TRemoteControl& operator=(const TRemoteControl&) = delete;

  // Makes the folder (0700) and listens. A socket left by a recorder that ended is replaced;
  // one that answers belongs to another running Vistrel and is left alone. Returns false
  // with a sentence in AError when the recorder cannot be reached this way.
  bool Listen(QString* AError);

private:
  THandler FHandler;
  std::unique_ptr<QLocalServer> FServer;
};

// The client side: sends ACommand to the running recorder and waits for its answer at most
// ATimeoutMs. Returns 0 when it was done, 1 with a sentence in AMessage otherwise (none
// running, refused). Needs no event loop.
int SendRemoteCommand(const QString& ACommand, QString* AMessage, int ATimeoutMs = 3000);
