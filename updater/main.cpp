// Updater: applies an update that the update client staged, then starts the
// main program again.
//
//     Updater <main program's folder> <installation root>
//
// It runs twice. The first run, started from the installation, copies an
// installer (the newly staged one when the update brings one, else itself)
// into a private temporary folder and starts that copy, because the files of
// the installation, its own included, are about to be replaced. The second
// run, the copy, ends the running main program and installers, applies
// UpdateInfo.ini, removes the staging folder, starts the main program and
// removes its own copy. Both runs report through updater.log; the journal
// beside the staging folder tells the restarted program whether the update
// was completed.

#include "UpdateList.h"
#include "UpdaterFiles.h"
#include "UpdaterLog.h"
#include "UpdaterPaths.h"
#include "UpdaterProcesses.h"

#include <cstdlib>
#include <set>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::string installPathArg;
std::string rootPathArg;

bool IsRunningFromTemp()
{
    const std::string own = GetOwnModulePath();
    const std::string folder = ParentFolder(own);
    return FileName(own) == kTemporaryCopyName
        && FileName(folder).rfind(kTemporaryFolderPrefix, 0) == 0
        && ParentFolder(folder) == CanonicalPath(GetTempFolder());
}

bool isRegularFile(const std::string& path)
{
    struct stat info {};
    return lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

bool isDirectory(const std::string& path)
{
    struct stat info {};
    return lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// The root must be an installation: the main program's folder lies inside
// it and holds the main program. Anything else would let the list's paths
// land in a folder that was never ours.
bool RootHoldsProgram()
{
    const std::string root = CanonicalPath(rootPathArg);
    const std::string programFolder = CanonicalPath(installPathArg);
    if (root.empty() || programFolder.empty())
        return false;
    const bool inside = programFolder == root
        || (programFolder.size() > root.size() && programFolder.compare(0, root.size(), root) == 0
            && (root == "/" || programFolder[root.size()] == '/'));
    return inside && isRegularFile(programFolder + "/" + kMainProgramName);
}

std::string mainProgramPath()
{
    return CanonicalPath(installPathArg) + "/" + kMainProgramName;
}

std::string rootPath()
{
    return CanonicalPath(rootPathArg);
}

// Whether the staged list brings a new installer.
bool updateBringsInstaller()
{
    UpdateList list;
    if (!ReadUpdateList(GetStagingFolder() + "/" + kUpdateListName, list))
        return false;
    for (const std::string& path : list.updatedFiles) {
        if (path == kInstallerName)
            return true;
    }
    return false;
}

enum class Outcome { Complete, Failed };

// The update could not be applied: the staging folder stays for the retry
// and the journal tells the restarted program so.
Outcome markFailed(UpdateJournal journal, const std::string& why)
{
    WriteUpdaterLog("update failed : " + why);
    journal.state = kJournalFailed;
    if (!WriteFileAtomically(GetJournalPath(), JournalText(journal)))
        WriteUpdaterLog("cannot write " + GetJournalPath());
    return Outcome::Failed;
}

// Which listed paths the installation may change: only files it owns are
// deleted or overwritten, a new file only where nothing stands yet, and
// never through a link. The rest is logged and left alone.
void selectOwnedPaths(const FolderTree& root, const std::set<std::string>& owned, const UpdateList& list,
                      std::vector<std::string>& deletions, std::vector<std::string>& replacements)
{
    for (const std::string& line : list.refusedLines)
        WriteUpdaterLog("skip path outside the root : " + line);
    std::set<std::string> replaced;
    for (const std::string& path : list.updatedFiles) {
        const FolderTree::Entry entry = root.entryAt(path);
        if (entry == FolderTree::Entry::Other)
            WriteUpdaterLog("skip path that is not a file of the root or leads through a link : " + path);
        else if (path == kInstalledFilesPath || (entry == FolderTree::Entry::File && !owned.count(path)))
            WriteUpdaterLog("skip file the installation does not own : " + path);
        else if (replaced.insert(path).second)
            replacements.push_back(path);
    }
    std::set<std::string> deleted;
    for (const std::string& path : list.deletedFiles) {
        if (!owned.count(path) || path == kInstalledFilesPath)
            WriteUpdaterLog("skip file the installation does not own : " + path);
        else if (!replaced.count(path) && deleted.insert(path).second)
            deletions.push_back(path);
    }
}

// Applies the staged list in steps that a kill at any point leaves safe to
// run again: the journal first, then the list of owned files grows by the
// new ones, every new file is written beside its target, and only when all
// of them are written are they renamed over their targets; then the
// deletions, the final list of owned files, and the staging folder.
Outcome ApplyUpdate()
{
    const std::string root = rootPath();
    KillProcessesByName(mainProgramPath());
    KillProcessesByName(root + "/" + kInstallerName);

    const std::string staging = GetStagingFolder();
    const std::string listPath = staging + "/" + kUpdateListName;
    UpdateList list;
    if (!isDirectory(staging) || !ReadUpdateList(listPath, list)) {
        WriteUpdaterLog("no staged update in " + staging);
        return Outcome::Complete;
    }

    const UpdateJournal journal{kJournalApplying, CanonicalPath(installPathArg), root};
    const FolderTree rootTree(root);
    const FolderTree stagingTree(staging);
    if (!rootTree.isOpen() || !stagingTree.isOpen())
        return markFailed(journal, "cannot open " + root + " or " + staging);
    std::string ownedText;
    if (!rootTree.readFile(kInstalledFilesPath, ownedText))
        WriteUpdaterLog("the installation lists no files of its own : " + root + "/" + kInstalledFilesPath);
    const std::set<std::string> owned = ParseInstalledFiles(ownedText);

    std::vector<std::string> deletions;
    std::vector<std::string> replacements;
    selectOwnedPaths(rootTree, owned, list, deletions, replacements);

    // Once the journal is written a power loss makes the next start apply the
    // staged files again, so they must be on the disk by then; a staged
    // file that can't be read fails the update before anything changes.
    for (const std::string& path : replacements) {
        if (!stagingTree.syncFile(path))
            return markFailed(journal, "cannot copy " + staging + "/" + path + " to " + root + "/" + path);
    }
    if (!WriteFileAtomically(GetJournalPath(), JournalText(journal)))
        return markFailed(journal, "cannot write " + GetJournalPath());
    std::set<std::string> claimed = owned;
    claimed.insert(replacements.begin(), replacements.end());
    if (claimed != owned && !rootTree.replaceFile(kInstalledFilesPath, InstalledFilesText(claimed)))
        return markFailed(journal, "cannot write " + root + "/" + kInstalledFilesPath);

    for (size_t i = 0; i < replacements.size(); ++i) {
        const std::string& path = replacements[i];
        WriteUpdaterLog("copy file from : " + staging + "/" + path + ",to :" + root + "/" + path);
        std::string content;
        if (!stagingTree.readFile(path, content) || !rootTree.prepareReplacement(path, content, true)) {
            for (size_t j = 0; j <= i; ++j)
                rootTree.discardReplacement(replacements[j]);
            if (claimed != owned)
                rootTree.replaceFile(kInstalledFilesPath, ownedText);
            return markFailed(journal, "cannot copy " + staging + "/" + path + " to " + root + "/" + path);
        }
    }
    for (const std::string& path : replacements) {
        if (!rootTree.commitReplacement(path))
            return markFailed(journal, "cannot replace " + root + "/" + path);
        if (applyProgressHook)
            applyProgressHook(ApplyStep::Committed);
    }
    for (const std::string& path : deletions) {
        WriteUpdaterLog("delete file : " + root + "/" + path);
        if (!rootTree.removeFile(path))
            WriteUpdaterLog("cannot delete " + root + "/" + path);
        claimed.erase(path);
    }
    if (!rootTree.replaceFile(kInstalledFilesPath, InstalledFilesText(claimed)))
        WriteUpdaterLog("cannot write " + root + "/" + kInstalledFilesPath);

    // The list goes first: a staging folder without a list is one that
    // holds nothing to apply, should the removal be cut short.
    unlink(listPath.c_str());
    DeleteFolderTree(staging);
    return Outcome::Complete;
}

// The second run's copy and its folder are private to this update.
void RemoveOwnCopy()
{
    const std::string own = GetOwnModulePath();
    unlink(own.c_str());
    rmdir(ParentFolder(own).c_str());
}

int runSecond()
{
    if (ApplyUpdate() == Outcome::Complete)
        unlink(GetJournalPath().c_str());
    WriteUpdaterLog("主工程安装路径：" + installPathArg);
    const bool started = StartDetached(mainProgramPath(), {});
    RemoveOwnCopy();
    return started ? 0 : 1;
}

int runFirst()
{
    const std::string stagedInstaller = GetStagingFolder() + "/" + kInstallerName;
    const std::string source =
        isRegularFile(stagedInstaller) && updateBringsInstaller() ? stagedInstaller : GetOwnModulePath();

    std::string folder = GetTempFolder() + "/" + kTemporaryFolderPrefix + "XXXXXX";
    if (!mkdtemp(folder.data())) {
        WriteUpdaterLog("cannot create a temporary folder in " + GetTempFolder());
        return 1;
    }
    const std::string copy = folder + "/" + kTemporaryCopyName;
    const bool copied = CopyFileWithRetry(source, copy) && chmod(copy.c_str(), 0700) == 0;
    if (!copied || !StartDetached(copy, {installPathArg, rootPathArg})) {
        unlink(copy.c_str());
        rmdir(folder.c_str());
        return 1;
    }
    return 0;
}

} // namespace

int main(int argc, char* argv[])
{
    WriteUpdaterLog("开始启动更新程序");
    if (argc < 2)
        WriteUpdaterLog(std::string("szArglist = ") + argv[0]);
    for (int i = 1; i < argc; ++i)
        WriteUpdaterLog(std::string("szArglist = ") + argv[i]);
    if (argc - 1 < 2) {
        WriteUpdaterLog("参数小于或等于1");
        return 0;
    }

    installPathArg = argv[1];
    rootPathArg = argv[2];
    WriteUpdaterLog("installPathArg = " + installPathArg);
    WriteUpdaterLog("rootPathArg = " + rootPathArg);

    const bool secondRun = IsRunningFromTemp();
    if (!RootHoldsProgram()) {
        WriteUpdaterLog("refused: " + rootPathArg + " holds no " + kMainProgramName + " in " + installPathArg);
        if (secondRun)
            RemoveOwnCopy();
        return 1;
    }
    return secondRun ? runSecond() : runFirst();
}
