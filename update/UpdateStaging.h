#pragma once

#include "FileManifest.h"

#include <QString>
#include <QVector>

class DownLoadThread;
class QObject;

// The staging folder of an update, <data folder>/temp, and its list
// UpdateInfo.ini, which the update installer applies:
//
//     DeletedFiles:        CR LF
//     <path>               LF, one per file to delete
//     UpdatedFiles:        CR LF
//     <path>               CR LF, appended as each file arrives
QString stagingFolderPath();
QString updateListPath();

// The folder on the server that holds the files of a version.
QString versionFilesUrl(const QString& version);

// Empties the staging folder (whatever stands at its name, a link included,
// is removed, never followed), writes the list's header with the files to
// delete and starts downloading the files to update into it, each checked
// against the manifest before it counts. The list is replaced whole at each
// change. The thread's finished and progress signals go to
// receiver's getDownloadFileFinished(int, QByteArray, QString) and
// getDownloadFileProgress(int, int). A staging download still running from
// an abandoned update is stopped first, so only one ever writes the folder.
// Returns the started thread, or null when the list can't be written.
DownLoadThread* startUpdateDownload(const QString& version, const QVector<QString>& updates,
                                    const QVector<QString>& deletes, const FileHashMap& manifest,
                                    QObject* receiver);

// Adds a downloaded file (its URL) to the list; false when it can't.
bool recordDownloadedFile(const QString& version, const QString& url);

// Whether every staged file is there as a file of the staging folder (no
// link on the way) and matches the manifest, and the list records exactly
// those files as staged: a file whose line could not be added would never be
// installed. Reads every staged file: not for the GUI thread.
bool verifyStagedFiles(const QVector<QString>& updates, const FileHashMap& manifest);

// Starts the update installer <root>/Updater with the program's folder and
// the root, detached, after checking that the staged files still match the
// manifest (so not on the GUI thread either). False when it can't be
// started: the program must then not quit.
bool launchUpdater(const QVector<QString>& updates, const FileHashMap& manifest);
bool launchUpdater(const QString& programFolder, const QString& root, const QVector<QString>& updates,
                   const FileHashMap& manifest);

// The installer's journal beside the staging folder (<data>/update-journal):
// "state=handed-over" once the program has started the installer,
// "state=applying" while the installer applies the update, "state=failed"
// when it could not, and gone once the update is complete.
QString updateJournalPath();

// At start-up, before the login window. While an installer is at work on
// this installation the program says so and waits for it; the installer
// starts the program again when it is done, so this one then quits (true).
// An update of this installation that the installer left unfinished
// (killed, or the machine lost power) is finished by running the installer
// again, at most three times: true when it was started, and the program
// must then quit at once. An update that failed, or that is still
// unfinished after those tries, or whose installer never began, is
// reported to the user once, and the program goes on.
bool finishInterruptedUpdate();
