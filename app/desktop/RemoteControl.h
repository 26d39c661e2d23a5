#pragma once
// Talking to the Vistrel already running for this user: a local socket in the user's runtime
// folder ($XDG_RUNTIME_DIR/vistrel/control, or /tmp/vistrel-<uid>/control without one; the
// folder 0700). One line per connection: the command ("toggle", "stop", "pause"), answered by
// "ok" or "error: <sentence>". Both ends talk only to this user: the folder and the socket
// must be this user's own and closed to others, and the other end's credentials are checked.
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>

#include "app/Result.h"

class QLocalServer;
class QTimer;

// The socket's path; the folder is not created here.
QString RemoteSocketPath();

// Whether the process at the other end of the socket, running as APeerUid, may be talked to:
// only this user's own processes may. Done, or failed with the sentence saying whose it is.
TResult CheckPeerUid(uint32_t APeerUid);

// Main-thread object: the server side, inside the running recorder.
class TRemoteControl {
public:
  // At most this many connections are served at once; more are closed as they come.
  static constexpr int MAX_CONNECTIONS = 16;
  // A connection that has not sent its command by then is closed.
  static constexpr int IDLE_TIMEOUT_MS = 2000;
  // How often the server checks that it still listens on its socket.
  static constexpr int WATCH_INTERVAL_MS = 1000;

  // AHandler runs on the main thread for each command and says whether it was done.
  using THandler = std::function<TResult(const QString& ACommand)>;
  explicit TRemoteControl(THandler AHandler);
  ~TRemoteControl();
  TRemoteControl(const TRemoteControl&) = delete;
  TRemoteControl& operator=(const TRemoteControl&) = delete;

  // Makes the folder (0700, or closes an existing one of this user's to others) and listens.
  // A folder that is a symbolic link or belongs to another user is refused, and no socket is
  // made. A socket left by a recorder that ended is replaced; one that answers belongs to
  // another running Vistrel and is left alone. Fails when the recorder cannot be reached this
  // way. Once listening, the server listens again whenever it stops (its socket removed, a
  // failed accept when descriptors ran out).
  TResult Listen();

private:
  TResult listen_Socket();
  void accept_Connections();
  void watch_Socket();

  THandler FHandler;
  std::unique_ptr<QLocalServer> FServer;
  std::unique_ptr<QTimer> FWatch;
  // The socket file listened on, to notice it was removed or replaced.
  uint64_t FSocketInode = 0;
};

// The client side: sends ACommand to the running recorder and waits for its answer at most
// ATimeoutMs: done, or failed with the reason (none running, refused, a socket that is not
// this user's recorder's: nothing is sent then). Needs no event loop.
TResult SendRemoteCommand(const QString& ACommand, int ATimeoutMs = 3000);
