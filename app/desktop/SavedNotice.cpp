/*
 * Words the notice shown after a recording is saved, builds the link to the file's folder and
 * hands messages to the desktop's notification server. The plain and the HTML text share the
 * formatting of RecordingStatus, and the links and the opening of the folder go through one URL
 * function, so they point to the same place.
 */
#include "app/desktop/SavedNotice.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDesktopServices>
#include <QFileInfo>
#include <QUrl>
#include <QVariantMap>

#include "app/desktop/RecordingStatus.h"

QString SavedNoticeText(const QString& APath, int64_t ADurationMs, int64_t ABytes) {
  // One arg() call fills the three places together, so a path that itself contains "%2" is not
  // taken for a place.
  return QCoreApplication::translate("TSavedNotice", "Saved %1 · %2 · %3").arg(APath, FormatElapsed(ADurationMs), FormatSize(ABytes));
}

QString FolderUrlOf(const QString& APath) { return QUrl::fromLocalFile(QFileInfo(APath).absolutePath()).toString(); }

// Path and URL are escaped because a label reads this as markup: "a&b.avi" has to arrive as
// "a&amp;b.avi".
QString SavedNoticeHtml(const QString& APath, int64_t ADurationMs, int64_t ABytes) {
  return QCoreApplication::translate("TSavedNotice", "Saved %1 · %2 · %3 · <a href=\"%4\">Open folder</a>")
      .arg(APath.toHtmlEscaped(), FormatElapsed(ADurationMs), FormatSize(ABytes), FolderUrlOf(APath).toHtmlEscaped());
}

QString SavedFolderLink(const QString& APath) {
  return QCoreApplication::translate("TSavedNotice", "<a href=\"%1\">Open folder</a>").arg(FolderUrlOf(APath).toHtmlEscaped());
}

bool OpenContainingFolder(const QString& APath) { return QDesktopServices::openUrl(QUrl(FolderUrlOf(APath))); }

namespace {

// Whether a session bus can be there at all: its address is given, or the runtime folder has
// the usual socket. Without one, Qt's bus machinery (and its thread) is not started for nothing.
bool SessionBusLikely() {
  if (!qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS")) return true;
  const QString Runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
  return !Runtime.isEmpty() && QFileInfo::exists(Runtime + "/bus");
}

}  // namespace

bool NotifyDesktop(const QString& ASummary, const QString& ABody) {
  static const char* Service = "org.freedesktop.Notifications";
  if (!SessionBusLikely()) return false;
  QDBusConnection Bus = QDBusConnection::sessionBus();
  // A server the bus would start only on demand is not registered yet and counts as none.
  if (!Bus.isConnected() || !Bus.interface() || !Bus.interface()->isServiceRegistered(Service).value()) return false;
  QDBusMessage M = QDBusMessage::createMethodCall(Service, "/org/freedesktop/Notifications", Service, "Notify");
  M << QString("Vistrel") << 0u << QString("vistrel") << ASummary << ABody << QStringList() << QVariantMap()
    << int32_t(-1);
  // True means the message was queued, not that a notification appeared.
  return Bus.send(M);
}
