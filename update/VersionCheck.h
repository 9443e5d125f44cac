#pragma once

#include "VersionFile.h"

#include <QByteArray>
#include <QString>

class QObject;

// The installed program's version, compared with the update server's.
QString currentVersion();
// The update server's base URL (the updateBaseUrl setting; its path ends in
// "/castrel/update"). Every server file is addressed relative to it.
QString updateBaseUrl();

// Whether the server version is newer: the first dotted component in which
// the two differ decides, compared as numbers (a component that is no number
// reads as 0); server components beyond the installed version's count are not
// looked at.
bool isNewerVersion(const QString& installed, const QString& server);
bool isForcedUpdate(const QString& installed, const QString& server, bool forced);
bool isOptionalUpdate(const QString& installed, const QString& server, bool forced);

// What a window does with the answer of a version check.
enum class UpdateCheckResult {
    Failed,   // no answer, an error status, or a reply that is no Version file
    Forced,   // a newer version that must be installed
    Optional, // a newer version the user may install
    Current,  // nothing newer
};
UpdateCheckResult updateCheckResult(int code, const QByteArray& body);

// The version check of the login and main windows: fetches the Version file
// on a DownLoadThread and delivers the answer to the window's slot
// checkUpdateFinished(int, QByteArray, QString), queued on the GUI thread.
// Returns at once.
void startVersionCheck(QObject* window);
