// The saved-file notification through org.freedesktop.Notifications, on a private session
// bus with a notification server of the test's own.
#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVirtualObject>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "app/desktop/SavedNotice.h"
#include "tests/support/qt/QtTestMain.h"

namespace {

// A dbus-daemon of the test's own, stopped by its PID.
class TPrivateBus {
public:
  // Starts the daemon as a child and reads the address it prints through a pipe. Any failure
  // leaves the address empty, which the test checks before going on.
  TPrivateBus() {
    int Out[2];
    if (pipe(Out) != 0) return;
    FPid = fork();
    if (FPid == 0) {
      // The pipe becomes the child's standard output, the descriptor that --print-address=1 writes
      // to.
      dup2(Out[1], 1);
      close(Out[0]);
      execlp("dbus-daemon", "dbus-daemon", "--session", "--nofork", "--nopidfile", "--print-address=1",
             static_cast<char*>(nullptr));
      // Reached only if the program could not be run; _exit skips the exit handlers and buffers
      // copied from the test process.
      _exit(127);
    }
    // While the parent held the write end open, read would never report the end if the child died
    // without printing.
    close(Out[1]);
    char Buf[512];
    std::string Line;
    ssize_t N;
    while (Line.find('\n') == std::string::npos && (N = read(Out[0], Buf, sizeof Buf)) > 0) Line.append(Buf, N);
    close(Out[0]);
    if (auto Nl = Line.find('\n'); Nl != std::string::npos) FAddress = Line.substr(0, Nl);
  }
  ~TPrivateBus() {
    // FPid stays -1 if no child was made, and kill with -1 would signal every process it may
    // reach.
    if (FPid > 0) {
      kill(FPid, SIGTERM);
      waitpid(FPid, nullptr, 0);
    }
  }
  const std::string& Address() const { return FAddress; }

private:
  pid_t FPid = -1;
  std::string FAddress;
};

// Answers Notify and keeps what it was given.
class TNotificationServer : public QDBusVirtualObject {
public:
  std::vector<QList<QVariant>> Calls;
  QString introspect(const QString&) const override { return {}; }
  bool handleMessage(const QDBusMessage& AMessage, const QDBusConnection& AConnection) override {
    // False tells Qt that the message was not handled here.
    if (AMessage.member() != "Notify") return false;
    Calls.push_back(AMessage.arguments());
    // The u suffix matters: Notify returns an unsigned 32-bit id.
    AConnection.send(AMessage.createReply(QVariant::fromValue(7u)));
    return true;
  }
};

TEST(DesktopNotification, ReachesTheServerWhereThereIsOne) {
  TPrivateBus Bus;
  ASSERT_FALSE(Bus.Address().empty()) << "dbus-daemon did not start";
  // Before the program's first use of the session bus.
  qputenv("DBUS_SESSION_BUS_ADDRESS", QByteArray::fromStdString(Bus.Address()));
  EXPECT_FALSE(NotifyDesktop("Vistrel: recording saved", "nobody listens")) << "no server on the bus";

  QDBusConnection Server = QDBusConnection::connectToBus(QString::fromStdString(Bus.Address()), "notification-server");
  ASSERT_TRUE(Server.isConnected());
  TNotificationServer Object;
  ASSERT_TRUE(Server.registerVirtualObject("/org/freedesktop/Notifications", &Object));
  // The object is registered before the name, so a call sent to the name finds it in place.
  ASSERT_TRUE(Server.registerService("org.freedesktop.Notifications"));
  ASSERT_TRUE(WaitUntil(
      [] {
        return QDBusConnection::sessionBus().interface()->isServiceRegistered("org.freedesktop.Notifications").value();
      },
      5000));

  EXPECT_TRUE(NotifyDesktop("Vistrel: recording saved", "/home/me/Test.avi · 00:00:05 · 120 KB"));
  ASSERT_TRUE(WaitUntil([&] { return !Object.Calls.empty(); }, 5000));
  ASSERT_EQ(Object.Calls.size(), 1u);
  const QList<QVariant>& A = Object.Calls[0];
  // Positions 5 and 6, the actions and hints, are counted but not compared.
  ASSERT_EQ(A.size(), 8);
  EXPECT_EQ(A[0].toString(), "Vistrel");  // application
  EXPECT_EQ(A[1].toUInt(), 0u);           // replaces nothing
  EXPECT_EQ(A[2].toString(), "vistrel");  // icon
  EXPECT_EQ(A[3].toString(), "Vistrel: recording saved");
  EXPECT_EQ(A[4].toString(), "/home/me/Test.avi · 00:00:05 · 120 KB");
  EXPECT_EQ(A[7].toInt(), -1);  // the server's own time-out
  Server.unregisterService("org.freedesktop.Notifications");
  QDBusConnection::disconnectFromBus("notification-server");
}

}  // namespace
