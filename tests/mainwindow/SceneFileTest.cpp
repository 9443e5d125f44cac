// The scene-collection file: what was composed comes back after the program
// quits and starts again; a file that can't be read is kept aside and the
// default scene is used, with a message; a failed save says so and keeps the
// changes for the next try.

#include "EngineWindowFixture.h"
#include "LogFiles.h"
#include "PulseServer.h"
#include "SceneTestSupport.h"
#include "TestSupport.h"

#include <QColor>
#include <QDir>
#include <QImage>
#include <QScreen>
#include <QSlider>
#include <QStackedWidget>

#include <util/platform.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>

using namespace quorvel::test;
using Names = std::vector<std::string>;

namespace {

// These two carry the phase and the path of the handed-over scene to the child process, which
// reads them back in DISABLED_ProgramRun.
constexpr const char* kPhaseVariable = "QUORVEL_SCENE_PHASE";
constexpr const char* kHandoffVariable = "QUORVEL_SCENE_HANDOFF";

// Needs a path with a slash in it, as the part before the last one is created as the folder. The
// stream is a temporary that closes at the end of its statement, so the text is in the file on
// return.
void writeFile(const std::string& path, const std::string& text)
{
    os_mkdirs(path.substr(0, path.rfind('/')).c_str());
    std::ofstream(path, std::ios::binary) << text;
}

// Volumes go through float arithmetic and a text file, so they are compared with a tolerance of
// 0.0001.
bool near(float value, float expected)
{
    return std::fabs(value - expected) < 1e-4f;
}

// obs_get_output_source() hands out a reference that is released on return, after the returned
// OBSSource has taken its own. An empty channel gives a null source, which makes this usable for
// polling.
OBSSource channelSource(uint32_t channel)
{
    OBSSourceAutoRelease source = obs_get_output_source(channel);
    return source.Get();
}

std::string settingOf(mainwindow* window, const char* name, const char* key)
{
    // The settings are a counted reference as well; the string is copied into the result before
    // they are released.
    OBSDataAutoRelease settings = obs_source_get_settings(obs_sceneitem_get_source(findItem(window, name)));
    return obs_data_get_string(settings, key);
}

// One run of the program: compose and quit, or start again and check. The
// restart test runs this case in fresh processes of this executable.
void composeAndQuit(const std::string& handoff)
{
    mainwindow* window = openMainWindowWithEngine();
    ASSERT_NE(window, nullptr);
    // Channel 1 carries the desktop sound. It must be there before its volume can be set further
    // down.
    ASSERT_TRUE(gui::waitFor([] { return channelSource(1) != nullptr; })) << "the first run's desktop sound";

    OBSDataAutoRelease picture = obs_data_create();
    // The picture needn't exist, because it is the setting that has to survive the restart, not
    // the image.
    obs_data_set_string(picture, "file", "/nowhere/picture.png");
    addSource(window, "image_source", "Picture", picture);
    OBSDataAutoRelease title = obs_data_create();
    obs_data_set_string(title, "text", "Hello");
    addSource(window, "text_ft2_source", "Title", title);
    addSource(window, "image_source", "Logo");
    // New sources go on top, so the order is Logo, Title, Picture until this swaps the first two.
    // The result, Title, Logo, Picture, differs from the order of adding, so a lost order would be
    // noticed.
    obs_sceneitem_set_order(findItem(window, "Logo"), OBS_ORDER_MOVE_DOWN);
    obs_sceneitem_set_visible(findItem(window, "Title"), false);
    const vec2 position = {100, 50};
    obs_sceneitem_set_pos(findItem(window, "Picture"), &position);
    // The slider reaches the source once libobs has activated it.
    ASSERT_TRUE(gui::waitFor([&] {
        // The volume follows the cube of the slider's position: 0.4 * 0.4 * 0.4 = 0.064. Setting
        // it is part of the polled condition, so a value that came too early is followed by
        // another try.
        window->desktopVolumeSlider->setValue(40);
        return near(obs_source_get_volume(channelSource(1)), 0.064f);
    }));

    // Created before the click, so that the exit question can't come up unseen.
    MessageCatcher exitQuestion;
    gui::click(QStringLiteral("closeBtn"));
    ASSERT_TRUE(exitQuestion.waitShown());
    // No event loop is running that would carry out deleteLater(), so pending deletions are done
    // here, before the file is read.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    const std::string saved = readFile(sceneFilePath());
    ASSERT_NE(saved.find("Logo"), std::string::npos) << "closing saves at once";
    // The next process takes the scene from this copy, not from the data folder of this one.
    writeFile(handoff, saved);
}

void startAgainAndCheck(const std::string& handoff)
{
    // Has to be in place before the window opens, since that is when the collection is read.
    writeFile(sceneFilePath(), readFile(handoff));
    mainwindow* window = openMainWindowWithEngine();
    ASSERT_NE(window, nullptr);

    // The list and the scene are checked separately, both topmost first, because the rows could be
    // right while the drawing order is not.
    EXPECT_EQ(rowNames(window), (Names{"Title", "Logo", "Picture"}));
    EXPECT_EQ(sceneNames(window->GetSingleScene()), (Names{"Title", "Logo", "Picture"}));
    EXPECT_FALSE(obs_sceneitem_visible(findItem(window, "Title")));
    EXPECT_FALSE(qobject_cast<VisibilityItemWidget*>(window->ui->sources->itemWidget(window->ui->sources->item(0)))
                     ->eyeToggle->isChecked());
    EXPECT_TRUE(obs_sceneitem_visible(findItem(window, "Logo")));
    vec2 position;
    obs_sceneitem_get_pos(findItem(window, "Picture"), &position);
    // Both numbers are exact as floats, so no tolerance is needed.
    EXPECT_EQ(position.x, 100);
    EXPECT_EQ(position.y, 50);
    EXPECT_EQ(settingOf(window, "Picture", "file"), "/nowhere/picture.png");
    EXPECT_EQ(settingOf(window, "Title", "text"), "Hello");
    ASSERT_NE(channelSource(1), nullptr);
    EXPECT_STREQ(obs_source_get_name(channelSource(1)), "DesktopDevice1");
    EXPECT_TRUE(gui::waitFor([&] { return window->desktopVolumeSlider->value() == 40; }))
        << "the slider shows the saved level once libobs activates the source";
    // Checked after the slider has moved to 40, since moving it to show the level must not write a
    // different level back.
    EXPECT_TRUE(near(obs_source_get_volume(channelSource(1)), 0.064f)) << "and the level stays as saved";
}

std::string ownExecutable()
{
    char path[4096];
    // readlink() doesn't end the text with a zero, so the string is built from the returned
    // length. A failure gives an empty path.
    const ssize_t length = readlink("/proc/self/exe", path, sizeof(path) - 1);
    return length > 0 ? std::string(path, size_t(length)) : std::string();
}

} // namespace

// Run only by SavedSceneComesBackAfterRestart, in a process of its own.
TEST(SceneFileTest, DISABLED_ProgramRun)
{
    // Started before the window opens the engine, so that there is a sound server to connect to.
    // Both phases need it, as both look at the desktop sound source.
    PulseServer pulse;
    ASSERT_TRUE(pulse.ready());
    const char* phase = std::getenv(kPhaseVariable);
    const char* handoff = std::getenv(kHandoffVariable);
    // Started without the two variables, the case fails here and touches no scene file.
    ASSERT_TRUE(phase && handoff);
    // Any phase other than "compose" is taken as the check.
    if (std::string(phase) == "compose")
        composeAndQuit(handoff);
    else
        startAgainAndCheck(handoff);
}

// Runs the two phases one after the other, each in a new process, so that nothing but the
// handed-over file can bring the scene back.
TEST(SceneFileTest, SavedSceneComesBackAfterRestart)
{
    TempDir dir("quorvel-scene-restart");
    const std::string handoff = dir.path() + "/handoff.json";
    for (const char* phase : {"compose", "check"}) {
        // googletest skips names that begin with DISABLED_ unless told otherwise, and the filter
        // keeps the child from running the other tests, this one included.
        ChildProcess run({ownExecutable(), "--gtest_also_run_disabled_tests",
                          "--gtest_filter=SceneFileTest.DISABLED_ProgramRun"},
                         {{kPhaseVariable, phase}, {kHandoffVariable, handoff}}, dir.path() + "/" + phase + ".log");
        const std::optional<int> code = run.waitExit(std::chrono::seconds(90));
        // The child exits with 0 only if its checks passed. An empty optional is not equal to 0
        // either, so a run without an exit code fails too, and the child's output is shown.
        EXPECT_EQ(code, std::optional<int>(0)) << phase << ":\n" << run.output();
        // Without a finished first phase there is no handed-over scene, so the second would only
        // add misleading failures.
        if (code != std::optional<int>(0))
            return;
    }
}

// A scene file, and perhaps a backup, as found at the start, with the rows and the message
// expected from them.
struct UnreadableCase {
    const char* name;
    std::string file;
    std::string backup; // empty: none
    Names rows;         // what the window shows afterwards
    const char* message;
};

class UnreadableSceneFileTest : public ::testing::TestWithParam<UnreadableCase> {};

const char* kDefaultSceneMessage = "场景文件已损坏，已改用默认场景，原文件已另存保留";

// A collection as the program writes it, with one picture in its scene.
const std::string kGoodFile = R"({"current_scene": "DefaultScene", "current_program_scene": "DefaultScene",
 "scene_order": [{"name": "DefaultScene"}], "name": "Untitled",
 "sources": [{"id": "image_source", "name": "Saved picture", "settings": {}},
  {"id": "scene", "name": "DefaultScene", "settings": {"items": [{"name": "Saved picture", "visible": true}]}}]})";

// Follows one damaged start: the file is put aside unchanged, the scene comes from the backup or
// the default, the user is told which of them it was, and a new collection is saved under the old
// name.
TEST_P(UnreadableSceneFileTest, FileIsKeptAsideAndTheWindowStillComesUp)
{
    const UnreadableCase& given = GetParam();
    const std::string path = sceneFilePath();
    writeFile(path, given.file);
    if (!given.backup.empty())
        writeFile(path + ".bak", given.backup);

    // Created before the window, because the message comes up while the window is opening.
    MessageCatcher notice;
    mainwindow* window = openMainWindowWithEngine();
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(notice.waitShown());
    EXPECT_EQ(notice.text->toStdString(), given.message);

    EXPECT_TRUE(os_file_exists((path + ".unreadable").c_str()));
    EXPECT_EQ(readFile(path + ".unreadable"), given.file) << "kept aside as it was";
    ASSERT_TRUE(window->GetSingleScene());
    EXPECT_EQ(rowNames(window), given.rows);
    // The collection is written anew, readable this time.
    EXPECT_TRUE(gui::waitFor([&] {
        // The file may be absent or unfinished on early tries; libobs then returns null, so that
        // is tested before the name is read.
        OBSDataAutoRelease written = obs_data_create_from_json_file(path.c_str());
        return written && std::string(obs_data_get_string(written, "current_scene")) == "DefaultScene";
    }));
    // Read a second time now that the new collection is on disk, as that save must leave the copy
    // put aside alone.
    EXPECT_EQ(readFile(path + ".unreadable"), given.file) << "never overwritten";
}

// Valid JSON is not enough: a file without a scene is treated like a broken one. In the last case
// its source "x" must not appear, since the rows come from the backup alone. A good backup changes
// the message as well as the rows.
INSTANTIATE_TEST_SUITE_P(
    Files, UnreadableSceneFileTest,
    ::testing::Values(UnreadableCase{"Truncated", kGoodFile.substr(0, kGoodFile.size() / 2), "", {}, kDefaultSceneMessage},
                      UnreadableCase{"Garbage", "\x01\x02 not a scene \xff", "", {}, kDefaultSceneMessage},
                      UnreadableCase{"Empty", "", "", {}, kDefaultSceneMessage},
                      UnreadableCase{"NoScene", R"({"sources": []})", "", {}, kDefaultSceneMessage},
                      UnreadableCase{"BackupStillGood", "{\"sources\": [", kGoodFile, {"Saved picture"},
                                     "场景文件已损坏，已从备份恢复，原文件已另存保留"},
                      UnreadableCase{"NoSceneBackupStillGood", R"({"sources": [{"id": "image_source", "name": "x"}]})",
                                     kGoodFile, {"Saved picture"}, "场景文件已损坏，已从备份恢复，原文件已另存保留"}),
    [](const ::testing::TestParamInfo<UnreadableCase>& info) { return std::string(info.param.name); });

TEST(SceneFileTest, FailedSaveTellsTheUserAndKeepsTheChanges)
{
    mainwindow* window = openMainWindowWithEngine();
    ASSERT_NE(window, nullptr);
    const std::string path = sceneFilePath();
    // Waiting for this first save means the folder exists, and the file read later is the default
    // scene that the failed save left untouched.
    ASSERT_TRUE(gui::waitFor([&] { return os_file_exists(path.c_str()); })) << "a first start saves its default scene";

    // libobs writes through "<file>.tmp"; a folder in its way makes every
    // save fail, whoever runs the test.
    const std::string blocker = path + ".tmp";
    ASSERT_EQ(mkdir(blocker.c_str(), 0755), 0);
    // Catches the message that adding the source leads to; the save runs from the event loop, so
    // it is waited for.
    MessageCatcher notice;
    addSource(window, "image_source", "Unsaved");
    ASSERT_TRUE(notice.waitShown());
    EXPECT_EQ(notice.text->toStdString(), "场景保存失败，请检查磁盘空间和文件夹权限，修改尚未保存");
    EXPECT_TRUE(window->projectDirty) << "the change still counts as unsaved";
    EXPECT_EQ(readFile(path).find("Unsaved"), std::string::npos);

    // Once the folder is gone, an explicit save must write the change that was kept and clear
    // projectDirty.
    ASSERT_EQ(rmdir(blocker.c_str()), 0);
    window->SaveProject();
    EXPECT_TRUE(gui::waitFor([&] { return readFile(path).find("Unsaved") != std::string::npos; }));
    EXPECT_FALSE(window->projectDirty);
}

// A file with two scenes: the window keeps one, and only its items are rows,
// none left over from the other scene loaded before it.
TEST(SceneFileTest, RowsAreTheShownScenesItemsOnly)
{
    // Both scenes are loaded, but current_scene names the second one, so the first one's picture
    // must not get a row.
    writeFile(sceneFilePath(), R"({"current_scene": "Second", "name": "Untitled", "sources": [
  {"id": "image_source", "name": "first picture", "settings": {}},
  {"id": "image_source", "name": "second picture", "settings": {}},
  {"id": "scene", "name": "First", "settings": {"items": [{"name": "first picture", "visible": true}]}},
  {"id": "scene", "name": "Second", "settings": {"items": [{"name": "second picture", "visible": true}]}}]})");
    mainwindow* window = openMainWindowWithEngine();
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(rowNames(window), (Names{"second picture"}));
}

// A scene of many items opens with a row for each, topmost first, and the
// topmost alone selected, in the list and in the scene.
TEST(SceneFileTest, LargeSceneOpensWithEveryRowAndTheTopmostSelected)
{
    constexpr int kItems = 300;
    std::string sources, items;
    Names expected;
    for (int i = 1; i <= kItems; ++i) {
        const std::string name = "text " + std::to_string(i);
        // Each entry ends with a comma because the scene object always follows as the last source.
        sources += R"({"id": "text_ft2_source", "name": ")" + name + R"(", "settings": {"text": ")" + name + R"("}},)";
        // Nothing follows the items, so here the comma goes before every entry but the first.
        items += std::string(i > 1 ? "," : "") + R"({"name": ")" + name + R"(", "visible": true})";
        // Items are listed in the file from the bottom up, so each new name goes to the front:
        // "text 300" ends up first and "text 1" last.
        expected.insert(expected.begin(), name);
    }
    writeFile(sceneFilePath(), R"({"current_scene": "DefaultScene", "name": "Untitled", "sources": [)" + sources +
                                   R"({"id": "scene", "name": "DefaultScene", "settings": {"items": [)" + items +
                                   "]}}]}");
    mainwindow* window = openMainWindowWithEngine();
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(rowNames(window), expected);
    EXPECT_EQ(sceneNames(window->GetSingleScene()), expected);
    EXPECT_EQ(window->ui->sources->currentRow(), 0);
    EXPECT_EQ(window->ui->sources->selectedItems().size(), 1);
    // A scene with items opens on the preview page, not on the add-a-source page.
    EXPECT_EQ(window->ui->stackedWidget->currentIndex(), 1);
    int selected = 0;
    // The list's selection was checked above; this counts the selection kept in libobs, which has
    // to name the same single item.
    for (const std::string& name : expected)
        selected += obs_sceneitem_selected(findItem(window, name.c_str())) ? 1 : 0;
    EXPECT_EQ(selected, 1);
    EXPECT_TRUE(obs_sceneitem_selected(findItem(window, expected.front().c_str())));
}

// The scene read from the file is what the preview draws once the window is
// up, and what a broadcast would send: libobs's output.
TEST(SceneFileTest, TheLoadedSceneIsWhatThePreviewShows)
{
    // The canvas gets the picture's size, so the picture covers it and its middle must be red.
    // OutputCType=1 keeps the output from following the screen.
    writeProfile("[Video]\nBaseCX=640\nBaseCY=360\nOutputCX=640\nOutputCY=360\nOutputCType=1\n");
    TempDir folder;
    const std::string picture = folder.path() + "/red.png";
    QImage red(640, 360, QImage::Format_RGB32);
    red.fill(QColor(210, 40, 40));
    ASSERT_TRUE(red.save(QString::fromStdString(picture)));
    writeFile(sceneFilePath(), R"({"current_scene": "DefaultScene", "name": "Untitled", "sources": [)"
                               R"({"id": "image_source", "name": "red", "settings": {"file": ")" +
                                   picture + R"("}},)"
                                             R"({"id": "scene", "name": "DefaultScene", "settings": {"items": [)"
                                             R"({"name": "red", "visible": true}]}}]})");
    mainwindow* window = openMainWindowWithEngine();
    ASSERT_NE(window, nullptr);
    // Channel 0 is what libobs renders as its output, so the loaded scene has to be set there, not
    // just listed in the window.
    EXPECT_EQ(channelSource(0), obs_scene_get_source(window->GetSingleScene()));

    QWidget* preview = window->ui->preview;
    QColor seen;
    EXPECT_TRUE(gui::waitFor([&] {
        // The canvas's middle, in the preview's own X window.
        const qreal ratio = preview->devicePixelRatioF();
        // The preview's rectangle is in device pixels while grabWindow() takes logical ones, hence
        // the division. With left 10, width 200 and ratio 2 the point is (10 + 100) / 2 = 55.
        const int x = int((window->previewLeft + window->previewWidth / 2) / ratio);
        const int y = int((window->previewTop + window->previewHeight / 2) / ratio);
        seen = preview->screen()->grabWindow(preview->winId(), x, y, 1, 1).toImage().pixelColor(0, 0);
        // The width is zero until the preview has been laid out, and a pixel read before that
        // means nothing. The limits leave room around the drawn colour 210, 40, 40.
        return window->previewWidth > 0 && seen.red() > 180 && seen.green() < 80 && seen.blue() < 80;
    })) << "the canvas's middle shows " << seen.name().toStdString();
}

TEST(SceneFileTest, LostFileComesBackFromItsBackupWhichStays)
{
    const std::string path = sceneFilePath();
    // Only the backup is written, so the start finds no scene file at all.
    writeFile(path + ".bak", kGoodFile);
    mainwindow* window = openMainWindowWithEngine();
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(rowNames(window), (Names{"Saved picture"}));
    // The scene is also saved under its normal name again, so the next start doesn't depend on the
    // backup.
    ASSERT_TRUE(gui::waitFor([&] { return readFile(path).find("Saved picture") != std::string::npos; }));
    EXPECT_EQ(readFile(path + ".bak"), kGoodFile) << "the backup is not replaced by the file made from it";
}

TEST(SceneFileTest, FailedLastSaveAtExitIsShownBeforeTheProgramEnds)
{
    // The folder comes first, since the handler installed next logs into debug.log inside it.
    QDir().mkpath(logFolderPath());
    const QtMessageHandler previous = qInstallMessageHandler(logMessageHandler);
    mainwindow* window = openMainWindowWithEngine();
    ASSERT_NE(window, nullptr);
    const std::string path = sceneFilePath();
    // Waits until nothing is unsaved, so that the failure below can only come from the source
    // added there.
    ASSERT_TRUE(gui::waitFor([&] { return os_file_exists(path.c_str()) && !window->projectDirty; }));

    const std::string failed = "场景保存失败，请检查磁盘空间和文件夹权限，修改尚未保存";
    ASSERT_EQ(mkdir((path + ".tmp").c_str(), 0755), 0);
    MessageLog boxes;
    addSource(window, "image_source", "Unsaved");
    // Compares the whole list, so a second box for the same failure would be caught.
    ASSERT_TRUE(gui::waitFor([&] { return boxes.texts == Names{failed}; })) << "told once while working";

    gui::click(QStringLiteral("closeBtn"));
    // Put back before the checks, so that messages after this point no longer go into the log.
    qInstallMessageHandler(previous);
    EXPECT_EQ(boxes.texts, (Names{failed, "确认退出？", failed})) << "and once more before the program ends";
    const std::string log = readFile((logFolderPath() + QStringLiteral("/debug.log")).toStdString());
    // The failure must be in the log too, where it can still be found after the program has ended.
    EXPECT_NE(log.find("The last save failed: " + failed), std::string::npos) << log;
}

// The scene, basic.ini and service.json each tell the host once that they
// can't be saved, whatever the others said; a save that goes through lets
// the next failure of that file be told again.
TEST(SceneFileTest, EachFileThatCantBeSavedIsToldOnceOnItsOwn)
{
    mainwindow* window = openMainWindowWithEngine();
    ASSERT_NE(window, nullptr);
    const std::string scene = sceneFilePath();
    ASSERT_TRUE(gui::waitFor([&] { return os_file_exists(scene.c_str()) && !window->projectDirty; }));
    const std::string sceneText = "场景保存失败，请检查磁盘空间和文件夹权限，修改尚未保存";
    const std::string settingsText = "设置保存失败，请检查磁盘空间和文件夹权限，修改尚未保存";
    const std::string serviceText = "推流设置保存失败，请检查磁盘空间和文件夹权限，修改尚未保存";
    // A folder where each save puts its new content first.
    const std::vector<std::string> blockers = {scene + ".tmp", profileFolder() + "/basic.ini.tmp",
                                               profileFolder() + "/service.json.tmp"};
    for (const std::string& blocker : blockers)
        ASSERT_EQ(mkdir(blocker.c_str(), 0755), 0) << blocker;

    MessageLog boxes;
    addSource(window, "image_source", "Unsaved");
    // Waited for before the other files are saved, so the scene's message is sure to be the first
    // in the list.
    ASSERT_TRUE(gui::waitFor([&] { return boxes.texts == Names{sceneText}; }));
    // Both rounds fail for all three files, but the second must not add a box, as each file was
    // already reported.
    for (int twice = 0; twice < 2; ++twice) {
        EXPECT_FALSE(window->SaveProfileConfig());
        window->SaveStreamService();
        addSource(window, "image_source", ("Unsaved " + std::to_string(twice)).c_str());
    }
    ASSERT_TRUE(gui::waitFor([&] { return boxes.texts.size() >= 3; }));
    // Nothing more comes from the event loop.
    window->SaveProfileConfig();
    // Gives a box that was wrongly queued by the extra save a chance to appear before the list is
    // compared.
    QCoreApplication::processEvents();
    // Two boxes waiting in the event loop may come up in either order.
    Names told = boxes.texts;
    // The first entry is left in place and the rest sorted by bytes, which puts the service text
    // before the settings text whichever came up first.
    std::sort(told.begin() + 1, told.end());
    EXPECT_EQ(told, (Names{sceneText, serviceText, settingsText}));

    // Only service.json is freed: one save goes through and resets its report, then the folder is
    // put back and the next save fails, which makes four boxes in all.
    ASSERT_EQ(rmdir(blockers[2].c_str()), 0);
    window->SaveStreamService();
    ASSERT_EQ(mkdir(blockers[2].c_str(), 0755), 0);
    window->SaveStreamService();
    EXPECT_TRUE(gui::waitFor([&] { return boxes.texts.size() == 4; }));
    EXPECT_EQ(boxes.texts.back(), serviceText) << "told again after a save that went through";
    // Frees the three places again, so later saves to these files are not held up.
    for (const std::string& blocker : blockers)
        rmdir(blocker.c_str());
}

TEST(SceneFileTest, ManyChangesInOnePassSaveOnce)
{
    mainwindow* window = openMainWindowWithEngine();
    ASSERT_NE(window, nullptr);
    const std::string path = sceneFilePath();
    ASSERT_TRUE(gui::waitFor([&] { return os_file_exists(path.c_str()) && !window->projectDirty; }));
    // The state before the changes, which a single save would move into the backup.
    const std::string before = readFile(path);

    // The ten sources are added without returning to the event loop in between, so their save
    // requests can be joined into one.
    for (int i = 0; i < 10; ++i)
        addSource(window, "image_source", ("Picture " + std::to_string(i)).c_str());
    // "Picture 9" is the last one added, so a file that names it holds all ten. With two saves the
    // backup would hold a state with some of the pictures instead of the earlier one.
    ASSERT_TRUE(gui::waitFor([&] { return readFile(path).find("Picture 9") != std::string::npos; }));
    // Each save moves the previous file to the backup: one save, one step.
    EXPECT_EQ(readFile(path + ".bak"), before);
}
