/*
 * Checks the image source by writing small pictures to a temporary folder, loading them and
 * reading the rendered pixels back. The tests cover the placing of colours, files that are missing
 * or unreadable, and a change of file on a living source. makeImage builds the source from a path
 * and expectColour compares one pixel.
 */
#include "ObsTestEngine.h"
#include "TestPictures.h"

#include <obs.hpp>

#include <gtest/gtest.h>

#include <fstream>

using namespace quorvel::test;

namespace {

OBSSourceAutoRelease makeImage(const std::string& path)
{
    OBSDataAutoRelease settings = obs_data_create();
    obs_data_set_string(settings, "file", path.c_str());
    return obs_source_create("image_source", "picture", settings, nullptr);
}

// Each colour channel may be off by 2, but the alpha must be exactly 255, so the picture has to be
// opaque.
void expectColour(const Picture& picture, uint32_t x, uint32_t y, Rgb expected)
{
    const uint8_t* p = picture.at(x, y);
    EXPECT_NEAR(p[0], expected.r, 2) << "at " << x << "," << y;
    EXPECT_NEAR(p[1], expected.g, 2) << "at " << x << "," << y;
    EXPECT_NEAR(p[2], expected.b, 2) << "at " << x << "," << y;
    EXPECT_EQ(p[3], 255) << "at " << x << "," << y;
}

} // namespace

TEST(ImageSource, RendersEachQuadrantInItsOwnColourAndPlace)
{
    ObsTestEngine engine;
    TempDir dir;
    const Rgb red{255, 0, 0}, green{0, 255, 0}, blue{0, 0, 255}, white{255, 255, 255};
    const std::string path = dir.path() + "/quadrants.ppm";
    writeQuadrantPpm(path, 40, 20, red, green, blue, white);

    OBSSourceAutoRelease image = makeImage(path);
    ASSERT_EQ(obs_source_get_width(image), 40u);
    ASSERT_EQ(obs_source_get_height(image), 20u);

    const Picture picture = engine.render(image);
    ASSERT_FALSE(picture.empty());
    // The 40 by 20 picture splits at x 20 and y 10, and each point lies well inside one quadrant,
    // away from the edges.
    const struct {
        uint32_t x, y;
        Rgb colour;
    } cases[] = {{5, 3, red}, {35, 3, green}, {5, 16, blue}, {35, 16, white}};
    for (const auto& c : cases)
        expectColour(picture, c.x, c.y, c.colour);
}

TEST(ImageSource, MissingOrBrokenFileGivesAnEmptySourceAndALogLine)
{
    ObsTestEngine engine;
    TempDir dir;
    const std::string broken = dir.path() + "/broken.png";
    // The temporary stream closes at the end of this statement, so the text is on disk before the
    // source opens the file.
    std::ofstream(broken) << "not a picture";

    for (const std::string& path : {dir.path() + "/missing.png", broken}) {
        OBSSourceAutoRelease image = makeImage(path);
        EXPECT_EQ(obs_source_get_width(image), 0u) << path;
        EXPECT_TRUE(engine.render(image, 16, 16).countOpaque() == 0) << path;
        // The message carries the path, so each file is counted apart and must be reported exactly
        // once.
        EXPECT_EQ(engine.countLog("cannot read picture '" + path, LOG_WARNING), 1u) << path;
    }
}

TEST(ImageSource, ChangingTheFileSwapsThePicture)
{
    ObsTestEngine engine;
    TempDir dir;
    const Rgb red{255, 0, 0}, blue{0, 0, 255};
    writeQuadrantPpm(dir.path() + "/red.ppm", 8, 8, red, red, red, red);
    // The sizes differ on purpose: a width of 16 instead of 8 tells that the new file is in.
    writeQuadrantPpm(dir.path() + "/blue.ppm", 16, 4, blue, blue, blue, blue);

    OBSSourceAutoRelease image = makeImage(dir.path() + "/red.ppm");
    expectColour(engine.render(image), 4, 4, red);

    OBSDataAutoRelease change = obs_data_create();
    obs_data_set_string(change, "file", (dir.path() + "/blue.ppm").c_str());
    obs_source_update(image, change); // video sources apply it on the next tick
    ASSERT_TRUE(waitUntil([&] { return obs_source_get_width(image) == 16; }, 5000ms));
    // x 12 lies beyond the old picture's width of 8, so this pixel can only come from the new one.
    expectColour(engine.render(image), 12, 2, blue);
}
