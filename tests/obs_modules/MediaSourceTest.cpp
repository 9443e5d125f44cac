/*
 * Checks the media source with a short clip that ffmpeg makes for each test. The fixture starts
 * the engine, then a temporary folder, then the clip inside it. Picture is judged by rendering
 * until the centre is red, and sound by an AudioListener that puts the source on output channel 0.
 * The tests cover playing, looping, ending, restarting and files that cannot be played.
 */
#include "AudioListener.h"
#include "ObsTestEngine.h"

#include <obs.hpp>
#include <util/platform.h>

#include <gtest/gtest.h>

#include <fstream>

using namespace quorvel::test;

namespace {

// Half a second of red picture and a 440 Hz tone at 1/8 of full scale, made at test time.
std::string makeClip(const std::string& folder)
{
    const std::string path = folder + "/clip.mkv";
    const int code = runCommand({"ffmpeg", "-nostdin", "-loglevel", "error", "-f", "lavfi", "-i",
                                 "color=c=red:s=64x48:r=10:d=0.5", "-f", "lavfi", "-i",
                                 "sine=frequency=440:sample_rate=48000:duration=0.5", "-c:v", "ffv1", "-pix_fmt",
                                 "yuv420p", "-c:a", "pcm_s16le", "-shortest", path});
    // An empty path means ffmpeg failed or could not be run; the tests that need the clip assert
    // on it first.
    return code == 0 ? path : std::string();
}

OBSSourceAutoRelease makeMedia(const std::string& path, bool looping)
{
    OBSDataAutoRelease settings = obs_data_create();
    obs_data_set_string(settings, "local_file", path.c_str());
    obs_data_set_bool(settings, "looping", looping);
    return obs_source_create("ffmpeg_source", "media", settings, nullptr);
}

// The limits are loose because the clip is stored as YUV, and converting it back to RGB need not
// give exactly 255, 0, 0. An empty picture counts as not red.
bool isRed(const Picture& p)
{
    if (p.empty())
        return false;
    const uint8_t* c = p.at(p.width / 2, p.height / 2);
    return c[0] > 200 && c[1] < 60 && c[2] < 60 && c[3] == 255;
}

} // namespace

// The order of the members matters: clip is written into dir, so dir must come before it.
class MediaSource : public ::testing::Test {
protected:
    ObsTestEngine engine;
    TempDir dir;
    std::string clip = makeClip(dir.path());
};

TEST_F(MediaSource, PlaysThePictureAndTheSoundOfTheFile)
{
    ASSERT_FALSE(clip.empty());
    OBSSourceAutoRelease media = makeMedia(clip, true);
    // Declared after media so that it goes first, taking its callback off while the source still
    // exists.
    AudioListener listener(media, 0);

    const Picture picture = engine.renderUntil(media, isRed);
    EXPECT_TRUE(isRed(picture));
    EXPECT_EQ(picture.width, 64u);
    EXPECT_EQ(picture.height, 48u);
    // The tone peaks at 1/8 of full scale, 0.125, so 0.1 is reached only when it arrives at nearly
    // full level.
    EXPECT_TRUE(waitUntil([&] { return listener.peak > 0.1f; }, 10000ms)) << "peak " << listener.peak;
}

// A looping file plays on past its end; one that doesn't loop ends, clears
// its picture, and plays again from the start on restart.
TEST_F(MediaSource, LoopsOrEndsAndRestarts)
{
    ASSERT_FALSE(clip.empty());
    {
        OBSSourceAutoRelease media = makeMedia(clip, true);
        AudioListener listener(media, 0);
        const uint64_t start = os_gettime_ns();
        // 1.5 seconds is three times the clip's length, so a block heard later than that cannot
        // come from a single pass.
        EXPECT_TRUE(waitUntil([&] { return listener.lastHeardNs > start + 1500000000ULL; }, 10000ms))
            << "the half-second clip is still heard after three passes";
        EXPECT_EQ(obs_source_media_get_state(media), OBS_MEDIA_STATE_PLAYING);
    }
    {
        OBSSourceAutoRelease media = makeMedia(clip, false);
        obs_set_output_source(0, media);
        EXPECT_TRUE(isRed(engine.renderUntil(media, isRed)));
        ASSERT_TRUE(waitUntil([&] { return obs_source_media_get_state(media) == OBS_MEDIA_STATE_ENDED; }, 10000ms));
        // The ended state may be seen before the picture is cleared, so this is polled too.
        EXPECT_TRUE(waitUntil([&] { return !isRed(engine.render(media, 64, 48)); }, 5000ms));

        obs_source_media_restart(media);
        EXPECT_TRUE(isRed(engine.renderUntil(media, isRed)));
        obs_set_output_source(0, nullptr);
    }
}

TEST_F(MediaSource, AMissingOrBrokenFileIsSilentAndLogged)
{
    const std::string broken = dir.path() + "/broken.mp4";
    std::ofstream(broken) << "not a media file";
    for (const std::string& path : {dir.path() + "/missing.mp4", broken}) {
        OBSSourceAutoRelease media = makeMedia(path, true);
        obs_set_output_source(0, media);
        // Opening the file may fail some time after the source is made, so the state is polled
        // before the log is counted.
        EXPECT_TRUE(waitUntil([&] { return obs_source_media_get_state(media) == OBS_MEDIA_STATE_ERROR; }, 5000ms))
            << path;
        EXPECT_GE(engine.countLog("cannot play media file '" + path, LOG_WARNING), 1u) << path;
        EXPECT_EQ(engine.render(media, 16, 16).countOpaque(), 0u) << path;
        obs_set_output_source(0, nullptr);
    }
}
