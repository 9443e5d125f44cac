/*
 * Creates text_ft2_source sources through libobs and judges them by their reported size, their
 * rendered pixels and the warnings they log. Each variant is a new source built from fresh or
 * changed settings, not an update of a live one. The engine is the first local of each test, so it
 * is destroyed last, after the wrappers have released the sources and settings made under it.
 */
#include "ObsTestEngine.h"

#include <obs.hpp>

#include <gtest/gtest.h>

#include <fstream>

using namespace quorvel::test;

namespace {

OBSDataAutoRelease textSettings(const std::string& text)
{
    OBSDataAutoRelease settings = obs_data_create();
    OBSDataAutoRelease font = obs_data_create();
    obs_data_set_string(font, "face", "Noto Sans CJK SC");
    obs_data_set_int(font, "size", 48);
    // settings holds its own reference to font, so the release at the end of this function leaves
    // the object alive inside settings.
    obs_data_set_obj(settings, "font", font);
    obs_data_set_string(settings, "text", text.c_str());
    return settings;
}

struct Box {
    // The limits start reversed, so the first matching pixel sets all four. With no match count
    // stays 0 and left stays UINT32_MAX, so check count before using the edges as coordinates.
    uint32_t left = UINT32_MAX, top = UINT32_MAX, right = 0, bottom = 0;
    size_t count = 0;
};

// The edges are inclusive: right and bottom are the last matching column and row, not one past
// them. A pixel whose alpha equals alphaAbove is not counted.
Box opaqueBox(const Picture& picture, uint8_t alphaAbove = 128)
{
    Box box;
    for (uint32_t y = 0; y < picture.height; ++y)
        for (uint32_t x = 0; x < picture.width; ++x)
            if (picture.at(x, y)[3] > alphaAbove) {
                box.left = std::min(box.left, x);
                box.right = std::max(box.right, x);
                box.top = std::min(box.top, y);
                box.bottom = std::max(box.bottom, y);
                ++box.count;
            }
    return box;
}

} // namespace

// Colours are 0xAABBGGRR: opaque red at the top fading to opaque blue at the
// bottom of the text.
TEST(TextSource, DrawsGlyphsInTheGradientColoursInsideItsOwnSize)
{
    ObsTestEngine engine;
    OBSDataAutoRelease settings = textSettings("HH");
    obs_data_set_int(settings, "color1", 0xFF0000FF);
    obs_data_set_int(settings, "color2", 0xFFFF0000);
    OBSSourceAutoRelease text = obs_source_create("text_ft2_source", "caption", settings, nullptr);

    const uint32_t width = obs_source_get_width(text), height = obs_source_get_height(text);
    ASSERT_GT(width, 40u);
    ASSERT_GT(height, 30u);
    ASSERT_LT(width, 200u);

    const Picture picture = engine.render(text);
    const Box box = opaqueBox(picture);
    ASSERT_GT(box.count, 100u);
    // Two H side by side: the ink spans the source from side to side.
    EXPECT_LT(box.left, width / 4);
    EXPECT_GT(box.right, width * 3 / 4);

    // The left stem of an H runs the full height of the ink, so both samples land on it. One pixel
    // in from the corner keeps them off the softer edge.
    const uint8_t* top = picture.at(box.left + 1, box.top + 1);
    const uint8_t* bottom = picture.at(box.left + 1, box.bottom - 1);
    EXPECT_GT(top[0], top[2]) << "red above";
    EXPECT_GT(bottom[2], bottom[0]) << "blue below";
}

// White glyphs: only the outline and the shadow are dark.
TEST(TextSource, OutlineAndDropShadowDrawDarkInkAroundTheGlyphs)
{
    ObsTestEngine engine;
    auto darkInk = [&](const char* setting) {
        OBSDataAutoRelease settings = textSettings("O");
        if (setting)
            obs_data_set_bool(settings, setting, true);
        OBSSourceAutoRelease text = obs_source_create("text_ft2_source", "caption", settings, nullptr);
        const Picture picture = engine.render(text);
        size_t dark = 0;
        for (uint32_t y = 0; y < picture.height; ++y)
            for (uint32_t x = 0; x < picture.width; ++x) {
                const uint8_t* p = picture.at(x, y);
                // Adds 1 or 0 per pixel. The alpha test matters: a fully transparent pixel may
                // also hold zero colour and would otherwise pass for dark ink.
                dark += p[3] > 100 && p[0] < 40 && p[1] < 40 && p[2] < 40;
            }
        return dark;
    };
    // The baseline of zero is what lets the loop below credit its dark pixels to the one setting
    // switched on.
    EXPECT_EQ(darkInk(nullptr), 0u);
    for (const char* setting : {"outline", "drop_shadow"})
        EXPECT_GT(darkInk(setting), 50u) << setting;
}

TEST(TextSource, WordWrapBreaksAtTheWidthIntoMoreLines)
{
    ObsTestEngine engine;
    auto sizeOf = [](bool wrap) {
        OBSDataAutoRelease settings = textSettings("one two three four");
        // Both calls set the same custom_width, so the flag alone makes the difference.
        obs_data_set_bool(settings, "word_wrap", wrap);
        obs_data_set_int(settings, "custom_width", 150);
        OBSSourceAutoRelease text = obs_source_create("text_ft2_source", "caption", settings, nullptr);
        return std::make_pair(obs_source_get_width(text), obs_source_get_height(text));
    };
    const auto [wideWidth, oneLine] = sizeOf(false);
    const auto [wrappedWidth, wrappedHeight] = sizeOf(true);
    // Proves the text does not fit in 150 on one line; otherwise the wrapped case would have
    // nothing to break.
    EXPECT_GT(wideWidth, 150u);
    EXPECT_LE(wrappedWidth, 150u);
    EXPECT_GE(wrappedHeight, 2 * oneLine);
}

TEST(TextSource, ReadsItsTextFromAFileAndIsEmptyWithALogLineWhenTheFileIsMissing)
{
    ObsTestEngine engine;
    TempDir dir;
    const std::string path = dir.path() + "/caption.txt";
    // The temporary stream closes at the end of this statement, so the file is complete before a
    // source reads it. The byte order mark and the final newline must leave no trace in the
    // picture.
    std::ofstream(path) << "\xEF\xBB\xBF"
                        << "HH\n";

    OBSDataAutoRelease typedSettings = textSettings("HH");
    OBSSourceAutoRelease typed = obs_source_create("text_ft2_source", "typed", typedSettings, nullptr);

    // The typed text differs from the file's, so equal pictures show that the file wins.
    OBSDataAutoRelease fileSettings = textSettings("ignored");
    obs_data_set_bool(fileSettings, "from_file", true);
    obs_data_set_string(fileSettings, "text_file", path.c_str());
    OBSSourceAutoRelease fromFile = obs_source_create("text_ft2_source", "file", fileSettings, nullptr);
    EXPECT_EQ(engine.render(fromFile).rgba, engine.render(typed).rgba);

    obs_data_set_string(fileSettings, "text_file", (dir.path() + "/missing.txt").c_str());
    OBSSourceAutoRelease missing = obs_source_create("text_ft2_source", "missing", fileSettings, nullptr);
    EXPECT_EQ(obs_source_get_width(missing), 0u);
    // Exactly one: the two sources made earlier in this test must not have logged it.
    EXPECT_EQ(engine.countLog("cannot read text file", LOG_WARNING), 1u);
}

TEST(TextSource, ATextTooLargeForATextureIsEmptyWithALogLine)
{
    ObsTestEngine engine;
    OBSDataAutoRelease settings = textSettings(std::string(20000, 'W'));
    OBSSourceAutoRelease text = obs_source_create("text_ft2_source", "runaway", settings, nullptr);
    EXPECT_EQ(obs_source_get_width(text), 0u);
    EXPECT_EQ(engine.countLog("text too large to draw", LOG_WARNING), 1u);
}
