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
bool PrivateFolder(const QString& APath, QString* AError) {
  const QByteArray P = QFile::encodeName(APath);
  if (mkdir(P.constData(), 0700) != 0 && errno != EEXIST) {
    *AError = QString("cannot create the folder %1: %2.").arg(APath, QString::fromLocal8Bit(std::strerror(errno)));
    return false;
  }
  struct stat St {};
  if (lstat(P.constData(), &St) != 0 || !S_ISDIR(St.st_mode) || St.st_uid != getuid()) {
    *AError = QString("the folder %1 is not a folder of this user.").arg(APath);
    return false;
  }
  if ((St.st_mode & 077) != 0 && chmod(P.constData(), 0700) != 0) {
    *AError = QString("the folder %1 is open to other users and cannot be closed.").arg(APath);
    return false;
  }
  return true;
}

}  // namespace

QString RemoteSocketPath() { return RuntimeFolder() + "/control"; }

TRemoteControl::TRemoteControl(THandler AHandler) : FHandler(std::move(AHandler)) {}

TRemoteControl::~TRemoteControl() {
  if (FServer) FServer->close();  // also removes the socket file
}

bool TRemoteControl::Listen(QString* AError) {
  QString Dummy;
  if (!AError) AError = &Dummy;
  if (!PrivateFolder(RuntimeFolder(), AError)) return false;
  const QString Path = RemoteSocketPath();
  if (QFileInfo::exists(Path)) {
    QLocalSocket Probe;
    Probe.connectToServer(Path);
    if (Probe.waitForConnected(500)) {
      *AError = "another Vistrel is running and takes the commands.";
      return false;
    }
    QLocalServer::removeServer(Path);
  }
  FServer = std::make_unique<QLocalServer>();
  FServer->setSocketOptions(QLocalServer::UserAccessOption);
  if (!FServer->listen(Path)) {
    *AError = QString("cannot listen on %1: %2.").arg(Path, FServer->errorString());
    FServer.reset();
    return false;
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
        QString Why = FHandler ? FHandler(Command) : QString("no commands are taken.");
        S->write(Why.isEmpty() ? QByteArray("ok\n") : ("error: " + Why.toUtf8() + "\n"));
        S->flush();
        S->disconnectFromServer();
      });
    }
  });
  return true;
}

int SendRemoteCommand(const QString& ACommand, QString* AMessage, int ATimeoutMs) {
  QString Dummy;
  if (!AMessage) AMessage = &Dummy;
  QLocalSocket S;
  S.connectToServer(RemoteSocketPath());
  if (!S.waitForConnected(ATimeoutMs)) {
    *AMessage = "no Vistrel is running for this user.";
    return 1;
  }
  S.write(ACommand.toUtf8() + "\n");
  if (!S.waitForBytesWritten(ATimeoutMs)) {
    *AMessage = "the running Vistrel did not take the command.";
    return 1;
  }
  QByteArray Answer;
  while (!Answer.contains('\n') && S.waitForReadyRead(ATimeoutMs)) Answer += S.readAll();
  Answer += S.readAll();
  const QString Text = QString::fromUtf8(Answer).trimmed();
  if (Text == "ok") return 0;
  if (Text.startsWith("error: ")) {
    *AMessage = Text.mid(7);
    return 1;
  }
  *AMessage = "the running Vistrel did not answer.";
  return 1;
}
