// Verifying an installation against its manifest, timed against `md5sum -c`
// on the same files in the same run.
//
//     update_verify_bench [folder] [files] [total MiB] [pairs, at least 5]
//
// Builds an installation of 2,000 files totalling 500 MiB (by default) in a
// temporary folder (or the given one), with the list of the files it owns
// as an installation carries it (only listed files are verified), reads every
// file once so both sides start from a warm page cache, then times pairs of
// runs, one of each side in turn: the update client's verification (scan,
// hash, compare) and md5sum -c. The last lines are the pairs' ratios.

#include "FileManifest.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

namespace {

bool buildInstallation(const QString& root, int files, qint64 totalBytes, FileHashMap& manifest)
{
    QRandomGenerator random(2026);
    QByteArray block(1 << 20, Qt::Uninitialized);
    for (char& byte : block)
        byte = static_cast<char>(random.generate());
    // Sizes vary like an installation's: many small files, a few big ones.
    QVector<double> weights(files);
    double sum = 0;
    for (double& weight : weights) {
        const double u = random.generateDouble();
        weight = u * u * u * u + 0.001;
        sum += weight;
    }
    for (int i = 0; i < files; ++i) {
        const QString path = QStringLiteral("folder%1/sub%2/file%3.bin").arg(i % 20).arg(i % 7).arg(i);
        if (!QDir(root).mkpath(QFileInfo(path).path()))
            return false;
        QFile file(root + QLatin1Char('/') + path);
        if (!file.open(QIODevice::WriteOnly))
            return false;
        qint64 size = static_cast<qint64>(totalBytes * weights[i] / sum);
        const qint64 offset = i % 1024;
        while (size > 0) {
            const qint64 chunk = std::min<qint64>(size, block.size() - offset);
            file.write(block.constData() + offset, chunk);
            size -= chunk;
        }
        file.close();
        manifest.insert(path, fileMd5Hex(file.fileName()));
    }
    return true;
}

// An installation's list of owned files; without it nothing is verified.
bool writeInstalledFiles(const QString& root, const FileHashMap& manifest)
{
    const QString path = root + QLatin1Char('/') + QLatin1String(kInstalledFilesPath);
    if (!QDir(root).mkpath(QFileInfo(path).path()))
        return false;
    QFile list(path);
    if (!list.open(QIODevice::WriteOnly))
        return false;
    for (auto it = manifest.constBegin(); it != manifest.constEnd(); ++it)
        list.write(it.key().toUtf8() + '\n');
    return list.error() == QFile::NoError;
}

template <typename Run>
double timed(Run run)
{
    QElapsedTimer timer;
    timer.start();
    if (!run())
        return -1;
    return timer.nsecsElapsed() / 1e9;
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication application(argc, argv);
    const QStringList arguments = application.arguments();
    QTemporaryDir temporary;
    const QString root = arguments.size() > 1 ? arguments[1] : temporary.path();
    const int files = arguments.size() > 2 ? arguments[2].toInt() : 2000;
    const qint64 totalBytes = (arguments.size() > 3 ? arguments[3].toLongLong() : 500) << 20;
    const int pairs = std::max(5, arguments.size() > 4 ? arguments[4].toInt() : 5);

    std::printf("building %d files, %lld MiB in %s\n", files, totalBytes >> 20, qPrintable(root));
    FileHashMap manifest;
    if (!buildInstallation(root, files, totalBytes, manifest)) {
        std::fprintf(stderr, "cannot build the installation\n");
        return 1;
    }
    const QString md5sumList = root + QStringLiteral("/.md5sums");
    QFile list(md5sumList);
    list.open(QIODevice::WriteOnly);
    for (auto it = manifest.constBegin(); it != manifest.constEnd(); ++it)
        list.write(it.value().toLatin1() + "  " + it.key().toUtf8() + '\n');
    list.close();
    if (!writeInstalledFiles(root, manifest)) {
        std::fprintf(stderr, "cannot write the list of owned files\n");
        return 1;
    }

    // Warms the page cache for both sides, and makes sure the verification
    // reads every file rather than timing an empty list.
    const int verified = scanInstalledFiles(root).size();
    if (verified != manifest.size()) {
        std::fprintf(stderr, "the verification sees %d of %d files\n", verified, int(manifest.size()));
        return 1;
    }

    const std::function<bool()> verify = [&] {
        QVector<QString> changed, removed;
        proofreadFiles(root, manifest, changed, removed);
        return changed.isEmpty() && removed.isEmpty();
    };
    const std::function<bool()> md5sum = [&] {
        QProcess process;
        process.setWorkingDirectory(root);
        process.setStandardOutputFile(QProcess::nullDevice());
        process.start(QStringLiteral("md5sum"), {QStringLiteral("-c"), QStringLiteral("--quiet"), md5sumList});
        return process.waitForFinished(-1) && process.exitCode() == 0;
    };
    std::vector<double> ratios;
    for (int pair = 0; pair < pairs; ++pair) {
        // The side that runs first alternates, so neither always follows the other.
        const double first = timed(pair % 2 ? md5sum : verify);
        const double second = timed(pair % 2 ? verify : md5sum);
        const double ownTime = pair % 2 ? second : first;
        const double md5Time = pair % 2 ? first : second;
        if (ownTime < 0 || md5Time < 0) {
            std::fprintf(stderr, "a run failed (verification %.3f s, md5sum %.3f s)\n", ownTime, md5Time);
            return 1;
        }
        std::printf("pair %d: verification %.3f s, md5sum -c %.3f s\n", pair + 1, ownTime, md5Time);
        ratios.push_back(ownTime / md5Time);
    }
    std::sort(ratios.begin(), ratios.end());
    std::printf("verification / md5sum -c over %d pairs (target <= 0.5): min %.2f median %.2f max %.2f\n", pairs,
                ratios.front(), ratios[ratios.size() / 2], ratios.back());
    return 0;
}
