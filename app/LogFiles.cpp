#include "LogFiles.h"

#include "Platform.h"

#include <QDateTime>
#include <QFile>
#include <QMutex>
#include <QMutexLocker>

#include <StoredFileWrite.h>

#include <unistd.h>

namespace {

const char* logFileName(QtMsgType type)
{
    switch (type) {
    case QtDebugMsg:
        return "debug.log";
    case QtWarningMsg:
        return "warning.log";
    case QtCriticalMsg:
        return "critical.log";
    case QtFatalMsg:
        return "fatal.log";
    default:
        return nullptr;
    }
}

} // namespace

QString logFolderPath()
{
    return dataFolderPath() + QStringLiteral("/logs");
}

void logMessageHandler(QtMsgType type, const QMessageLogContext&, const QString& message)
{
    // A function-local static comes into being once, even when two threads
    // log their first lines at the same moment.
    static QMutex mutex;
    QMutexLocker locker(&mutex);

    const char* fileName = logFileName(type);
    if (!fileName)
        return;
    const QString path = QStringLiteral("%1/%2").arg(logFolderPath(), QLatin1String(fileName));
    // Time first, then the message as a plain argument, so that "%1" or "%2"
    // inside the message stay as they are.
    const QString line = QStringLiteral("[%1]-- %2\n")
                             .arg(QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd hh:mm:ss")))
                             .arg(message);

    // Never through a link someone placed in the logs folder: its target
    // would get the lines.
    const int fd = openLogFile(QFile::encodeName(path).toStdString(), false);
    if (fd < 0)
        return;
    const QByteArray bytes = line.toUtf8();
    // A line that can't be written is lost; logging never stops the program.
    [[maybe_unused]] const ssize_t written = ::write(fd, bytes.constData(), size_t(bytes.size()));
    ::close(fd);
}
