// Checking and reading a big manifest, as the update dialog's worker does
// before it compares the installation with it.
//
//     update_manifest_bench [lines]
//
// Builds a small installation with its list of owned files in a temporary
// folder and a manifest of 400,000 lines (by default; about 20 MB) that
// names the installation's files and as many new ones in 100 folders, then
// times the best of three checks (checkManifest: every line's path, MD5 and
// place under the root). Prints the time and the cost of a line.

#include "FileManifest.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <limits>

namespace {

bool writeFile(const QString& path, const QByteArray& content)
{
    if (!QDir().mkpath(QFileInfo(path).path()))
        return false;
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication application(argc, argv);
    const QStringList arguments = application.arguments();
    const int lines = arguments.size() > 1 ? arguments[1].toInt() : 400000;
    QTemporaryDir root;

    const QByteArray md5 = "0123456789abcdef0123456789abcdef";
    QByteArray owned;
    QByteArray manifest;
    const char* const installed[] = {"Updater", "bin/64bit/QuorvelLive", "bin/64bit/libcastrel.so",
                                     "data/locale/zh-CN.ini"};
    for (const char* path : installed) {
        if (!writeFile(root.filePath(QString::fromLatin1(path)), "installed"))
            return 1;
        owned += QByteArray(path) + '\n';
        manifest += QByteArray(path) + ',' + md5 + '\n';
    }
    if (!writeFile(root.filePath(QString::fromLatin1(kInstalledFilesPath)), owned))
        return 1;
    // In path order, as the server publishes it.
    const int newFiles = lines - int(std::size(installed));
    for (int i = 0; i < newFiles; ++i) {
        const int folder = i * 100 / std::max(1, newFiles);
        manifest += QStringLiteral("data/new/folder%1/file-%2.dat,").arg(folder, 2, 10, QLatin1Char('0')).arg(i, 6, 10, QLatin1Char('0')).toLatin1()
            + md5 + '\n';
    }

    double best = std::numeric_limits<double>::max();
    for (int run = 0; run < 3; ++run) {
        QElapsedTimer timer;
        timer.start();
        const ManifestCheck check = checkManifest(manifest, root.path());
        best = std::min(best, timer.nsecsElapsed() / 1e9);
        if (check.verdict != ManifestCheck::Usable || check.files.size() != lines) {
            std::fprintf(stderr, "the manifest was refused: %s\n", qPrintable(check.reason));
            return 1;
        }
    }
    std::printf("manifest      %d lines, %.1f MB\ncheck         %.3f s\nper line      %.2f us\n", lines,
                manifest.size() / 1e6, best, best * 1e6 / lines);
    return 0;
}
