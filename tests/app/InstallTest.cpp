// The installed tree that cmake --install lays out in a folder the user
// owns: the program with every library of ours beside it, Qt's Chinese
// texts, the launcher.

#include "TestSupport.h"

#include <QTranslator>

#include <gtest/gtest.h>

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

} // namespace
