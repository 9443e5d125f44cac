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
// removes its own copy. Both runs report only through updater.log.

#include "UpdateList.h"
#include "UpdaterFiles.h"
#include "UpdaterLog.h"
#include "UpdaterPaths.h"
#include "UpdaterProcesses.h"

#include <cstdlib>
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
    return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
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

void ApplyUpdate()
{
    const std::string root = rootPath();
    KillProcessesByName(mainProgramPath());
    KillProcessesByName(root + "/" + kInstallerName);

    const std::string staging = GetStagingFolder();
    struct stat info {};
    if (stat(staging.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
        WriteUpdaterLog("no staging folder : " + staging);
        return;
    }

    const std::string listPath = staging + "/" + kUpdateListName;
    UpdateList list;
    if (!ReadUpdateList(listPath, list))
        WriteUpdaterLog("cannot read " + listPath);
    for (const std::string& line : list.refusedLines)
        WriteUpdaterLog("skip path outside the root : " + line);

    ArmHaltForTests();
    for (const std::string& path : list.deletedFiles)
        DeleteFileLogged(root + "/" + path);
    for (const std::string& path : list.updatedFiles) {
        const std::string target = root + "/" + path;
        if (!CreateParentFolders(target)) {
            WriteUpdaterLog("cannot create the folder of " + target);
            continue;
        }
        CopyFileWithRetry(staging + "/" + path, target);
    }

    // The list goes first: a staging folder without a list is one that
    // holds nothing to apply, should the removal be cut short.
    unlink(listPath.c_str());
    DeleteFolderTree(staging);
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
    ApplyUpdate();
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
