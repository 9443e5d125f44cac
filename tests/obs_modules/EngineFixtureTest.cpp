#include "ObsTestEngine.h"

#include <obs.hpp>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <set>
#include <utility>
#include <string>

using namespace quorvel::test;

namespace {

std::multiset<std::string> loadedModuleFiles()
{
    std::multiset<std::string> names;
    obs_enum_modules(
        [](void* param, obs_module_t* module) {
            static_cast<std::multiset<std::string>*>(param)->insert(obs_get_module_file_name(module));
        },
        &names);
    return names;
}

std::set<std::string> stagedModuleFiles()
{
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(stageDir() + "/obs-plugins/64bit"))
        if (entry.path().extension() == ".so")
            names.insert(entry.path().filename().string());
    return names;
}

} // namespace

TEST(ObsEngineFixture, StartsRendersAndReadsBackAnEmptyScene)
{
    ObsTestEngine engine;
    OBSSceneAutoRelease scene = obs_scene_create("empty");
    const Picture picture = engine.render(obs_scene_get_source(scene), 64, 48);
    ASSERT_EQ(picture.width, 64u);
    ASSERT_EQ(picture.height, 48u);
    EXPECT_EQ(picture.countOpaque(), 0u);
}

// The program's working folder is its own folder, so libobs's relative module
// path reaches our modules too, paired with the system's data folder. Each
// module must still load exactly once, with no duplicate registrations, and
// with the data folder that holds its data (its locale names the type).
TEST(ObsEngineFixture, ModuleFolderReachedThroughTwoPathsLoadsEachModuleOnceWithItsData)
{
    TempDir links;
    const std::string staged = stageDir() + "/obs-plugins/64bit";
    const std::string linked = links.path() + "/plugins";
    std::filesystem::create_directory_symlink(staged, linked);

    ObsEngineOptions options;
    options.extraModulePaths = {
        {linked, links.path() + "/no-data/%module%"},
        {staged + "/../64bit", stageDir() + "/data/obs-plugins/%module%"},
    };
    ObsTestEngine engine(options);

    const auto loaded = loadedModuleFiles();
    const auto stagedFiles = stagedModuleFiles();
    ASSERT_TRUE(stagedFiles.count("quorvel-image.so"));
    EXPECT_EQ(loaded.count("quorvel-image.so"), 1u);
    for (const auto& file : stagedFiles)
        EXPECT_LE(loaded.count(file), 1u) << file;
    EXPECT_EQ(engine.countLog("already exists"), 0u);
    EXPECT_EQ(engine.countLog("Duplicate library"), 0u);

    EXPECT_STREQ(obs_source_get_display_name("image_source"), "Image");
    OBSSourceAutoRelease filter = obs_source_create("chroma_key_filter", "key", nullptr, nullptr);
    EXPECT_NE(filter.Get(), nullptr) << "the filter's effect comes from its data folder";
}

// Every kind of object our modules provide, made, used and let go while
// the engine runs: once the engine has shut down, libobs's allocation
// count must be back to zero (a bare engine leaves nothing either), so any
// module data left behind by a destroy or an unload shows here.
TEST(ObsEngineFixture, ModuleObjectsLeaveNothingBehindAfterShutdown)
{
    const char* sources[] = {"image_source",   "text_ft2_source",      "ffmpeg_source",
                             "dshow_input",    "window_capture",       "game_capture",
                             "monitor_capture", "wasapi_input_capture", "wasapi_output_capture",
                             "chroma_key_filter"};
    // Each made with its properties, which are let go with it.
    const auto made = [](const auto& object, auto properties) {
        if (!object)
            return false;
        obs_properties_destroy(properties(object));
        return true;
    };
    using Make = std::function<bool(const char*)>;
    const Make videoEncoder = [&](const char* id) {
        return made(OBSEncoderAutoRelease(obs_video_encoder_create(id, id, nullptr, nullptr)), obs_encoder_properties);
    };
    const Make audioEncoder = [&](const char* id) {
        return made(OBSEncoderAutoRelease(obs_audio_encoder_create(id, id, nullptr, 0, nullptr)),
                    obs_encoder_properties);
    };
    const Make service = [&](const char* id) {
        return made(OBSServiceAutoRelease(obs_service_create(id, id, nullptr, nullptr)), obs_service_properties);
    };
    const Make output = [&](const char* id) {
        return made(OBSOutputAutoRelease(obs_output_create(id, id, nullptr, nullptr)), obs_output_properties);
    };
    const std::pair<const char*, Make> others[] = {
        {"obs_x264", videoEncoder}, {"ffmpeg_aac", audioEncoder}, {"rtmp_common", service},
        {"rtmp_custom", service},   {"rtmp_output", output},      {"ffmpeg_muxer", output},
        {"ffmpeg_output", output},
    };
    {
        ObsTestEngine engine;
        for (const char* id : sources) {
            OBSSourceAutoRelease source = obs_source_create(id, id, nullptr, nullptr);
            EXPECT_TRUE(made(source, obs_source_properties)) << id;
            engine.render(source, 64, 64);
        }
        for (const auto& [id, make] : others)
            EXPECT_TRUE(make(id)) << id;
    }
    EXPECT_EQ(bnum_allocs(), 0);
}
