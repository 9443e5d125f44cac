// The update installer, run as the update client runs it: the installed
// Updater started with the program's folder and the root, against a private
// installation, staging folder and temporary folder.

#include "FileTree.h"
#include "StandIn.h"
#include "TestSupport.h"
#include "Tmpfs.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace quorvel::test;

namespace {

using Tree = FileTree;

size_t countOf(const std::string& text, const std::string& part)
{
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}

// The installer's own stored files: the journal beside the staging folder
// and the installation's list of its own files.
enum class StoredFile { Journal, OwnedList };

// A private installation with a running stand-in for the main program, the
// per-user data folder with its staging folder, and the temporary folder the
// installer copies itself into.
class Installation : public ::testing::Test {
protected:
    void SetUp() override
    {
        fs::create_directories(dataFolder() + "/logs");
        installFile("bin/64bit/QuorvelLive", readFile(STANDIN_PATH), 0755);
        installFile("Updater", readFile(UPDATER_PATH), 0755);
    }

    void TearDown() override
    {
        killStandIns(standInLog());
    }

    std::string root() const { return outside() + "/root"; }
    // Canonical, as the installer and /proc report paths.
    std::string outside() const { return fs::canonical(outside_.path()); }
    std::string programFolder() const { return root() + "/bin/64bit"; }
    std::string dataFolder() const { return home_.dataFolder(); }
    std::string stagingFolder() const { return dataFolder() + "/temp"; }
    std::string tempFolder() const { return fs::canonical(temp_.path()); }
    std::string standInLog() const { return outside() + "/standin.log"; }
    std::string updaterLog() const { return readFile(dataFolder() + "/logs/updater.log"); }

    // A file of the installation, named in its list of owned files.
    void installFile(const std::string& path, const std::string& content, mode_t mode = 0644)
    {
        writeFile(root() + "/" + path, content, mode);
        owned_.insert(path);
        writeOwnedList();
    }

    void writeOwnedList() const
    {
        std::string list;
        for (const std::string& path : owned_)
            list += path + "\n";
        writeFile(root() + "/" + kOwnedList, list);
    }

    // What the root holds besides the list of owned files.
    Tree filesOfRoot() const
    {
        Tree tree = readTree(root());
        tree.erase(kOwnedList);
        return tree;
    }
    std::string ownedList() const { return readFile(root() + "/" + kOwnedList); }

    static constexpr const char* kOwnedList = "share/quorvel-live/installed-files.txt";

    // Stages files and writes UpdateInfo.ini as the update client does.
    void stage(const Tree& files, const std::vector<std::string>& deleted,
               const std::vector<std::string>& updated)
    {
        for (const auto& [path, content] : files)
            writeFile(stagingFolder() + "/" + path, content);
        std::string list = "DeletedFiles:\r\n";
        for (const std::string& path : deleted)
            list += path + "\n";
        list += "UpdatedFiles:\r\n";
        for (const std::string& path : updated)
            list += path + "\r\n";
        writeFile(stagingFolder() + "/UpdateInfo.ini", list);
    }

    std::map<std::string, std::string> environment(std::map<std::string, std::string> extra = {}) const
    {
        extra.emplace("TMPDIR", tempFolder());
        extra["QUORVEL_STANDIN_LOG"] = standInLog();
        return extra;
    }

    std::unique_ptr<ChildProcess> startProgram() const
    {
        auto program = std::make_unique<ChildProcess>(std::vector<std::string>{programFolder() + "/QuorvelLive"},
                                                      environment());
        const pid_t pid = program->pid();
        EXPECT_TRUE(waitUntil([&] { return recordOf(pid).has_value(); }, 10000ms));
        return program;
    }

    // Runs the installed Updater the way the update client starts it and
    // waits until both of its runs have ended (or only the first one);
    // returns the first run's exit code.
    int runUpdater(std::map<std::string, std::string> extraEnv = {}, std::vector<std::string> arguments = {},
                   bool waitForSecondRun = true)
    {
        if (arguments.empty())
            arguments = {programFolder(), root()};
        arguments.insert(arguments.begin(), root() + "/Updater");
        ChildProcess updater(arguments, environment(std::move(extraEnv)));
        const std::optional<int> code = updater.waitExit(30000ms);
        EXPECT_TRUE(code.has_value()) << "the first run did not end";
        if (waitForSecondRun) {
            EXPECT_TRUE(waitUntil([&] { return processesRunningFrom(tempFolder()).empty(); }, 30000ms))
                << "the second run did not end";
        }
        return code.value_or(-1);
    }

    std::vector<StandInRecord> standInRecords() const { return readStandInLog(standInLog()); }

    std::optional<StandInRecord> recordOf(pid_t pid) const
    {
        for (const StandInRecord& record : standInRecords()) {
            if (record.pid == pid)
                return record;
        }
        return std::nullopt;
    }

    // The main program started by the installer (any record but the ones
    // the test started itself).
    std::vector<StandInRecord> restartedPrograms(pid_t startedByTest = 0) const
    {
        std::vector<StandInRecord> found;
        for (const StandInRecord& record : standInRecords()) {
            if (record.pid != startedByTest && record.executable == programFolder() + "/QuorvelLive")
                found.push_back(record);
        }
        return found;
    }

    std::string journalPath() const { return dataFolder() + "/update-journal"; }
    std::string pathOf(StoredFile file) const
    {
        return file == StoredFile::Journal ? journalPath() : root() + "/" + kOwnedList;
    }
    std::string journal() const { return readFile(journalPath()); }

    // A failed update: the root as it was, the staging folder kept for the
    // retry, the journal saying so, and the program started again.
    void expectFailedUpdate(const Tree& rootBefore, const std::string& listBefore)
    {
        EXPECT_EQ(readTree(root()), rootBefore);
        EXPECT_EQ(readFile(stagingFolder() + "/UpdateInfo.ini"), listBefore);
        EXPECT_NE(journal().find("state=failed\n"), std::string::npos) << journal();
        EXPECT_TRUE(waitUntil([&] { return !restartedPrograms().empty(); }, 10000ms))
            << "the program was not restarted";
    }

    // The second run of the test build, stopped where QUORVEL_UPDATER_PAUSE
    // said; 0 when none stopped in time.
    pid_t pausedInstaller() const { return stoppedProcessRunningFrom(tempFolder(), 30000ms); }

    std::set<std::string> owned_;
    TempHome home_;
    TempDir outside_{"updater-install"};
    TempDir temp_{"updater-tmp"};
};

TEST_F(Installation, AppliesTheStagedUpdateAndRestartsTheProgram)
{
    installFile("bin/64bit/libcastrel.so", "old library", 0755);
    installFile("doc/old.txt", "old document");
    installFile("data/keep.txt", "kept");
    const std::string newInstaller = readFile(UPDATER_PATH) + "\n# next installer\n";
    stage({{"bin/64bit/libcastrel.so", "new library"},
           {"plugins/fx/data/new.txt", "a file two new folders deep"},
           {"Updater", newInstaller}},
          {"doc/old.txt"}, {"bin/64bit/libcastrel.so", "plugins/fx/data/new.txt", "Updater"});
    auto running = startProgram();

    EXPECT_EQ(runUpdater(), 0);

    EXPECT_EQ(running->waitExit(10000ms), 128 + SIGTERM);
    ASSERT_TRUE(waitUntil([&] { return !restartedPrograms(running->pid()).empty(); }, 10000ms));
    EXPECT_EQ(restartedPrograms(running->pid()).front().arguments, std::vector<std::string>{});

    const Tree expected{{"bin/64bit/QuorvelLive", readFile(STANDIN_PATH)},
                        {"bin/64bit/libcastrel.so", "new library"},
                        {"data/keep.txt", "kept"},
                        {"plugins/fx/data/new.txt", "a file two new folders deep"},
                        {"Updater", newInstaller}};
    EXPECT_EQ(filesOfRoot(), expected);
    // The list of owned files is the new version's.
    std::string owned;
    for (const auto& [path, content] : expected)
        owned += path + "\n";
    EXPECT_EQ(ownedList(), owned);
    // Downloads carry no file mode: the installed file's mode stays.
    EXPECT_EQ(fileMode(root() + "/bin/64bit/libcastrel.so"), 0755u);
    EXPECT_EQ(fileMode(root() + "/Updater"), 0755u);
    EXPECT_EQ(fileMode(root() + "/plugins/fx/data/new.txt"), 0644u);
    EXPECT_FALSE(fs::exists(stagingFolder()));
    EXPECT_TRUE(fs::is_empty(tempFolder())) << "the temporary copy stayed behind";

    // The second run empties the log: its lines only.
    const std::string log = updaterLog();
    EXPECT_EQ(countOf(log, "开始启动更新程序"), 1u) << log;
    EXPECT_NE(log.find("delete file : " + fs::canonical(root()).string() + "/doc/old.txt"), std::string::npos)
        << log;
    EXPECT_NE(log.find("主工程安装路径：" + programFolder()), std::string::npos) << log;
}

// Which installer the first run copies into the temporary folder: the staged
// one only when the list brings it.
struct InstallerCase {
    const char* name;
    bool listed;
};

void PrintTo(const InstallerCase& row, std::ostream* out)
{
    *out << row.name;
}

class NewInstaller : public Installation, public ::testing::WithParamInterface<InstallerCase> {};

TEST_P(NewInstaller, IsStartedFromTheTemporaryFolderOnlyWhenTheListBringsIt)
{
    // A staged "installer" that only records how it was started.
    std::vector<std::string> updated{"doc/new.txt"};
    if (GetParam().listed)
        updated.push_back("Updater");
    stage({{"doc/new.txt", "new"}, {"Updater", readFile(STANDIN_PATH)}}, {}, updated);
    const Tree before = filesOfRoot();

    EXPECT_EQ(runUpdater({}, {}, !GetParam().listed), 0);

    std::vector<StandInRecord> fromTemp;
    for (const StandInRecord& record : standInRecords()) {
        if (record.executable.rfind(tempFolder() + "/", 0) == 0)
            fromTemp.push_back(record);
    }
    if (GetParam().listed) {
        ASSERT_TRUE(waitUntil([&] { return !standInRecords().empty(); }, 10000ms));
        ASSERT_EQ(standInRecords().size(), 1u);
        const StandInRecord copy = standInRecords().front();
        EXPECT_EQ(fs::path(copy.executable).filename(), "QuorvelLive升级程序");
        EXPECT_EQ(fs::path(copy.executable).parent_path().parent_path(), tempFolder());
        EXPECT_EQ(copy.arguments, (std::vector<std::string>{programFolder(), root()}));
        EXPECT_EQ(filesOfRoot(), before) << "the staged installer applies nothing itself";
    } else {
        EXPECT_TRUE(fromTemp.empty());
        ASSERT_TRUE(waitUntil([&] { return !restartedPrograms().empty(); }, 10000ms));
        Tree expected = before;
        expected["doc/new.txt"] = "new";
        EXPECT_EQ(filesOfRoot(), expected) << "an installer the list doesn't name is not installed";
    }
}

INSTANTIATE_TEST_SUITE_P(Updater, NewInstaller,
                         ::testing::Values(InstallerCase{"Listed", true}, InstallerCase{"NotListed", false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Installation, RefusesListedPathsOutsideTheRoot)
{
    // Where the refused lines would land: beside the root and beside the
    // staging folder.
    writeFile(outside() + "/x", "outside the root");
    writeFile(dataFolder() + "/x", "outside the staging folder");
    installFile("doc/a.txt", "installed");
    stage({{"doc/ok.txt", "ok"}}, {}, {});
    const std::vector<std::string> refused{"../x", "bin/../../x", "bin\\..\\..\\x", "/doc/a.txt",
                                           "\\doc\\a.txt", "C:/x", "C:x"};
    std::string list = "DeletedFiles:\r\n";
    for (const std::string& line : refused)
        list += line + "\n";
    list += "UpdatedFiles:\r\n";
    for (const std::string& line : refused)
        list += line + "\r\n";
    list += "doc/ok.txt\r\n";
    writeFile(stagingFolder() + "/UpdateInfo.ini", list);
    const Tree before = readTree(root());

    EXPECT_EQ(runUpdater(), 0);

    expectFailedUpdate(before, list);
    EXPECT_EQ(readFile(outside() + "/x"), "outside the root");
    EXPECT_EQ(readFile(dataFolder() + "/x"), "outside the staging folder");
    // The first such line refuses the whole list (each line alone is a row
    // of the reader's own table).
    EXPECT_NE(updaterLog().find("the staged update list is refused : the update list's line 2 names \"../x\", which "
                                "is no path inside the root"),
              std::string::npos)
        << updaterLog();
}

// Arguments that don't describe an installation: nothing is touched and
// nothing is started.
struct RootCase {
    const char* name;
    std::function<void(const std::string& root)> prepare;
    std::function<std::vector<std::string>(const std::string& root, const std::string& outside)> arguments;
};

void PrintTo(const RootCase& row, std::ostream* out)
{
    *out << row.name;
}

class BadRoot : public Installation, public ::testing::WithParamInterface<RootCase> {};

TEST_P(BadRoot, IsRefused)
{
    GetParam().prepare(root());
    stage({{"doc/new.txt", "new"}}, {"Updater"}, {"doc/new.txt"});
    const Tree rootBefore = readTree(root());
    const Tree stagingBefore = readTree(stagingFolder());

    EXPECT_EQ(runUpdater({}, GetParam().arguments(root(), outside())), 1);

    EXPECT_EQ(readTree(root()), rootBefore);
    EXPECT_EQ(readTree(stagingFolder()), stagingBefore);
    EXPECT_TRUE(standInRecords().empty());
    EXPECT_TRUE(fs::is_empty(tempFolder()));
    EXPECT_NE(updaterLog().find("refused"), std::string::npos) << updaterLog();
}

INSTANTIATE_TEST_SUITE_P(
    Updater, BadRoot,
    ::testing::Values(
        RootCase{"WithoutTheProgram", [](const std::string& root) { fs::remove(root + "/bin/64bit/QuorvelLive"); },
                 [](const std::string& root, const std::string&) {
                     return std::vector<std::string>{root + "/bin/64bit", root};
                 }},
        RootCase{"ProgramOutsideTheRoot",
                 [](const std::string& root) {
                     fs::create_directories(root + "/../elsewhere");
                     fs::copy_file(root + "/bin/64bit/QuorvelLive", root + "/../elsewhere/QuorvelLive");
                 },
                 [](const std::string& root, const std::string& outside) {
                     return std::vector<std::string>{outside + "/elsewhere", root};
                 }},
        RootCase{"MissingRoot", [](const std::string&) {},
                 [](const std::string& root, const std::string&) {
                     return std::vector<std::string>{root + "/bin/64bit", root + "/missing"};
                 }}),
    [](const auto& info) { return std::string(info.param.name); });

// The installer (its test build) kills itself part-way through applying;
// a second run on the same staging folder completes the update.
struct HaltCase {
    const char* name;
    const char* halt; // the test build's QUORVEL_UPDATER_HALT
};

void PrintTo(const HaltCase& row, std::ostream* out)
{
    *out << row.name;
}

class InterruptedUpdate : public Installation, public ::testing::WithParamInterface<HaltCase> {};

TEST_P(InterruptedUpdate, CompletesWhenRunAgain)
{
    const Tree oldFiles{{"a.bin", std::string(200000, 'a')},
                        {"lib/b.so", std::string(100000, 'b')},
                        {"lib/c.so", "old c"},
                        {"doc/gone.txt", "to be deleted"}};
    const Tree newFiles{{"a.bin", std::string(300000, 'A')},
                        {"lib/b.so", std::string(150000, 'B')},
                        {"lib/c.so", "new c"},
                        {"share/d.dat", std::string(50000, 'D')}};
    for (const auto& [path, content] : oldFiles)
        installFile(path, content);
    installFile("Updater", readFile(HALTING_UPDATER_PATH), 0755);
    stage(newFiles, {"doc/gone.txt"}, {"a.bin", "lib/b.so", "lib/c.so", "share/d.dat"});
    // As the program leaves it when it starts the installer a second time
    // to finish the update.
    writeFile(dataFolder() + "/update-journal",
              "program=" + programFolder() + "\nresumed=2\nroot=" + root() + "\nstate=applying\n");

    EXPECT_EQ(runUpdater({{"QUORVEL_UPDATER_HALT", GetParam().halt}}), 0);

    // Cut short: every file is whole, old or new; half-written bytes are
    // only ever in the update's "<name>.<tag>.new" beside it.
    EXPECT_TRUE(restartedPrograms().empty());
    for (const auto& [path, content] : filesOfRoot()) {
        if (isUpdateTemporaryName(path))
            continue;
        if (path == "bin/64bit/QuorvelLive" || path == "Updater")
            continue;
        const bool whole = (oldFiles.count(path) && oldFiles.at(path) == content)
            || (newFiles.count(path) && newFiles.at(path) == content);
        EXPECT_TRUE(whole) << path << " is half written";
    }
    EXPECT_TRUE(fs::exists(stagingFolder() + "/UpdateInfo.ini"));
    EXPECT_NE(journal().find("state=applying\n"), std::string::npos) << "no journal of the unfinished update";
    EXPECT_NE(journal().find("resumed=2\n"), std::string::npos) << "the program's try count is lost\n" << journal();
    EXPECT_FALSE(fs::is_empty(tempFolder())) << "the killed run left no copy";

    EXPECT_EQ(runUpdater(), 0);

    Tree expected = newFiles;
    expected["bin/64bit/QuorvelLive"] = readFile(STANDIN_PATH);
    expected["Updater"] = readFile(HALTING_UPDATER_PATH);
    EXPECT_EQ(filesOfRoot(), expected);
    EXPECT_FALSE(fs::exists(stagingFolder()));
    EXPECT_FALSE(fs::exists(dataFolder() + "/update-journal"));
    EXPECT_TRUE(waitUntil([&] { return !restartedPrograms().empty(); }, 10000ms));
    EXPECT_TRUE(fs::is_empty(tempFolder())) << "the killed run's copy stayed behind";
}

INSTANTIATE_TEST_SUITE_P(Updater, InterruptedUpdate,
                         ::testing::Values(HaltCase{"WhileWritingTheFirstFile", "written:0"},
                                           HaltCase{"WhileWritingTheLastFile", "written:3"},
                                           HaltCase{"AfterReplacingOneFile", "replaced:1"},
                                           HaltCase{"AfterReplacingHalfTheFiles", "replaced:2"},
                                           HaltCase{"BeforeReplacingTheLastFile", "replaced:3"}),
                         [](const auto& info) { return std::string(info.param.name); });

// A run killed part-way, then a run that fails: every file the killed run
// replaced, added or kept aside is put back as it was before the update,
// and nothing of the update stays in the root.
TEST_F(Installation, AFailingRunAfterAKilledOnePutsTheOldVersionBackWhole)
{
    installFile("a.bin", "old a");
    installFile("lib/c.so", "old c");
    installFile("doc/gone.txt", "to be deleted");
    installFile("Updater", readFile(HALTING_UPDATER_PATH), 0755);
    // The new file first, so that the killed run has added it.
    stage({{"share/d.dat", "new d"}, {"a.bin", "new a"}, {"lib/c.so", "new c"}}, {"doc/gone.txt"},
          {"share/d.dat", "a.bin", "lib/c.so"});
    const Tree before = readTree(root());
    writeFile(journalPath(), "state=applying\nprogram=" + programFolder() + "\nroot=" + root() + "\nresumed=1\n");

    EXPECT_EQ(runUpdater({{"QUORVEL_UPDATER_HALT", "replaced:2"}}), 0);
    ASSERT_EQ(readFile(root() + "/share/d.dat"), "new d") << updaterLog();
    ASSERT_EQ(readFile(root() + "/a.bin"), "new a");
    // The next run can't read a staged file any more.
    fs::remove(stagingFolder() + "/lib/c.so");
    fs::create_directory(stagingFolder() + "/lib/c.so");

    EXPECT_EQ(runUpdater(), 0);

    EXPECT_EQ(readTree(root()), before) << updaterLog();
    EXPECT_NE(journal().find("state=failed\n"), std::string::npos) << journal();
    EXPECT_TRUE(waitUntil([&] { return !restartedPrograms().empty(); }, 10000ms)) << "the program was not restarted";
}

TEST_F(Installation, ChangesOnlyTheFilesTheInstallationOwns)
{
    installFile("doc/old.txt", "ours, gone in the new version");
    installFile("bin/64bit/libcastrel.so", "old library", 0755);
    // Files of other software and of the user under the same root.
    writeFile(root() + "/doc/user.txt", "the user's notes");
    writeFile(root() + "/bin/64bit/other.so", "another program's library");
    stage({{"bin/64bit/libcastrel.so", "new library"}, {"doc/new.txt", "new"}},
          // A path listed twice, or both replaced and deleted, is replaced once.
          {"doc/old.txt", "bin/64bit/libcastrel.so", "doc/old.txt"},
          {"bin/64bit/libcastrel.so", "doc/new.txt", "doc/new.txt"});

    EXPECT_EQ(runUpdater(), 0);

    const Tree expected{{"bin/64bit/QuorvelLive", readFile(STANDIN_PATH)},
                        {"Updater", readFile(UPDATER_PATH)},
                        {"bin/64bit/libcastrel.so", "new library"},
                        {"bin/64bit/other.so", "another program's library"},
                        {"doc/new.txt", "new"},
                        {"doc/user.txt", "the user's notes"}};
    EXPECT_EQ(filesOfRoot(), expected);
    EXPECT_EQ(ownedList(), "Updater\nbin/64bit/QuorvelLive\nbin/64bit/libcastrel.so\ndoc/new.txt\n");
    EXPECT_FALSE(fs::exists(dataFolder() + "/update-journal"));
}

// A list that names a path the update may not change (someone else's file,
// the list of owned files, a path through a link) fails as a whole before
// anything is replaced: half an update would leave neither version.
struct RefusedCase {
    const char* name;
    // Places a link, if the case needs one; outside is where it may lead.
    std::function<void(const std::string& root, const std::string& outside)> place;
    std::vector<std::string> deleted;
    std::vector<std::string> updated;
    const char* logged;
};

void PrintTo(const RefusedCase& row, std::ostream* out)
{
    *out << row.name;
}

class RefusedPath : public Installation, public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(RefusedPath, FailsTheUpdateBeforeAnythingChanges)
{
    const std::string outsideFolder = outside() + "/elsewhere";
    const Tree outsideFiles{{"victim.txt", "outside the root"}, {"lib.so", "outside the root"}};
    writeTree(outsideFolder, outsideFiles);
    installFile("lib/lib.so", "old library");
    installFile("doc/readme.txt", "old readme");
    installFile("doc/old.txt", "old document");
    writeFile(root() + "/doc/user.txt", "the user's notes");
    writeFile(root() + "/bin/64bit/other.so", "another program's library");
    GetParam().place(root(), outsideFolder);
    // The installation once owned these paths.
    owned_.insert({"link-dir/victim.txt", "link-dir/evil.txt"});
    writeOwnedList();
    // Sound changes beside the refused one.
    std::vector<std::string> deleted{"doc/old.txt"};
    deleted.insert(deleted.end(), GetParam().deleted.begin(), GetParam().deleted.end());
    std::vector<std::string> updated{"doc/readme.txt", "doc/new.txt"};
    updated.insert(updated.end(), GetParam().updated.begin(), GetParam().updated.end());
    stage({{"lib/lib.so", "new library"},
           {"doc/readme.txt", "new readme"},
           {"doc/new.txt", "new"},
           {"link-dir/evil.txt", "evil"},
           {"bin/64bit/other.so", "would overwrite another program's file"},
           {kOwnedList, "doc/user.txt\n"}},
          deleted, updated);
    const Tree before = readTree(root());
    const std::string listBefore = readFile(stagingFolder() + "/UpdateInfo.ini");

    EXPECT_EQ(runUpdater(), 0);

    expectFailedUpdate(before, listBefore);
    EXPECT_EQ(readTree(outsideFolder), outsideFiles);
    EXPECT_NE(updaterLog().find(GetParam().logged), std::string::npos) << updaterLog();
}

INSTANTIATE_TEST_SUITE_P(
    Updater, RefusedPath,
    ::testing::Values(
        RefusedCase{"AnotherProgramsFile", [](const std::string&, const std::string&) {}, {}, {"bin/64bit/other.so"},
                    "skip file the installation does not own : bin/64bit/other.so"},
        RefusedCase{"TheUsersFileDeleted", [](const std::string&, const std::string&) {}, {"doc/user.txt"}, {},
                    "the update deletes doc/user.txt, which the installation doesn't own"},
        RefusedCase{"TheListOfOwnedFiles", [](const std::string&, const std::string&) {}, {},
                    {"share/quorvel-live/installed-files.txt"},
                    "the update writes the installation's list of its own files"},
        RefusedCase{"LinkAtTheTarget",
                    [](const std::string& root, const std::string& outside) {
                        fs::remove(root + "/lib/lib.so");
                        fs::create_symlink(outside + "/lib.so", root + "/lib/lib.so");
                    },
                    {},
                    {"lib/lib.so"},
                    "skip path that is not a file of the root or leads through a link : lib/lib.so"},
        RefusedCase{"FolderLinkOnTheWay",
                    [](const std::string& root, const std::string& outside) {
                        fs::create_directory_symlink(outside, root + "/link-dir");
                    },
                    {},
                    {"link-dir/evil.txt"},
                    "skip path that is not a file of the root or leads through a link : link-dir/evil.txt"},
        RefusedCase{"DeletionThroughAFolderLink",
                    [](const std::string& root, const std::string& outside) {
                        fs::create_directory_symlink(outside, root + "/link-dir");
                    },
                    {"link-dir/victim.txt"},
                    {},
                    "skip path that is not a file of the root or leads through a link : link-dir/victim.txt"}),
    [](const auto& info) { return std::string(info.param.name); });

// The update's temporary names are its own: what stands at "<name>.new"
// beside a file it replaces is someone else's, and stays as it is.
TEST_F(Installation, LeavesOtherFilesAtTemporaryLookingNamesAlone)
{
    const std::string outsideFolder = outside() + "/elsewhere";
    writeTree(outsideFolder, {{"lib.so", "outside the root"}});
    installFile("lib/lib.so", "old library");
    installFile("doc/readme.txt", "old readme");
    fs::create_symlink(outsideFolder + "/lib.so", root() + "/lib/lib.so.new");
    writeFile(root() + "/doc/readme.txt.new", "the user's draft");
    writeFile(root() + "/doc/new.txt.new", "another draft");
    // Where stored files are written by way of "<name>.tmp": the list of
    // owned files grows here, and the program saves its journal so.
    writeFile(root() + "/" + kOwnedList + ".tmp", "another program's file");
    writeFile(journalPath() + ".tmp", "the program's save in flight");
    stage({{"lib/lib.so", "new library"}, {"doc/readme.txt", "new readme"}, {"doc/new.txt", "new"}}, {},
          {"lib/lib.so", "doc/readme.txt", "doc/new.txt"});

    EXPECT_EQ(runUpdater(), 0);

    EXPECT_TRUE(fs::is_symlink(root() + "/lib/lib.so.new"));
    EXPECT_EQ(readTree(outsideFolder), (Tree{{"lib.so", "outside the root"}}));
    fs::remove(root() + "/lib/lib.so.new");
    // Nothing of the update's own names is left either.
    const Tree expected{{"bin/64bit/QuorvelLive", readFile(STANDIN_PATH)},
                        {"Updater", readFile(UPDATER_PATH)},
                        {"lib/lib.so", "new library"},
                        {"doc/readme.txt", "new readme"},
                        {"doc/readme.txt.new", "the user's draft"},
                        {"doc/new.txt", "new"},
                        {"doc/new.txt.new", "another draft"},
                        {std::string(kOwnedList) + ".tmp", "another program's file"}};
    EXPECT_EQ(filesOfRoot(), expected);
    EXPECT_EQ(readFile(journalPath() + ".tmp"), "the program's save in flight");
    EXPECT_FALSE(fs::exists(dataFolder() + "/update-journal"));
    EXPECT_TRUE(waitUntil([&] { return !restartedPrograms().empty(); }, 10000ms));
}

// A full disk under one of them: it stays whole as it was, the installer
// says what it could not write, the root is one version whole, and the
// program comes back.
struct FullDiskCase {
    const char* name;
    StoredFile full;
    // Whether the update brings a new file, so the list grows before
    // anything in the root is replaced.
    bool addsAFile;
    bool applied;
};

void PrintTo(const FullDiskCase& row, std::ostream* out)
{
    *out << row.name;
}

class StoredFileOnAFullDisk : public Installation, public ::testing::WithParamInterface<FullDiskCase> {};

TEST_P(StoredFileOnAFullDisk, StaysWholeAndTheProgramComesBack)
{
    installFile("a.txt", "old a");
    installFile("gone.txt", "old");
    Tree staged{{"a.txt", "new a"}};
    std::vector<std::string> updated{"a.txt"};
    if (GetParam().addsAFile) {
        staged["b.txt"] = "new b";
        updated.push_back("b.txt");
    }
    stage(staged, {"gone.txt"}, updated);
    // As the program leaves it when it starts the installer.
    const std::string handedOver = "state=handed-over\nprogram=" + programFolder() + "\nroot=" + root() + "\n";
    writeFile(journalPath(), handedOver);
    const std::string path = pathOf(GetParam().full);
    Tmpfs disk(fs::path(path).parent_path(), Tmpfs::Options{3ull << 20});
    if (!disk.mounted())
        GTEST_SKIP() << disk.reason();
    // The log goes on beside the full journal, so that the installer can
    // say what failed.
    std::unique_ptr<Tmpfs> logs;
    if (GetParam().full == StoredFile::Journal) {
        logs = std::make_unique<Tmpfs>(dataFolder() + "/logs", Tmpfs::Options{});
        ASSERT_TRUE(logs->mounted()) << logs->reason();
    }
    ASSERT_TRUE(disk.fill());
    const Tree before = readTree(root());
    const std::string listBefore = ownedList();
    const std::string stagedList = readFile(stagingFolder() + "/UpdateInfo.ini");

    EXPECT_EQ(runUpdater(), 0);

    EXPECT_TRUE(waitUntil([&] { return !restartedPrograms().empty(); }, 10000ms)) << "the program was not restarted";
    EXPECT_EQ(ownedList(), listBefore);
    const std::string log = updaterLog();
    EXPECT_NE(log.find("cannot write " + path + " : write: " + std::strerror(ENOSPC)), std::string::npos) << log;
    if (GetParam().applied) {
        EXPECT_EQ(readFile(root() + "/a.txt"), "new a");
        EXPECT_FALSE(fs::exists(root() + "/gone.txt"));
        EXPECT_FALSE(fs::exists(stagingFolder()));
        EXPECT_FALSE(fs::exists(journalPath()));
        return;
    }
    EXPECT_EQ(readTree(root()), before);
    EXPECT_EQ(readFile(stagingFolder() + "/UpdateInfo.ini"), stagedList);
    if (GetParam().full == StoredFile::Journal) {
        EXPECT_EQ(journal(), handedOver);
    } else {
        EXPECT_NE(journal().find("state=failed\n"), std::string::npos) << journal();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Updater, StoredFileOnAFullDisk,
    ::testing::Values(FullDiskCase{"UnderTheJournal", StoredFile::Journal, true, false},
                      FullDiskCase{"UnderTheListOfOwnedFilesAsItGrows", StoredFile::OwnedList, true, false},
                      FullDiskCase{"UnderTheListOfOwnedFilesOnceEveryFileIsInPlace", StoredFile::OwnedList, false,
                                   true}),
    [](const auto& info) { return std::string(info.param.name); });

// A link someone placed at the journal's or the list's path is replaced by
// the file, never written through: its target stays as it was, and the
// update goes on. The journal's link is there when the installer starts;
// the list's appears after the list first grew, so that the last write
// meets it.
struct LinkCase {
    const char* name;
    StoredFile file;
};

void PrintTo(const LinkCase& row, std::ostream* out)
{
    *out << row.name;
}

class LinkAtAStoredFile : public Installation, public ::testing::WithParamInterface<LinkCase> {};

TEST_P(LinkAtAStoredFile, IsReplacedAndItsTargetLeftAlone)
{
    installFile("a.txt", "old a");
    installFile("Updater", readFile(HALTING_UPDATER_PATH), 0755);
    stage({{"a.txt", "new a"}, {"b.txt", "new b"}}, {}, {"a.txt", "b.txt"});
    const std::string target = outside() + "/someone-elses-file";
    writeFile(target, "precious\n");
    const std::string path = pathOf(GetParam().file);
    const auto placeLink = [&] {
        fs::remove(path);
        fs::create_symlink(target, path);
    };

    if (GetParam().file == StoredFile::Journal) {
        placeLink();
        EXPECT_EQ(runUpdater(), 0);
    } else {
        EXPECT_EQ(runUpdater({{"QUORVEL_UPDATER_PAUSE", "written:0"}}, {}, false), 0);
        const pid_t paused = pausedInstaller();
        ASSERT_NE(paused, 0) << "the installer did not pause";
        placeLink();
        kill(paused, SIGCONT);
        EXPECT_TRUE(waitUntil([&] { return processesRunningFrom(tempFolder()).empty(); }, 30000ms));
    }

    EXPECT_EQ(readFile(target), "precious\n");
    EXPECT_EQ(readFile(root() + "/a.txt"), "new a") << updaterLog();
    EXPECT_EQ(readFile(root() + "/b.txt"), "new b");
    EXPECT_FALSE(fs::is_symlink(root() + "/" + kOwnedList));
    EXPECT_EQ(ownedList(), "Updater\na.txt\nb.txt\nbin/64bit/QuorvelLive\n");
    EXPECT_FALSE(fs::exists(fs::symlink_status(journalPath()))) << "the update is complete";
    EXPECT_TRUE(waitUntil([&] { return !restartedPrograms().empty(); }, 10000ms)) << "the program was not restarted";
}

INSTANTIATE_TEST_SUITE_P(Updater, LinkAtAStoredFile,
                         ::testing::Values(LinkCase{"AtTheJournal", StoredFile::Journal},
                                           LinkCase{"AtTheListOfOwnedFiles", StoredFile::OwnedList}),
                         [](const auto& info) { return std::string(info.param.name); });

// Without a sound list of owned files every file of the installation would
// look like someone else's: the update is refused.
struct OwnedListCase {
    const char* name;
    std::function<void(const std::string& listPath)> spoil;
};

void PrintTo(const OwnedListCase& row, std::ostream* out)
{
    *out << row.name;
}

class SpoiledOwnedList : public Installation, public ::testing::WithParamInterface<OwnedListCase> {};

TEST_P(SpoiledOwnedList, RefusesTheUpdate)
{
    installFile("a.txt", "old a");
    installFile("old.txt", "old");
    stage({{"a.txt", "new a"}, {"b.txt", "new b"}}, {"old.txt"}, {"a.txt", "b.txt"});
    GetParam().spoil(root() + "/" + kOwnedList);
    const Tree before = readTree(root());
    const std::string listBefore = readFile(stagingFolder() + "/UpdateInfo.ini");

    EXPECT_EQ(runUpdater(), 0);

    expectFailedUpdate(before, listBefore);
    EXPECT_NE(updaterLog().find("list of its own files is missing or damaged"), std::string::npos) << updaterLog();
}

INSTANTIATE_TEST_SUITE_P(
    Updater, SpoiledOwnedList,
    ::testing::Values(
        OwnedListCase{"Missing", [](const std::string& list) { fs::remove(list); }},
        OwnedListCase{"Empty", [](const std::string& list) { writeFile(list, ""); }},
        OwnedListCase{"Garbled",
                      [](const std::string& list) {
                          writeFile(list, readFile(list).substr(0, 20) + std::string("\0\x7f\x01\n/etc/passwd\n", 15));
                      }},
        OwnedListCase{"WithoutTheProgram", [](const std::string& list) { writeFile(list, "Updater\na.txt\n"); }},
        OwnedListCase{"AFolder",
                      [](const std::string& list) {
                          fs::remove(list);
                          fs::create_directories(list + "/inside");
                      }},
        OwnedListCase{"ALink",
                      [](const std::string& list) {
                          writeFile(list + ".elsewhere", readFile(list));
                          fs::remove(list);
                          fs::create_symlink(list + ".elsewhere", list);
                      }}),
    [](const auto& info) { return std::string(info.param.name); });

// A step of the replacing that fails after others succeeded: every file
// already changed is put back, so the root is the old version, whole.
struct FailingStepCase {
    const char* name;
    const char* pause; // the test build's QUORVEL_UPDATER_PAUSE
    const char* spoiled; // turned into a folder while the installer is paused
};

void PrintTo(const FailingStepCase& row, std::ostream* out)
{
    *out << row.name;
}

class FailingStep : public Installation, public ::testing::WithParamInterface<FailingStepCase> {};

TEST_P(FailingStep, PutsEveryChangedFileBack)
{
    installFile("a.txt", "old a");
    installFile("b.txt", "old b", 0700);
    installFile("c.txt", "old c");
    installFile("gone.txt", "still needed by the old version");
    installFile("Updater", readFile(HALTING_UPDATER_PATH), 0755);
    stage({{"a.txt", "new a"}, {"b.txt", "new b"}, {"c.txt", "new c"}, {"d.txt", "new d"}}, {"gone.txt"},
          {"a.txt", "b.txt", "c.txt", "d.txt"});
    const std::string listBefore = readFile(stagingFolder() + "/UpdateInfo.ini");
    Tree before = readTree(root());

    EXPECT_EQ(runUpdater({{"QUORVEL_UPDATER_PAUSE", GetParam().pause}}, {}, false), 0);
    const pid_t paused = pausedInstaller();
    ASSERT_NE(paused, 0) << "the installer did not pause";
    const std::string spoiled = root() + "/" + GetParam().spoiled;
    fs::remove(spoiled);
    writeFile(spoiled + "/inside", "a folder where the file was");
    before.erase(GetParam().spoiled);
    before[std::string(GetParam().spoiled) + "/inside"] = "a folder where the file was";
    kill(paused, SIGCONT);
    EXPECT_TRUE(waitUntil([&] { return processesRunningFrom(tempFolder()).empty(); }, 30000ms));

    expectFailedUpdate(before, listBefore);
    if (fs::is_regular_file(root() + "/b.txt")) {
        EXPECT_EQ(fileMode(root() + "/b.txt"), 0700u);
    }
    EXPECT_NE(updaterLog().find("update failed : cannot "), std::string::npos) << updaterLog();
}

INSTANTIATE_TEST_SUITE_P(Updater, FailingStep,
                         ::testing::Values(FailingStepCase{"ReplacingTheSecondFile", "replaced:1", "b.txt"},
                                           FailingStepCase{"DeletingAfterEveryReplacement", "replaced:4", "gone.txt"}),
                         [](const auto& info) { return std::string(info.param.name); });

// Two installers on one installation: the second leaves the update to the
// one at work, which completes it alone.
TEST_F(Installation, ASecondInstallerLeavesTheUpdateToTheFirst)
{
    const Tree newFiles{{"a.bin", std::string(2000000, 'A')}, {"b.bin", std::string(1000000, 'B')},
                        {"c.bin", std::string(500000, 'C')}};
    installFile("a.bin", std::string(1500000, 'a'));
    installFile("b.bin", std::string(1000000, 'b'));
    installFile("Updater", readFile(HALTING_UPDATER_PATH), 0755);
    stage(newFiles, {}, {"a.bin", "b.bin", "c.bin"});

    EXPECT_EQ(runUpdater({{"QUORVEL_UPDATER_PAUSE", "written:1"}}, {}, false), 0);
    const pid_t paused = pausedInstaller();
    ASSERT_NE(paused, 0) << "the installer did not pause";
    const Tree whilePaused = readTree(root());
    const std::string linesOfTheFirst = updaterLog();

    EXPECT_EQ(runUpdater({}, {}, false), 1);
    EXPECT_EQ(readTree(root()), whilePaused);
    EXPECT_EQ(updaterLog().rfind(linesOfTheFirst, 0), 0u) << "the refused installer erased the log\n" << updaterLog();
    EXPECT_EQ(processesRunningFrom(tempFolder()), std::vector<pid_t>{paused}) << "a second copy was started";
    EXPECT_NE(updaterLog().find("another installer is applying an update"), std::string::npos) << updaterLog();

    kill(paused, SIGCONT);
    EXPECT_TRUE(waitUntil([&] { return processesRunningFrom(tempFolder()).empty(); }, 30000ms));
    Tree expected = newFiles;
    expected["bin/64bit/QuorvelLive"] = readFile(STANDIN_PATH);
    expected["Updater"] = readFile(HALTING_UPDATER_PATH);
    EXPECT_EQ(filesOfRoot(), expected);
    EXPECT_EQ(ownedList(), "Updater\na.bin\nb.bin\nbin/64bit/QuorvelLive\nc.bin\n");
    EXPECT_FALSE(fs::exists(dataFolder() + "/update-journal"));
    EXPECT_FALSE(fs::exists(stagingFolder()));
    EXPECT_TRUE(waitUntil([&] { return !restartedPrograms().empty(); }, 10000ms));
    EXPECT_EQ(restartedPrograms().size(), 1u);
}

// The mode a file has after the update: a replaced file keeps its own, a
// new one is executable when it is a program.
TEST_F(Installation, ReplacedFilesKeepTheirModeAndNewProgramsAreExecutable)
{
    const struct {
        const char* path;
        std::string content;
        std::optional<mode_t> installedMode; // none: a new file
        mode_t expected;
    } cases[] = {
        {"bin/64bit/new-elf", std::string("\x7f" "ELF\x02\x01\x01", 7) + std::string(100, '\0'), {}, 0755},
        {"bin/64bit/new-script", "#!/bin/sh\necho hi\n", {}, 0755},
        {"data/new.txt", "#not a program\n", {}, 0644},
        {"bin/64bit/private-tool", "#!/bin/sh\n", 0700, 0700},
        {"bin/64bit/libkept.so", "new library", 0755, 0755},
        {"data/read-only.ini", "x=2\n", 0444, 0444},
    };
    Tree staged;
    std::vector<std::string> updated;
    for (const auto& c : cases) {
        if (c.installedMode)
            installFile(c.path, "old", *c.installedMode);
        staged[c.path] = c.content;
        updated.push_back(c.path);
    }
    stage(staged, {}, updated);

    EXPECT_EQ(runUpdater(), 0);

    for (const auto& c : cases) {
        EXPECT_EQ(readFile(root() + "/" + c.path), c.content) << c.path;
        EXPECT_EQ(fileMode(root() + "/" + c.path), c.expected) << c.path;
    }
}

// A staged file the installer can't read: the update fails as a whole, the
// root keeps every old file, the staging folder stays for the retry, and
// the restarted program finds the journal saying so.
struct UnreadableCase {
    const char* name;
    std::function<void(const std::string& stagedFile)> spoil;
};

void PrintTo(const UnreadableCase& row, std::ostream* out)
{
    *out << row.name;
}

class UnreadableStagedFile : public Installation, public ::testing::WithParamInterface<UnreadableCase> {};

TEST_P(UnreadableStagedFile, FailsTheUpdateAndKeepsTheStaging)
{
    installFile("a.txt", "old a");
    installFile("b.txt", "old b");
    installFile("gone.txt", "still needed by the old version");
    stage({{"a.txt", "new a"}, {"b.txt", "new b"}, {"c.txt", "new c"}}, {"gone.txt"}, {"a.txt", "b.txt", "c.txt"});
    GetParam().spoil(stagingFolder() + "/b.txt");
    const Tree before = readTree(root());
    const std::string listBefore = readFile(stagingFolder() + "/UpdateInfo.ini");

    EXPECT_EQ(runUpdater(), 0);

    EXPECT_EQ(readTree(root()), before);
    EXPECT_EQ(readFile(stagingFolder() + "/UpdateInfo.ini"), listBefore);
    EXPECT_EQ(readFile(stagingFolder() + "/a.txt"), "new a");
    EXPECT_NE(readFile(dataFolder() + "/update-journal").find("state=failed\n"), std::string::npos);
    EXPECT_NE(updaterLog().find("update failed : cannot copy " + stagingFolder() + "/b.txt"), std::string::npos)
        << updaterLog();
    EXPECT_TRUE(waitUntil([&] { return !restartedPrograms().empty(); }, 10000ms)) << "the program was not restarted";
}

INSTANTIATE_TEST_SUITE_P(
    Updater, UnreadableStagedFile,
    ::testing::Values(UnreadableCase{"Folder",
                                     [](const std::string& path) {
                                         fs::remove(path);
                                         fs::create_directories(path + "/inside");
                                     }},
                      UnreadableCase{"Pipe",
                                     [](const std::string& path) {
                                         fs::remove(path);
                                         ::mkfifo(path.c_str(), 0644);
                                     }},
                      UnreadableCase{"LinkToAFileElsewhere",
                                     [](const std::string& path) {
                                         fs::remove(path);
                                         fs::create_symlink("/etc/hostname", path);
                                     }},
                      UnreadableCase{"Missing", [](const std::string& path) { fs::remove(path); }}),
    [](const auto& info) { return std::string(info.param.name); });

// Where the first run can start the copy of the installer: the temporary
// folder, else the data folder, else the root. When none can hold and run
// it, nothing is applied and the program comes back to say so.
enum class Place { Sound, Missing, AFile, Noexec, Full };

struct CopyPlaceCase {
    const char* name;
    Place temporary;
    Place data;
    Place root;
    bool applied;
};

void PrintTo(const CopyPlaceCase& row, std::ostream* out)
{
    *out << row.name;
}

class CopyPlace : public Installation, public ::testing::WithParamInterface<CopyPlaceCase> {
protected:
    // Spoils a place; the folder to give as TMPDIR, or empty with skip set.
    std::string spoil(const std::string& folder, Place place)
    {
        switch (place) {
        case Place::Sound:
            break;
        case Place::Missing:
            return outside() + "/missing";
        case Place::AFile:
            writeFile(outside() + "/a-file", "not a folder");
            return outside() + "/a-file";
        case Place::Noexec:
        case Place::Full: {
            Tmpfs::Options options;
            options.noexec = place == Place::Noexec;
            options.sizeBytes = place == Place::Full ? 16ull << 20 : 4ull << 20;
            mounts_.push_back(std::make_unique<Tmpfs>(folder, options));
            if (!mounts_.back()->mounted()) {
                skip_ = mounts_.back()->reason();
                return {};
            }
            if (place == Place::Full)
                mounts_.back()->fill();
            break;
        }
        }
        return folder;
    }

    std::vector<std::unique_ptr<Tmpfs>> mounts_;
    std::string skip_;
};

TEST_P(CopyPlace, IsFoundOrTheProgramSaysTheUpdateFailed)
{
    installFile("a.txt", "old a");
    stage({{"a.txt", "new a"}, {"b.txt", "new b"}}, {}, {"a.txt", "b.txt"});
    const std::string temporary = spoil(tempFolder(), GetParam().temporary);
    spoil(dataFolder(), GetParam().data);
    spoil(root(), GetParam().root);
    if (!skip_.empty())
        GTEST_SKIP() << skip_;
    const Tree before = readTree(root());
    const std::string listBefore = readFile(stagingFolder() + "/UpdateInfo.ini");

    const int code = runUpdater({{"TMPDIR", temporary}}, {}, false);

    if (!GetParam().applied) {
        EXPECT_EQ(code, 1);
        expectFailedUpdate(before, listBefore);
        EXPECT_NE(updaterLog().find("no folder could hold and start a copy of the installer"), std::string::npos)
            << updaterLog();
        return;
    }
    EXPECT_EQ(code, 0);
    const std::string place = GetParam().data == Place::Sound ? dataFolder() : root();
    // The copy is gone once its program runs again.
    const auto copyLeft = [&] {
        for (const auto& entry : fs::directory_iterator(place)) {
            if (entry.path().filename().string().rfind("quorvel-updater-", 0) == 0)
                return true;
        }
        return false;
    };
    EXPECT_TRUE(waitUntil([&] { return !restartedPrograms().empty() && !copyLeft(); }, 30000ms));
    Tree expected = before;
    expected["a.txt"] = "new a";
    expected["b.txt"] = "new b";
    expected.erase(kOwnedList);
    Tree now = readTree(root());
    now.erase(kOwnedList);
    EXPECT_EQ(now, expected);
    EXPECT_NE(updaterLog().find("running from " + fs::canonical(place).string() + "/quorvel-updater-"),
              std::string::npos)
        << updaterLog();
    EXPECT_FALSE(fs::exists(dataFolder() + "/update-journal"));
}

INSTANTIATE_TEST_SUITE_P(
    Updater, CopyPlace,
    ::testing::Values(
        CopyPlaceCase{"TemporaryFolderMissing", Place::Missing, Place::Sound, Place::Sound, true},
        CopyPlaceCase{"TemporaryFolderIsAFile", Place::AFile, Place::Sound, Place::Sound, true},
        CopyPlaceCase{"TemporaryFolderNoexec", Place::Noexec, Place::Sound, Place::Sound, true},
        CopyPlaceCase{"TemporaryFolderFull", Place::Full, Place::Sound, Place::Sound, true},
        CopyPlaceCase{"OnlyTheRootLeft", Place::Missing, Place::Noexec, Place::Sound, true},
        CopyPlaceCase{"NowhereToStartTheCopy", Place::Missing, Place::Noexec, Place::Full, false}),
    [](const auto& info) { return std::string(info.param.name); });

// Copies that killed runs left in the places a copy can run from are
// cleared by the next run; a copy that runs, and what isn't ours, stay.
TEST_F(Installation, ClearsTheCopiesEarlierRunsLeft)
{
    stage({{"a.txt", "new a"}}, {}, {"a.txt"});
    const std::string copyName = "QuorvelLive升级程序";
    const std::vector<std::string> left{tempFolder() + "/quorvel-updater-aaaaaa", dataFolder() + "/quorvel-updater-bbbbbb",
                                        root() + "/quorvel-updater-cccccc"};
    for (const std::string& folder : left)
        writeFile(folder + "/" + copyName, readFile(UPDATER_PATH), 0700);
    const std::string running = tempFolder() + "/quorvel-updater-running";
    writeFile(running + "/" + copyName, readFile(STANDIN_PATH), 0700);
    ChildProcess runningCopy({running + "/" + copyName}, environment());
    ASSERT_TRUE(waitUntil([&] { return recordOf(runningCopy.pid()).has_value(); }, 10000ms));
    writeFile(tempFolder() + "/someone-else/" + copyName, "not ours");

    EXPECT_EQ(runUpdater({}, {}, false), 0);
    EXPECT_TRUE(waitUntil([&] { return !restartedPrograms().empty(); }, 30000ms));

    for (const std::string& folder : left)
        EXPECT_FALSE(fs::exists(folder)) << folder;
    EXPECT_TRUE(fs::exists(running + "/" + copyName));
    EXPECT_EQ(readFile(tempFolder() + "/someone-else/" + copyName), "not ours");
    EXPECT_EQ(readFile(root() + "/a.txt"), "new a");
}

// The switch of the test build is not part of the installer users get.
TEST_F(Installation, TheShippedInstallerHasNoSwitchToStopPartWay)
{
    installFile("a.txt", "old a");
    stage({{"a.txt", "new a"}, {"b.txt", "new b"}}, {}, {"a.txt", "b.txt"});

    // The test build's switch, and the one the installer once read itself.
    EXPECT_EQ(runUpdater({{"QUORVEL_UPDATER_HALT", "written:0"}, {"QUORVEL_UPDATER_TEST_HALT_AFTER_FILES", "0"}}), 0);

    EXPECT_EQ(readFile(root() + "/a.txt"), "new a");
    EXPECT_EQ(readFile(root() + "/b.txt"), "new b");
    EXPECT_FALSE(fs::exists(dataFolder() + "/update-journal"));
    EXPECT_TRUE(waitUntil([&] { return !restartedPrograms().empty(); }, 10000ms));
}

TEST_F(Installation, WithFewerThanTwoArgumentsOnlyLogs)
{
    stage({{"doc/new.txt", "new"}}, {}, {"doc/new.txt"});
    const Tree rootBefore = readTree(root());
    // Neither run holds the update lock: each adds its lines to the log.
    size_t runs = 0;
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{}, std::vector<std::string>{programFolder()}}) {
        ++runs;
        ChildProcess updater([&] {
            std::vector<std::string> argv{root() + "/Updater"};
            argv.insert(argv.end(), arguments.begin(), arguments.end());
            return argv;
        }(), environment());
        EXPECT_EQ(updater.waitExit(10000ms), 0);
        const std::string log = updaterLog();
        EXPECT_EQ(countOf(log, "开始启动更新程序"), runs) << log;
        EXPECT_EQ(countOf(log, "szArglist = "), runs) << log;
        EXPECT_EQ(countOf(log, "参数小于或等于1"), runs) << log;
    }
    EXPECT_EQ(readTree(root()), rootBefore);
    EXPECT_TRUE(fs::exists(stagingFolder() + "/UpdateInfo.ini"));
    EXPECT_TRUE(fs::is_empty(tempFolder()));
}

// A link at the installer's log (placed by someone else in the data folder)
// is neither emptied nor written through: the log becomes a file of its own.
TEST_F(Installation, ALinkAtTheLogLeavesItsTargetUntouched)
{
    const std::string target = outside() + "/someone-elses-file";
    writeFile(target, "precious\n");
    fs::create_symlink(target, dataFolder() + "/logs/updater.log");
    installFile("a.txt", "old a");
    stage({{"a.txt", "new a"}}, {}, {"a.txt"});

    EXPECT_EQ(runUpdater(), 0);

    EXPECT_EQ(readFile(target), "precious\n");
    EXPECT_FALSE(fs::is_symlink(dataFolder() + "/logs/updater.log"));
    EXPECT_NE(updaterLog().find("开始启动更新程序"), std::string::npos) << updaterLog();
    EXPECT_EQ(readFile(root() + "/a.txt"), "new a");
}

} // namespace
