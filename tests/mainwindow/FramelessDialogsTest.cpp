// Frameless dialogs on their drawn panels, as the user sees them on the X
// server: without a compositing manager no black frame around the panel, with
// one the panel's soft shadow over what lies beneath.

#include "Compositing.h"
#include "UpdateDialog.h"
#include "alertdialog.h"

#include "GuiDriver.h"
#include "TestSupport.h"

#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <sstream>

using namespace quorvel::test;
using namespace quorvel::test::gui;

namespace {

const QColor kBackdrop(90, 160, 220);

QColor screenPixel(const QPoint& global)
{
    return QGuiApplication::primaryScreen()->grabWindow(0, global.x(), global.y(), 1, 1).toImage().pixelColor(0, 0);
}

std::string describe(const QColor& color)
{
    std::ostringstream text;
    text << "rgb(" << color.red() << ", " << color.green() << ", " << color.blue() << ")";
    return text.str();
}

// A compositing manager of the test's own on its X server, for as long as it
// lives.
class Compositor {
public:
    Compositor() : process({"xcompmgr"})
    {
        running = waitFor([] { return CompositingWatch::instance()->running(); }, 20s);
    }
    ChildProcess process;
    bool running = false;
};

// What the screen shows at three places of the dialog: a corner outside the
// panel and its shadow, the shadow along the left edge, and the panel itself.
struct Seen {
    QColor corner, shadow, panel;
};

Seen look(QWidget* dialog)
{
    const QPoint origin = dialog->mapToGlobal(QPoint(0, 0));
    const int middle = dialog->height() / 2;
    return {screenPixel(origin + QPoint(2, 2)), screenPixel(origin + QPoint(15, middle)),
            screenPixel(origin + QPoint(22, middle))};
}

bool isBackdrop(const QColor& color)
{
    return color.rgb() == kBackdrop.rgb();
}

bool isPanel(const QColor& color)
{
    return color.red() > 200 && color.green() > 200 && color.blue() > 200;
}

// A darkened backdrop: the shadow drawn translucently over it.
bool isShadow(const QColor& color)
{
    return !isBackdrop(color) && color.red() <= kBackdrop.red() && color.green() <= kBackdrop.green()
           && color.blue() <= kBackdrop.blue() && color.blue() > 60;
}

using Opener = std::function<void(QWidget* backdrop, const std::function<void(QWidget*)>& check)>;

struct DialogKind {
    const char* name;
    Opener open;
};

const DialogKind kDialogs[] = {
    {"message box",
     [](QWidget* backdrop, const std::function<void(QWidget*)>& check) {
         alertdialog box(backdrop);
         const auto answered = onNextModal([&](QWidget* dialog) {
             check(dialog);
             click(findChild(dialog, QStringLiteral("confirmButton")));
         });
         box.showMessage(QStringLiteral("确认退出？"), nullptr, true);
         EXPECT_TRUE(*answered);
     }},
    {"update dialog",
     [](QWidget* backdrop, const std::function<void(QWidget*)>& check) {
         UpdateDialog dialog(QStringLiteral("0.0.1"), false, backdrop);
         dialog.show();
         check(&dialog);
     }},
};

struct DeskState {
    const char* name;
    bool compositor;
};

// A plain window of the backdrop's colour for the dialogs to open over.
class Backdrop : public QWidget {
public:
    Backdrop()
    {
        setAutoFillBackground(true);
        QPalette colours = palette();
        colours.setColor(QPalette::Window, kBackdrop);
        setPalette(colours);
        setGeometry(0, 0, 1000, 700);
        show();
    }
};

// What the screen shows of the dialog where it is not the backdrop, row by
// row: its left and right ends; the panel's edges are clean when every row
// starts and ends at the same column, with nothing dark at its ends.
struct Outline {
    std::map<int, std::pair<int, int>> rows;
    int darkEnds = 0;
};

Outline outlineOf(QWidget* dialog)
{
    const QPoint origin = dialog->mapToGlobal(QPoint(0, 0));
    const QImage seen = QGuiApplication::primaryScreen()
                            ->grabWindow(0, origin.x(), origin.y(), dialog->width(), dialog->height())
                            .toImage();
    Outline outline;
    for (int y = 0; y < seen.height(); ++y) {
        int left = -1, right = -1;
        for (int x = 0; x < seen.width(); ++x) {
            if (isBackdrop(seen.pixelColor(x, y)))
                continue;
            if (left < 0)
                left = x;
            right = x;
        }
        if (left < 0)
            continue;
        outline.rows[y] = {left, right};
        for (const int x : {left, right})
            outline.darkEnds += seen.pixelColor(x, y).lightness() < 100;
    }
    return outline;
}

TEST(FramelessDialogsTest, NoBlackFrameWithoutACompositorAndTrueTranslucencyWithOne)
{
    Backdrop backdrop;
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&backdrop));

    const DeskState states[] = {{"without a compositing manager", false}, {"with a compositing manager", true}};
    for (const DeskState& state : states) {
        std::unique_ptr<Compositor> compositor;
        if (state.compositor) {
            compositor = std::make_unique<Compositor>();
            ASSERT_TRUE(compositor->running) << "xcompmgr took no charge of the screen";
        }
        ASSERT_EQ(CompositingWatch::instance()->running(), state.compositor) << state.name;
        for (const DialogKind& kind : kDialogs) {
            kind.open(&backdrop, [&](QWidget* dialog) {
                ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog));
                Seen seen;
                // The X server shows the frame a moment after the dialog maps.
                const bool right = waitFor(
                    [&] {
                        seen = look(dialog);
                        return isBackdrop(seen.corner) && isPanel(seen.panel)
                               && (state.compositor ? isShadow(seen.shadow) : isBackdrop(seen.shadow));
                    },
                    10s);
                screenshot(std::string("frameless-") + (state.compositor ? "composited-" : "plain-")
                           + (kind.name[0] == 'm' ? "message-box" : "update-dialog"));
                EXPECT_TRUE(right) << kind.name << " " << state.name << ": corner " << describe(seen.corner)
                                   << ", shadow " << describe(seen.shadow) << ", panel " << describe(seen.panel);
            });
        }
    }
    // The compositing manager has gone again: told without asking.
    EXPECT_TRUE(waitFor([] { return !CompositingWatch::instance()->running(); }, 20s));
}

// Without a compositing manager the panel shows as a clean rectangle: no
// steps at its corners, a straight bottom edge, nothing black at its ends.
TEST(FramelessDialogsTest, PanelEdgesAreStraightWithoutACompositor)
{
    ASSERT_FALSE(CompositingWatch::instance()->running());
    Backdrop backdrop;
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&backdrop));
    for (const DialogKind& kind : kDialogs) {
        kind.open(&backdrop, [&](QWidget* dialog) {
            ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog));
            Outline outline;
            const auto shown = [&] {
                outline = outlineOf(dialog);
                return outline.rows.size() > 100;
            };
            // The X server cuts the window a moment after it maps.
            ASSERT_TRUE(waitFor(shown, 10s)) << kind.name;
            waitFor([&] { return shown() && outline.rows.begin()->second == outline.rows.rbegin()->second; }, 5s);
            screenshot(std::string("panel-edges-") + (kind.name[0] == 'm' ? "message-box" : "update-dialog"));
            const std::pair<int, int> ends = outline.rows.begin()->second;
            int ragged = 0;
            for (const auto& [y, row] : outline.rows)
                ragged += row != ends;
            EXPECT_EQ(ragged, 0) << kind.name << ": rows that start or end elsewhere than the first, of "
                                 << outline.rows.size();
            EXPECT_EQ(outline.rows.rbegin()->first - outline.rows.begin()->first + 1, int(outline.rows.size()))
                << kind.name << ": rows of the backdrop inside the panel";
            EXPECT_EQ(outline.darkEnds, 0) << kind.name;
        });
    }
}

} // namespace
