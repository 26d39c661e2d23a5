#include "app/desktop/RemoteControl.h"

#include <QByteArray>
#include <QFile>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QPointer>
#include <QTimer>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

QString RuntimeFolder() {
  const QByteArray Runtime = qgetenv("XDG_RUNTIME_DIR");
  if (!Runtime.isEmpty()) return QString::fromLocal8Bit(Runtime) + "/vistrel";
  // Without a runtime folder: one of our own under /tmp, checked like the other (anyone may
  // make /tmp/vistrel-<uid> first).
  return QString("/tmp/vistrel-%1").arg(getuid());
}

QString Mode(mode_t AMode) { return QString("0%1").arg(AMode & 0777, 3, 8, QChar('0')); }

QString Why(int AErrno) { return QString::fromLocal8Bit(std::strerror(AErrno)); }

// Empty when APath (lstat'ed into ASt) is a folder of this user's; else what is wrong with it.
QString FolderProblem(const QString& APath, const struct stat& ASt) {
  if (S_ISLNK(ASt.st_mode)) return QString("the folder %1 is a symbolic link").arg(APath);
  if (!S_ISDIR(ASt.st_mode)) return QString("%1 is not a folder").arg(APath);
  if (ASt.st_uid != getuid())
    return QString("the folder %1 belongs to another user (uid %2)").arg(APath).arg(ASt.st_uid);
  return "";
}

// The folder exists, is ours and no one else may enter it: made 0700, or an existing one of
// ours closed to others. Checked and closed through one descriptor of the folder itself, so
// that a link put in its place meanwhile is not followed.
TResult PrivateFolder(const QString& APath) {
  const QByteArray P = QFile::encodeName(APath);
  if (mkdir(P.constData(), 0700) != 0 && errno != EEXIST)
    return TResult::Failed(QString("cannot create the folder %1: %2.").arg(APath, Why(errno)));
  struct stat St {};
  if (lstat(P.constData(), &St) != 0)
    return TResult::Failed(QString("cannot use the folder %1: %2.").arg(APath, Why(errno)));
  if (const QString Problem = FolderProblem(APath, St); !Problem.isEmpty())
    return TResult::Failed(Problem + "; no socket is made in it.");
  const int Fd = open(P.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (Fd < 0) return TResult::Failed(QString("cannot use the folder %1: %2.").arg(APath, Why(errno)));
  TResult R = TResult::Done();
  if (fstat(Fd, &St) != 0 || St.st_uid != getuid())
    R = TResult::Failed(QString("the folder %1 is not a folder of this user; no socket is made in it.").arg(APath));
  else if ((St.st_mode & 077) != 0 && fchmod(Fd, 0700) != 0)
    R = TResult::Failed(
        QString("the folder %1 is open to other users and cannot be closed: %2.").arg(APath, Why(errno)));
  close(Fd);
  return R;
}

// The user the process at the other end of a connected local socket runs as.
bool PeerUid(qintptr ASocket, uint32_t& AUid) {
  ucred Cred{};
  socklen_t Len = sizeof Cred;
  if (getsockopt(static_cast<int>(ASocket), SOL_SOCKET, SO_PEERCRED, &Cred, &Len) != 0) return false;
  AUid = Cred.uid;
  return true;
}

// For the client: the folder and the socket it is about to talk through are this user's own
// and closed to others, so no other user can have put them there or listen in.
TResult CheckSocketPlace() {
  const QString Folder = RuntimeFolder(), Socket = RemoteSocketPath();
  struct stat St {};
  if (lstat(QFile::encodeName(Folder).constData(), &St) != 0)
    return TResult::Failed(QString("cannot check the folder %1: %2.").arg(Folder, Why(errno)));
  if (QString Problem = FolderProblem(Folder, St); !Problem.isEmpty())
    return TResult::Failed(Problem + "; no command was sent.");
  if ((St.st_mode & 077) != 0)
    return TResult::Failed(
        QString("the folder %1 is open to other users (mode %2); no command was sent.").arg(Folder, Mode(St.st_mode)));
  if (lstat(QFile::encodeName(Socket).constData(), &St) != 0)
    return TResult::Failed(QString("cannot check the socket %1: %2.").arg(Socket, Why(errno)));
  if (!S_ISSOCK(St.st_mode)) return TResult::Failed(QString("%1 is not a socket; no command was sent.").arg(Socket));
  if (St.st_uid != getuid())
    return TResult::Failed(
        QString("the socket %1 belongs to another user (uid %2); no command was sent.").arg(Socket).arg(St.st_uid));
  if ((St.st_mode & 077) != 0)
    return TResult::Failed(
        QString("the socket %1 is open to other users (mode %2); no command was sent.").arg(Socket, Mode(St.st_mode)));
  return TResult::Done();
}

uint64_t InodeOf(const QString& APath) {
  struct stat St {};
  return lstat(QFile::encodeName(APath).constData(), &St) == 0 ? static_cast<uint64_t>(St.st_ino) : 0;
}

}  // namespace

QString RemoteSocketPath() { return RuntimeFolder() + "/control"; }

TResult CheckPeerUid(uint32_t APeerUid) {
  if (APeerUid == getuid()) return TResult::Done();
  return TResult::Failed(QString("the other end of the socket runs as another user (uid %1).").arg(APeerUid));
}

TRemoteControl::TRemoteControl(THandler AHandler) : FHandler(std::move(AHandler)) {}

TRemoteControl::~TRemoteControl() {
  FWatch.reset();
  if (FServer) FServer->close();  // also removes the socket file
  FServer.reset();
}

TResult TRemoteControl::Listen() {
  const QString Path = RemoteSocketPath();
  if (TResult R = PrivateFolder(RuntimeFolder()); !R) return R;
  if (QFileInfo::exists(Path)) {
    QLocalSocket Probe;
    Probe.connectToServer(Path);
    if (Probe.waitForConnected(500)) return TResult::Failed("another Vistrel is running and takes the commands.");
  }
  if (TResult R = listen_Socket(); !R) return R;
  FWatch = std::make_unique<QTimer>();
  QObject::connect(FWatch.get(), &QTimer::timeout, FWatch.get(), [this] { watch_Socket(); });
  FWatch->start(WATCH_INTERVAL_MS);
  return TResult::Done();
}

TResult TRemoteControl::listen_Socket() {
  const QString Path = RemoteSocketPath();
  QLocalServer::removeServer(Path);
  FServer = std::make_unique<QLocalServer>();
  FServer->setSocketOptions(QLocalServer::UserAccessOption);
  if (!FServer->listen(Path)) {
    const QString Why = QString("cannot listen on %1: %2.").arg(Path, FServer->errorString());
    FServer.reset();
    return TResult::Failed(Why);
  }
  FSocketInode = InodeOf(Path);
  QObject::connect(FServer.get(), &QLocalServer::newConnection, FServer.get(), [this] { accept_Connections(); });
  return TResult::Done();
}

// Qt's server closes itself when an accept fails (descriptors ran out), and nobody can reach
// a socket whose file was removed: either way the commands would be lost for the rest of the
// run, so the server listens again once the folder is still ours.
void TRemoteControl::watch_Socket() {
  if (FServer && FServer->isListening() && FSocketInode != 0 && InodeOf(RemoteSocketPath()) == FSocketInode) return;
  if (FServer) {
    FServer->close();
    FServer.reset();
  }
  if (!PrivateFolder(RuntimeFolder())) return;
  if (QFileInfo::exists(RemoteSocketPath())) {
    // Another Vistrel took the place meanwhile: its socket is left alone.
    QLocalSocket Probe;
    Probe.connectToServer(RemoteSocketPath());
    if (Probe.waitForConnected(100)) {
      FWatch->stop();
      return;
    }
  }
  if (!listen_Socket()) FServer.reset();  // tried again at the next look
}

void TRemoteControl::accept_Connections() {
  while (QLocalSocket* S = FServer->nextPendingConnection()) {
    QObject::connect(S, &QLocalSocket::disconnected, S, &QObject::deleteLater);
    uint32_t Uid = 0;
    // Another user's process, or one beyond the limit (a flood), is closed unheard.
    const bool Own = PeerUid(S->socketDescriptor(), Uid) && CheckPeerUid(Uid);
    if (!Own || FServer->findChildren<QLocalSocket*>().size() > MAX_CONNECTIONS) {
      S->abort();
      S->deleteLater();
      continue;
    }
    QTimer::singleShot(IDLE_TIMEOUT_MS, S, [S] {
      S->abort();
      S->deleteLater();
    });
    QObject::connect(S, &QLocalSocket::readyRead, S, [this, S] {
      if (!S->canReadLine()) {
        if (S->bytesAvailable() > 256) S->abort();  // not one of ours
        return;
      }
      const QString Command = QString::fromUtf8(S->readLine(256)).trimmed();
      const QPointer<QLocalSocket> Alive(S);
      const TResult R = FHandler ? FHandler(Command) : TResult::Failed("no commands are taken.");
      // The handler may have shown a dialog, whose event loop let the idle connection go.
      if (!Alive) return;
      S->write(R ? QByteArray("ok\n") : ("error: " + QByteArray::fromStdString(R.Error()) + "\n"));
      S->flush();
      S->disconnectFromServer();
    });
  }
}

TResult SendRemoteCommand(const QString& ACommand, int ATimeoutMs) {
  QLocalSocket S;
  S.connectToServer(RemoteSocketPath());
  if (!S.waitForConnected(ATimeoutMs)) return TResult::Failed("no Vistrel is running for this user.");
  // Nothing is sent before the socket, its folder and the process behind it are known to be
  // this user's own.
  if (TResult R = CheckSocketPlace(); !R) return R;
  uint32_t Uid = 0;
  if (!PeerUid(S.socketDescriptor(), Uid))
    return TResult::Failed("cannot tell who runs the other end of " + RemoteSocketPath() + "; no command was sent.");
  if (TResult R = CheckPeerUid(Uid); !R)
    return TResult::Failed(R.Error().substr(0, R.Error().size() - 1) + "; no command was sent.");
  S.write(ACommand.toUtf8() + "\n");
  if (!S.waitForBytesWritten(ATimeoutMs)) return TResult::Failed("the running Vistrel did not take the command.");
  QByteArray Answer;
  while (!Answer.contains('\n') && S.waitForReadyRead(ATimeoutMs)) Answer += S.readAll();
  Answer += S.readAll();
  const QString Text = QString::fromUtf8(Answer).trimmed();
  if (Text == "ok") return TResult::Done();
  if (Text.startsWith("error: ")) return TResult::Failed(Text.mid(7));
  return TResult::Failed("the running Vistrel did not answer.");
}
