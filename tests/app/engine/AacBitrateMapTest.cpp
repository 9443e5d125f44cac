// The AAC bitrate map: the nearest-bitrate rule on given maps, and the map
// built from the encoders libobs has really loaded.

#include "AacBitrateMap.h"
#include "ObsTestEngine.h"

#include <gtest/gtest.h>

#include <obs-module.h>

#include <cstring>

using quorvel::test::ObsTestEngine;

TEST(AacBitrateMap, ClosestBitrateFollowsTheOfferedOnes)
{
    const AacBitrateMap usual = {{64, "a"}, {96, "a"}, {128, "a"}, {160, "a"}, {192, "a"}, {256, "a"}, {320, "a"}};
    const struct {
        AacBitrateMap map;
        int asked;
        int expected;
    } cases[] = {
        {usual, 160, 160},
        {usual, 150, 160},
        {usual, 500, 320},
        {usual, 10, 64},
        {{{64, "a"}, {12000, "a"}}, 11000, 64}, // 10000 and above are never chosen
        {{{64, "a"}, {12000, "a"}}, 12000, 64},
        {{{0, "a"}, {64, "a"}}, 32, 64},
        {{{0, "a"}}, 32, 192}, // 0 is never the lower neighbour
        {{}, 128, 192},
    };
    for (const auto& c : cases)
        EXPECT_EQ(aac_bitrates::closest(c.map, c.asked), c.expected) << "asked " << c.asked;
}

namespace {

// Stand-ins for other AAC encoders, registered by the test itself: one with
// a bitrate range, one with a list holding a disabled item, and one whose
// range would never end.
const char* stubName(void*)
{
    return "Stub AAC";
}
void* stubCreate(obs_data_t*, obs_encoder_t*)
{
    return nullptr;
}
void stubDestroy(void*) {}
bool stubEncode(void*, encoder_frame*, encoder_packet*, bool*)
{
    return false;
}
size_t stubFrameSize(void*)
{
    return 1024;
}

obs_properties_t* rangeProperties(void*)
{
    obs_properties_t* props = obs_properties_create();
    obs_properties_add_int(props, "bitrate", "Bitrate", 32, 320, 32);
    return props;
}

obs_properties_t* zeroStepProperties(void*)
{
    obs_properties_t* props = obs_properties_create();
    obs_properties_add_int(props, "bitrate", "Bitrate", 48, 320, 0);
    return props;
}

obs_properties_t* listProperties(void*)
{
    obs_properties_t* props = obs_properties_create();
    obs_property_t* list =
        obs_properties_add_list(props, "bitrate", "Bitrate", OBS_COMBO_TYPE_LIST, OBS_COMBO_FORMAT_INT);
    obs_property_list_add_int(list, "128", 128);
    obs_property_list_add_int(list, "999", 999);
    obs_property_list_item_disable(list, 1, true);
    return props;
}

void registerStub(const char* id, obs_properties_t* (*properties)(void*))
{
    obs_encoder_info info = {};
    info.id = id;
    info.type = OBS_ENCODER_AUDIO;
    info.codec = "AAC";
    info.get_name = stubName;
    info.create = stubCreate;
    info.destroy = stubDestroy;
    info.encode = stubEncode;
    info.get_frame_size = stubFrameSize;
    info.get_properties = properties;
    obs_register_encoder(&info);
}

} // namespace

TEST(AacBitrateMap, BuiltFromTheLoadedEncoders)
{
    ObsTestEngine engine;

    // Only our ffmpeg_aac is loaded: every bitrate it offers is its own.
    const AacBitrateMap ours = aac_bitrates::build();
    ASSERT_FALSE(ours.empty());
    for (const auto& [bitrate, id] : ours)
        EXPECT_STREQ(id, "ffmpeg_aac") << bitrate;
    EXPECT_EQ(ours.count(160), 1u);
    EXPECT_EQ(closestAacBitrate(150), 160);
    EXPECT_STREQ(aacEncoderForBitrate(160), "ffmpeg_aac");
    EXPECT_EQ(aacEncoderForBitrate(150), nullptr);
    EXPECT_TRUE(engine.countLog("AAC encoder bitrate mapping:", LOG_INFO) >= 1);

    // Other encoders come after the fallback and the known ids after them,
    // so for a bitrate offered several times the one taken last wins.
    registerStub("quorvel_stub_aac", rangeProperties);
    registerStub("quorvel_stub_step_aac", zeroStepProperties);
    registerStub("mf_aac", listProperties);
    const AacBitrateMap mixed = aac_bitrates::build();

    EXPECT_STREQ(mixed.at(128), "mf_aac");
    EXPECT_EQ(mixed.count(999), 0u) << "a disabled item offers nothing";
    EXPECT_STREQ(mixed.at(32), "quorvel_stub_aac");
    EXPECT_STREQ(mixed.at(160), "quorvel_stub_aac");
    EXPECT_STREQ(mixed.at(48), "quorvel_stub_step_aac") << "a range without a step offers its minimum";
    EXPECT_EQ(mixed.count(80), 0u);
}
