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
// was completed. Whatever road a run leaves by, the main program is started
// again, unless another installer is at work and will do so itself.

#include "UpdateFormats.h"
#include "UpdaterFiles.h"
#include "UpdaterLock.h"
#include "UpdaterLog.h"
#include "UpdaterPaths.h"
#include "UpdaterProcesses.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

using updatefiles::OwnedFiles;
using updatefiles::Read;
using updatefiles::UpdateJournal;
using updatefiles::UpdatePlan;

namespace {

std::string installPathArg;
std::string rootPathArg;
// Held from the first run's start to the second run's end.
InstallerLock installerLock;

std::string rootPath()
{
    return CanonicalPath(rootPathArg);
}

std::string mainProgramPath()
{
    return CanonicalPath(installPathArg) + "/" + kMainProgramName;
}

bool IsRunningFromTemp()
{
    const std::string own = GetOwnModulePath();
    const std::string folder = ParentFolder(own);
    if (FileName(own) != kTemporaryCopyName || FileName(folder).rfind(kTemporaryFolderPrefix, 0) != 0)
        return false;
    const std::vector<std::string> places = TemporaryCopyPlaces(rootPath());
    return std::find(places.begin(), places.end(), ParentFolder(folder)) != places.end();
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

// The path of something inside the root, relative to it.
std::string relativeToRoot(const std::string& path)
{
    const std::string root = rootPath();
    return path.substr(root == "/" ? 1 : root.size() + 1);
}

// The root must be an installation: the main program's folder lies inside
// it and holds the main program. Anything else would let the list's paths
// land in a folder that was never ours.
bool RootHoldsProgram()
{
    const std::string root = rootPath();
    const std::string programFolder = CanonicalPath(installPathArg);
    if (root.empty() || programFolder.empty())
        return false;
    const bool inside = programFolder == root
        || (programFolder.size() > root.size() && programFolder.compare(0, root.size(), root) == 0
            && (root == "/" || programFolder[root.size()] == '/'));
    return inside && isRegularFile(programFolder + "/" + kMainProgramName);
}

// The staged update list, when the staging folder holds one; read whole by
// the one reader the program wrote it with.
bool readStagedList(Read<UpdatePlan>& list)
{
    std::ifstream file(GetStagingFolder() + "/" + kUpdateListName, std::ios::binary);
    if (!file)
        return false;
    std::ostringstream text;
    text << file.rdbuf();
    if (file.bad())
        return false;
    list = updatefiles::readUpdateList(text.str());
    return true;
}

// Whether the staged list brings a new installer.
bool updateBringsInstaller()
{
    Read<UpdatePlan> list = Read<UpdatePlan>::refused("not read");
    if (!readStagedList(list) || !list.ok())
        return false;
    const std::vector<std::string>& updated = list.value().updatedFiles;
    return std::find(updated.begin(), updated.end(), kInstallerName) != updated.end();
}

// The journal for this installation's update. The try count the program
// keeps and the tag of the update's temporary names carry on from the
// journal already there, so that neither starts again with every run.
UpdateJournal currentJournal(bool* rollingBack = nullptr)
{
    UpdateJournal journal;
    journal.state = updatefiles::kJournalApplying;
    journal.programFolder = CanonicalPath(installPathArg);
    journal.root = rootPath();
    const FolderTree dataFolder(GetDataFolder(), std::string());
    std::string text;
    if (dataFolder.readFile(FileName(GetJournalPath()), text)) {
        const Read<UpdateJournal> left = updatefiles::readJournal(text);
        if (!left.ok())
            WriteUpdaterLog("the journal left is not used : " + left.reason());
        else if (CanonicalPath(left.value().root) == journal.root) {
            journal.resumed = left.value().resumed;
            journal.tag = left.value().tag;
            if (rollingBack)
                *rollingBack = left.value().state == updatefiles::kJournalRollingBack;
        }
    }
    if (journal.tag.empty())
        journal.tag = UniqueTag();
    return journal;
}

// Replaces a whole file of a tree (the journal, the list of owned files);
// a failure is logged with its reason.
bool replaceLogged(const FolderTree& tree, const std::string& relativePath, const std::string& content)
{
    std::string failure;
    if (tree.replaceFile(relativePath, content, failure))
        return true;
    WriteUpdaterLog("cannot write " + tree.path() + "/" + relativePath + " : " + failure);
    return false;
}

// Under the update's own temporary name, like the files of the root: the
// program writes the same journal and has temporary names of its own.
bool writeJournal(const UpdateJournal& journal)
{
    const FolderTree dataFolder(GetDataFolder(), journal.tag);
    return replaceLogged(dataFolder, FileName(GetJournalPath()), updatefiles::journalText(journal));
}

enum class Outcome { Complete, Failed };

// The update could not be applied: the staging folder stays for the retry
// and the journal tells the restarted program so.
Outcome markFailed(UpdateJournal journal, const std::string& why)
{
    WriteUpdaterLog("update failed : " + why);
    journal.state = updatefiles::kJournalFailed;
    writeJournal(journal);
    return Outcome::Failed;
}

// Which listed paths the update changes. It may delete or overwrite only
// files the installation owns, add a file only where nothing stands yet,
// and never reach anything through a link: a list that asks for more
// than that fails as a whole (false), since half of an update would leave
// the installation neither version.
bool selectOwnedPaths(const FolderTree& root, const OwnedFiles& owned, const UpdatePlan& list,
                      std::vector<std::string>& deletions, std::vector<std::string>& replacements)
{
    bool allowed = true;
    std::set<std::string> replaced;
    for (const std::string& path : list.updatedFiles) {
        const FolderTree::Entry entry = root.entryAt(path);
        if (entry == FolderTree::Entry::Other) {
            WriteUpdaterLog("skip path that is not a file of the root or leads through a link : " + path);
            allowed = false;
        } else if (path == kInstalledFilesPath || (entry == FolderTree::Entry::File && !owned.count(path))) {
            WriteUpdaterLog("skip file the installation does not own : " + path);
            allowed = false;
        } else if (replaced.insert(path).second) {
            replacements.push_back(path);
        }
    }
    std::set<std::string> deleted;
    for (const std::string& path : list.deletedFiles) {
        const FolderTree::Entry entry = root.entryAt(path);
        if (entry == FolderTree::Entry::Other) {
            WriteUpdaterLog("skip path that is not a file of the root or leads through a link : " + path);
            allowed = false;
        } else if (path == kInstalledFilesPath || (entry == FolderTree::Entry::File && !owned.count(path))) {
            WriteUpdaterLog("skip file the installation does not own : " + path);
            allowed = false;
        } else if (entry == FolderTree::Entry::File && !replaced.count(path) && deleted.insert(path).second) {
            deletions.push_back(path);
        }
    }
    return allowed;
}

// Applies the staged list in steps that a kill at any point leaves safe to
// run again: the journal first, then the list of owned files grows by the
// new ones, every new file is written beside its target, and only when all
// of them are written are they put in place, the old ones kept aside; then
// the deletions (set aside as well), the final list of owned files, and
// the staging folder. A step of the replacing that fails puts back every
// file already changed, so the root is one version or the other.
Outcome ApplyUpdate()
{
    const std::string root = rootPath();
    KillProcessesByName(mainProgramPath());
    KillProcessesByName(root + "/" + kInstallerName);

    const std::string staging = GetStagingFolder();
    const std::string listPath = staging + "/" + kUpdateListName;
    Read<UpdatePlan> list = Read<UpdatePlan>::refused("not read");
    if (!isDirectory(staging) || !readStagedList(list)) {
        WriteUpdaterLog("no staged update in " + staging);
        return Outcome::Complete;
    }

    bool rollingBack = false;
    const UpdateJournal journal = currentJournal(&rollingBack);
    const FolderTree rootTree(root, journal.tag);
    const FolderTree stagingTree(staging, journal.tag);
    if (!rootTree.isOpen() || !stagingTree.isOpen())
        return markFailed(journal, "cannot open " + root + " or " + staging);
    // Without a sound list every file of the installation would look like
    // someone else's: the update would add its new files and nothing more.
    if (!list.ok())
        return markFailed(journal, "the staged update list is refused : " + list.reason());
    std::string ownedText;
    Read<OwnedFiles> ownedRead = Read<OwnedFiles>::refused("it can't be read");
    if (rootTree.readFile(kInstalledFilesPath, ownedText))
        ownedRead = updatefiles::readOwnedList(ownedText);
    if (!ownedRead.ok() || !ownedRead.value().count(relativeToRoot(mainProgramPath())))
        return markFailed(journal, "the installation's list of its own files is missing or damaged : " + root + "/"
                              + kInstalledFilesPath + " : " + (ownedRead.ok() ? "no main program" : ownedRead.reason()));
    const OwnedFiles& owned = ownedRead.value();
    // What the installation owned before this update: the list an
    // interrupted run of it kept aside, else the list as it stands.
    OwnedFiles original = owned;
    std::string keptText;
    if (rootTree.readKept(kInstalledFilesPath, keptText)) {
        const Read<OwnedFiles> kept = updatefiles::readOwnedList(keptText);
        if (kept.ok())
            original = kept.value();
    }
    // Every file the update replaces or deletes stays under its ".old" name
    // until the update is complete, in this run or an interrupted one; any
    // other end puts the old version back whole: the kept files go back,
    // the files the update added go (the list as it stands names them, the
    // kept one doesn't), and so do the half-written ones.
    std::vector<std::string> listed = list.value().updatedFiles;
    listed.insert(listed.end(), list.value().deletedFiles.begin(), list.value().deletedFiles.end());
    std::set<std::string> claimed = owned;
    const auto rollBack = [&](const std::string& why) {
        for (const std::string& path : listed) {
            if (!rootTree.restore(path, claimed.count(path) && !original.count(path)))
                WriteUpdaterLog("cannot put back " + root + "/" + path);
            rootTree.discardReplacement(path);
        }
        if (!rootTree.restore(kInstalledFilesPath, false))
            WriteUpdaterLog("cannot put back " + root + "/" + kInstalledFilesPath);
        rootTree.discardReplacement(kInstalledFilesPath);
        return markFailed(journal, why);
    };
    // The program gave up on finishing the update: the old version comes back.
    if (rollingBack)
        return rollBack("the update could not be completed in " + std::to_string(journal.resumed - 1) + " tries");

    // The program checked this plan before it staged it; the staging folder
    // is the user's to change, and the plan is checked again before it runs.
    std::string program;
    rootTree.readFile(updatefiles::kMainProgramPath, program);
    const updatefiles::PlanCheck plan =
        updatefiles::checkPlan(original, list.value(), updatefiles::neededLibraries(program));
    if (!plan.allowed)
        return rollBack("the update plan is refused : " + plan.reason);

    std::vector<std::string> deletions;
    std::vector<std::string> replacements;
    if (!selectOwnedPaths(rootTree, owned, list.value(), deletions, replacements))
        return rollBack("the update names paths it may not change");

    // Once the journal is written a power loss makes the next start apply the
    // staged files again, so they must be on the disk by then; a staged
    // file that can't be read fails the update before anything changes.
    for (const std::string& path : replacements) {
        if (!stagingTree.syncFile(path))
            return rollBack("cannot copy " + staging + "/" + path + " to " + root + "/" + path);
    }
    if (!writeJournal(journal))
        return rollBack("cannot write " + GetJournalPath());
    // The list grows by the new files before any of them is written, and
    // the list before the update is kept aside with the replaced files.
    std::set<std::string> grown = owned;
    grown.insert(replacements.begin(), replacements.end());
    if (grown != owned) {
        if (!rootTree.prepareReplacement(kInstalledFilesPath, updatefiles::ownedListText(grown))) {
            WriteUpdaterLog("cannot write " + root + "/" + kInstalledFilesPath + " : write: " + std::strerror(errno));
            return rollBack("cannot write " + root + "/" + kInstalledFilesPath);
        }
        if (!rootTree.commitReplacement(kInstalledFilesPath))
            return rollBack("cannot replace " + root + "/" + kInstalledFilesPath);
        claimed = grown;
    }

    for (const std::string& path : replacements) {
        WriteUpdaterLog("copy file from : " + staging + "/" + path + ",to :" + root + "/" + path);
        std::string content;
        if (!stagingTree.readFile(path, content) || !rootTree.prepareReplacement(path, content, true))
            return rollBack("cannot copy " + staging + "/" + path + " to " + root + "/" + path);
    }
    for (const std::string& path : replacements) {
        if (!rootTree.commitReplacement(path))
            return rollBack("cannot replace " + root + "/" + path);
        if (applyProgressHook)
            applyProgressHook(ApplyStep::Committed);
    }
    for (const std::string& path : deletions) {
        WriteUpdaterLog("delete file : " + root + "/" + path);
        if (!rootTree.setAside(path))
            return rollBack("cannot delete " + root + "/" + path);
        claimed.erase(path);
    }
    // The commit. A list that can't be written as the new version's keeps
    // naming the deleted files too, which is harmless: they are gone.
    replaceLogged(rootTree, kInstalledFilesPath, updatefiles::ownedListText(claimed));
    for (const std::string& path : listed)
        rootTree.discardOld(path);
    rootTree.discardOld(kInstalledFilesPath);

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

// Copies of the installer that second runs killed part-way left behind,
// about a megabyte and a half each: every copy folder of ours that no
// process runs from.
void ClearEarlierCopies()
{
    for (const std::string& place : TemporaryCopyPlaces(rootPath())) {
        DIR* entries = opendir(place.c_str());
        if (!entries)
            continue;
        while (const dirent* entry = readdir(entries)) {
            const std::string name = entry->d_name;
            if (name.rfind(kTemporaryFolderPrefix, 0) != 0)
                continue;
            const std::string folder = place + "/" + name;
            struct stat info {};
            if (lstat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != geteuid()
                || AnyProcessRunning(folder + "/" + kTemporaryCopyName))
                continue;
            WriteUpdaterLog("remove the copy an earlier run left : " + folder);
            DeleteFolderTree(folder);
        }
        closedir(entries);
    }
}

// The main program comes back after every run that took the update on.
// The lock goes first: the program must find no installer at work.
bool restartProgram()
{
    installerLock.release();
    WriteUpdaterLog("主工程安装路径：" + installPathArg);
    return StartDetached(mainProgramPath(), {});
}

void logAnotherInstaller()
{
    WriteUpdaterLog("another installer is applying an update : it restarts the program when it is done");
}

int runSecond()
{
    WriteUpdaterLog("running from " + GetOwnModulePath());
    const InstallerLock::Result lock = installerLock.adoptOrAcquire();
    SettleUpdaterLog(lock == InstallerLock::Result::Taken);
    if (lock == InstallerLock::Result::Busy) {
        logAnotherInstaller();
        RemoveOwnCopy();
        return 1;
    }
    if (ApplyUpdate() == Outcome::Complete)
        unlink(GetJournalPath().c_str());
    const bool started = restartProgram();
    RemoveOwnCopy();
    return started ? 0 : 1;
}

// Makes a private folder in place, copies the installer there and starts
// the copy with the lock; false (and nothing left) when any step fails: a
// missing, full or read-only folder, or one mounted noexec.
bool startCopyIn(const std::string& place, const std::string& source)
{
    std::string folder = place + "/" + kTemporaryFolderPrefix + "XXXXXX";
    if (!mkdtemp(folder.data())) {
        WriteUpdaterLog("cannot create a temporary folder in " + place);
        return false;
    }
    const std::string copy = folder + "/" + kTemporaryCopyName;
    if (CopyFileWithRetry(source, copy) && chmod(copy.c_str(), 0700) == 0
        && StartDetached(copy, {installPathArg, rootPathArg}, installerLock.descriptor()))
        return true;
    unlink(copy.c_str());
    rmdir(folder.c_str());
    return false;
}

int runFirst()
{
    const InstallerLock::Result lock = installerLock.acquire();
    SettleUpdaterLog(lock == InstallerLock::Result::Taken);
    switch (lock) {
    case InstallerLock::Result::Busy:
        logAnotherInstaller();
        return 1;
    case InstallerLock::Result::Unavailable:
        WriteUpdaterLog("cannot open " + GetLockPath());
        break;
    case InstallerLock::Result::Taken:
        break;
    }
    if (applyProgressHook)
        applyProgressHook(ApplyStep::Started);
    ClearEarlierCopies();

    const std::string stagedInstaller = GetStagingFolder() + "/" + kInstallerName;
    const std::string source =
        isRegularFile(stagedInstaller) && updateBringsInstaller() ? stagedInstaller : GetOwnModulePath();
    std::string tried;
    for (const std::string& place : TemporaryCopyPlaces(rootPath())) {
        if (startCopyIn(place, source))
            return 0;
        tried += (tried.empty() ? "" : ", ") + place;
    }
    // Nothing was applied: the program the user closed for the update must
    // come back and say so.
    markFailed(currentJournal(), "no folder could hold and start a copy of the installer (" + tried + ")");
    restartProgram();
    return 1;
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
