// Profile upgrades: old profile files in, converted files out; a second run
// changes nothing more.

#include "ProfileUpgrades.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <obs-data.h>
#include <util/config-file.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using quorvel::test::TempHome;

namespace {

// Drives upgradeProfiles() over profile folders written to a temporary home and checks what it
// leaves on disk. A table row holds the starting text of the two files and the keys to look up
// later; writeProfile() lays the files down, the upgrade runs, and iniValue() and jsonValue() open
// the results afresh through libobs. The home must exist and the files must be written before the
// upgrade runs, since upgradeProfiles() takes no path. A second test compares whole file texts
// between runs, and a third builds its own folders to check which ones are visited.
struct Key {
    const char* section;
    const char* name;
    std::optional<std::string> value; // nothing: the key is absent
};

struct JsonKey {
    const char* name;
    std::optional<std::string> value; // strings compared as text, bools as "true"/"false"
};

// A row names only the keys it cares about: a key left out is not checked, and an empty list means
// that nothing in that file is looked at.
struct Case {
    const char* name;
    const char* basicIni;
    const char* streamJson; // null: no file
    // How many times upgradeProfiles() is called before the expectations are read.
    int runs;
    std::vector<Key> expectedIni;
    std::vector<JsonKey> expectedJson;
};

// A file that cannot be opened reads as an empty string, so a row without encoder settings
// compares empty with empty. Binary mode keeps line endings as they are on disk.
std::string readFile(const fs::path& path)
{
    std::ifstream file(path, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

void writeFile(const fs::path& path, const std::string& text)
{
    // The temporary stream closes at the end of this statement, so the text is on disk before the
    // upgrade opens the file. The parent folder has to exist already, because a stream does not
    // create it.
    std::ofstream(path, std::ios::binary) << text;
}

// A missing file and a missing key both give nothing, while a key present with an empty value
// gives an empty string.
std::optional<std::string> iniValue(const fs::path& path, const char* section, const char* name)
{
    config_t* config = nullptr;
    if (config_open(&config, path.c_str(), CONFIG_OPEN_EXISTING) != CONFIG_SUCCESS)
        return std::nullopt;
    std::optional<std::string> value;
    // Asking first keeps defaults out of the answer and avoids building a string from a null
    // pointer.
    if (config_has_user_value(config, section, name))
        value = config_get_string(config, section, name);
    // The value has been copied into the string by now; the pointer libobs returned belongs to the
    // config and dies with it.
    config_close(config);
    return value;
}

std::optional<std::string> jsonValue(const fs::path& path, const char* name)
{
    obs_data_t* data = obs_data_create_from_json_file(path.c_str());
    std::optional<std::string> value;
    // A file that is absent or does not parse leaves data null and the result empty.
    if (data && obs_data_has_user_value(data, name)) {
        // The lookup hands out a reference of its own, which is released below in addition to the
        // one on data.
        obs_data_item_t* item = obs_data_item_byname(data, name);
        if (obs_data_item_gettype(item) == OBS_DATA_BOOLEAN)
            value = obs_data_item_get_bool(item) ? "true" : "false";
        else
            value = obs_data_item_get_string(item);
        obs_data_item_release(&item);
    }
    obs_data_release(data);
    return value;
}

// Two rows share one input to pin down the order of work: after one run FFURL is split into /v and
// mkv while MaxRetries=7 still sits in SimpleOutput, and only the second run moves it to Output.
// In the Advanced row MaxRetries=5 moves, but SimpleOutput's RetryDelay=3 and Reconnect=false are
// dropped, not carried over. For x264 with a false cbr the buffer size decides: 0 gives CRF, 2500
// gives VBR.
const Case cases[] = {
    {"file address becomes folder and extension",
     "[AdvOut]\nFFURL=C:/videos/out.mp4\n", nullptr, 1,
     {{"AdvOut", "FFFilePath", "C:/videos"},
      {"AdvOut", "FFExtension", "mp4"},
      {"AdvOut", "FFOutputToFile", "true"},
      {"AdvOut", "FFURL", std::nullopt}},
     {}},
    {"extension starts at the first dot of the last element",
     "[AdvOut]\nFFURL=C:/videos/my.file.mp4\n", nullptr, 1,
     {{"AdvOut", "FFFilePath", "C:/videos"}, {"AdvOut", "FFExtension", "file.mp4"}},
     {}},
    {"a leading separator leaves an empty folder",
     "[AdvOut]\nFFURL=/a.mp4\n", nullptr, 1,
     {{"AdvOut", "FFFilePath", ""}, {"AdvOut", "FFExtension", "mp4"}},
     {}},
    {"network address stays",
     "[AdvOut]\nFFURL=rtmp://host/app/key.flv\n", nullptr, 1,
     {{"AdvOut", "FFURL", "rtmp://host/app/key.flv"}, {"AdvOut", "FFOutputToFile", std::nullopt}},
     {}},
    {"address without a dot stays",
     "[AdvOut]\nFFURL=C:/videos/out\n", nullptr, 1,
     {{"AdvOut", "FFURL", "C:/videos/out"}, {"AdvOut", "FFExtension", std::nullopt}},
     {}},
    {"an explicit FFOutputToFile keeps the address",
     "[AdvOut]\nFFOutputToFile=false\nFFURL=C:/videos/out.mp4\n", nullptr, 1,
     {{"AdvOut", "FFURL", "C:/videos/out.mp4"}},
     {}},
    {"advanced reconnect keys move to Output",
     "[Output]\nMode=Advanced\n[AdvOut]\nMaxRetries=5\n[SimpleOutput]\nRetryDelay=3\nReconnect=false\n", nullptr, 1,
     {{"Output", "MaxRetries", "5"},
      {"Output", "RetryDelay", std::nullopt},
      {"Output", "Reconnect", std::nullopt},
      {"AdvOut", "MaxRetries", std::nullopt},
      {"SimpleOutput", "RetryDelay", std::nullopt},
      {"SimpleOutput", "Reconnect", std::nullopt}},
     {}},
    {"lower-case advanced mode reads the simple section",
     "[Output]\nMode=advanced\n[AdvOut]\nMaxRetries=5\n[SimpleOutput]\nRetryDelay=3\n", nullptr, 1,
     {{"Output", "RetryDelay", "3"}, {"Output", "MaxRetries", std::nullopt}, {"AdvOut", "MaxRetries", std::nullopt}},
     {}},
    {"without a mode the reconnect keys stay",
     "[SimpleOutput]\nRetryDelay=3\n", nullptr, 1,
     {{"SimpleOutput", "RetryDelay", "3"}, {"Output", "RetryDelay", std::nullopt}},
     {}},
    {"both conversions need two runs: the first run",
     "[Output]\nMode=Simple\n[SimpleOutput]\nMaxRetries=7\n[AdvOut]\nFFURL=/v/a.mkv\n", nullptr, 1,
     {{"AdvOut", "FFExtension", "mkv"}, {"AdvOut", "FFFilePath", "/v"}, {"SimpleOutput", "MaxRetries", "7"}, {"Output", "MaxRetries", std::nullopt}},
     {}},
    {"both conversions need two runs: the second run",
     "[Output]\nMode=Simple\n[SimpleOutput]\nMaxRetries=7\n[AdvOut]\nFFURL=/v/a.mkv\n", nullptr, 2,
     {{"AdvOut", "FFExtension", "mkv"}, {"Output", "MaxRetries", "7"},
      {"SimpleOutput", "MaxRetries", std::nullopt}},
     {}},
    {"x264 without a buffer size turns to CRF",
     "[AdvOut]\nEncoder=obs_x264\n", R"({"cbr": false, "use_bufsize": true, "buffer_size": 0})", 1,
     {},
     {{"cbr", std::nullopt}, {"rate_control", "CRF"}}},
    {"x264 with a false cbr and a buffer size is VBR",
     "[AdvOut]\nEncoder=obs_x264\n", R"({"cbr": false, "use_bufsize": true, "buffer_size": 2500})", 1,
     {},
     {{"cbr", std::nullopt}, {"rate_control", "VBR"}}},
    {"x264 named in capitals without either key becomes CBR",
     "[AdvOut]\nEncoder=OBS_X264\n", R"({"bitrate": 2500})", 1,
     {},
     {{"rate_control", "CBR"}}},
    {"another encoder without either key is untouched",
     "[AdvOut]\nEncoder=obs_qsv11\n", R"({"bitrate": 2500})", 1,
     {},
     {{"rate_control", std::nullopt}}},
    {"another encoder's cbr still converts",
     "[AdvOut]\nEncoder=obs_qsv11\n", R"({"cbr": true})", 1,
     {},
     {{"cbr", std::nullopt}, {"rate_control", "CBR"}}},
    {"an existing rate control wins over x264's rule",
     "[AdvOut]\nEncoder=obs_x264\n", R"({"rate_control": "VBR"})", 1,
     {},
     {{"rate_control", "VBR"}}},
};

// The case's files as the profile "Untitled" of the home's data folder.
fs::path writeProfile(const TempHome& home, const Case& c)
{
    const fs::path profile = fs::path(home.dataFolder()) / "basic" / "profiles" / "Untitled";
    fs::create_directories(profile);
    writeFile(profile / "basic.ini", c.basicIni);
    // Without the text no file is written, which differs from writing an empty one.
    if (c.streamJson)
        writeFile(profile / "streamEncoder.json", c.streamJson);
    return profile;
}

} // namespace

TEST(ProfileUpgrades, OldProfilesBecomeNewOnes)
{
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Built anew for each row, and before the files, whose path comes from its data folder.
        TempHome home;
        const fs::path profile = writeProfile(home, c);

        for (int run = 0; run < c.runs; ++run)
            upgradeProfiles();

        // Optionals are compared whole, so an expected absence fails on an empty value, and the
        // other way round.
        for (const Key& key : c.expectedIni)
            EXPECT_EQ(iniValue(profile / "basic.ini", key.section, key.name), key.value)
                << key.section << "/" << key.name;
        for (const JsonKey& key : c.expectedJson)
            EXPECT_EQ(jsonValue(profile / "streamEncoder.json", key.name), key.value) << key.name;
    }
}

TEST(ProfileUpgrades, ConvertedProfilesStayAsTheyAre)
{
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempHome home;
        const fs::path profile = writeProfile(home, c);

        // Two runs whatever the row's own count, because a profile needing both conversions
        // settles only after the second. The third run is the one under test.
        upgradeProfiles();
        upgradeProfiles();
        const std::string ini = readFile(profile / "basic.ini");
        const std::string json = readFile(profile / "streamEncoder.json");
        upgradeProfiles();
        // Comparing text instead of values also catches keys that were merely reordered or
        // rewritten.
        EXPECT_EQ(readFile(profile / "basic.ini"), ini);
        EXPECT_EQ(readFile(profile / "streamEncoder.json"), json);
    }
}

TEST(ProfileUpgrades, EveryProfileFolderIsVisitedAndStrayFilesAreSkipped)
{
    TempHome home;
    const fs::path profiles = fs::path(home.dataFolder()) / "basic" / "profiles";
    // Two convertible profiles, so that stopping after the first would show.
    for (const char* name : {"One", "Two"}) {
        fs::create_directories(profiles / name);
        writeFile(profiles / name / "basic.ini", "[AdvOut]\nFFURL=/v/a.mp4\n");
    }
    writeFile(profiles / "basic.ini", "[AdvOut]\nFFURL=/v/a.mp4\n");      // a file, not a profile
    fs::create_directories(profiles / "Empty");                           // no basic.ini: none is created
    writeFile(profiles / "Empty" / "streamEncoder.json", R"({"cbr": true})");

    upgradeProfiles();

    EXPECT_EQ(iniValue(profiles / "One" / "basic.ini", "AdvOut", "FFExtension"), "mp4");
    EXPECT_EQ(iniValue(profiles / "Two" / "basic.ini", "AdvOut", "FFExtension"), "mp4");
    // The address is still there, so the stray file was not converted although its text matches
    // the profiles' own.
    EXPECT_EQ(iniValue(profiles / "basic.ini", "AdvOut", "FFURL"), "/v/a.mp4");
    EXPECT_FALSE(fs::exists(profiles / "Empty" / "basic.ini"));
    // The same JSON loses its cbr in the table's obs_qsv11 row, where a basic.ini lies beside it;
    // here, without one, it stays.
    EXPECT_EQ(jsonValue(profiles / "Empty" / "streamEncoder.json", "cbr"), "true");
}
