// The running recorder's socket: both ends talk only to this user. The server makes or
// closes its folder 0700 and refuses one that is another user's or a link; the client sends
// nothing through a folder or socket that is not this user's own and private, or to a process
// of another user; a flood of connections cannot end the commands for the rest of the run.
// Runs as root where another user is needed (uid 65534, made by chown and setresuid).
#include <gtest/gtest.h>

#include <QDir>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <future>
#include <string>
#include <vector>

#include "app/desktop/RemoteControl.h"
#include "tests/support/qt/QtTestMain.h"

namespace {

const uid_t OTHER_UID = 65534;

struct stat Lstat(const QString& APath) {
  struct stat St {};
  if (lstat(APath.toUtf8().constData(), &St) != 0) St.st_mode = 0;
  return St;
}

int ConnectTo(const QString& APath) {
  const int Fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un A{};
  A.sun_family = AF_UNIX;
  std::snprintf(A.sun_path, sizeof A.sun_path, "%s", APath.toUtf8().constData());
  if (connect(Fd, reinterpret_cast<sockaddr*>(&A), sizeof A) != 0) {
    close(Fd);
    return -1;
  }
  return Fd;
}

// Whether the server has closed a connection: its end reads as finished.
bool ClosedByServer(int AFd) {
  pollfd P{AFd, POLLIN, 0};
  return poll(&P, 1, 0) == 1 && (P.revents & (POLLIN | POLLHUP)) != 0;
}

class RemoteControl : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_EQ(geteuid(), 0u) << "these tests make a second user's files and processes: run them as root";
    char Template[] = "/tmp/vistrel-remote-XXXXXX";
    ASSERT_NE(mkdtemp(Template), nullptr);
    Runtime = Template;
    OldRuntime = qgetenv("XDG_RUNTIME_DIR");
    qputenv("XDG_RUNTIME_DIR", Runtime.toUtf8());
    Folder = Runtime + "/vistrel";
  }
  void TearDown() override {
    qputenv("XDG_RUNTIME_DIR", OldRuntime);
    QDir(Runtime).removeRecursively();
  }

  TRemoteControl::THandler Recording() {
    return [this](const QString& ACommand) {
      Commands.push_back(ACommand.toStdString());
      return TResult::Done();
    };
  }

  // The client on a thread of its own while the main thread serves the socket.
  TResult Send(const QString& ACommand) {
    auto Result = std::async(std::launch::async, [ACommand] { return SendRemoteCommand(ACommand, 3000); });
    EXPECT_TRUE(
        WaitUntil([&] { return Result.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }, 10000));
    return Result.get();
  }

  QString Runtime, Folder;
  QByteArray OldRuntime;
  std::vector<std::string> Commands;
};

// A server that is not a Vistrel of this user's: in a child process, binds APath (as root),
// runs as AUid from then on, answers one connection "ok" and exits with how many bytes it was
// sent (capped at 100). Only plain system calls in the child of a threaded process.
class TFakeServer {
public:
  TFakeServer(const QString& APath, uid_t AUid) {
    const QByteArray Path = APath.toUtf8();
    int Ready[2];
    if (pipe(Ready) != 0) throw std::runtime_error("pipe failed");
    FPid = fork();
    if (FPid == 0) {
      close(Ready[0]);
      const int Fd = socket(AF_UNIX, SOCK_STREAM, 0);
      sockaddr_un A{};
      A.sun_family = AF_UNIX;
      std::snprintf(A.sun_path, sizeof A.sun_path, "%s", Path.constData());
      // The peer's credentials are those of the process that listens.
      if (bind(Fd, reinterpret_cast<sockaddr*>(&A), sizeof A) != 0 || chmod(Path.constData(), 0700) != 0 ||
          setresuid(AUid, AUid, AUid) != 0 || listen(Fd, 4) != 0)
        _exit(101);
      [[maybe_unused]] ssize_t N = write(Ready[1], "y", 1);
      const int C = accept(Fd, nullptr, nullptr);
      char Buf[100];
      size_t Got = 0;
      pollfd P{C, POLLIN, 0};
      while (Got < sizeof Buf && poll(&P, 1, 3000) == 1) {
        const ssize_t R = read(C, Buf + Got, sizeof Buf - Got);
        if (R <= 0) break;
        Got += static_cast<size_t>(R);
        if (Buf[Got - 1] == '\n') break;
      }
      N = write(C, "ok\n", 3);
      _exit(static_cast<int>(Got));
    }
    close(Ready[1]);
    char C = 0;
    const bool Up = read(Ready[0], &C, 1) == 1;
    close(Ready[0]);
    if (!Up) throw std::runtime_error("the fake server did not start");
  }
  // How many bytes the client sent; -1 when the child failed.
  int BytesReceived() {
    int S = 0;
    waitpid(FPid, &S, 0);
    FPid = -1;
    return WIFEXITED(S) && WEXITSTATUS(S) <= 100 ? WEXITSTATUS(S) : -1;
  }
  ~TFakeServer() {
    if (FPid > 0) {
      kill(FPid, SIGKILL);
      int S;
      waitpid(FPid, &S, 0);
    }
  }

private:
  pid_t FPid = -1;
};

}  // namespace

TEST(RemoteControlPeer, OnlyThisUsersProcessesAreTalkedTo) {
  EXPECT_TRUE(CheckPeerUid(getuid()));
  const TResult Other = CheckPeerUid(OTHER_UID);
  EXPECT_FALSE(Other);
  EXPECT_EQ(Other.Error(), "the other end of the socket runs as another user (uid 65534).");
  EXPECT_FALSE(CheckPeerUid(getuid() + 1));
}

TEST_F(RemoteControl, WithoutARuntimeFolderTheSocketIsInTmpUnderTheUsersNumber) {
  qunsetenv("XDG_RUNTIME_DIR");
  EXPECT_EQ(RemoteSocketPath(), QString("/tmp/vistrel-%1/control").arg(getuid()));
}

// A folder made before the server starts, open to the group or others in any way, is closed
// to 0700; the socket in it is this user's and closed to others too.
TEST_F(RemoteControl, AFolderMadeBeforeTheServerEndsClosedToOthers) {
  for (const mode_t Mode : {0750, 0770, 0705, 0755, 0777, 0700}) {
    SCOPED_TRACE(Mode);
    ASSERT_EQ(mkdir(Folder.toUtf8().constData(), 0700), 0);
    ASSERT_EQ(chmod(Folder.toUtf8().constData(), Mode), 0);
    {
      TRemoteControl Server(Recording());
      const TResult R = Server.Listen();
      ASSERT_TRUE(R) << R.Error();
      EXPECT_EQ(Lstat(Folder).st_mode & 07777, 0700u);
      const struct stat Socket = Lstat(RemoteSocketPath());
      EXPECT_TRUE(S_ISSOCK(Socket.st_mode));
      EXPECT_EQ(Socket.st_uid, getuid());
      EXPECT_EQ(Socket.st_mode & 077, 0u);
      Commands.clear();
      const TResult Sent = Send("toggle");
      EXPECT_TRUE(Sent) << Sent.Error();
      EXPECT_EQ(Commands, std::vector<std::string>{"toggle"});
    }
    ASSERT_TRUE(QDir(Folder).removeRecursively());
  }
}

// Another user's folder, a link (to another user's folder or to one of this user's), or a
// file in the folder's place: refused, and no socket is made anywhere.
TEST_F(RemoteControl, AFolderOfAnotherUserOrALinkIsRefusedWithNoSocketMade) {
  const QString Elsewhere = Runtime + "/elsewhere", Mine = Runtime + "/mine";
  ASSERT_EQ(mkdir(Elsewhere.toUtf8().constData(), 0777), 0);
  ASSERT_EQ(chown(Elsewhere.toUtf8().constData(), OTHER_UID, OTHER_UID), 0);
  ASSERT_EQ(chmod(Elsewhere.toUtf8().constData(), 0777), 0);
  ASSERT_EQ(mkdir(Mine.toUtf8().constData(), 0700), 0);
  struct TCase {
    const char* Name;
    std::function<int()> Make;
    QString Message;
  };
  const QByteArray F = Folder.toUtf8();
  const TCase Cases[] = {
      {"another user's folder",
       [&] {
         return mkdir(F.constData(), 0777) || chown(F.constData(), OTHER_UID, OTHER_UID) || chmod(F.constData(), 0777);
       },
       "the folder " + Folder + " belongs to another user (uid 65534); no socket is made in it."},
      {"a link to another user's folder", [&] { return symlink(Elsewhere.toUtf8().constData(), F.constData()); },
       "the folder " + Folder + " is a symbolic link; no socket is made in it."},
      {"a link to a folder of this user's", [&] { return symlink(Mine.toUtf8().constData(), F.constData()); },
       "the folder " + Folder + " is a symbolic link; no socket is made in it."},
      {"a file", [&] { return close(open(F.constData(), O_CREAT | O_WRONLY, 0600)); },
       Folder + " is not a folder; no socket is made in it."},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Name);
    ASSERT_EQ(C.Make(), 0) << std::strerror(errno);
    const struct stat Before = Lstat(Folder);
    TRemoteControl Server(Recording());
    const TResult R = Server.Listen();
    EXPECT_FALSE(R);
    EXPECT_EQ(R.Error(), C.Message.toStdString());
    for (const QString& Place : {Folder, Elsewhere, Mine})
      EXPECT_EQ(Lstat(Place + "/control").st_mode, 0u) << Place.toStdString();
    EXPECT_EQ(Lstat(Folder).st_mode, Before.st_mode) << "left as it was";
    EXPECT_EQ(Lstat(Folder).st_uid, Before.st_uid);
    ASSERT_EQ(remove(F.constData()) == 0 || QDir(Folder).removeRecursively(), true);
  }
}

// The client sends nothing through a place another user could have made or can listen in,
// nor to a process of another user; the fake server counts what reached it.
TEST_F(RemoteControl, TheClientSendsNothingToAPlaceOrAProcessNotOfThisUser) {
  const QByteArray F = Folder.toUtf8(), S = (Folder + "/control").toUtf8();
  const QString Socket = Folder + "/control";
  struct TCase {
    const char* Name;
    mode_t FolderMode;
    uid_t FolderOwner, SocketOwner, ServerUid;
    QString Message;  // empty: sent
  };
  const TCase Cases[] = {
      {"this user's, private", 0700, 0, 0, 0, ""},
      {"a folder open to others", 0755, 0, 0, 0,
       "the folder " + Folder + " is open to other users (mode 0755); no command was sent."},
      {"a folder open to the group", 0770, 0, 0, 0,
       "the folder " + Folder + " is open to other users (mode 0770); no command was sent."},
      {"another user's folder", 0700, OTHER_UID, 0, 0,
       "the folder " + Folder + " belongs to another user (uid 65534); no command was sent."},
      {"another user's socket", 0700, 0, OTHER_UID, 0,
       "the socket " + Socket + " belongs to another user (uid 65534); no command was sent."},
      {"another user's process", 0700, 0, 0, OTHER_UID,
       "the other end of the socket runs as another user (uid 65534); no command was sent."},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Name);
    ASSERT_EQ(mkdir(F.constData(), 0700), 0);
    TFakeServer Server(Socket, C.ServerUid);
    ASSERT_EQ(chown(S.constData(), C.SocketOwner, C.SocketOwner), 0);
    ASSERT_EQ(chown(F.constData(), C.FolderOwner, C.FolderOwner), 0);
    ASSERT_EQ(chmod(F.constData(), C.FolderMode), 0);
    const TResult R = SendRemoteCommand("stop", 3000);
    EXPECT_EQ(R.Error(), C.Message.toStdString());
    EXPECT_EQ(Server.BytesReceived(), C.Message.isEmpty() ? 5 : 0);
    ASSERT_TRUE(QDir(Folder).removeRecursively());
  }
}

// A connection from another user's process (the folder and socket opened up so that it gets
// through) is closed unheard.
TEST_F(RemoteControl, TheServerClosesAnotherUsersConnectionUnheard) {
  TRemoteControl Server(Recording());
  ASSERT_TRUE(Server.Listen());
  const QByteArray S = RemoteSocketPath().toUtf8();
  ASSERT_EQ(chmod(Runtime.toUtf8().constData(), 0711), 0);
  ASSERT_EQ(chmod(Folder.toUtf8().constData(), 0711), 0);
  ASSERT_EQ(chmod(S.constData(), 0777), 0);
  const pid_t Child = fork();
  if (Child == 0) {
    if (setresuid(OTHER_UID, OTHER_UID, OTHER_UID) != 0) _exit(10);
    const int Fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un A{};
    A.sun_family = AF_UNIX;
    std::snprintf(A.sun_path, sizeof A.sun_path, "%s", S.constData());
    if (connect(Fd, reinterpret_cast<sockaddr*>(&A), sizeof A) != 0) _exit(11);
    [[maybe_unused]] ssize_t N = write(Fd, "toggle\n", 7);
    char Buf[64];
    pollfd P{Fd, POLLIN, 0};
    if (poll(&P, 1, 5000) != 1) _exit(12);           // neither closed nor answered
    _exit(read(Fd, Buf, sizeof Buf) <= 0 ? 0 : 13);  // closed (reset, as its line was not read)
  }
  int Status = -1;
  ASSERT_TRUE(WaitUntil([&] { return waitpid(Child, &Status, WNOHANG) == Child; }, 10000));
  ASSERT_TRUE(WIFEXITED(Status));
  EXPECT_EQ(WEXITSTATUS(Status), 0) << "10 setresuid, 11 connect, 12 left open, 13 answered";
  EXPECT_TRUE(Commands.empty());
}

// Held connections beyond the limit are closed at once, idle ones after the time-out, and a
// command gets through afterwards.
TEST_F(RemoteControl, AFloodOfConnectionsIsCutAndCommandsGoOn) {
  TRemoteControl Server(Recording());
  ASSERT_TRUE(Server.Listen());
  std::vector<int> Held;
  for (int I = 0; I < 3 * TRemoteControl::MAX_CONNECTIONS; ++I) {
    const int Fd = ConnectTo(RemoteSocketPath());
    ASSERT_GE(Fd, 0) << I;
    Held.push_back(Fd);
    ProcessEventsFor(1);
  }
  auto Open = [&] {
    int N = 0;
    for (const int Fd : Held) N += !ClosedByServer(Fd);
    return N;
  };
  ASSERT_TRUE(WaitUntil([&] { return Open() == TRemoteControl::MAX_CONNECTIONS; }, 1000)) << Open();
  ProcessEventsFor(300);
  EXPECT_EQ(Open(), TRemoteControl::MAX_CONNECTIONS) << "the first ones are kept until their time-out";
  EXPECT_TRUE(WaitUntil([&] { return Open() == 0; }, TRemoteControl::IDLE_TIMEOUT_MS + 2000)) << Open();
  const TResult Sent = Send("pause");
  EXPECT_TRUE(Sent) << Sent.Error();
  EXPECT_EQ(Commands, std::vector<std::string>{"pause"});
  for (const int Fd : Held) close(Fd);
}

// A command whose handling shows a dialog runs an event loop of its own; the connection's
// time-out may let it go meanwhile, and the answer then goes nowhere instead of to freed memory.
TEST_F(RemoteControl, AConnectionThatTimesOutWhileItsCommandIsHandledIsLeftAlone) {
  TRemoteControl Server([this](const QString& ACommand) {
    Commands.push_back(ACommand.toStdString());
    if (ACommand == "toggle") ProcessEventsFor(TRemoteControl::IDLE_TIMEOUT_MS + 500);  // a dialog's own loop
    return TResult::Done();
  });
  ASSERT_TRUE(Server.Listen());
  const int Fd = ConnectTo(RemoteSocketPath());
  ASSERT_GE(Fd, 0);
  ASSERT_EQ(write(Fd, "toggle\n", 7), 7);
  ASSERT_TRUE(WaitUntil([&] { return !Commands.empty(); }, 3000));
  ProcessEventsFor(200);
  EXPECT_TRUE(ClosedByServer(Fd));
  close(Fd);
  const TResult Sent = Send("pause");
  EXPECT_TRUE(Sent) << Sent.Error();
  EXPECT_EQ(Commands, (std::vector<std::string>{"toggle", "pause"}));
}

// A socket file removed from under the server (or a server Qt closed after a failed accept)
// would leave the commands unreachable for the rest of the run: it listens again.
TEST_F(RemoteControl, TheServerListensAgainWhenItsSocketIsGone) {
  TRemoteControl Server(Recording());
  ASSERT_TRUE(Server.Listen());
  ASSERT_EQ(unlink(RemoteSocketPath().toUtf8().constData()), 0);
  EXPECT_TRUE(
      WaitUntil([&] { return S_ISSOCK(Lstat(RemoteSocketPath()).st_mode); }, TRemoteControl::WATCH_INTERVAL_MS + 2000));
  const TResult Sent = Send("stop");
  EXPECT_TRUE(Sent) << Sent.Error();
  EXPECT_EQ(Commands, std::vector<std::string>{"stop"});
}
