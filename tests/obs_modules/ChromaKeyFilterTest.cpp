/*
 * Checks the chroma key filter on a picture that is half red and half green. The filter is
 * attached to an image source once and then updated with one opacity after another, and the
 * rendered pixels show that red fades with the opacity while green stays transparent. A second
 * test checks the range and default of the opacity property.
 */
#include "ObsTestEngine.h"
#include "TestPictures.h"

#include <obs.hpp>

#include <gtest/gtest.h>

using namespace quorvel::test;

// The picture dialog's slider drives the filter's "opacity"; the key colour
// itself is keyed out whatever the opacity.
TEST(ChromaKeyFilter, KeysTheKeyColourAndScalesAlphaByOpacity)
{
    ObsTestEngine engine;
    TempDir dir;
    const Rgb red{255, 0, 0}, green{0, 255, 0};
    const std::string path = dir.path() + "/half-green.ppm";
    // The colours go top left, top right, bottom left, bottom right, so x below 16 is red and the
    // rest is green.
    writeQuadrantPpm(path, 32, 32, red, green, red, green);

    OBSDataAutoRelease imageSettings = obs_data_create();
    obs_data_set_string(imageSettings, "file", path.c_str());
    OBSSourceAutoRelease image = obs_source_create("image_source", "picture", imageSettings, nullptr);
    OBSSourceAutoRelease filter = obs_source_create("chroma_key_filter", "key", nullptr, nullptr);
    ASSERT_NE(filter.Get(), nullptr);
    obs_source_filter_add(image, filter);

    // Expected alpha is opacity / 100 * 255: 50 gives 127.5, rounded to 128. The checks allow 3
    // either way.
    const struct {
        int opacity;
        int redAlpha;
    } cases[] = {{100, 255}, {50, 128}, {0, 0}};
    for (const auto& c : cases) {
        OBSDataAutoRelease settings = obs_data_create();
        obs_data_set_int(settings, "opacity", c.opacity);
        obs_source_update(filter, settings); // applied on the next video tick
        // Frames drawn before the update lands still carry the previous opacity, so render until
        // the red alpha fits.
        const Picture picture = engine.renderUntil(
            image, [&](const Picture& p) { return std::abs(p.at(8, 8)[3] - c.redAlpha) <= 3; });
        ASSERT_FALSE(picture.empty());
        EXPECT_NEAR(picture.at(8, 8)[3], c.redAlpha, 3) << "opacity " << c.opacity;
        EXPECT_LE(picture.at(24, 8)[3], 3) << "key colour at opacity " << c.opacity;
        if (c.redAlpha > 0) {
            // premultiplied: red scales with alpha, and no other colour creeps in
            const uint8_t* p = picture.at(8, 24);
            // At opacity 50 the premultiplied red is about 128, so 100 is a floor that both
            // visible cases clear.
            EXPECT_GT(p[0], 100) << "opacity " << c.opacity;
            EXPECT_LE(p[1] + p[2], 6) << "opacity " << c.opacity;
        }
    }
}

TEST(ChromaKeyFilter, OffersTheOpacitySettingFrom0To100DefaultingToOpaque)
{
    ObsTestEngine engine;
    obs_properties_t* props = obs_get_source_properties("chroma_key_filter");
    ASSERT_NE(props, nullptr);
    obs_property_t* opacity = obs_properties_get(props, "opacity");
    ASSERT_NE(opacity, nullptr);
    EXPECT_EQ(obs_property_get_type(opacity), OBS_PROPERTY_INT);
    EXPECT_EQ(obs_property_int_min(opacity), 0);
    EXPECT_EQ(obs_property_int_max(opacity), 100);
    obs_properties_destroy(props);

    OBSDataAutoRelease defaults = obs_get_source_defaults("chroma_key_filter");
    EXPECT_EQ(obs_data_get_int(defaults, "opacity"), 100);
}
