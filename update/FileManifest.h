#pragma once

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QThread>
#include <QVector>

#include <UpdateFormats.h>

#include <functional>

typedef struct config_data config_t;

// Relative path ("/" between folders) -> MD5 of the file as lower-case hex.
using FileHashMap = QMap<QString, QString>;

// The update root: two folders above the program's folder; empty when the
// program's folder has fewer parents.
QString updateRootPath();
// The main program's folder.
QString programFolderPath();
// Tests run the update client from outside an installation: they point it at
// one (its program's folder is then <root>/bin/64bit).
void setUpdateRootForTests(const QString& root);
// Tests look at the dialog while the long steps of an update run (the
// manifest check, the check of the staged files): the hook runs at the start
// of each, on the thread that does the step.
void setUpdateWorkHookForTests(std::function<void(const char* step)> hook);
void runUpdateWorkHook(const char* step);

// Whether a manifest or list path names one file inside the root it is
// joined to (updatefiles::isPathInsideRoot).
bool isPathInsideRoot(const QString& relativePath);

// The list of the files an installation owns, relative to its root: written
// by cmake --install and replaced by each update. Only these files are
// compared, replaced or deleted by an update; whatever else shares the root
// (a prefix such as /usr/local) is never touched.
extern const char* const kInstalledFilesPath;
// The owned paths, or why there are none: the root carries no list, or a
// list that is not wholly understood.
updatefiles::Read<updatefiles::OwnedFiles> readInstalledFiles(const QString& root);
// The owned files that are there as plain files, reached without a link,
// with their MD5; none when the list is refused.
FileHashMap scanInstalledFiles(const QString& root);
FileHashMap scanInstalledFiles(const QString& root, const updatefiles::OwnedFiles& owned);

enum class PathEntry { Missing, File, Other };
// What a relative path names under root, looked at one component at a time:
// a link anywhere on the way, or a file where a folder should be, is Other,
// since writing there would leave the root.
PathEntry entryUnder(const QString& root, const QString& relativePath);
// Whether a folder stands at path, itself and not a link to one.
bool isRealFolder(const QString& path);

// Whether a manifest can be used to update the installation under root, and
// its entries when it can.
struct ManifestCheck {
    enum Verdict {
        Usable,
        // Not a whole manifest (empty, cut short, no entry): the transfer
        // or the server's reply went wrong, and fetching it again may help.
        Unreadable,
        // A whole manifest this installation can't be updated with: a line
        // that is not wholly understood (updatefiles::readManifest), no
        // main program or installer, a path through a link or over a file
        // the installation doesn't own; or the installation has no sound
        // list of its own files. Fetching it again can't help.
        Unfit,
    };
    Verdict verdict = Usable;
    // Why it can't be used, for the log; empty when it can.
    QString reason;
    FileHashMap files;
    // The installation's own files, when it can be used.
    updatefiles::OwnedFiles owned;
};
ManifestCheck checkManifest(const QByteArray& body, const QString& root);

// The MD5 of a whole file as lower-case hex; empty when it can't be read.
QString fileMd5Hex(const QString& path);

// Every file under root (hidden and system entries left out, folders reached
// through links not entered), by relative path, with its MD5.
FileHashMap listFilesRecursively(const QString& root);

// A manifest's entries (updatefiles::readManifest), or why it is refused.
updatefiles::Read<FileHashMap> parseManifest(const QByteArray& body);
// The manifest text of a file list, sorted by path.
QByteArray manifestText(const FileHashMap& files);

// Compares the files the installation under root owns with a manifest
// (updatefiles::planUpdate): changed then new files to update, owned files
// the manifest leaves out to delete.
void proofreadFiles(const QString& root, const FileHashMap& remote, QVector<QString>& updates,
                    QVector<QString>& deletes);

// The verification of an update, on a thread of its own: checks the
// server's manifest as it arrived (checkManifest; a manifest of hundreds of
// thousands of lines takes a while), compares the installation's own files
// with it, and reports the update plan: the files to download and to
// delete, once the plan has passed updatefiles::checkPlan. Frees itself
// when done.
class ProofreadThread : public QThread {
    Q_OBJECT

public:
    static ProofreadThread* checkingManifest(QByteArray manifest, QString root = updateRootPath());

signals:
    // The manifest or the plan made from it can't be used; nothing else is
    // reported then.
    void manifestRefused(bool fetchAgain, QString reason);
    // The manifest passed its checks: its entries, before threadFinished.
    void manifestAccepted(FileHashMap files);
    void threadFinished(QVector<QString> updates, QVector<QString> deletes);

protected:
    void run() override;

private:
    explicit ProofreadThread(QByteArray manifest, QString root);

    QString rootPath;
    QByteArray manifestBody;
};

// When global.ini's Version/GenerateManifest is set, writes the manifest of
// this installation's own files as FileInfo_<version>.ini into the data folder, the file
// the update server publishes for this version. True when it was written.
bool generateManifest(config_t* global);
