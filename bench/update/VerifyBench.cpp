// Verifying an installation against its manifest, timed against `md5sum -c`
// on the same files in the same run.
//
//     update_verify_bench [folder] [files] [total MiB]
//
// Builds an installation of 2,000 files totalling 500 MiB (by default) in a
// temporary folder (or the given one), reads every file once so both sides
// start from a warm page cache, then times the best of three runs of each:
// the update client's verification (scan, hash, compare) and md5sum -c.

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
#include <limits>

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

template <typename Run>
double bestOfThree(Run run)
{
    double best = std::numeric_limits<double>::max();
    for (int i = 0; i < 3; ++i) {
        QElapsedTimer timer;
        timer.start();
        if (!run())
            return -1;
        best = std::min(best, timer.nsecsElapsed() / 1e9);
    }
    return best;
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

    // Warm the page cache for both sides.
    QVector<QString> updates, deletes;
    proofreadFiles(root, manifest, updates, deletes);

    const double verify = bestOfThree([&] {
        QVector<QString> changed, removed;
        proofreadFiles(root, manifest, changed, removed);
        return changed.isEmpty() && removed.isEmpty();
    });
    const double md5sum = bestOfThree([&] {
        QProcess process;
        process.setWorkingDirectory(root);
        process.setStandardOutputFile(QProcess::nullDevice());
        process.start(QStringLiteral("md5sum"), {QStringLiteral("-c"), QStringLiteral("--quiet"), md5sumList});
        return process.waitForFinished(-1) && process.exitCode() == 0;
    });
    if (verify < 0 || md5sum < 0) {
        std::fprintf(stderr, "a run failed (verification %.3f s, md5sum %.3f s)\n", verify, md5sum);
        return 1;
    }
    std::printf("verification  %.3f s\nmd5sum -c     %.3f s\nratio         %.2f (target <= 1.0)\n", verify, md5sum,
                verify / md5sum);
    return 0;
}
