#include "app/desktop/RemoteControl.h"

#include <QByteArray>
#include <QDir>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

QString RuntimeFolder() {
  const QByteArray Runtime = qgetenv("XDG_RUNTIME_DIR");
  if (!Runtime.isEmpty()) return QString::fromLocal8Bit(Runtime) + "/vistrel";
  // Without a runtime folder: one of our own under /tmp, checked below like the other.
  return QString("/tmp/vistrel-%1").arg(getuid());
}

// The folder exists, is ours and no one else may enter it.
TResult PrivateFolder(const QString& APath) {
  const QByteArray P = QFile::encodeName(APath);
  if (mkdir(P.constData(), 0700) != 0 && errno != EEXIST) {
    return TResult::Failed(
        QString("cannot create the folder %1: %2.").arg(APath, QString::fromLocal8Bit(std::strerror(errno))));
  }
  struct stat St {};
  if (lstat(P.constData(), &St) != 0 || !S_ISDIR(St.st_mode) || St.st_uid != getuid()) {
    return TResult::Failed(QString("the folder %1 is not a folder of this user.").arg(APath));
  }
  if ((St.st_mode & 077) != 0 && chmod(P.constData(), 0700) != 0) {
    return TResult::Failed(QString("the folder %1 is open to other users and cannot be closed.").arg(APath));
  }
  return TResult::Done();
}

}  // namespace

QString RemoteSocketPath() { return RuntimeFolder() + "/control"; }

TRemoteControl::TRemoteControl(THandler AHandler) : FHandler(std::move(AHandler)) {}

TRemoteControl::~TRemoteControl() {
  if (FServer) FServer->close();  // also removes the socket file
}

TResult TRemoteControl::Listen() {
  if (TResult R = PrivateFolder(RuntimeFolder()); !R) return R;
  const QString Path = RemoteSocketPath();
  if (QFileInfo::exists(Path)) {
    QLocalSocket Probe;
    Probe.connectToServer(Path);
    if (Probe.waitForConnected(500)) {
      return TResult::Failed("another Vistrel is running and takes the commands.");
    }
    QLocalServer::removeServer(Path);
  }
  FServer = std::make_unique<QLocalServer>();
  FServer->setSocketOptions(QLocalServer::UserAccessOption);
  if (!FServer->listen(Path)) {
    const QString Why = QString("cannot listen on %1: %2.").arg(Path, FServer->errorString());
    FServer.reset();
    return TResult::Failed(Why);
  }
  QObject::connect(FServer.get(), &QLocalServer::newConnection, FServer.get(), [this] {
    while (QLocalSocket* S = FServer->nextPendingConnection()) {
      QObject::connect(S, &QLocalSocket::disconnected, S, &QObject::deleteLater);
      QObject::connect(S, &QLocalSocket::readyRead, S, [this, S] {
        if (!S->canReadLine()) {
          if (S->bytesAvailable() > 256) S->abort();  // not one of ours
          return;
        }
        const QString Command = QString::fromUtf8(S->readLine(256)).trimmed();
        const TResult R = FHandler ? FHandler(Command) : TResult::Failed("no commands are taken.");
        S->write(R ? QByteArray("ok\n") : ("error: " + QByteArray::fromStdString(R.Error()) + "\n"));
        S->flush();
        S->disconnectFromServer();
      });
    }
  });
  return TResult::Done();
}

TResult SendRemoteCommand(const QString& ACommand, int ATimeoutMs) {
  QLocalSocket S;
  S.connectToServer(RemoteSocketPath());
  if (!S.waitForConnected(ATimeoutMs)) {
    return TResult::Failed("no Vistrel is running for this user.");
  }
  S.write(ACommand.toUtf8() + "\n");
  if (!S.waitForBytesWritten(ATimeoutMs)) {
    return TResult::Failed("the running Vistrel did not take the command.");
  }
  QByteArray Answer;
  while (!Answer.contains('\n') && S.waitForReadyRead(ATimeoutMs)) Answer += S.readAll();
  Answer += S.readAll();
  const QString Text = QString::fromUtf8(Answer).trimmed();
  if (Text == "ok") return TResult::Done();
  if (Text.startsWith("error: ")) return TResult::Failed(Text.mid(7));
  return TResult::Failed("the running Vistrel did not answer.");
}
