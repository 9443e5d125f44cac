/*
 * Finds folders, measures the screens and reads and writes whole files, putting plain functions in
 * front of Qt and libobs. No state is kept between calls. The functions that create or write a
 * file first have makePathFor create the folders leading to it.
 */
#include "Platform.h"

#include "StoredFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QScreen>
#include <QStandardPaths>

#include <util/platform.h>

QString fromLocalStdString(const std::string& text)
{
    return QString::fromUtf8(text.c_str());
}

QString dataFolderPath()
{
    char path[512];
    if (userConfigPath(path, sizeof(path), "QuorvelCastrel") < 1)
        return QString();
    return QString::fromUtf8(path);
}

int userConfigPath(char* buffer, size_t size, const char* name)
{
    // libobs reports the length the path would have had, also when the
    // buffer cut it short; a cut path names another file, so it fails here.
    const int length = os_get_config_path(buffer, size, name);
    // A length equal to size is already too long, since the closing NUL needs a byte: 512 bytes
    // hold at most 511 characters.
    return length >= int(size) ? -1 : length;
}

std::string GetVideosFolderPath()
{
    QString folder = QStandardPaths::writableLocation(QStandardPaths::MoviesLocation);
    if (folder.isEmpty())
        folder = QDir::homePath();
    return folder.toStdString();
}

int EnumMonitorRects(std::vector<MonitorRect>& monitors)
{
    monitors.clear();
    // Screens need a QGuiApplication; with a console application or none the cast gives null and
    // the list, cleared above, stays empty.
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        return 0;
    for (const QScreen* screen : QGuiApplication::screens()) {
        const QRect rect = screen->geometry();
        monitors.push_back({rect.x(), rect.y(), rect.width(), rect.height()});
    }
    return monitors.empty() ? 0 : 1;
}

QRect primaryScreenGeometry()
{
    const QScreen* screen = QGuiApplication::primaryScreen();
    return screen ? screen->geometry() : QRect();
}

bool isPointOnMonitors(const std::vector<MonitorRect>& monitors, int x, int y)
{
    // Half-open ranges give a shared edge to one screen: with 1920-pixel-wide screens at x 0 and
    // 1920, x = 1920 belongs to the second alone.
    for (const MonitorRect& rect : monitors) {
        if (rect.x <= x && x < rect.x + rect.cx && rect.y <= y && y < rect.y + rect.cy)
            return true;
    }
    return false;
}

bool isPointOnAnyMonitor(int x, int y)
{
    std::vector<MonitorRect> monitors;
    EnumMonitorRects(monitors);
    return isPointOnMonitors(monitors, x, y);
}

unsigned windowsVersionCode()
{
    return 0;
}

int EnableDwmComposition(bool)
{
    return 0;
}

bool fileExists(const QString& path)
{
    return QFile::exists(path);
}

bool folderExists(const QString& path)
{
    // The name decides, not the disk: "logs.old" counts as a file even when it is a folder, so its
    // parent is checked.
    const QFileInfo info(path);
    if (!info.completeSuffix().isEmpty())
        return QFileInfo(info.absolutePath()).isDir();
    return info.isDir();
}

bool makePathFor(const QString& path)
{
    if (folderExists(path))
        return true;
    return QDir().mkpath(QFileInfo(path).absolutePath());
}

bool createFile(const QString& path, QIODevice::OpenMode mode)
{
    QFile::remove(path);
    if (QFile::exists(path))
        return !QFileInfo(path).isDir();
    if (QFileInfo(path).isDir() || !makePathFor(path))
        return false;
    QFile file(path);
    if (!file.open(mode))
        return false;
    file.close();
    return true;
}

int readFileAll(const QString& path, QByteArray& out)
{
    // Whether the folder that holds the file exists, whatever the file's
    // name looks like: a file without a suffix is still a file.
    if (!QFileInfo(QFileInfo(path).absolutePath()).isDir())
        return -2;
    if (!QFile::exists(path))
        return -1;
    // Cleared only once the file is known to exist, so the caller's buffer keeps its old content
    // on -1 and -2.
    out.clear();
    QFile file(path);
    if (file.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        out = file.readAll();
    return 0;
}

bool writeFileData(const QString& path, const QByteArray& data, int length, bool)
{
    if (QFileInfo(path).isDir() || !makePathFor(path))
        return false;
    // A length beyond the data is cut to it and a negative one becomes 0: asking for 10 of 4 bytes
    // writes 4.
    const int size = qBound(0, length, data.size());
    return saveStoredFile(QFile::encodeName(path).toStdString(), std::string(data.constData(), size_t(size)));
}

bool writeFileBytes(const QString& path, const QByteArray& data, bool truncate)
{
    return writeFileData(path, data, data.size(), truncate);
}
