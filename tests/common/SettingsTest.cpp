/*
 * Checks how settings are resolved: a built-in default, overridden by settings.ini, overridden in
 * turn by an environment variable. The fixture points the configuration folder at a temporary one,
 * so a user's own file plays no part. Values change only through the file or environment followed
 * by settings::reload(), which is why every change here is paired with that call.
 */
#include "QuorvelSettings.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;
namespace settings = quorvel::settings;

namespace {

class SettingsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The process id keeps test processes running at the same time out of each other's folder.
        folder_ = fs::temp_directory_path() / ("quorvel-settings-" + std::to_string(::getpid()));
        fs::create_directories(folder_ / "QuorvelCastrel");
        ::setenv("XDG_CONFIG_HOME", folder_.c_str(), 1);
        ::unsetenv("QUORVEL_SETTINGS_FILE");
        ::unsetenv("QUORVEL_CHAT_SERVER_PORT");
        settings::reload();
    }
    void TearDown() override
    {
        ::unsetenv("QUORVEL_CHAT_SERVER_PORT");
        // Removed before the reload, so that this test's file can't be read again.
        fs::remove_all(folder_);
        settings::reload();
    }
    void writeFile(const std::string& content)
    {
        // The unnamed stream closes at the end of this statement, so the content is on file before
        // the reload reads it.
        std::ofstream(folder_ / "QuorvelCastrel" / "settings.ini") << content;
        settings::reload();
    }
    fs::path folder_;
};

} // namespace

TEST_F(SettingsTest, DefaultsPointAtLoopback)
{
    EXPECT_EQ(settings::filePath(), (folder_ / "QuorvelCastrel" / "settings.ini").string());
    EXPECT_EQ(settings::text("rememberedAccountsKey"), "Lr7&tN2w");
    EXPECT_EQ(settings::text("thirdLoginDataKey"), "Pq3!vX8m");
    EXPECT_EQ(settings::integer("chatServerPort"), 8081);
    for (const std::string& name : settings::names()) {
        const std::string value = settings::text(name);
        // True only when the value starts with "http"; other settings, such as keys and ports, are
        // passed over.
        if (value.rfind("http", 0) == 0) {
            EXPECT_NE(value.find("://127.0.0.1:"), std::string::npos) << name << "=" << value;
        }
    }
    EXPECT_THROW(settings::text("noSuchSetting"), std::out_of_range);
}

TEST_F(SettingsTest, FileThenEnvironmentOverride)
{
    // The length, 159, counts the NUL byte; without it the string would end there and lose the
    // platformBaseUrl line. Adjust it whenever the text changes.
    writeFile(std::string("# demo\n chatServerPort = 9000 \nunknownName=1\nupdateBaseUrl=http://127.0.0.1:1/u\nbroken line\n"
                          "chatServerHost=127.0.0.1\0.5\r\nplatformBaseUrl=http://127.0.0.1:2/p\r\n",
                          159));
    EXPECT_EQ(settings::text("platformBaseUrl"), "http://127.0.0.1:2/p");
    EXPECT_EQ(settings::text("chatServerHost"), "127.0.0.1") << "a line with a NUL byte is no setting";
    EXPECT_EQ(settings::integer("chatServerPort"), 9000);
    EXPECT_EQ(settings::text("updateBaseUrl"), "http://127.0.0.1:1/u");

    ::setenv("QUORVEL_CHAT_SERVER_PORT", "9100", 1);
    settings::reload();
    EXPECT_EQ(settings::integer("chatServerPort"), 9100);

    ::setenv("QUORVEL_CHAT_SERVER_PORT", "not-a-number", 1);
    settings::reload();
    // An unusable variable leads to the default 8081, not back to the file's 9000.
    EXPECT_EQ(settings::integer("chatServerPort"), 8081);
}

TEST(SettingsNames, EnvironmentNameIsUpperSnakeCase)
{
    EXPECT_EQ(settings::environmentName("chatServerHost"), "QUORVEL_CHAT_SERVER_HOST");
    EXPECT_EQ(settings::environmentName("updateBaseUrl"), "QUORVEL_UPDATE_BASE_URL");
}
