// The update road on a tree laid out by cmake --install: the installed
// program finds a forced newer version on the local update server at
// start-up, verifies, downloads, and on the restart the installed Updater
// replaces the files and starts the program again from the same root.
//
// The program is a process of its own, so its dialogs are answered with
// xdotool: the dialogs are frameless and of fixed size, and each has one
// visible button at a known place.

#include "FileTree.h"
#include "StandIn.h"
#include "TestSupport.h"
#include "Tmpfs.h"
#include "UpdateServer.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <sstream>

using namespace quorvel::test;
namespace fs = std::filesystem;

namespace {

// Where the one visible button of each dialog lies, from its top-left corner.
struct DialogButton {
    const char* title;
    int x;
    int y;
};
// "开始更新" of a forced update (the cancel button is out of the row).
constexpr DialogButton kStartUpdate{"updatedialog", 255, 300};
// The confirm button of a message box without a cancel button.
constexpr DialogButton kMessageConfirm{"alertdialog", 170, 145};

// The next version: one more in the first number.
std::string nextVersion(const std::string& version)
{
    const size_t dot = version.find('.');
    return std::to_string(std::stoi(version.substr(0, dot)) + 1) + (dot == std::string::npos ? "" : version.substr(dot));
}

bool windowShown(const std::string& title)
{
    return windowPosition(title).has_value();
}

// Clicks the dialog's button until the effect shows (a click that lands
// while the dialog is still being mapped is lost); false when it never does.
bool clickUntil(const DialogButton& button, const std::function<bool()>& effect)
{
    for (int attempt = 0; attempt < 5; ++attempt) {
        if (!waitUntil([&] { return windowShown(button.title) || effect(); }, 60000ms))
            return false;
        if (effect())
            return true;
        if (const auto at = windowPosition(button.title)) {
            runCommand({"xdotool", "mousemove", "--sync", std::to_string(at->first + button.x),
                        std::to_string(at->second + button.y), "click", "1"},
                       nullptr, 5000ms);
        }
        if (waitUntil(effect, 10000ms))
            return true;
    }
    return false;
}

// For a look at what the user saw; kept in the build folder.
void screenshot(const std::string& name)
{
    const fs::path folder = fs::path(buildDir()) / "tests/screenshots";
    fs::create_directories(folder);
    takeScreenshot((folder / (name + ".png")).string());
}

// The paths whose presence or content differ; empty when the trees match.
// (The trees hold whole programs: printing them on a failure helps nobody.)
std::string differences(const FileTree& actual, const FileTree& expected)
{
    std::string paths;
    for (const auto& [path, content] : actual) {
        const auto other = expected.find(path);
        if (other == expected.end())
            paths += "unexpected " + path + "\n";
        else if (other->second != content)
            paths += "differs " + path + "\n";
    }
    for (const auto& [path, content] : expected) {
        if (!actual.count(path))
            paths += "missing " + path + "\n";
    }
    return paths;
}

// Everything the program's log files hold.
std::string programLogs(const std::string& dataFolder)
{
    std::string text;
    for (const auto& [path, content] : readTree(dataFolder + "/logs"))
        text += content;
    return text;
}

void endProcessesRunningFrom(const std::string& folder)
{
    for (pid_t pid : processesRunningFrom(folder))
        kill(pid, SIGTERM);
    if (!waitUntil([&] { return processesRunningFrom(folder).empty(); }, 5000ms)) {
        for (pid_t pid : processesRunningFrom(folder))
            kill(pid, SIGKILL);
    }
}

class UpdateEndToEndTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The prefix is shared with other software, as /usr/local is.
        writeTree(root(), kForeignFiles);
        std::string output;
        ASSERT_EQ(runCommand({"cmake", "--install", buildDir(), "--prefix", root()}, &output, 300s), 0) << output;
        if (const char* installer = installerBuild())
            writeFile(root() + "/Updater", readFile(installer), 0755);
        versionA = readTree(root());
        ASSERT_TRUE(versionA.count("Updater")) << "no installer in the installed tree";
        ASSERT_TRUE(versionA.count("bin/64bit/QuorvelLive"));
        ASSERT_TRUE(versionA.count(kOwnedList));

        // Version B, built from a copy of the installed prefix: the
        // installer and a data file changed, a file in a new folder and a
        // program added, the launcher's icon gone.
        fs::copy(root(), treeB(), fs::copy_options::recursive | fs::copy_options::copy_symlinks);
        fs::path changed = fs::path(treeB()) / kChangedData;
        ASSERT_TRUE(fs::exists(changed)) << changed;
        writeFile(changed, readFile(changed) + "\nQuorvelNextVersion=\"B\"\n");
        const fs::path updater = fs::path(treeB()) / "Updater";
        writeFile(updater, readFile(updater) + std::string("version B\n"), fileMode(updater));
        writeFile(fs::path(treeB()) / kAddedFile, "what is new in B\n");
        writeFile(fs::path(treeB()) / kAddedProgram, "#!/bin/sh\necho new in B\n", 0755);
        ASSERT_TRUE(fs::remove(fs::path(treeB()) / kRemovedFile));
        std::set<std::string> owned;
        std::istringstream ownedLines(readFile(treeB() + "/" + kOwnedList));
        for (std::string line; std::getline(ownedLines, line);)
            owned.insert(line);
        owned.insert({kAddedFile, kAddedProgram});
        owned.erase(kRemovedFile);
        std::string ownedText;
        for (const std::string& path : owned)
            ownedText += path + "\n";
        writeFile(treeB() + "/" + kOwnedList, ownedText);
        versionB = readTree(treeB());

        server.publish(treeB(), kVersionB, /*forced=*/true);
    }

    void TearDown() override
    {
        program.reset();
        // The restarted program and the installers are not children of the test.
        endProcessesRunningFrom(root());
        endProcessesRunningFrom(tmp.path());
    }

    // The installer build both versions carry; null for the installed one.
    virtual const char* installerBuild() const { return nullptr; }

    std::string root() const { return installDir.path() + "/root"; }
    std::string journalPath() const { return home.dataFolder() + "/update-journal"; }
    std::string treeB() const { return installDir.path() + "/next"; }
    std::string binFolder() const { return root() + "/bin/64bit"; }
    std::string programPath() const { return binFolder() + "/QuorvelLive"; }

    void startProgram(std::map<std::string, std::string> environment = {})
    {
        environment["QUORVEL_UPDATE_BASE_URL"] = server.baseUrl();
        environment.emplace("TMPDIR", tmp.path());
        program = std::make_unique<ChildProcess>(std::vector<std::string>{programPath()}, environment,
                                                 installDir.path() + "/program.log");
    }

    // From the start of the program to its quitting for the restart.
    void updateUntilTheRestart(std::map<std::string, std::string> environment = {})
    {
        startProgram(std::move(environment));
        clickThroughTheUpdate();
    }

    // From the update dialog of the started program to its quitting for the
    // restart.
    void clickThroughTheUpdate()
    {
        const std::string staging = home.dataFolder() + "/temp";
        // A link left at the staging folder's name is no sign of a start.
        ASSERT_TRUE(clickUntil(kStartUpdate, [&] {
            return fs::is_directory(fs::symlink_status(staging)) || windowShown(kMessageConfirm.title);
        }))
            << "the update dialog never started the update\n"
            << program->output();
        ASSERT_TRUE(waitUntil([&] { return windowShown(kMessageConfirm.title); }, 120000ms))
            << "no restart offered\n"
            << programLogs(home.dataFolder());
        ASSERT_TRUE(clickUntil(kMessageConfirm, [&] { return !program->running(); }))
            << "the program did not quit for the restart";
        EXPECT_TRUE(program->waitExit(10000ms).has_value());
    }

    // The program runs from the root as a process the test didn't start.
    bool restartedFromRoot() const
    {
        for (pid_t pid : processesRunningFrom(binFolder())) {
            if (!program || pid != program->pid())
                return true;
        }
        return false;
    }

    static constexpr const char* kChangedData = "data/obs-plugins/quorvel-services/locale/zh-CN.ini";
    static constexpr const char* kAddedFile = "bin/64bit/notes/whats-new.txt";
    static constexpr const char* kAddedProgram = "bin/64bit/tools/whats-new";
    static constexpr const char* kRemovedFile = "share/icons/quorvel-live.png";
    static constexpr const char* kOwnedList = "share/quorvel-live/installed-files.txt";
    const FileTree kForeignFiles{{"bin/other-tool", "#!/bin/sh\n"},
                                 {"bin/64bit/other-plugin.so", "another program's plugin"},
                                 {"lib/libother.so.1", "another library"},
                                 {"share/icons/other.png", "another icon"},
                                 {"share/applications/other.desktop", "[Desktop Entry]\n"},
                                 {"etc/other.conf", "setting=1\n"}};
    const std::string kVersionB = nextVersion(INSTALLED_VERSION);

    TempHome home;
    XvfbServer display;
    TempDir installDir{"quorvel-update-e2e"};
    TempDir tmp{"quorvel-update-e2e-tmp"};
    UpdateServer server;
    FileTree versionA;
    FileTree versionB;
    std::unique_ptr<ChildProcess> program;
};

TEST_F(UpdateEndToEndTest, ForcedUpdateAtStartReplacesTheInstalledTreeAndRestarts)
{
    startProgram();
    const std::string staging = home.dataFolder() + "/temp";
    ASSERT_TRUE(clickUntil(kStartUpdate, [&] { return fs::exists(staging) || windowShown(kMessageConfirm.title); }))
        << "the update dialog never started the update\n"
        << program->output();
    ASSERT_TRUE(waitUntil([&] { return windowShown(kMessageConfirm.title); }, 120000ms))
        << "no restart offered\n"
        << programLogs(home.dataFolder());
    screenshot("update-e2e-restart");

    ASSERT_TRUE(clickUntil(kMessageConfirm, [&] { return !program->running(); }))
        << "the program did not quit for the restart";
    // Whether it ended by itself or by the installer's hand is a race.
    EXPECT_TRUE(program->waitExit(10000ms).has_value());

    EXPECT_TRUE(waitUntil([&] { return readTree(root()) == versionB; }, 120000ms))
        << differences(readTree(root()), versionB) << "installer log:\n"
        << readFile(home.dataFolder() + "/logs/updater.log");
    EXPECT_TRUE(waitUntil([&] { return restartedFromRoot(); }, 60000ms)) << "the program was not started again";
    EXPECT_FALSE(fs::exists(staging)) << "the staging folder outlived the update";

    const FileTree now = readTree(root());
    EXPECT_EQ(now.count(kRemovedFile), 0u);
    EXPECT_EQ(now.count(kAddedFile), 1u);
    EXPECT_EQ(fileMode(root() + "/Updater") & 0111, 0111u) << "the new installer lost its execute bits";
    for (const auto& [path, content] : kForeignFiles)
        EXPECT_EQ(readFile(root() + "/" + path), content) << path;
    std::string output;
    EXPECT_EQ(runCommand({root() + "/" + kAddedProgram}, &output, 10000ms), 0);
    EXPECT_EQ(output, "new in B\n");
}

// Manifests that must not be used: the update stops at a message and nothing
// under the prefix changes. One that didn't arrive whole gets the
// download-failure message, whose retry fetches it again; one that this
// installation can't take is told once, and the dialog closes with the box.
struct RefusedManifest {
    const char* name;
    std::function<std::string(const std::string& published)> body;
    bool fetchAgain;
    // What the log gives as the reason.
    const char* reason;
    // A change to the installation before the program starts.
    std::function<void(const std::string& root)> spoilRoot = [](const std::string&) {};
};

void PrintTo(const RefusedManifest& row, std::ostream* out)
{
    *out << row.name;
}

// The published manifest with a line added right after the main program's:
// a reader that stopped there would leave every later file out of the new
// version, and the update would delete them.
std::function<std::string(const std::string&)> afterTheProgram(const std::string& added)
{
    return [added](const std::string& published) {
        std::istringstream lines(published);
        std::string text;
        for (std::string line; std::getline(lines, line);) {
            text += line + "\n";
            if (line.rfind("bin/64bit/QuorvelLive,", 0) == 0)
                text += added + "\n";
        }
        return text;
    };
}

class RefusedManifestTest : public UpdateEndToEndTest, public ::testing::WithParamInterface<RefusedManifest> {};

TEST_P(RefusedManifestTest, LeavesThePrefixAlone)
{
    const std::string manifest = "FileInfo_" + kVersionB + ".ini";
    server.writeFile(manifest, GetParam().body(readFile(server.contentDir() + "/" + manifest)));
    // A folder link inside the root that leads out of it.
    const std::string outside = installDir.path() + "/outside";
    fs::create_directories(outside);
    fs::create_directory_symlink(outside, root() + "/link-dir");
    GetParam().spoilRoot(root());
    const FileTree before = readTree(root());

    const auto refusals = [&] {
        const std::string logs = programLogs(home.dataFolder());
        size_t count = 0;
        for (size_t at = logs.find("refused the manifest"); at != std::string::npos;
             at = logs.find("refused the manifest", at + 1))
            ++count;
        return count;
    };
    startProgram();
    ASSERT_TRUE(clickUntil(kStartUpdate, [&] { return windowShown(kMessageConfirm.title); })) << program->output();
    ASSERT_TRUE(waitUntil([&] { return refusals() == 1; }, 30000ms)) << programLogs(home.dataFolder());
    EXPECT_NE(programLogs(home.dataFolder()).find(GetParam().reason), std::string::npos)
        << programLogs(home.dataFolder());
    screenshot(std::string("update-e2e-refused-") + GetParam().name);

    if (GetParam().fetchAgain) {
        // The retry fetches the manifest again, and it is refused again.
        ASSERT_TRUE(clickUntil(kMessageConfirm, [&] { return refusals() == 2; })) << programLogs(home.dataFolder());
    } else {
        ASSERT_TRUE(clickUntil(kMessageConfirm, [&] { return !windowShown(kStartUpdate.title); }))
            << "the update dialog stayed open";
        EXPECT_FALSE(windowShown(kMessageConfirm.title));
        EXPECT_EQ(refusals(), 1u);
    }

    EXPECT_TRUE(program->running());
    EXPECT_FALSE(fs::exists(home.dataFolder() + "/temp")) << "something was staged";
    EXPECT_FALSE(fs::exists(home.dataFolder() + "/logs/updater.log")) << "the installer was started";
    EXPECT_EQ(differences(readTree(root()), before), "");
    EXPECT_TRUE(fs::is_empty(outside));
}

INSTANTIATE_TEST_SUITE_P(
    Update, RefusedManifestTest,
    ::testing::Values(RefusedManifest{"Empty", [](const std::string&) { return std::string(); }, true, "empty"},
                      RefusedManifest{"Garbage",
                                      [](const std::string&) { return std::string("<html>502 Bad Gateway</html>\n"); },
                                      true, "no line of a path"},
                      RefusedManifest{"WithoutTheMainProgram",
                                      [](const std::string& published) {
                                          std::istringstream lines(published);
                                          std::string kept;
                                          for (std::string line; std::getline(lines, line);) {
                                              if (line.rfind("bin/64bit/QuorvelLive,", 0) != 0)
                                                  kept += line + "\n";
                                          }
                                          return kept;
                                      },
                                      false, "doesn't list bin/64bit/QuorvelLive"},
                      RefusedManifest{"CutShort",
                                      [](const std::string& published) {
                                          // Mid-line, as a dropped transfer ends.
                                          size_t end = published.size() / 2;
                                          while (end > 0 && published[end - 1] == '\n')
                                              ++end;
                                          return published.substr(0, end);
                                      },
                                      true, "cut short"},
                      RefusedManifest{"ThroughAFolderLink",
                                      [](const std::string& published) {
                                          return published + "link-dir/evil.txt,0123456789abcdef0123456789abcdef\n";
                                      },
                                      false, "leads through a link"},
                      // Another program's plugin beside ours in the prefix.
                      RefusedManifest{"OverAFileTheInstallationDoesNotOwn",
                                      [](const std::string& published) {
                                          return published
                                              + "bin/64bit/other-plugin.so,0123456789abcdef0123456789abcdef\n";
                                      },
                                      false, "is not a file of this installation"},
                      // Every malformed line refuses the whole manifest.
                      RefusedManifest{"AnEmptyPathAfterTheProgram",
                                      afterTheProgram(",d41d8cd98f00b204e9800998ecf8427e"), false,
                                      "has an empty path"},
                      RefusedManifest{"ALineWithoutAComma", afterTheProgram("bin/64bit/notes.txt"), false,
                                      "is no \"<path>,<md5>\" entry"},
                      RefusedManifest{"AMissingMd5", afterTheProgram("bin/64bit/notes.txt,"), false, "no MD5"},
                      RefusedManifest{"ABadMd5", afterTheProgram("bin/64bit/notes.txt,d41d8cd98f00b204e9800998ecf8427"),
                                      false, "no MD5"},
                      RefusedManifest{"APathLeavingTheRoot",
                                      afterTheProgram("../escape.txt,d41d8cd98f00b204e9800998ecf8427e"), false,
                                      "which is no path inside the root"},
                      RefusedManifest{"TheProgramAgainWithAnotherMd5",
                                      afterTheProgram("bin/64bit/QuorvelLive,d41d8cd98f00b204e9800998ecf8427e"), false,
                                      "again with another MD5"},
                      RefusedManifest{"TheProgramInAnotherCase",
                                      afterTheProgram("bin/64bit/quorvellive,d41d8cd98f00b204e9800998ecf8427e"), false,
                                      "only in case"},
                      // As an installation made before the list was kept.
                      RefusedManifest{"AnInstallationWithoutItsListOfOwnedFiles",
                                      [](const std::string& published) { return published; }, false,
                                      "has no list of its own files",
                                      [](const std::string& root) {
                                          fs::remove(root + "/share/quorvel-live/installed-files.txt");
                                      }}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace

namespace {

TEST_F(UpdateEndToEndTest, FileAlteredOnTheServerStopsTheUpdateAndLeavesTheRootAlone)
{
    // Changed after its manifest line was written.
    server.writeFile("RunDir_" + kVersionB + "/" + kAddedFile, "not what the manifest says\n");

    startProgram();
    const std::string staging = home.dataFolder() + "/temp";
    ASSERT_TRUE(clickUntil(kStartUpdate, [&] { return fs::exists(staging) || windowShown(kMessageConfirm.title); }))
        << program->output();
    // The altered file fails its check as it arrives.
    const std::string failedDownload = "下载文件失败";
    ASSERT_TRUE(waitUntil([&] { return programLogs(home.dataFolder()).find(failedDownload) != std::string::npos; },
                          120000ms))
        << programLogs(home.dataFolder());
    EXPECT_NE(programLogs(home.dataFolder()).find(kAddedFile), std::string::npos);
    // The download-failure message box, offering only the retry.
    ASSERT_TRUE(waitUntil([&] { return windowShown(kMessageConfirm.title); }, 30000ms));
    screenshot("update-e2e-altered");

    EXPECT_TRUE(program->running());
    EXPECT_FALSE(fs::exists(home.dataFolder() + "/logs/updater.log")) << "the installer was started";
    EXPECT_EQ(differences(readTree(root()), versionA), "");
}

// The change list is only read: without it on the server the dialog says so
// in the list, and "开始更新" clicked with the mouse carries the update through.
TEST_F(UpdateEndToEndTest, AForcedUpdateWithoutItsChangeListIsInstalledWithTheMouse)
{
    ASSERT_TRUE(fs::remove(server.contentDir() + "/VersionInfo_" + kVersionB + ".txt"));
    startProgram();
    ASSERT_TRUE(waitUntil(
        [&] {
            return windowShown(kStartUpdate.title)
                && programLogs(home.dataFolder()).find("获取更新日志内容失败") != std::string::npos;
        },
        60000ms))
        << program->output();
    screenshot("update-e2e-no-change-list");
    EXPECT_FALSE(windowShown(kMessageConfirm.title)) << "a message box stands in the way";
    clickThroughTheUpdate();

    EXPECT_TRUE(waitUntil([&] { return readTree(root()) == versionB; }, 120000ms))
        << differences(readTree(root()), versionB) << "installer log:\n"
        << readFile(home.dataFolder() + "/logs/updater.log");
    EXPECT_TRUE(waitUntil([&] { return restartedFromRoot(); }, 60000ms)) << "the program was not started again";
}

// A staging folder that is a link to another folder: the update stages into
// a folder of its own, writes nothing where the link leads, and completes.
TEST_F(UpdateEndToEndTest, ALinkedStagingFolderWritesNothingWhereItLeads)
{
    const std::string outside = installDir.path() + "/outside";
    const FileTree outsideFiles{{"UpdateInfo.ini", "someone else's file"}, {"notes.txt", "kept"}};
    writeTree(outside, outsideFiles);
    fs::create_directories(home.dataFolder());
    fs::create_directory_symlink(outside, home.dataFolder() + "/temp");

    updateUntilTheRestart();
    EXPECT_TRUE(waitUntil([&] { return readTree(root()) == versionB; }, 120000ms))
        << differences(readTree(root()), versionB) << "installer log:\n"
        << readFile(home.dataFolder() + "/logs/updater.log");
    EXPECT_TRUE(waitUntil([&] { return restartedFromRoot(); }, 60000ms)) << "the program was not started again";
    EXPECT_EQ(readTree(outside), outsideFiles);
}

// Both versions carry the test build of the installer, which stops itself
// where QUORVEL_UPDATER_HALT or QUORVEL_UPDATER_PAUSE say.
class HaltingInstaller : public UpdateEndToEndTest {
protected:
    const char* installerBuild() const override { return HALTING_UPDATER_PATH; }

    // The folders of the installer's copies in the temporary folder; a
    // killed copy leaves its own behind until the next installer clears it.
    std::set<std::string> copies() const
    {
        std::set<std::string> names;
        for (const auto& entry : fs::directory_iterator(tmp.path()))
            names.insert(entry.path().filename());
        return names;
    }

    // A copy made after the copies were those ran into its stop and is
    // gone, leaving the update unfinished. The copy's folder alone says
    // nothing: the first run makes it before it starts the copy, which then
    // has all its work ahead. The copy's first line in the log says it ran;
    // the log is read before the processes are looked at, so that a copy
    // that starts in between still counts as running.
    bool installerDied(const std::set<std::string>& copiesBefore = {}) const
    {
        const std::string log = readFile(home.dataFolder() + "/logs/updater.log");
        bool ran = false;
        for (const std::string& copy : copies()) {
            const std::string folder = (fs::canonical(tmp.path()) / copy).string();
            ran = ran || (!copiesBefore.count(copy) && log.find("running from " + folder + "/") != std::string::npos);
        }
        return ran && processesRunningFrom(tmp.path()).empty()
            && readFile(journalPath()).find("state=applying") != std::string::npos;
    }

    // The installer stopped by QUORVEL_UPDATER_PAUSE; 0 when none in time.
    pid_t pausedInstaller() const { return stoppedProcessRunningFrom(tmp.path(), 120000ms); }
};

// The installer is killed while it applies version B; the next start of
// the program finishes the update before anything else, and no file of
// the root was ever half written.
class KilledInstaller : public HaltingInstaller, public ::testing::WithParamInterface<const char*> {};

TEST_P(KilledInstaller, TheNextStartFinishesTheUpdate)
{
    updateUntilTheRestart({{"QUORVEL_UPDATER_HALT", GetParam()}});
    ASSERT_TRUE(waitUntil([&] { return installerDied(); }, 60000ms))
        << "the installer did not stop part-way\n"
        << readFile(home.dataFolder() + "/logs/updater.log");
    EXPECT_FALSE(restartedFromRoot()) << "the killed installer restarted the program";
    // Until the update is complete the installation owns both versions' files.
    std::set<std::string> claimed;
    for (const FileTree* version : {&versionA, &versionB}) {
        std::istringstream lines(version->at(kOwnedList));
        for (std::string line; std::getline(lines, line);)
            claimed.insert(line);
    }
    std::string claimedText;
    for (const std::string& path : claimed)
        claimedText += path + "\n";
    EXPECT_EQ(readFile(root() + "/" + kOwnedList), claimedText);
    for (const auto& [path, content] : readTree(root())) {
        if (path == kOwnedList || isUpdateTemporaryName(path))
            continue;
        const bool whole = (versionA.count(path) && versionA.at(path) == content)
            || (versionB.count(path) && versionB.at(path) == content);
        EXPECT_TRUE(whole) << path << " is half written";
    }

    startProgram();
    // It hands the update over and quits (by itself or at the installer's
    // hand, whichever comes first) before its login window.
    EXPECT_TRUE(program->waitExit(30000ms).has_value());
    EXPECT_NE(programLogs(home.dataFolder()).find("the last update was cut short"), std::string::npos)
        << programLogs(home.dataFolder());
    EXPECT_TRUE(waitUntil([&] { return readTree(root()) == versionB; }, 120000ms))
        << differences(readTree(root()), versionB) << "installer log:\n"
        << readFile(home.dataFolder() + "/logs/updater.log");
    EXPECT_TRUE(waitUntil([&] { return restartedFromRoot(); }, 60000ms)) << "the program was not started again";
    EXPECT_FALSE(fs::exists(journalPath()));
    EXPECT_FALSE(fs::exists(home.dataFolder() + "/temp"));
    EXPECT_TRUE(fs::is_empty(tmp.path())) << "the killed installer's copy stayed behind";
}

// Version B replaces four files: the installer, a data file, and two new ones.
INSTANTIATE_TEST_SUITE_P(Update, KilledInstaller,
                         ::testing::Values("written:0", "replaced:1", "replaced:2", "replaced:3"),
                         [](const auto& info) {
                             std::string name = info.param;
                             name[name.find(':')] = '_';
                             return name;
                         });

// An installer that dies part-way every time it is started: the program
// hands the update over three times, then hands it over once more to have
// the old version put back; the old version is whole, nothing of the update
// is left in the root, and the restarted program says the update could not
// be finished.
TEST_F(HaltingInstaller, AfterThreeTriesTheOldVersionComesBackWhole)
{
    const std::map<std::string, std::string> dying{{"QUORVEL_UPDATER_HALT", "replaced:1"}};
    updateUntilTheRestart(dying);
    ASSERT_TRUE(waitUntil([&] { return installerDied(); }, 60000ms))
        << readFile(home.dataFolder() + "/logs/updater.log");
    for (int start = 1; start <= 3; ++start) {
        const std::set<std::string> copiesBefore = copies();
        startProgram(dying);
        EXPECT_TRUE(program->waitExit(30000ms).has_value()) << "start " << start << " did not hand over";
        ASSERT_TRUE(waitUntil([&] { return installerDied(copiesBefore); }, 60000ms))
            << "start " << start << "\n"
            << readFile(journalPath());
        EXPECT_NE(readFile(journalPath()).find("resumed=" + std::to_string(start) + "\n"), std::string::npos)
            << readFile(journalPath());
    }
    EXPECT_NE(differences(readTree(root()), versionA), "") << "no installer got anywhere";

    startProgram(dying);
    EXPECT_TRUE(program->waitExit(30000ms).has_value()) << "the program did not hand the old version's return over";
    ASSERT_TRUE(waitUntil([&] { return restartedFromRoot() && windowShown(kMessageConfirm.title); }, 60000ms))
        << programLogs(home.dataFolder()) << "\njournal:\n"
        << readFile(journalPath()) << "\ninstaller log:\n"
        << readFile(home.dataFolder() + "/logs/updater.log");
    screenshot("update-e2e-tries-used-up");
    const std::string logs = programLogs(home.dataFolder());
    EXPECT_NE(logs.find("could not be finished in 3 tries"), std::string::npos) << logs;
    EXPECT_NE(logs.find("the last update did not complete (failed, 4 tries"), std::string::npos) << logs;
    // The old version, and nothing of the new one, not even a temporary file.
    EXPECT_EQ(differences(readTree(root()), versionA), "") << readFile(home.dataFolder() + "/logs/updater.log");
    EXPECT_TRUE(waitUntil([&] { return processesRunningFrom(tmp.path()).empty(); }, 30000ms));
    ASSERT_TRUE(clickUntil(kMessageConfirm, [&] { return windowShown(kStartUpdate.title); }));
    EXPECT_FALSE(fs::exists(journalPath()));
}

// An installer killed before it took the update on: the next start says
// the update failed, and the installation is the old version.
TEST_F(HaltingInstaller, AnInstallerKilledAtItsStartIsReportedAtTheNextStart)
{
    updateUntilTheRestart({{"QUORVEL_UPDATER_HALT", "started:0"}});
    ASSERT_TRUE(waitUntil(
        [&] {
            return fs::exists(home.dataFolder() + "/logs/updater.log") && processesRunningFrom(root()).empty();
        },
        60000ms));

    startProgram();
    ASSERT_TRUE(waitUntil([&] { return windowShown(kMessageConfirm.title); }, 60000ms)) << program->output();
    EXPECT_NE(programLogs(home.dataFolder()).find("the last update did not complete (handed-over"),
              std::string::npos)
        << programLogs(home.dataFolder());
    EXPECT_EQ(differences(readTree(root()), versionA), "");
    ASSERT_TRUE(clickUntil(kMessageConfirm, [&] { return windowShown(kStartUpdate.title); })) << program->output();
    EXPECT_FALSE(fs::exists(journalPath()));
}

// The host starts the program again while the installer is at work: the
// program says an update is being installed and waits, starts no second
// installer, and leaves when the installer has started the new version.
TEST_F(HaltingInstaller, AProgramStartedDuringTheUpdateWaitsForTheInstaller)
{
    updateUntilTheRestart({{"QUORVEL_UPDATER_PAUSE", "replaced:1"}});
    const pid_t paused = pausedInstaller();
    ASSERT_NE(paused, 0) << "the installer did not pause\n" << readFile(home.dataFolder() + "/logs/updater.log");

    startProgram();
    ASSERT_TRUE(waitUntil([&] { return windowShown(kMessageConfirm.title); }, 60000ms)) << program->output();
    screenshot("update-e2e-installing");
    const std::string logs = programLogs(home.dataFolder());
    EXPECT_NE(logs.find("an update is being installed"), std::string::npos) << logs;
    EXPECT_EQ(logs.find("the last update was cut short"), std::string::npos) << logs;
    EXPECT_EQ(processesRunningFrom(tmp.path()), std::vector<pid_t>{paused}) << "a second installer was started";
    EXPECT_TRUE(program->running());

    // The waiting program is held still until the new version is up: the
    // installer starts the new program while the waiting one has yet to see
    // that the installer ended, and that one must not turn the new one away.
    kill(program->pid(), SIGSTOP);
    kill(paused, SIGCONT);
    EXPECT_TRUE(waitUntil([&] { return readTree(root()) == versionB; }, 120000ms))
        << differences(readTree(root()), versionB);
    EXPECT_TRUE(waitUntil([&] { return windowShown("QuorvelLive-登录"); }, 60000ms))
        << "the new version did not come up while the waiting program still ran\n"
        << programLogs(home.dataFolder());
    kill(program->pid(), SIGCONT);
    EXPECT_TRUE(program->waitExit(60000ms).has_value()) << "the waiting program did not leave";
    EXPECT_TRUE(waitUntil([&] { return processesRunningFrom(binFolder()).size() == 1; }, 60000ms))
        << "not one program runs from the root";
    EXPECT_FALSE(fs::exists(journalPath()));
}

// The first run of the installer can't start its copy in TMPDIR: it starts
// it from the data folder, else the root; with nowhere to run it, the old
// program comes back and says the update failed.
struct CopyPlaceRow {
    const char* name;
    bool dataFolderNoexec;
    bool rootFull;
    bool applied;
};

void PrintTo(const CopyPlaceRow& row, std::ostream* out)
{
    *out << row.name;
}

class CopyPlaceTest : public UpdateEndToEndTest, public ::testing::WithParamInterface<CopyPlaceRow> {
protected:
    // Unmounted after TearDown has ended the programs running from them.
    std::vector<std::unique_ptr<Tmpfs>> mounts;
};

TEST_P(CopyPlaceTest, TheProgramComesBackEitherWay)
{
    if (GetParam().dataFolderNoexec) {
        // Room for the staged update.
        Tmpfs::Options options;
        options.sizeBytes = 64ull << 20;
        options.noexec = true;
        mounts.push_back(std::make_unique<Tmpfs>(home.dataFolder(), options));
    }
    if (GetParam().rootFull) {
        // Room for the installed tree, and a few megabytes that fill() takes.
        Tmpfs::Options options;
        options.sizeBytes = 48ull << 20;
        mounts.push_back(std::make_unique<Tmpfs>(root(), options));
        mounts.back()->fill();
    }
    for (const auto& mount : mounts) {
        if (!mount->mounted())
            GTEST_SKIP() << mount->reason();
    }
    const FileTree before = readTree(root());

    updateUntilTheRestart({{"TMPDIR", installDir.path() + "/no-such-folder"}});

    if (GetParam().applied) {
        EXPECT_TRUE(waitUntil([&] { return readTree(root()) == versionB; }, 120000ms))
            << differences(readTree(root()), versionB) << "installer log:\n"
            << readFile(home.dataFolder() + "/logs/updater.log");
        EXPECT_TRUE(waitUntil([&] { return restartedFromRoot(); }, 60000ms)) << "the program was not started again";
        EXPECT_FALSE(fs::exists(journalPath()));
        return;
    }
    ASSERT_TRUE(waitUntil([&] { return restartedFromRoot() && windowShown(kMessageConfirm.title); }, 60000ms))
        << "the old program did not come back to say so\n"
        << readFile(home.dataFolder() + "/logs/updater.log");
    screenshot("update-e2e-no-place-for-the-installer");
    EXPECT_NE(programLogs(home.dataFolder()).find("the last update did not complete (failed"), std::string::npos)
        << programLogs(home.dataFolder());
    EXPECT_EQ(differences(readTree(root()), before), "");
    EXPECT_TRUE(fs::exists(home.dataFolder() + "/temp/UpdateInfo.ini")) << "the staged update is gone";
}

INSTANTIATE_TEST_SUITE_P(Update, CopyPlaceTest,
                         ::testing::Values(CopyPlaceRow{"TemporaryFolderMissing", false, false, true},
                                           CopyPlaceRow{"NowhereToRunTheCopy", true, true, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(UpdateEndToEndTest, AFailedUpdateIsReportedAtTheNextStart)
{
    writeFile(journalPath(), "state=failed\nprogram=" + binFolder() + "\nroot=" + root() + "\n");

    startProgram();
    ASSERT_TRUE(waitUntil([&] { return windowShown(kMessageConfirm.title); }, 60000ms)) << program->output();
    EXPECT_FALSE(windowShown(kStartUpdate.title)) << "the message is not the first thing shown";
    screenshot("update-e2e-failed-before");
    EXPECT_TRUE(programLogs(home.dataFolder()).find("the last update did not complete") != std::string::npos);

    // Once read, the program goes on to its version check, which offers the update again.
    ASSERT_TRUE(clickUntil(kMessageConfirm, [&] { return windowShown(kStartUpdate.title); })) << program->output();
    EXPECT_FALSE(fs::exists(journalPath()));
    EXPECT_TRUE(program->running());
}

// A termination signal while the start-up notice of the last update is up
// ends the program through its close, not on to the login window.
TEST_F(UpdateEndToEndTest, ATerminationSignalDuringTheStartUpNoticeEndsTheProgram)
{
    writeFile(journalPath(), "state=failed\nprogram=" + binFolder() + "\nroot=" + root() + "\n");

    startProgram();
    ASSERT_TRUE(waitUntil([&] { return windowShown(kMessageConfirm.title); }, 60000ms)) << program->output();
    kill(program->pid(), SIGTERM);

    EXPECT_TRUE(program->waitExit(30000ms).has_value()) << "the program went on\n" << programLogs(home.dataFolder());
    EXPECT_NE(programLogs(home.dataFolder()).find("Quitting on a termination signal"), std::string::npos)
        << programLogs(home.dataFolder());
    EXPECT_FALSE(windowShown(kStartUpdate.title));
}

// What cmake --install records as the installation's own files: every file
// it copied, and neither the files already in the prefix nor the launchers
// it writes for this machine.
TEST(InstalledTree, ListsTheFilesItInstalled)
{
    TempDir prefix("quorvel-owned-list");
    const FileTree foreign{{"bin/other-tool", "#!/bin/sh\n"}, {"share/applications/other.desktop", "x"}};
    writeTree(prefix.path(), foreign);
    std::string output;
    ASSERT_EQ(runCommand({"cmake", "--install", buildDir(), "--prefix", prefix.path()}, &output, 300s), 0) << output;

    const char* const kOwnedList = "share/quorvel-live/installed-files.txt";
    std::string expected;
    for (const auto& [path, content] : readTree(prefix.path())) {
        const bool launcher = fs::path(path).extension() == ".desktop";
        if (!foreign.count(path) && path != kOwnedList && !launcher)
            expected += path + "\n";
    }
    EXPECT_EQ(readFile(prefix.path() + "/" + kOwnedList), expected);
    EXPECT_NE(expected.find("bin/64bit/QuorvelLive\n"), std::string::npos);
    EXPECT_NE(expected.find("Updater\n"), std::string::npos);
    for (const char* launcher : {"share/applications/quorvel-live.desktop", "bin/64bit/quorvel-url-handler.desktop"})
        EXPECT_TRUE(fs::exists(prefix.path() + "/" + launcher)) << launcher;
}

} // namespace
