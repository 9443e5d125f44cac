#include "FileManifest.h"

#include "Platform.h"
#include "VersionCheck.h"

#include <util/config-file.h>

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QMutex>
#include <QSet>

#include <openssl/evp.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

namespace {

// The manifest of the update under way; written on the GUI thread, copied by
// whoever reads it.
QMutex remoteFileMapMutex;
FileHashMap remoteFileMap;

constexpr size_t kReadSize = 64 * 1024;

// The MD5 of one file as lower-case hex, read through the caller's buffer
// (reused from file to file: a fresh large buffer per file costs a mapping
// and its page faults each time); empty when the file can't be read.
QString md5HexOf(const QString& path, std::vector<unsigned char>& buffer)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return QString();
    posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    bool whole = context && EVP_DigestInit_ex(context, EVP_md5(), nullptr) == 1;
    while (whole) {
        const ssize_t got = ::read(fd, buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0) {
            whole = got == 0;
            break;
        }
        whole = EVP_DigestUpdate(context, buffer.data(), size_t(got)) == 1;
    }
    ::close(fd);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    whole = whole && EVP_DigestFinal_ex(context, digest, &length) == 1;
    EVP_MD_CTX_free(context);
    if (!whole)
        return QString();
    return QString::fromLatin1(QByteArray::fromRawData(reinterpret_cast<const char*>(digest), int(length)).toHex());
}

// Hashing is bound by the disk or by one core per file; several files at
// once use the cores an installation check would otherwise leave idle. The
// largest files go first, so that no core is left with a big one at the end
// while the others have nothing more to do.
void hashFiles(const QVector<QString>& paths, QVector<QString>& hashes)
{
    hashes.resize(paths.size());
    std::vector<std::pair<qint64, int>> order;
    order.reserve(size_t(paths.size()));
    for (int i = 0; i < paths.size(); ++i) {
        struct stat info {};
        order.emplace_back(::stat(QFile::encodeName(paths[i]).constData(), &info) == 0 ? qint64(info.st_size) : 0, i);
    }
    std::stable_sort(order.begin(), order.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    std::atomic<size_t> next{0};
    auto worker = [&] {
        std::vector<unsigned char> buffer(kReadSize);
        for (size_t i = next++; i < order.size(); i = next++)
            hashes[order[i].second] = md5HexOf(paths[order[i].second], buffer);
    };
    const int threads = std::clamp(QThread::idealThreadCount(), 1, std::max(1, int(paths.size())));
    std::vector<std::thread> pool;
    for (int i = 1; i < threads; ++i)
        pool.emplace_back(worker);
    worker();
    for (std::thread& thread : pool)
        thread.join();
}

} // namespace

namespace {
QString testUpdateRoot;
std::function<void(const char*)> updateWorkHook;
}

QString updateRootPath()
{
    if (!testUpdateRoot.isEmpty())
        return testUpdateRoot;
    QDir folder(QCoreApplication::applicationDirPath());
    if (!folder.cdUp() || !folder.cdUp())
        return QString();
    return folder.absolutePath();
}

QString programFolderPath()
{
    if (!testUpdateRoot.isEmpty())
        return testUpdateRoot + QStringLiteral("/bin/64bit");
    return QCoreApplication::applicationDirPath();
}

void setUpdateRootForTests(const QString& root)
{
    testUpdateRoot = root;
}

void setUpdateWorkHookForTests(std::function<void(const char* step)> hook)
{
    updateWorkHook = std::move(hook);
}

void runUpdateWorkHook(const char* step)
{
    if (updateWorkHook)
        updateWorkHook(step);
}

bool isPathInsideRoot(const QString& relativePath)
{
    if (relativePath.isEmpty() || relativePath.startsWith(QLatin1Char('/'))
        || relativePath.startsWith(QLatin1Char('\\')) || relativePath.contains(QLatin1Char(':')))
        return false;
    // A manifest holds hundreds of thousands of paths: one pass, no copies.
    int componentStart = 0;
    for (int i = 0; i <= relativePath.size(); ++i) {
        if (i < relativePath.size() && relativePath[i] != QLatin1Char('/') && relativePath[i] != QLatin1Char('\\'))
            continue;
        if (i - componentStart == 2 && relativePath[componentStart] == QLatin1Char('.')
            && relativePath[componentStart + 1] == QLatin1Char('.'))
            return false;
        componentStart = i + 1;
    }
    return true;
}

QString fileMd5Hex(const QString& path)
{
    std::vector<unsigned char> buffer(kReadSize);
    return md5HexOf(path, buffer);
}

namespace {

FileHashMap hashedFiles(const QString& root, const QVector<QString>& relativePaths)
{
    QVector<QString> paths;
    for (const QString& path : relativePaths)
        paths.append(root + QLatin1Char('/') + path);
    QVector<QString> hashes;
    hashFiles(paths, hashes);
    FileHashMap files;
    for (int i = 0; i < paths.size(); ++i)
        files.insert(relativePaths[i], hashes[i]);
    return files;
}

// Walks paths under one root one component at a time. The answer for the
// folder of the last path is kept: a manifest lists the files of a folder
// one after another, and it names hundreds of thousands of them.
class RootEntries {
public:
    explicit RootEntries(const QString& root)
        : root_(QFile::encodeName(root))
    {
    }

    PathEntry at(const QString& relativePath)
    {
        // Longer can't be looked at (lstat refuses it), and a walk through
        // thousands of "./" would cost more than the whole manifest.
        if (root_.isEmpty() || relativePath.size() > PATH_MAX)
            return PathEntry::Other;
        const int slash = relativePath.lastIndexOf(QLatin1Char('/'));
        const QString folder = slash < 0 ? QString() : relativePath.left(slash);
        if (!folderKnown_ || folder != folder_) {
            folder_ = folder;
            folderEntry_ = folderAt(folder);
            folderKnown_ = true;
        }
        if (folderEntry_ != PathEntry::File)
            return folderEntry_;
        struct stat info {};
        if (lstat(root_ + '/' + QFile::encodeName(relativePath), &info) != 0)
            return errno == ENOENT ? PathEntry::Missing : PathEntry::Other;
        return S_ISREG(info.st_mode) ? PathEntry::File : PathEntry::Other;
    }

private:
    // File when every folder on the way is a folder, not a link.
    PathEntry folderAt(const QString& folder) const
    {
        if (folder.isEmpty())
            return PathEntry::File;
        QByteArray path = root_;
        for (const QStringRef& part : folder.splitRef(QLatin1Char('/'))) {
            path += '/' + QFile::encodeName(part.toString());
            struct stat info {};
            if (lstat(path.constData(), &info) != 0)
                return errno == ENOENT ? PathEntry::Missing : PathEntry::Other;
            if (!S_ISDIR(info.st_mode))
                return PathEntry::Other;
        }
        return PathEntry::File;
    }

    QByteArray root_;
    QString folder_;
    PathEntry folderEntry_ = PathEntry::Missing;
    bool folderKnown_ = false;
};

bool isMd5Hex(const QString& text)
{
    if (text.size() != 32)
        return false;
    return std::all_of(text.begin(), text.end(), [](QChar c) {
        return (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || (c >= QLatin1Char('a') && c <= QLatin1Char('f'));
    });
}

// The entries of a manifest: every line of exactly two fields ("," between
// them, LF or CR LF at the end) whose path stays inside the root; a later
// line for a path wins. A line whose path leaves the root is skipped, or,
// when outside is given, ends the reading with that path in it.
FileHashMap readManifestLines(const QByteArray& body, QString* outside)
{
    FileHashMap files;
    QString lastPath;
    const char* const text = body.constData();
    int start = 0;
    while (start < body.size()) {
        const char* newline = static_cast<const char*>(std::memchr(text + start, '\n', body.size() - start));
        const int end = newline ? static_cast<int>(newline - text) : body.size();
        const int lineEnd = end > start && text[end - 1] == '\r' ? end - 1 : end;
        const char* comma = static_cast<const char*>(std::memchr(text + start, ',', lineEnd - start));
        const int hashStart = comma ? static_cast<int>(comma - text) + 1 : lineEnd;
        if (comma && !std::memchr(text + hashStart, ',', lineEnd - hashStart)) {
            QString path = QString::fromUtf8(text + start, hashStart - 1 - start);
            const QString hash = QString::fromUtf8(text + hashStart, lineEnd - hashStart);
            if (!isPathInsideRoot(path)) {
                if (outside) {
                    *outside = path;
                    return files;
                }
            } else if (files.isEmpty() || lastPath < path) {
                // Manifests come sorted: a path after the last one goes in
                // at the end without a search.
                files.insert(files.constEnd(), path, hash);
                lastPath = std::move(path);
            } else {
                files.insert(path, hash);
            }
        }
        start = end + 1;
    }
    return files;
}

const char* const kRequiredFiles[] = {"bin/64bit/QuorvelLive", "Updater"};

} // namespace

PathEntry entryUnder(const QString& root, const QString& relativePath)
{
    return RootEntries(root).at(relativePath);
}

bool isRealFolder(const QString& path)
{
    struct stat info {};
    return lstat(QFile::encodeName(path).constData(), &info) == 0 && S_ISDIR(info.st_mode);
}

const char* const kInstalledFilesPath = "share/quorvel-live/installed-files.txt";

FileHashMap listFilesRecursively(const QString& root)
{
    const QDir rootDir(root);
    QVector<QString> paths;
    QDirIterator entries(root, QDir::Files | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (entries.hasNext())
        paths.append(rootDir.relativeFilePath(entries.next()));
    return hashedFiles(root, paths);
}

QStringList readInstalledFiles(const QString& root)
{
    QStringList files;
    if (entryUnder(root, QLatin1String(kInstalledFilesPath)) != PathEntry::File)
        return files;
    QFile list(root + QLatin1Char('/') + QLatin1String(kInstalledFilesPath));
    if (!list.open(QIODevice::ReadOnly))
        return files;
    for (QByteArray line : list.readAll().split('\n')) {
        if (line.endsWith('\r'))
            line.chop(1);
        const QString path = QString::fromUtf8(line);
        if (isPathInsideRoot(path))
            files.append(path);
    }
    return files;
}

FileHashMap scanInstalledFiles(const QString& root)
{
    QVector<QString> present;
    RootEntries entries(root);
    for (const QString& path : readInstalledFiles(root)) {
        if (entries.at(path) == PathEntry::File)
            present.append(path);
    }
    return hashedFiles(root, present);
}

ManifestCheck checkManifest(const QByteArray& body, const QString& root)
{
    runUpdateWorkHook("manifest");
    ManifestCheck check;
    const auto refuse = [&check](ManifestCheck::Verdict verdict, const QString& reason) {
        check.verdict = verdict;
        check.reason = reason;
        check.files.clear();
        return check;
    };
    if (body.isEmpty())
        return refuse(ManifestCheck::Unreadable, QStringLiteral("the manifest is empty"));
    if (!body.endsWith('\n'))
        return refuse(ManifestCheck::Unreadable,
                      QStringLiteral("the manifest is cut short: its last line has no line end"));
    QString outside;
    check.files = readManifestLines(body, &outside);
    if (!outside.isEmpty())
        return refuse(ManifestCheck::Unfit, QStringLiteral("the manifest names a path outside the root: %1").arg(outside));
    if (check.files.isEmpty())
        return refuse(ManifestCheck::Unreadable, QStringLiteral("the manifest has no line of a path and an MD5"));
    for (const char* required : kRequiredFiles) {
        if (!check.files.contains(QLatin1String(required)))
            return refuse(ManifestCheck::Unfit, QStringLiteral("the manifest doesn't list %1").arg(QLatin1String(required)));
    }

    if (root.isEmpty())
        return refuse(ManifestCheck::Unfit, QStringLiteral("the program's folder lies in no installation"));
    // Without the list nothing tells the installation's files from others
    // beside them: installations made before updates kept one, or whose
    // list was lost, can only be installed again.
    const QStringList ownedList = readInstalledFiles(root);
    const QSet<QString> owned(ownedList.begin(), ownedList.end());
    if (owned.isEmpty())
        return refuse(ManifestCheck::Unfit, QStringLiteral("the installation in %1 has no list of its own files (%2)")
                                                .arg(root, QLatin1String(kInstalledFilesPath)));
    for (const char* required : kRequiredFiles) {
        if (!owned.contains(QLatin1String(required)))
            return refuse(ManifestCheck::Unfit, QStringLiteral("the installation's list of its own files (%1) doesn't "
                                                               "name %2")
                                                    .arg(QLatin1String(kInstalledFilesPath), QLatin1String(required)));
    }

    RootEntries entries(root);
    for (auto it = check.files.constBegin(); it != check.files.constEnd(); ++it) {
        if (!isMd5Hex(it.value()))
            return refuse(ManifestCheck::Unfit, QStringLiteral("the manifest gives %1 no MD5").arg(it.key()));
        if (it.key() == QLatin1String(kInstalledFilesPath))
            return refuse(ManifestCheck::Unfit, QStringLiteral("the manifest names the installation's own file list"));
        switch (entries.at(it.key())) {
        case PathEntry::Other:
            return refuse(ManifestCheck::Unfit,
                          QStringLiteral("%1 is not a file inside the root or leads through a link").arg(it.key()));
        case PathEntry::File:
            if (!owned.contains(it.key()))
                return refuse(ManifestCheck::Unfit, QStringLiteral("%1 is not a file of this installation").arg(it.key()));
            break;
        case PathEntry::Missing:
            break;
        }
    }
    return check;
}

FileHashMap parseManifest(const QByteArray& body)
{
    return readManifestLines(body, nullptr);
}

QByteArray manifestText(const FileHashMap& files)
{
    QByteArray text;
    for (auto it = files.constBegin(); it != files.constEnd(); ++it)
        text += it.key().toUtf8() + ',' + it.value().toUtf8() + '\n';
    return text;
}

void collectUpdatedFiles(const FileHashMap& local, const FileHashMap& remote, QVector<QString>& updates)
{
    for (auto it = local.constBegin(); it != local.constEnd(); ++it) {
        const auto theirs = remote.constFind(it.key());
        if (theirs != remote.constEnd() && theirs.value() != it.value())
            updates.append(it.key());
    }
    for (auto it = remote.constBegin(); it != remote.constEnd(); ++it) {
        if (!local.contains(it.key()))
            updates.append(it.key());
    }
}

void collectDeletedFiles(const FileHashMap& local, const FileHashMap& remote, QVector<QString>& deletes)
{
    for (auto it = local.constBegin(); it != local.constEnd(); ++it) {
        if (!remote.contains(it.key()))
            deletes.append(it.key());
    }
}

void parseRemoteFileInfo(const QByteArray& body)
{
    FileHashMap files = parseManifest(body);
    QMutexLocker lock(&remoteFileMapMutex);
    remoteFileMap = std::move(files);
}

FileHashMap remoteFileInfo()
{
    QMutexLocker lock(&remoteFileMapMutex);
    return remoteFileMap;
}

void proofreadFiles(const QString& root, const FileHashMap& remote, QVector<QString>& updates,
                    QVector<QString>& deletes)
{
    if (root.isEmpty())
        return;
    qDebug("list files dir = %s ", qUtf8Printable(root));
    const FileHashMap local = scanInstalledFiles(root);
    if (local.isEmpty())
        return;
    collectUpdatedFiles(local, remote, updates);
    collectDeletedFiles(local, remote, deletes);
}

ProofreadThread::ProofreadThread(QVector<QString> updates, QVector<QString> deletes, QString root)
    : updateFiles(std::move(updates))
    , deleteFiles(std::move(deletes))
    , rootPath(std::move(root))
    , remoteFiles(remoteFileInfo())
{
    connect(this, &QThread::finished, this, &QObject::deleteLater);
}

ProofreadThread* ProofreadThread::checkingManifest(QByteArray manifest, QString root)
{
    auto* thread = new ProofreadThread({}, {}, std::move(root));
    thread->manifestBody = std::move(manifest);
    thread->manifestGiven = true;
    return thread;
}

void ProofreadThread::run()
{
    if (manifestGiven) {
        const ManifestCheck check = checkManifest(manifestBody, rootPath);
        manifestBody.clear();
        if (check.verdict != ManifestCheck::Usable) {
            emit manifestRefused(check.verdict == ManifestCheck::Unreadable, check.reason);
            return;
        }
        remoteFiles = check.files;
        emit manifestAccepted(remoteFiles);
    }
    proofreadFiles(rootPath, remoteFiles, updateFiles, deleteFiles);
    emit threadFinished(updateFiles, deleteFiles);
}

bool generateManifest(config_t* global)
{
    if (!global || !config_get_bool(global, "Version", "GenerateManifest"))
        return false;
    const QString root = updateRootPath();
    if (root.isEmpty())
        return false;
    const FileHashMap local = scanInstalledFiles(root);
    if (local.isEmpty())
        return false;
    char path[512];
    const QByteArray name = QStringLiteral("QuorvelCastrel/FileInfo_%1.ini").arg(currentVersion()).toUtf8();
    if (userConfigPath(path, sizeof path, name.constData()) < 1)
        return false;
    return writeFileBytes(QString::fromUtf8(path), manifestText(local), true);
}
