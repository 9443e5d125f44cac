// The installed tree that cmake --install lays out in a folder the user
// owns: the program with every library of ours beside it, Qt's Chinese
// texts, the launcher.

#include "StandIn.h"
#include "TestSupport.h"

#include <QSharedMemory>
#include <QTranslator>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

using namespace quorvel::test;
namespace fs = std::filesystem;

namespace {

std::string readText(const fs::path& path)
{
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

TEST(InstallTest, TreeHoldsTheProgramItsLibrariesAndTheLauncher)
{
    TempDir root("quorvel-install");
    std::string output;
    ASSERT_EQ(runCommand({"cmake", "--install", buildDir(), "--prefix", root.path()}, &output, 300s), 0) << output;

    const fs::path bin = fs::path(root.path()) / "bin/64bit";
    const fs::path program = bin / "QuorvelLive";
    ASSERT_TRUE(fs::exists(program));
    EXPECT_TRUE(fs::exists(bin / "languages/qt_zh_CN.qm"));

    // Every library of ours resolves to the copy beside the program.
    std::string libraries;
    ASSERT_EQ(runCommand({"ldd", program.string()}, &libraries), 0);
    EXPECT_EQ(libraries.find("not found"), std::string::npos) << libraries;
    for (const char* library : {"libCastrel_Common.so", "libCastrel_Socket.so"}) {
        const size_t at = libraries.find(library);
        ASSERT_NE(at, std::string::npos) << library << "\n" << libraries;
        const std::string line = libraries.substr(at, libraries.find('\n', at) - at);
        EXPECT_NE(line.find(bin.string()), std::string::npos) << line;
    }

    const std::string launcher = readText(fs::path(root.path()) / "share/applications/quorvel-live.desktop");
    EXPECT_NE(launcher.find("Exec=" + program.string() + "\n"), std::string::npos) << launcher;
    EXPECT_TRUE(fs::exists(fs::path(root.path()) / "share/icons/quorvel-live.png"));

    // The installed program runs from there: an argument it doesn't answer
    // ends it at once with -1.
    EXPECT_EQ(runCommand({program.string(), "not-a-login"}), 255);
}

// The Qt catalogue beside the program names further catalogues that it loads
// from its own folder; a tree without them leaves Qt's file, colour and font
// choosers in English.
TEST(InstallTest, QtDialogsOfTheInstalledProgramSpeakChinese)
{
    TempDir root("quorvel-install-languages");
    std::string output;
    ASSERT_EQ(runCommand({"cmake", "--install", buildDir(), "--prefix", root.path()}, &output, 300s), 0) << output;

    QTranslator translator;
    const std::string catalogue = (fs::path(root.path()) / "bin/64bit/languages/qt_zh_CN.qm").string();
    ASSERT_TRUE(translator.load(QString::fromStdString(catalogue))) << catalogue;
    struct Text {
        const char* context;
        const char* source;
    };
    const Text texts[] = {
        {"QPlatformTheme", "Cancel"},
        {"QFileDialog", "Look in:"},
        {"QColorDialog", "&Red:"},
        {"QFontDialog", "Font st&yle"},
    };
    for (const Text& text : texts) {
        const QString translated = translator.translate(text.context, text.source);
        EXPECT_FALSE(translated.isEmpty()) << text.context << " " << text.source;
        EXPECT_NE(translated, QString::fromLatin1(text.source)) << text.context;
    }
}

// A tree in a folder whose name holds a space, quotes and "$": both desktop
// entries pass the validator, the desktop starts the program from the
// launcher, and the link handler hands a login link over.
TEST(InstallTest, TheLauncherAndTheLinkHandlerStartFromAnyFolder)
{
    TempDir root("quorvel-install-named");
    const std::string prefix = root.path() + "/Quorvel Live's \"tree\" $HOME";
    std::string output;
    ASSERT_EQ(runCommand({"cmake", "--install", buildDir(), "--prefix", prefix}, &output, 300s), 0) << output;
    const std::string launcher = prefix + "/share/applications/quorvel-live.desktop";
    const std::string handler = prefix + "/bin/64bit/quorvel-url-handler.desktop";
    for (const std::string& entry : {launcher, handler}) {
        std::string verdict;
        EXPECT_EQ(runCommand({"desktop-file-validate", entry}, &verdict), 0) << entry << "\n" << verdict;
        EXPECT_EQ(verdict.find("error"), std::string::npos) << verdict;
    }

    TempHome home;
    XvfbServer display;
    TempDir tmp("quorvel-install-named-tmp");
    const char* oldTmp = std::getenv("TMPDIR");
    const std::string savedTmp = oldTmp ? oldTmp : "";
    ::setenv("TMPDIR", tmp.path().c_str(), 1);

    // What the desktop starts outlives gio, as it outlives the desktop's own
    // launcher: a session of its own keeps it out of the command's group,
    // which ends with the command.
    // The link handler: the program it starts puts the payload into the segment.
    ASSERT_EQ(runCommand({"setsid", "-w", "gio", "launch", handler, "quorvel://login?data=abc"}, &output), 0) << output;
    QSharedMemory segment(QStringLiteral("castrelthirdlogin"));
    EXPECT_TRUE(waitUntil(
        [&] {
            if (!segment.isAttached() && !segment.attach())
                return false;
            segment.lock();
            const bool handed = std::string(static_cast<const char*>(segment.constData()), 3) == "abc";
            if (handed)
                static_cast<char*>(segment.data())[segment.size() - 1] = '0';
            segment.unlock();
            return handed;
        },
        20s))
        << "the link never reached the program";

    // The launcher: the program runs from the installed tree.
    const std::string bin = fs::path(prefix + "/bin/64bit").lexically_normal().string();
    ASSERT_EQ(runCommand({"setsid", "-w", "gio", "launch", launcher}, &output), 0) << output;
    EXPECT_TRUE(waitUntil([&] { return fs::exists(home.dataFolder() + "/global.ini"); }, 30s))
        << "the launcher started nothing";
    for (pid_t pid : processesRunningFrom(bin))
        ::kill(pid, SIGKILL);
    if (savedTmp.empty())
        ::unsetenv("TMPDIR");
    else
        ::setenv("TMPDIR", savedTmp.c_str(), 1);
}

} // namespace
