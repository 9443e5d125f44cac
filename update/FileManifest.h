#pragma once

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QThread>
#include <QVector>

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

// Whether a manifest or list path stays inside the root it is joined to:
// not absolute, no drive (":"), no ".." between "/" or "\" separators.
bool isPathInsideRoot(const QString& relativePath);

// The list of the files an installation owns, relative to its root: written
// by cmake --install and replaced by each update. Only these files are
// compared, replaced or deleted by an update; whatever else shares the root
// (a prefix such as /usr/local) is never touched.
extern const char* const kInstalledFilesPath;
// The owned paths; empty when the root carries no list.
QStringList readInstalledFiles(const QString& root);
// The owned files that are there as plain files, reached without a link,
// with their MD5.
FileHashMap scanInstalledFiles(const QString& root);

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
        // A whole manifest this installation can't be updated with: it
        // doesn't name the main program and the installer, gives a file no
        // lower-case MD5, names a path outside the root, through a link or
        // over a file the installation doesn't own; or the installation has
        // no list of its own files. Fetching it again can't help.
        Unfit,
    };
    Verdict verdict = Usable;
    // Why it can't be used, for the log; empty when it can.
    QString reason;
    FileHashMap files;
};
ManifestCheck checkManifest(const QByteArray& body, const QString& root);

// The MD5 of a whole file as lower-case hex; empty when it can't be read.
QString fileMd5Hex(const QString& path);

// Every file under root (hidden and system entries left out, folders reached
// through links not entered), by relative path, with its MD5.
FileHashMap listFilesRecursively(const QString& root);

// A manifest: "<relative path>,<md5>" per line (LF or CR LF). Lines without
// exactly two fields, and paths leaving the root, are skipped; a later line
// for the same path wins.
FileHashMap parseManifest(const QByteArray& body);
// The manifest text of a file list, sorted by path.
QByteArray manifestText(const FileHashMap& files);

// Changed files (both lists, different hashes) in path order, then new ones
// (only in remote) in path order.
void collectUpdatedFiles(const FileHashMap& local, const FileHashMap& remote, QVector<QString>& updates);
// Files only in local, in path order.
void collectDeletedFiles(const FileHashMap& local, const FileHashMap& remote, QVector<QString>& deletes);

// The server's manifest of the version being installed. Set on the GUI
// thread before a verification starts; each verification and each staging
// check works on its own copy, so an abandoned verification never sees a
// later manifest.
void parseRemoteFileInfo(const QByteArray& body);
FileHashMap remoteFileInfo();

// Compares the files the installation under root owns with a manifest.
void proofreadFiles(const QString& root, const FileHashMap& remote, QVector<QString>& updates,
                    QVector<QString>& deletes);

// The verification of an update, on a thread of its own: compares the
// installation's own files with a manifest and reports the files to download
// and to delete. Frees itself when done.
class ProofreadThread : public QThread {
    Q_OBJECT

public:
    // Against the manifest that parseRemoteFileInfo read last.
    ProofreadThread(QVector<QString> updates, QVector<QString> deletes, QString root = updateRootPath());
    // Against the server's manifest as it arrived, checked (checkManifest)
    // and read on this thread too: a manifest of hundreds of thousands of
    // lines takes a while.
    static ProofreadThread* checkingManifest(QByteArray manifest, QString root = updateRootPath());

signals:
    // The manifest can't be used; nothing else is reported then.
    void manifestRefused(bool fetchAgain, QString reason);
    // The manifest passed its checks: its entries, before threadFinished.
    void manifestAccepted(FileHashMap files);
    void threadFinished(QVector<QString> updates, QVector<QString> deletes);

protected:
    void run() override;

private:
    QVector<QString> updateFiles;
    QVector<QString> deleteFiles;
    QString rootPath;
    FileHashMap remoteFiles;
    QByteArray manifestBody;
    bool manifestGiven = false;
};

// When global.ini's Version/GenerateManifest is set, writes the manifest of
// this installation's own files as FileInfo_<version>.ini into the data folder, the file
// the update server publishes for this version. True when it was written.
bool generateManifest(config_t* global);
