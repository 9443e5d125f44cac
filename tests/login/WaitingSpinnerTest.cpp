// The busy spinner as the login window uses it: on the window's body,
// centred, keeping the body disabled while it turns.

#include "QtWaitingSpinner.h"
#include "TestSupport.h"

#include <QApplication>
#include <QImage>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <cstdlib>

using namespace quorvel::test;

namespace {

// Checks how the spinner acts on the widgets around it, through geometry and enabled flags, and
// what it draws, through pixels. Both tests build a Window, put a configured spinner on its body
// and pump Qt's events inside waitUntil, as layout and turning depend on them. Drawing is judged
// by finding this colour at full alpha, so configure and opaqueCentre must share the constant.
const QColor kColor(81, 4, 71);

// The login window's settings.
void configure(QtWaitingSpinner& spinner)
{
    spinner.setRoundness(70.0);
    spinner.setMinimumTrailOpacity(15.0);
    spinner.setTrailFadePercentage(70.0);
    spinner.setNumberOfLines(12);
    spinner.setLineLength(10);
    spinner.setLineWidth(5);
    spinner.setInnerRadius(10);
    spinner.setRevolutionsPerSecond(2);
    spinner.setColor(kColor);
}

// Rendering with no flags leaves out the window background, so on a transparent image a pixel's
// alpha tells how opaquely the spinner drew it.
QImage paint(QtWaitingSpinner& spinner)
{
    QImage image(spinner.size(), QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    spinner.render(&image, QPoint(), QRegion(), QWidget::RenderFlags());
    return image;
}

// Where the fully opaque line lies, as the mean of its pixels.
QPointF opaqueCentre(const QImage& image)
{
    QPointF sum;
    int count = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor pixel = image.pixelColor(x, y);
            if (pixel.alpha() == 255 && pixel.rgb() == kColor.rgb()) {
                sum += QPointF(x, y);
                ++count;
            }
        }
    }
    return count ? sum / count : QPointF(-1, -1);
}

bool hasFaintLines(const QImage& image)
{
    // 15 percent of 255 is 38.25, cut to 38, and alphas from 36 to 40 pass to allow for rounding.
    // The 0.15 has to match the minimum trail opacity in configure.
    const int faint = int(0.15 * 255);
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (std::abs(image.pixelColor(x, y).alpha() - faint) <= 2)
                return true;
        }
    }
    return false;
}

struct Window {
    // Must stay the first member: the others take it as parent, directly or through body, and are
    // deleted with it. Since title is body's sibling and edit its child, disabling body reaches
    // edit but not title.
    QWidget top;
    QWidget* title = new QPushButton("close", &top);
    QWidget* body = new QWidget(&top);
    QLineEdit* edit = new QLineEdit(body);

    Window()
    {
        auto* layout = new QVBoxLayout(&top);
        layout->addWidget(title);
        layout->addWidget(body);
        top.resize(620, 380);
        top.show();
    }
};

TEST(WaitingSpinnerTest, TurnsCentredOnItsParentAndKeepsOnlyThatParentDisabled)
{
    Window window;
    auto* spinner = new QtWaitingSpinner(window.body, true, true);
    configure(*spinner);
    ASSERT_TRUE(waitUntil([&] { QApplication::processEvents(); return window.top.isVisible(); }, 5s));

    spinner->start();
    EXPECT_TRUE(spinner->isSpinning());
    EXPECT_TRUE(spinner->isVisible());
    EXPECT_FALSE(window.body->isEnabled());
    EXPECT_FALSE(window.edit->isEnabled());
    EXPECT_TRUE(window.title->isEnabled());
    EXPECT_EQ(spinner->geometry().center(), window.body->rect().center());

    // It stays centred when its parent is laid out anew.
    window.top.resize(900, 600);
    // The body can't be this wide in the first 620-pixel window, so passing means the new layout
    // has run.
    ASSERT_TRUE(waitUntil([&] { QApplication::processEvents(); return window.body->width() > 700; }, 5s));
    EXPECT_EQ(spinner->geometry().center(), window.body->rect().center());

    spinner->stop();
    EXPECT_FALSE(spinner->isSpinning());
    EXPECT_FALSE(spinner->isVisible());
    EXPECT_TRUE(window.body->isEnabled());
    EXPECT_TRUE(window.edit->isEnabled());
}

TEST(WaitingSpinnerTest, DrawsOneOpaqueLineWithAFadingTrailThatGoesRound)
{
    Window window;
    // Declared after window so that it is destroyed first; otherwise body would delete this stack
    // object as its child.
    QtWaitingSpinner spinner(window.body);
    configure(spinner);

    const QImage before = paint(spinner);
    const QPointF start = opaqueCentre(before);
    ASSERT_NE(start, QPointF(-1, -1)) << "no line in the spinner's colour at full opacity";
    EXPECT_TRUE(hasFaintLines(before)) << "lines past the trail are drawn at the minimum opacity";

    spinner.start();
    EXPECT_TRUE(waitUntil(
        [&] {
            QApplication::processEvents();
            return (opaqueCentre(paint(spinner)) - start).manhattanLength() > 3;
        },
        5s))
        << "the opaque line does not move on";
}

} // namespace
