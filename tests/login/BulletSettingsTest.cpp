// The overlay's settings as the profile gives them, mended where a value
// would hide the overlay's text, and the gift names of the gift lines.

#include "BulletTestSupport.h"

#include <gtest/gtest.h>

using namespace quorvel::test::bullet;

// A known profile goes in first and the case's text over it, so each default expected afterwards
// must have been written by the second load, not left from program start. Zero or negative
// transparency becomes 100 while 150 passes; a font size of 0 becomes 14 while -3 passes. The
// second test looks up gift names by id and expects an empty answer for unknown ids.
TEST(BulletSettings, ProfileValuesWithTheirCorrections)
{
    struct Case {
        const char* ini;
        int transparency;
        const char* colour;
        int fontSize;
        bool right;
    };
    const Case cases[] = {
        {"", 100, "#ffff00", 14, false},
        {"[Bullet]\nTransparency=0\nFontSize=0\nFontColor=\n", 100, "#ffff00", 14, false},
        {"[Bullet]\nTransparency=-30\n", 100, "#ffff00", 14, false},
        {"[Bullet]\nTransparency=50\nFontColor=#00ff80\nFontSize=20\nLocation=true\n", 50, "#00ff80", 20, true},
        {"[Bullet]\nTransparency=150\nFontSize=-3\n", 150, "#ffff00", -3, false},
        {"[Bullet]\nFontColor=red\nLocation=false\n", 100, "#ff0000", 14, false},
        {"[Bullet]\nFontColor=no such colour\n", 100, "#ffff00", 14, false},
        {"[Other]\nTransparency=40\nFontSize=30\nLocation=true\n", 100, "#ffff00", 14, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ini);
        // All four values differ from the defaults, so a key the case leaves out can't keep 70,
        // #123456, 33 or true unnoticed.
        loadSettings("[Bullet]\nTransparency=70\nFontColor=#123456\nFontSize=33\nLocation=true\n");
        loadSettings(c.ini);
        EXPECT_EQ(bulletTransparency, c.transparency);
        EXPECT_EQ(bulletFontColor.name().toStdString(), c.colour);
        EXPECT_EQ(bulletFontSize, c.fontSize);
        EXPECT_EQ(bulletLocation, c.right);
    }
}

TEST(BulletSettings, GiftNamesByPlatformId)
{
    const std::pair<int, const char*> cases[] = {
        {0, "棒棒糖"}, {5, "泰迪熊"}, {6, "烟花"}, {8, "溜溜"}, {13, "药丸"}, {10000, "Quorberry"},
        {7, ""},       {14, ""},      {-1, ""},   {9999, ""},
    };
    for (const auto& [id, name] : cases)
        EXPECT_EQ(giftName(id).toStdString(), name) << id;
    // As a std::string, a null QString and an empty one look alike, so null is checked on its own.
    EXPECT_TRUE(giftName(7).isNull());
}
