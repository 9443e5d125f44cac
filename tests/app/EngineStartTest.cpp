// The engine set-up writes the installation's manifest when global.ini asks
// for it, off the way to the first preview frame: the window comes up first,
// and the manifest follows, complete.

#include "EngineWindowFixture.h"
#include "FileManifest.h"
#include "GuiDriver.h"
#include "ObsManager.h"
#include "Platform.h"
#include "TestSupport.h"
#include "VersionCheck.h"
#include "mainwindow.h"

#include <QFile>

#include <filesystem>
#include <fstream>

using namespace quorvel::test;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

void writeText(const std::string& path, const std::string& text)
{
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path) << text;
}

} // namespace

TEST(EngineStartTest, ManifestAskedForInGlobalIniIsWrittenWholeAfterTheWindowOpens)
{
    // An installed tree of our own whose modules are the staged ones.
    TempDir root;
    fs::create_directory_symlink(stageDir() + "/obs-plugins", root.path() + "/obs-plugins");
    fs::create_directory_symlink(stageDir() + "/data", root.path() + "/data");
    writeText(root.path() + "/bin/64bit/QuorvelLive", "the program\n");
    writeText(root.path() + "/Updater", "the updater\n");
    writeText(root.path() + "/share/quorvel-live/installed-files.txt", "bin/64bit/QuorvelLive\nUpdater\n");
    setUpdateRootForTests(QString::fromStdString(root.path()));

    config_set_bool(ObsManager::instance()->GlobalConfig(), "Version", "GenerateManifest", true);
    writeProfile("[Video]\nBaseCX=640\nBaseCY=360\nOutputCX=640\nOutputCY=360\n");
    mainwindow* window = openMainWindowWithEngine();
    ASSERT_NE(window, nullptr);

    char name[512];
    const QByteArray relative = QStringLiteral("QuorvelCastrel/FileInfo_%1.ini").arg(currentVersion()).toUtf8();
    ASSERT_GT(userConfigPath(name, sizeof name, relative.constData()), 0);
    const QString path = QString::fromUtf8(name);
    const FileHashMap installed = scanInstalledFiles(QString::fromStdString(root.path()));
    ASSERT_EQ(installed.size(), 2);
    FileHashMap written;
    // The file is replaced whole, so what parses is the finished list.
    EXPECT_TRUE(gui::waitFor([&] {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            return false;
        written = parseManifest(file.readAll());
        return written.size() == installed.size();
    }, 60s)) << path.toStdString() << " lists " << written.size() << " files";
    EXPECT_TRUE(written == installed);
}
