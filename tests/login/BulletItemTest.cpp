// One overlay line: which parts of a chat line become emoji pictures, that the
// rest stays plain text whatever markup it holds, that the pictures play,
// and that colour, transparency and screen side reach what is drawn.

#include "BulletEmojiCodes.h"
#include "BulletTestSupport.h"
#include "GuiDriver.h"

#include <QFileInfo>
#include <QMovie>
#include <QPointer>
#include <QSet>
#include <QTextBlock>
#include <QTextDocument>

#include <gtest/gtest.h>

using namespace quorvel::test::bullet;
using quorvel::test::gui::waitFor;
using namespace std::chrono_literals;

namespace {

// A text document split into its words and its pictures. A picture used twice counts twice in
// images but once in pictures: "[点我] x [点我]" gives text " x ", 2 images and 1 picture.
struct Layout {
    QString text;   // everything but the pictures
    int images = 0; // pictures in the text
    QSet<QString> pictures;
};

Layout layoutOf(const QTextDocument& document)
{
    Layout layout;
    // Only fragments are read, so a break between two blocks leaves nothing in text.
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            if (fragment.charFormat().isImageFormat()) {
                // Each picture takes one character, and neighbouring characters of equal format
                // can share a fragment. Its length therefore counts the pictures, where adding 1
                // could miss a repeated one.
                layout.images += fragment.length();
                layout.pictures << fragment.charFormat().toImageFormat().name();
            } else {
                layout.text += fragment.text();
            }
        }
    }
    return layout;
}

// Paints a standalone item once, as the overlay's first paint would.
Layout paintedLayout(BulletItem& item)
{
    item.grab();
    return layoutOf(item.richText());
}

class BulletItemTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Fonts and empty settings are in place before a test body creates its items. Cases with
        // settings of their own call loadSettings again before they build the item or screen.
        useProgramFonts();
        loadSettings("");
    }
};

} // namespace

TEST_F(BulletItemTest, EmojiCodesBecomePicturesAndEverythingElseStaysText)
{
    struct Case {
        const char* line;
        const char* text;
        int images;
        int pictures;
    };
    // The columns are the line, the text that must remain, the pictures placed and the distinct
    // ones among them. An unknown code such as [abc] stays as text without stopping the next one,
    // but in "[ab[点我]" the stray opening bracket keeps the whole line as text.
    const Case cases[] = {
        {"hello", "hello", 0, 0},
        {"<b>bold</b> & <img src=\"file:///etc/hostname\"> &amp;", "<b>bold</b> & <img src=\"file:///etc/hostname\"> &amp;", 0, 0},
        {"[点我]", "", 1, 1},
        {"[点我] x [点我]", " x ", 2, 1},
        {"[点我][鼓掌]", "", 2, 2},
        {"[abc][赞]!", "[abc]!", 1, 1},
        {"<i>[赞]</i>", "<i></i>", 1, 1},
        {"[ab[点我]", "[ab[点我]", 0, 0},
        {"[点我", "[点我", 0, 0},
        {"[点 我]", "[点 我]", 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        BulletItem item(nullptr, QString::fromUtf8(c.line), {}, {});
        const Layout layout = paintedLayout(item);
        EXPECT_EQ(layout.text.toStdString(), c.text);
        EXPECT_EQ(layout.images, c.images);
        EXPECT_EQ(layout.pictures.size(), c.pictures);
    }
}

TEST_F(BulletItemTest, LongLinesWrapAtTheTextWidthAndGrowTheItem)
{
    BulletItem shortLine(nullptr, QStringLiteral("hi"), {}, {});
    // These 80 letters hold no space to break at, so the wrap has to split the run itself.
    BulletItem longLine(nullptr, QString(80, QLatin1Char('W')), {}, {});
    shortLine.grab();
    longLine.grab();
    EXPECT_EQ(longLine.width(), 200);
    EXPECT_GE(longLine.height(), 3 * shortLine.height());
}

TEST_F(BulletItemTest, EveryEmojiCodeHasAnAnimatedPicture)
{
    for (const char* code : kBulletEmojiCodes) {
        SCOPED_TRACE(code);
        const QString path = emojiPath(QString::fromUtf8(code));
        // The checks below need a path, so a code without one ends the test here.
        ASSERT_FALSE(path.isEmpty());
        EXPECT_TRUE(QFileInfo(path).isFile());
        QMovie movie(path);
        EXPECT_TRUE(movie.isValid());
        EXPECT_GE(movie.frameCount(), 2);
    }
    // The lookup wants the code with its brackets, and answers an unknown code with an empty path.
    EXPECT_TRUE(emojiPath(QStringLiteral("点我")).isEmpty());
    EXPECT_TRUE(emojiPath(QStringLiteral("[不是]")).isEmpty());
}

// Frames show in turn, one per tick, and start over after the last one.
TEST_F(BulletItemTest, PicturesPlayAndLoopOnceTheLineSlidesIn)
{
    BulletItem item(nullptr, QStringLiteral("[鼓掌]"), {}, {});
    const Layout layout = paintedLayout(item);
    ASSERT_EQ(layout.pictures.size(), 1);
    // The picture's name in the document is also the key under which its current frame is stored
    // as a resource.
    const QUrl picture(*layout.pictures.begin());

    QVector<QImage> frames;
    struct FrameRecorder : QObject {
        std::function<void()> onPaint;
        bool eventFilter(QObject*, QEvent* event) override
        {
            if (event->type() == QEvent::Paint)
                onPaint();
            return false;
        }
    } recorder;
    // Runs before the item handles the paint, so it reads the frame the document holds at that
    // moment. Repaints with an unchanged frame add nothing, which leaves one entry per step of the
    // animation.
    recorder.onPaint = [&] {
        const QImage frame = item.richText().resource(QTextDocument::ImageResource, picture).value<QPixmap>().toImage();
        if (!frame.isNull() && (frames.isEmpty() || frames.last() != frame))
            frames << frame;
    };
    item.installEventFilter(&recorder);
    item.slideInLater();

    QMovie movie(emojiPath(QStringLiteral("[鼓掌]")));
    const int frameCount = movie.frameCount();
    // Waits for one full round plus two frames: a picture of 2 frames needs 4 entries, which must
    // run 0, 1, 0, 1.
    ASSERT_TRUE(waitFor([&] { return frames.size() > frameCount + 1; }, 20s)) << frames.size();
    for (int i = 0; i < frameCount; ++i) {
        for (int j = i + 1; j < frameCount; ++j)
            EXPECT_NE(frames[i], frames[j]) << i << " " << j;
    }
    EXPECT_EQ(frames[frameCount], frames[0]);
    EXPECT_EQ(frames[frameCount + 1], frames[1]);
}

// The text's colour comes without alpha; the transparency fades the whole line.
TEST_F(BulletItemTest, ColourAndTransparencyReachTheDrawnText)
{
    // The second number is the expected alpha out of 255: 50 percent gives 127.5, so 128, and 10
    // percent gives 25.5, so 26. Without a Transparency entry the text is opaque.
    const std::pair<const char*, int> cases[] = {
        {"[Bullet]\nFontColor=#ff0000\n", 255},
        {"[Bullet]\nFontColor=#ff0000\nTransparency=50\n", 128},
        {"[Bullet]\nFontColor=#ff0000\nTransparency=10\n", 26},
    };
    for (const auto& [ini, alpha] : cases) {
        SCOPED_TRACE(ini);
        loadSettings(ini);
        BulletItem item(nullptr, QStringLiteral("WWWW"), {}, {});
        item.slideInLater();
        ASSERT_TRUE(waitFor([&] { return item.contentShown(); }, 10s));
        const QImage image = item.grab().toImage();
        QColor strongest(0, 0, 0, 0);
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                const QColor pixel = image.pixelColor(x, y);
                // Smoothed glyph edges are fainter than the line's real alpha, so only the most
                // opaque pixel is compared.
                if (pixel.alpha() > strongest.alpha())
                    strongest = pixel;
            }
        }
        EXPECT_NEAR(strongest.alpha(), alpha, 2);
        // pixelColor gives the colour with alpha divided out, so red stays high even at alpha 26.
        // The margin covers rounding, which is coarse at low alpha.
        EXPECT_GT(strongest.red(), 230);
        EXPECT_LT(strongest.green(), 30);
        EXPECT_LT(strongest.blue(), 30);
    }
}

// A line slides in from its side of the screen and back out to it.
class BulletSlideTest : public BulletItemTest, public ::testing::WithParamInterface<bool> {};

TEST_P(BulletSlideTest, LinesSlideFromAndToTheirSide)
{
    const bool right = GetParam();
    loadSettings(right ? "[Bullet]\nLocation=true\n" : "[Bullet]\nLocation=false\n");
    BulletScreen screen;
    QPointer<BulletItem> first = fillRows(screen);
    ASSERT_TRUE(first);

    struct MoveRecorder : QObject {
        // The item is deleted while the recorder still exists; QPointer turns null then instead of
        // dangling.
        QPointer<BulletItem> item;
        QVector<int> shownXs;
        bool eventFilter(QObject*, QEvent* event) override
        {
            // Moves made before the content shows are left out, so the first entry is where the
            // visible slide begins.
            if (event->type() == QEvent::Move && item && item->contentShown())
                shownXs << static_cast<QMoveEvent*>(event)->pos().x();
            return false;
        }
    } recorder;
    recorder.item = first;
    first->installEventFilter(&recorder);

    // The slide in must be under way and recorded before another line can push this one out.
    ASSERT_TRUE(waitFor([&] { return recorder.shownXs.size() > 2; }, 10s));
    // The ninth line pushes the first one out.
    screen.addBullet(QStringLiteral("line 8"));
    // The item goes away once it has slid out, so from here the list of positions is complete.
    ASSERT_TRUE(waitFor([&] { return first.isNull(); }, 10s));

    // An item is 200 wide, so an offset of 200 either way puts it just outside the list. The
    // positions must start there, pass 0, the resting place, and end on the same side.
    const int side = right ? 200 : -200;
    ASSERT_GE(recorder.shownXs.size(), 3);
    EXPECT_EQ(recorder.shownXs.first(), side);
    EXPECT_TRUE(recorder.shownXs.contains(0));
    EXPECT_EQ(recorder.shownXs.last(), side);
}

INSTANTIATE_TEST_SUITE_P(Sides, BulletSlideTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "Right" : "Left"; });
