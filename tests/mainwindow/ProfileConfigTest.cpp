/*
 * Checks how the main window opens a profile: where its files lie, which defaults it reads, how
 * old keys are converted and what is written back. The fixture puts a profile name into the global
 * config and builds a window, which is never shown. A test then writes basic.ini if it needs one,
 * calls OpenProfileConfig(), and compares both the config in memory and the bytes on disk.
 */
#include "ObsManager.h"
#include "Platform.h"
#include "mainwindow.h"

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QScreen>

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

// Each test works on a profile folder of its own name.
class ProfileConfigTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The test's name becomes the folder's name, so no test finds files left by another. It
        // goes into the config before the window is built, so the window never starts on the
        // previous test's profile.
        profile = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        config_set_string(ObsManager::instance()->GlobalConfig(), "Basic", "ProfileDir", profile.c_str());
        window = std::make_unique<mainwindow>();
    }

    // Spells the path out on its own, so that it can serve as the expected value for
    // BuildProfilePath().
    QString profileFile(const char* file) const
    {
        return dataFolderPath() + QStringLiteral("/basic/profiles/") + QString::fromStdString(profile) + QLatin1Char('/')
            + QLatin1String(file);
    }
    // The folder is made first because QFile doesn't create one. Opening for writing alone empties
    // the file, so nothing of an earlier row remains.
    void writeBasicIni(const QByteArray& text) const
    {
        QDir().mkpath(QFileInfo(profileFile("basic.ini")).absolutePath());
        QFile file(profileFile("basic.ini"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text);
    }
    QByteArray basicIni() const
    {
        QFile file(profileFile("basic.ini"));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    std::string profile;
    std::unique_ptr<mainwindow> window;
};

// The file is compared whole: defaults are answered from memory, and one that was written to disk
// would show up here.
TEST_F(ProfileConfigTest, FreshProfileHoldsOnlyItsNameAndReadsEveryDefault)
{
    ASSERT_TRUE(window->OpenProfileConfig());
    EXPECT_EQ(basicIni(), QByteArray("[General]\nName=Untitled\n"));

    config_t* config = window->GetProfileConfig();
    const QRect primary = QGuiApplication::primaryScreen()->geometry();
    const std::string videos = GetVideosFolderPath();
    const struct {
        const char* section;
        const char* key;
        std::string expected;
    } texts[] = {
        {"Output", "Mode", "Simple"},
        {"Output", "FilenameFormatting", "%CCYY-%MM-%DD %hh-%mm-%ss"},
        {"SimpleOutput", "StreamEncoder", "x264"},
        {"SimpleOutput", "Preset", "veryfast"},
        {"SimpleOutput", "FilePath", videos},
        {"AdvOut", "Encoder", "obs_x264"},
        {"AdvOut", "RecEncoder", "none"},
        {"AdvOut", "RecFilePath", videos},
        {"AdvOut", "FFExtension", "mp4"},
        {"Video", "FPSCommon", "30"},
        {"Video", "ColorFormat", "NV12"},
        {"Video", "ColorSpace", "601"},
        {"Video", "ColorRange", "Partial"},
        {"Video", "ScaleType", "bicubic"},
        {"Audio", "ChannelSetup", "Stereo"},
    };
    for (const auto& row : texts) {
        const char* value = config_get_string(config, row.section, row.key);
        EXPECT_EQ(std::string(value ? value : "(none)"), row.expected) << row.section << "/" << row.key;
    }
    const struct {
        const char* section;
        const char* key;
        uint64_t expected;
    } numbers[] = {
        {"Output", "DelaySec", 20},     {"Output", "RetryDelay", 10},      {"Output", "MaxRetries", 20},
        {"SimpleOutput", "VBitrate", 2000}, {"SimpleOutput", "ABitrate", 160}, {"AdvOut", "TrackIndex", 1},
        {"AdvOut", "RecTracks", 1},     {"AdvOut", "FFVBitrate", 2000},    {"AdvOut", "Track4Bitrate", 160},
        {"Video", "BaseCX", uint64_t(primary.width())}, {"Video", "BaseCY", uint64_t(primary.height())},
        {"Video", "OutputCX", uint64_t(primary.width())}, {"Video", "OutputCY", uint64_t(primary.height())},
        {"Video", "FPSType", 2},        {"Video", "FPSDen", 1},            {"Audio", "SampleRate", 44100},
        {"Bullet", "FontSize", 0},
    };
    for (const auto& row : numbers)
        EXPECT_EQ(config_get_uint(config, row.section, row.key), row.expected) << row.section << "/" << row.key;
    const struct {
        const char* section;
        const char* key;
        bool expected;
    } flags[] = {
        {"Output", "Reconnect", true},   {"Output", "DelayEnable", false},    {"Output", "DelayPreserve", true},
        {"SimpleOutput", "EnforceBitrate", true}, {"AdvOut", "ApplyServiceSettings", true},
        {"AdvOut", "FFOutputToFile", true}, {"Live", "ShowArgsOnTool", true}, {"Live", "ShowArgsOnDesktop", false},
        {"Bullet", "Enabled", false},
    };
    for (const auto& row : flags)
        EXPECT_EQ(config_get_bool(config, row.section, row.key), row.expected) << row.section << "/" << row.key;
}

// Types 0 and 3 look the rate up by its text, type 1 takes FPSInt over 1, and type 2 takes FPSNum
// over FPSDen without reducing, so 50/2 stays 50/2. The text has to match exactly: "29.97" gives
// 30000/1001, but "29.970" is not known and falls back to 30/1.
TEST_F(ProfileConfigTest, FrameRateFollowsTheTypeAndTheCommonTable)
{
    ASSERT_TRUE(window->OpenProfileConfig());
    config_t* config = window->GetProfileConfig();
    const struct {
        uint64_t type;
        const char* common;
        uint64_t fpsInt, fpsNum, fpsDen;
        uint32_t numerator, denominator;
    } cases[] = {
        {0, "29.97", 0, 0, 0, 30000, 1001}, {0, "59.94", 0, 0, 0, 60000, 1001}, {0, "10", 0, 0, 0, 10, 1},
        {0, "25", 0, 0, 0, 25, 1},          {0, "48", 0, 0, 0, 48, 1},          {0, "60", 0, 0, 0, 60, 1},
        {0, "30", 0, 0, 0, 30, 1},          {0, "29.970", 0, 0, 0, 30, 1},      {3, "20", 0, 0, 0, 20, 1},
        {1, "60", 24, 0, 0, 24, 1},         {2, "60", 0, 50, 2, 50, 2},         {2, "60", 0, 30, 1, 30, 1},
    };
    for (const auto& row : cases) {
        // All five keys are set for each row, so no value is carried over from the row before.
        config_set_uint(config, "Video", "FPSType", row.type);
        config_set_string(config, "Video", "FPSCommon", row.common);
        config_set_uint(config, "Video", "FPSInt", row.fpsInt);
        config_set_uint(config, "Video", "FPSNum", row.fpsNum);
        config_set_uint(config, "Video", "FPSDen", row.fpsDen);
        uint32_t numerator = 0, denominator = 0;
        window->ReadFrameRate(numerator, denominator);
        EXPECT_EQ(numerator, row.numerator) << "type " << row.type << " common " << row.common;
        EXPECT_EQ(denominator, row.denominator) << "type " << row.type << " common " << row.common;
    }
}

// The old key held a track number counted from 1, the new one holds a bit per track: index 3
// becomes 1 << 2 = 4, index 1 becomes 1, and 0 stays 0. If RecTracks is already in the file it
// wins, and the old key is left alone.
TEST_F(ProfileConfigTest, OldRecordingTrackIndexBecomesATrackMask)
{
    const struct {
        QByteArray file;
        uint64_t tracks;
        bool indexKept;
    } cases[] = {
        {"[AdvOut]\nRecTrackIndex=3\n", 4, false},
        {"[AdvOut]\nRecTrackIndex=1\n", 1, false},
        {"[AdvOut]\nRecTrackIndex=0\n", 0, false},
        {"[AdvOut]\nRecTrackIndex=2\nRecTracks=8\n", 8, true},
    };
    for (const auto& row : cases) {
        writeBasicIni(row.file);
        ASSERT_TRUE(window->OpenProfileConfig());
        // Fetched again after each open, since a pointer from the previous row may no longer be
        // the window's config.
        config_t* config = window->GetProfileConfig();
        EXPECT_EQ(config_get_uint(config, "AdvOut", "RecTracks"), row.tracks) << row.file.constData();
        EXPECT_EQ(config_has_user_value(config, "AdvOut", "RecTrackIndex"), row.indexKept) << row.file.constData();
        EXPECT_EQ(basicIni().contains("RecTrackIndex"), row.indexKept) << "saved at once: " << row.file.constData();
    }
}

TEST_F(ProfileConfigTest, ProfilePathsAndTheirFailures)
{
    char path[512];
    ASSERT_GT(window->BuildProfilePath(path, sizeof(path), "service.json"), 0);
    EXPECT_EQ(QString::fromUtf8(path), profileFile("service.json"));
    // An empty file name gives the profile folder itself, without a slash at the end, which is why
    // one is added before comparing.
    ASSERT_GT(window->BuildProfilePath(path, sizeof(path), ""), 0);
    EXPECT_EQ(QString::fromUtf8(path) + QStringLiteral("/x"), profileFile("x"));
    // Failure is reported as zero or less, so callers must test for a result above zero before
    // they use the buffer.
    EXPECT_LE(window->BuildProfilePath(nullptr, 512, "basic.ini"), 0);

    // A folder name of 600 characters can't fit the 512 byte buffer. Opening the profile has to
    // fail on it as well, not carry on with a cut path.
    config_set_string(ObsManager::instance()->GlobalConfig(), "Basic", "ProfileDir", std::string(600, 'p').c_str());
    EXPECT_LE(window->BuildProfilePath(path, sizeof(path), "basic.ini"), 0) << "a path longer than the buffer";
    EXPECT_FALSE(window->OpenProfileConfig());
}

// With OutputCType 0 the saved 1600 gives way to the primary screen's width, for example 1920;
// with 1 it stays 1600.
TEST_F(ProfileConfigTest, OutputSizeFollowsThePrimaryScreenUnlessFixed)
{
    const QRect primary = QGuiApplication::primaryScreen()->geometry();
    const struct {
        uint64_t type;
        uint64_t expectedWidth;
    } cases[] = {{0, uint64_t(primary.width())}, {1, 1600}};
    for (const auto& row : cases) {
        writeBasicIni(QByteArray("[Video]\nOutputCX=1600\nOutputCY=900\nOutputCType=") + QByteArray::number(quint64(row.type))
                      + "\n");
        ASSERT_TRUE(window->OpenProfileConfig());
        window->FollowPrimaryScreenSize();
        config_t* config = window->GetProfileConfig();
        EXPECT_EQ(config_get_uint(config, "Video", "OutputCX"), row.expectedWidth) << "type " << row.type;
        // The file is read again to see that the new size was stored, not just changed in memory.
        EXPECT_EQ(basicIni().contains(QByteArray("OutputCX=") + QByteArray::number(quint64(row.expectedWidth))), true)
            << "type " << row.type;
    }
}

} // namespace
