#pragma once
// What the user is told after Stop: where the file went, how long and how large it is.
#include <QString>

#include <cstdint>

// "Saved /home/me/Test.avi · 00:01:23 · 4.50 MB"
QString SavedNoticeText(const QString& APath, int64_t ADurationMs, int64_t ABytes);
// The same for a label, the path escaped, with an "Open folder" link whose target is the
// file's folder as a file URL.
QString SavedNoticeHtml(const QString& APath, int64_t ADurationMs, int64_t ABytes);
// The "Open folder" link alone, for a line that shows the name.
QString SavedFolderLink(const QString& APath);
// The folder of APath as a file URL text ("file:///home/me").
QString FolderUrlOf(const QString& APath);
// Opens the file's folder in the desktop's file manager; false when nothing could.
bool OpenContainingFolder(const QString& APath);

// Sends a desktop notification through org.freedesktop.Notifications on the session bus.
// False, and nothing sent, when there is no session bus or no notification server on it.
// Does not wait for the server's answer.
bool NotifyDesktop(const QString& ASummary, const QString& ABody);
