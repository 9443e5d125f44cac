/*
 * Decides which files of an installation an update replaces and deletes. A server's manifest is
 * first checked for form, then against the installation's own file list and the disk; after that
 * the owned files present are hashed and compared with it, which gives the plan. ProofreadThread
 * runs this chain off the caller's thread and reports by signals, stopping at the first refusal.
 * Paths named by a manifest or the list are relative to the root and are walked without following
 * links. The same hashing also serves to write a manifest of the local installation.
 */
#include "FileManifest.h"

#include "Platform.h"
#include "VersionCheck.h"

#include <util/config-file.h>

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QDirIterator>
#include <QFile>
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
        // 0 is the end of the file and leaves the digest complete; a negative count is a read
        // error, and a digest of the part read so far must not pass for the file's.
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
    // Sized before the threads start: from then on each worker writes only the elements whose
    // index it drew, so the results need no lock.
    hashes.resize(paths.size());
    std::vector<std::pair<qint64, int>> order;
    order.reserve(size_t(paths.size()));
    for (int i = 0; i < paths.size(); ++i) {
        struct stat info {};
        order.emplace_back(::stat(QFile::encodeName(paths[i]).constData(), &info) == 0 ? qint64(info.st_size) : 0, i);
    }
    // Sizes 5, 900 and 5 give the order 1, 0, 2: the index goes along, so each hash still lands
    // beside its own path.
    std::stable_sort(order.begin(), order.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    std::atomic<size_t> next{0};
    auto worker = [&] {
        std::vector<unsigned char> buffer(kReadSize);
        // next++ hands each position to one thread only; whoever draws one past the end is done.
        for (size_t i = next++; i < order.size(); i = next++)
            hashes[order[i].second] = md5HexOf(paths[order[i].second], buffer);
    };
    // The calling thread is one of these: 3 files on 8 cores give 3, so two more are started. With
    // no files the inner max keeps the upper bound at 1, since std::clamp needs it no lower than
    // the lower one.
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
// Plain globals without a lock. ProofreadThread reads the hook from its own thread, so tests have
// to set it before they start one.
QString testUpdateRoot;
std::function<void(const char*)> updateWorkHook;
}

// The root lies two folders above the program: /opt/app/bin/64bit gives /opt/app. Empty when there
// are no two folders to go up, which callers take as no installation.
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
    return updatefiles::isPathInsideRoot(relativePath.toUtf8().toStdString());
}

QString fileMd5Hex(const QString& path)
{
    std::vector<unsigned char> buffer(kReadSize);
    return md5HexOf(path, buffer);
}

namespace {

// Paths, hashes and relative paths share their index. A file that can't be read stays in the map
// with an empty hash, so it still counts as present.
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

    // First settles the folder, then looks at the last component itself. The root is taken as
    // given: whether it is a link is for isRealFolder to tell.
    PathEntry at(const QString& relativePath)
    {
        // Longer can't be looked at (lstat refuses it), and a walk through
        // thousands of "./" would cost more than the whole manifest.
        if (root_.isEmpty() || relativePath.size() > PATH_MAX)
            return PathEntry::Other;
        const int slash = relativePath.lastIndexOf(QLatin1Char('/'));
        const QString folder = slash < 0 ? QString() : relativePath.left(slash);
        // folderKnown_ is needed because folder_ starts empty, which is also the folder of a file
        // right under the root. The answer is not refreshed, so one object should serve one pass
        // only.
        if (!folderKnown_ || folder != folder_) {
            folder_ = folder;
            folderEntry_ = folderAt(folder);
            folderKnown_ = true;
        }
        // For a folder, File means that the way is clear; Missing or Other already settles the
        // answer for whatever lies below.
        if (folderEntry_ != PathEntry::File)
            return folderEntry_;
        struct stat info {};
        // Only ENOENT counts as missing, which checkManifest accepts. Other errors, such as a
        // refused permission, don't show that the place is free and so give Other.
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
        // For "bin/64bit" this looks at root/bin and then root/bin/64bit. One lstat of the whole
        // path would follow a link at bin, as only the last component is left unfollowed.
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

FileHashMap toFileHashMap(const updatefiles::Manifest& files)
{
    FileHashMap map;
    for (const auto& [path, hash] : files)
        map.insert(map.constEnd(), QString::fromStdString(path), QString::fromStdString(hash));
    return map;
}

const char* const kRequiredFiles[] = {updatefiles::kMainProgramPath, updatefiles::kInstallerPath};

} // namespace

PathEntry entryUnder(const QString& root, const QString& relativePath)
{
    return RootEntries(root).at(relativePath);
}

// lstat doesn't follow a link at the end of the path, so a link to a folder is not a real folder.
bool isRealFolder(const QString& path)
{
    struct stat info {};
    return lstat(QFile::encodeName(path).constData(), &info) == 0 && S_ISDIR(info.st_mode);
}

const char* const kInstalledFilesPath = updatefiles::kOwnedListPath;

// Takes files whether or not the installation's list names them, unlike scanInstalledFiles. The
// iterator doesn't go into linked folders, and hidden files are left out.
FileHashMap listFilesRecursively(const QString& root)
{
    const QDir rootDir(root);
    QVector<QString> paths;
    QDirIterator entries(root, QDir::Files | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (entries.hasNext())
        paths.append(rootDir.relativeFilePath(entries.next()));
    return hashedFiles(root, paths);
}

updatefiles::Read<updatefiles::OwnedFiles> readInstalledFiles(const QString& root)
{
    using Read = updatefiles::Read<updatefiles::OwnedFiles>;
    // Without the list nothing tells the installation's files from others
    // beside them: installations made before updates kept one, or whose
    // list was lost, can only be installed again.
    const QString missing = QStringLiteral("the installation in %1 has no list of its own files (%2)")
                                .arg(root, QLatin1String(kInstalledFilesPath));
    if (root.isEmpty() || entryUnder(root, QLatin1String(kInstalledFilesPath)) != PathEntry::File)
        return Read::refused(missing.toStdString());
    QFile list(root + QLatin1Char('/') + QLatin1String(kInstalledFilesPath));
    if (!list.open(QIODevice::ReadOnly))
        return Read::refused(missing.toStdString());
    const QByteArray text = list.readAll();
    // readAll returns what it got even after an error, and a list cut short would make the
    // installation's own files look foreign.
    if (list.error() != QFileDevice::NoError)
        return Read::refused(missing.toStdString());
    return updatefiles::readOwnedList(std::string_view(text.constData(), size_t(text.size())));
}

// Listed files that are missing or reached through a link are left out, so the comparison sees
// them as not there.
FileHashMap scanInstalledFiles(const QString& root, const updatefiles::OwnedFiles& owned)
{
    QVector<QString> present;
    RootEntries entries(root);
    for (const std::string& owned : owned) {
        const QString path = QString::fromStdString(owned);
        if (entries.at(path) == PathEntry::File)
            present.append(path);
    }
    return hashedFiles(root, present);
}

// An unusable list and an installation with no files present both give an empty map;
// proofreadFiles and generateManifest stop on it.
FileHashMap scanInstalledFiles(const QString& root)
{
    const auto owned = readInstalledFiles(root);
    return owned.ok() ? scanInstalledFiles(root, owned.value()) : FileHashMap();
}

// Goes from cheap to costly: form of the body, required entries, the installation's list, then the
// disk. Unreadable stands for a body that is empty or incomplete, Unfit for one that can't be
// applied here.
ManifestCheck checkManifest(const QByteArray& body, const QString& root)
{
    runUpdateWorkHook("manifest");
    ManifestCheck check;
    // Clears what was filled in so far, because a refusal may come in the middle of the loop over
    // the files.
    const auto refuse = [&check](ManifestCheck::Verdict verdict, const QString& reason) {
        check.verdict = verdict;
        check.reason = reason;
        check.files.clear();
        check.owned.clear();
        return check;
    };
    if (body.isEmpty())
        return refuse(ManifestCheck::Unreadable, QStringLiteral("the manifest is empty"));
    // "a,12" without a line end could be the start of "a,1234", so it can't be taken as whole.
    if (!body.endsWith('\n'))
        return refuse(ManifestCheck::Unreadable,
                      QStringLiteral("the manifest is cut short: its last line has no line end"));
    const updatefiles::Read<updatefiles::Manifest> manifest =
        updatefiles::readManifest(std::string_view(body.constData(), size_t(body.size())));
    if (!manifest.ok())
        return refuse(manifest.refusal() == updatefiles::Refusal::Incomplete
                          ? ManifestCheck::Unreadable
                          : ManifestCheck::Unfit,
                      QString::fromStdString(manifest.reason()));
    for (const char* required : kRequiredFiles) {
        if (!manifest.value().count(required))
            return refuse(ManifestCheck::Unfit, QStringLiteral("the manifest doesn't list %1").arg(QLatin1String(required)));
    }

    if (root.isEmpty())
        return refuse(ManifestCheck::Unfit, QStringLiteral("the program's folder lies in no installation"));
    const auto ownedRead = readInstalledFiles(root);
    if (!ownedRead.ok())
        return refuse(ManifestCheck::Unfit, QString::fromStdString(ownedRead.reason()));
    const updatefiles::OwnedFiles& owned = ownedRead.value();
    for (const char* required : kRequiredFiles) {
        if (!owned.count(required))
            return refuse(ManifestCheck::Unfit, QStringLiteral("the installation's list of its own files (%1) doesn't "
                                                               "name %2")
                                                    .arg(QLatin1String(kInstalledFilesPath), QLatin1String(required)));
    }

    check.files = toFileHashMap(manifest.value());
    RootEntries entries(root);
    for (auto it = check.files.constBegin(); it != check.files.constEnd(); ++it) {
        // The list decides below which existing files a manifest may name, so a manifest may not
        // bring one of its own.
        if (it.key() == QLatin1String(kInstalledFilesPath))
            return refuse(ManifestCheck::Unfit, QStringLiteral("the manifest names the installation's own file list"));
        switch (entries.at(it.key())) {
        case PathEntry::Other:
            return refuse(ManifestCheck::Unfit,
                          QStringLiteral("%1 is not a file inside the root or leads through a link").arg(it.key()));
        case PathEntry::File:
            // An existing file must be the installation's own, or the update would overwrite
            // something that was put there by others. A missing one is simply new.
            if (!owned.count(it.key().toStdString()))
                return refuse(ManifestCheck::Unfit, QStringLiteral("%1 is not a file of this installation").arg(it.key()));
            break;
        case PathEntry::Missing:
            break;
        }
    }
    check.owned = owned;
    return check;
}

updatefiles::Read<FileHashMap> parseManifest(const QByteArray& body)
{
    const auto manifest = updatefiles::readManifest(std::string_view(body.constData(), size_t(body.size())));
    if (!manifest.ok())
        return updatefiles::Read<FileHashMap>::refused(manifest.reason(), manifest.refusal());
    return updatefiles::Read<FileHashMap>::accepted(toFileHashMap(manifest.value()));
}

// One "path,hash" line per file, each with its line end, the last included, as checkManifest
// requires. An empty map gives an empty text, which it refuses.
QByteArray manifestText(const FileHashMap& files)
{
    QByteArray text;
    for (auto it = files.constBegin(); it != files.constEnd(); ++it)
        text += it.key().toUtf8() + ',' + it.value().toUtf8() + '\n';
    return text;
}

namespace {

updatefiles::Manifest toManifest(const FileHashMap& files)
{
    updatefiles::Manifest manifest;
    for (auto it = files.constBegin(); it != files.constEnd(); ++it)
        manifest.emplace_hint(manifest.end(), it.key().toStdString(), it.value().toStdString());
    return manifest;
}

// The libraries the installed main program asks for: the ones an update
// must not take away without a replacement.
std::vector<std::string> programLibraries(const QString& root)
{
    QFile program(root + QLatin1Char('/') + QLatin1String(updatefiles::kMainProgramPath));
    if (entryUnder(root, QLatin1String(updatefiles::kMainProgramPath)) != PathEntry::File
        || !program.open(QIODevice::ReadOnly))
        return {};
    const QByteArray bytes = program.readAll();
    return updatefiles::neededLibraries(std::string_view(bytes.constData(), size_t(bytes.size())));
}

void appendPaths(const std::vector<std::string>& paths, QVector<QString>& to)
{
    for (const std::string& path : paths)
        to.append(QString::fromStdString(path));
}

} // namespace

// Appends to both lists without clearing them.
void proofreadFiles(const QString& root, const FileHashMap& remote, QVector<QString>& updates,
                    QVector<QString>& deletes)
{
    if (root.isEmpty())
        return;
    qDebug("list files dir = %s ", qUtf8Printable(root));
    const FileHashMap local = scanInstalledFiles(root);
    // With nothing known of the installation there is nothing to compare; going on would make the
    // plan treat it as having no files.
    if (local.isEmpty())
        return;
    const updatefiles::UpdatePlan plan = updatefiles::planUpdate(toManifest(local), toManifest(remote));
    appendPaths(plan.updatedFiles, updates);
    appendPaths(plan.deletedFiles, deletes);
}

ProofreadThread::ProofreadThread(QByteArray manifest, QString root)
    : rootPath(std::move(root))
    , manifestBody(std::move(manifest))
{
    // The object frees itself once run has returned, so it must be created with new and not used
    // after finished.
    connect(this, &QThread::finished, this, &QObject::deleteLater);
}

ProofreadThread* ProofreadThread::checkingManifest(QByteArray manifest, QString root)
{
    return new ProofreadThread(std::move(manifest), std::move(root));
}

void ProofreadThread::run()
{
    const ManifestCheck check = checkManifest(manifestBody, rootPath);
    manifestBody.clear();
    if (check.verdict != ManifestCheck::Usable) {
        emit manifestRefused(check.verdict == ManifestCheck::Unreadable, check.reason);
        return;
    }
    qDebug("list files dir = %s ", qUtf8Printable(rootPath));
    // Hashes only the files on the list, so others beside them don't enter the plan as local
    // files.
    const FileHashMap local = scanInstalledFiles(rootPath, check.owned);
    const updatefiles::UpdatePlan plan = updatefiles::planUpdate(toManifest(local), toManifest(check.files));
    // Computed once, and checked before anything is staged; the installer
    // checks it again before it changes anything.
    const updatefiles::PlanCheck allowed = updatefiles::checkPlan(check.owned, plan, programLibraries(rootPath));
    if (!allowed.allowed) {
        emit manifestRefused(false, QString::fromStdString(allowed.reason));
        return;
    }
    // Comes before threadFinished, so a receiver has the manifest's files when the lists arrive. A
    // refusal above emits neither.
    emit manifestAccepted(check.files);
    QVector<QString> updates;
    QVector<QString> deletes;
    appendPaths(plan.updatedFiles, updates);
    appendPaths(plan.deletedFiles, deletes);
    emit threadFinished(updates, deletes);
}

bool generateManifest(config_t* global)
{
    if (!global || !config_get_bool(global, "Version", "GenerateManifest"))
        return false;
    const QString root = updateRootPath();
    if (root.isEmpty())
        return false;
    const FileHashMap local = scanInstalledFiles(root);
    // An empty map would write an empty manifest, so it counts as failure.
    if (local.isEmpty())
        return false;
    char path[512];
    // Version 1.2.3 gives QuorvelCastrel/FileInfo_1.2.3.ini; a result below 1 from userConfigPath
    // counts as failure.
    const QByteArray name = QStringLiteral("QuorvelCastrel/FileInfo_%1.ini").arg(currentVersion()).toUtf8();
    if (userConfigPath(path, sizeof path, name.constData()) < 1)
        return false;
    return writeFileBytes(QString::fromUtf8(path), manifestText(local), true);
}
