/*
 * Asks the server for its Version file and sorts the reply into one of four outcomes.
 * startVersionCheck only starts the fetch, and the answer reaches the window later through a
 * signal. updateCheckResult then takes a status code and a body, reads the body with
 * readVersionFile and compares its version with the one compiled in.
 */
#include "VersionCheck.h"

#include "DownLoadThread.h"

#include <QuorvelSettings.h>

#include <QStringList>

#ifndef QUORVEL_VERSION
#define QUORVEL_VERSION "1.0.4"
#endif

QString currentVersion()
{
    return QStringLiteral(QUORVEL_VERSION);
}

QString updateBaseUrl()
{
    return QString::fromStdString(quorvel::settings::text("updateBaseUrl"));
}

bool isNewerVersion(const QString& installed, const QString& server)
{
    const QStringList installedParts = installed.split(QLatin1Char('.'));
    const QStringList serverParts = server.split(QLatin1Char('.'));
    // "1.0.4" against "1.0.10" is decided at the third part, 4 < 10, where comparing text would
    // put "10" first. "1.0.4" against "1.1" is decided at the second.
    for (int i = 0; i < installedParts.size(); ++i) {
        // A missing server component reads like an empty one: as 0.
        const qlonglong mine = installedParts[i].toLongLong();
        const qlonglong theirs = i < serverParts.size() ? serverParts[i].toLongLong() : 0;
        if (mine != theirs)
            return mine < theirs;
    }
    return false;
}

bool isForcedUpdate(const QString& installed, const QString& server, bool forced)
{
    return isNewerVersion(installed, server) && forced;
}

bool isOptionalUpdate(const QString& installed, const QString& server, bool forced)
{
    return isNewerVersion(installed, server) && !forced;
}

UpdateCheckResult updateCheckResult(int code, const QByteArray& body)
{
    if (code != 200)
        return UpdateCheckResult::Failed;
    const VersionFile file = readVersionFile(body);
    if (!file.valid)
        return UpdateCheckResult::Failed;
    // A version that isn't newer fails both tests whatever its flag, so a forced file naming the
    // installed version ends as Current.
    if (isForcedUpdate(currentVersion(), file.version, file.forced))
        return UpdateCheckResult::Forced;
    if (isOptionalUpdate(currentVersion(), file.version, file.forced))
        return UpdateCheckResult::Optional;
    return UpdateCheckResult::Current;
}

void startVersionCheck(QObject* window)
{
    auto* thread = new DownLoadThread(QStringLiteral("%1/%2").arg(updateBaseUrl(), QStringLiteral("Version")),
                                      false, QString(), QString());
    // Connected before the start, so that even an immediate finish reaches the window. The slot is
    // looked up by its text at run time, which is why a plain QObject is enough here.
    QObject::connect(thread, SIGNAL(finished(int, QByteArray, QString)), window,
                     SLOT(checkUpdateFinished(int, QByteArray, QString)));
    thread->start(QThread::InheritPriority);
}
