// Damaged files in the data folder: a folder standing where a file belongs,
// garbage, binary, a scene file without a scene. The window still comes up
// after the sign-in, what stood there is kept aside as it was, the log says
// so, and a good backup is what the window shows.

#include "EngineWindowFixture.h"
#include "SceneTestSupport.h"

#include "LogFiles.h"
#include "ObsManager.h"
#include "TestSupport.h"

#include <util/platform.h>

#include <sys/stat.h>

#include <cstdio>
#include <fstream>

using namespace quorvel::test;

namespace {

enum class Damage { Folder, Garbage, Binary, NoScene };

struct DamagedFile {
    const char* name;
    const char* file; // below the data folder
    Damage damage;
    const char* profile = nullptr; // basic.ini written first, when given
};

void PrintTo(const DamagedFile& row, std::ostream* out)
{
    *out << row.name;
}

std::string dataPath(const char* relative)
{
    char path[512];
    const std::string name = std::string("QuorvelCastrel/") + relative;
    return userConfigPath(path, sizeof(path), name.c_str()) > 0 ? path : std::string();
}

void writeBytes(const std::string& path, const std::string& bytes)
{
    os_mkdirs(path.substr(0, path.rfind('/')).c_str());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

bool isFolder(const std::string& path)
{
    struct stat status = {};
    return ::stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

bool isFileOrMissing(const std::string& path)
{
    struct stat status = {};
    return ::lstat(path.c_str(), &status) != 0 || S_ISREG(status.st_mode);
}

constexpr const char* kAdvancedOutput = "[Output]\nMode=Advanced\n[AdvOut]\nEncoder=obs_x264\nRecEncoder=obs_x264\n";

const std::string kBinary("\x7f" "ELF\x02\x01\x01\0\0\0\xff\xfe\x00\x10", 15);
const std::string kGarbage = "this is no settings file\n%%%% <html> {\n";
const std::string kNoScene = R"({"current_scene": "DefaultScene", "sources": [{"id": "image_source", "name": "Lone"}]})";

// The damage as it is written, and what must come back from aside.
std::string damagedContent(Damage damage)
{
    switch (damage) {
    case Damage::Garbage:
        return kGarbage;
    case Damage::Binary:
        return kBinary;
    case Damage::NoScene:
        return kNoScene;
    case Damage::Folder:
        break;
    }
    return "a file the user keeps in the folder\n";
}

class DamagedStoredFileTest : public ::testing::TestWithParam<DamagedFile> {};

} // namespace

TEST_P(DamagedStoredFileTest, WindowComesUpAndTheDamagedFileIsKeptAside)
{
    const DamagedFile& row = GetParam();
    const std::string path = dataPath(row.file);
    ASSERT_FALSE(path.empty());
    const std::string content = damagedContent(row.damage);
    if (row.profile)
        writeProfile(row.profile);
    if (row.damage == Damage::Folder) {
        std::remove(path.c_str());
        ASSERT_EQ(os_mkdirs(path.c_str()), MKDIR_SUCCESS);
        writeBytes(path + "/inside.txt", content);
    } else {
        writeBytes(path, content);
    }
    const QtMessageHandler previous = qInstallMessageHandler(logMessageHandler);
    // A damaged scene file is reported in a message box.
    MessageLog boxes;

    // global.ini is read at start-up; everything else after the sign-in.
    ObsManager& app = *ObsManager::instance();
    ASSERT_TRUE(app.initUserData());
    mainwindow* window = openMainWindowWithEngine();
    qInstallMessageHandler(previous);
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(window->isVisible());
    EXPECT_NE(window->GetProfileConfig(), nullptr);
    EXPECT_NE(window->outputHandler, nullptr);
    EXPECT_TRUE(window->GetSingleScene());

    const std::string aside = path + ".unreadable";
    if (row.damage == Damage::Folder) {
        EXPECT_TRUE(isFolder(aside)) << aside;
        EXPECT_EQ(readFile(aside + "/inside.txt"), content) << "the folder is kept with what it holds";
    } else {
        EXPECT_EQ(readFile(aside), content) << "kept aside byte for byte";
    }
    EXPECT_TRUE(isFileOrMissing(path)) << "a file, if anything, stands there now";
    const std::string log = readFile((logFolderPath() + QStringLiteral("/debug.log")).toStdString());
    EXPECT_NE(log.find("kept as " + aside), std::string::npos) << log;

    // What the program writes from now on goes to the file, not into what
    // was kept aside.
    window->Shutdown();
    EXPECT_TRUE(isFileOrMissing(path));
    if (row.damage == Damage::Folder)
        EXPECT_EQ(readFile(aside + "/inside.txt"), content);
    else
        EXPECT_EQ(readFile(aside), content);
}

INSTANTIATE_TEST_SUITE_P(
    Files, DamagedStoredFileTest,
    ::testing::Values(DamagedFile{"GlobalIniFolder", "global.ini", Damage::Folder},
                      DamagedFile{"GlobalIniGarbage", "global.ini", Damage::Garbage},
                      DamagedFile{"GlobalIniBinary", "global.ini", Damage::Binary},
                      DamagedFile{"BasicIniFolder", "basic/profiles/Untitled/basic.ini", Damage::Folder},
                      DamagedFile{"BasicIniGarbage", "basic/profiles/Untitled/basic.ini", Damage::Garbage},
                      DamagedFile{"BasicIniBinary", "basic/profiles/Untitled/basic.ini", Damage::Binary},
                      // The profile upgrade and the advanced output read them.
                      DamagedFile{"StreamEncoderFolder", "basic/profiles/Untitled/streamEncoder.json", Damage::Folder,
                                  kAdvancedOutput},
                      DamagedFile{"StreamEncoderBackupFolder", "basic/profiles/Untitled/streamEncoder.json.bak",
                                  Damage::Folder, kAdvancedOutput},
                      DamagedFile{"RecordEncoderFolder", "basic/profiles/Untitled/recordEncoder.json", Damage::Folder,
                                  kAdvancedOutput},
                      DamagedFile{"ServiceFolder", "basic/profiles/Untitled/service.json", Damage::Folder},
                      DamagedFile{"ServiceBackupFolder", "basic/profiles/Untitled/service.json.bak", Damage::Folder},
                      DamagedFile{"SceneFileFolder", "basic/scenes/Default.json", Damage::Folder},
                      DamagedFile{"SceneBackupFolder", "basic/scenes/Default.json.bak", Damage::Folder},
                      DamagedFile{"SceneFileBinary", "basic/scenes/Default.json", Damage::Binary},
                      DamagedFile{"SceneFileWithoutScene", "basic/scenes/Default.json", Damage::NoScene}),
    [](const ::testing::TestParamInfo<DamagedFile>& info) { return std::string(info.param.name); });
