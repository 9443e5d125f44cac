// The chat overlay as a whole: its row limit and queue under a burst of
// lines, where it stands on the primary screen, its status lines, settings
// applied to a shown overlay, and lines that keep moving when nobody sees them.

#include "BulletTestSupport.h"
#include "GuiDriver.h"

#include <QGuiApplication>
#include <QPointer>
#include <QScreen>
#include <QSet>
#include <QStringList>

#include <gtest/gtest.h>

#include <functional>

#include <malloc.h>

using namespace quorvel::test::bullet;
using quorvel::test::gui::waitFor;
using namespace std::chrono_literals;

namespace {

const QString kGreeting = QStringLiteral("欢迎使用Quorvel弹幕助手");
const QString kConnecting = QStringLiteral("正在连接弹幕服务器...");
const QString kConnected = QStringLiteral("连接弹幕服务器成功...");
const QString kFailed = QStringLiteral("连接弹幕服务器失败...");

QRect primaryScreen()
{
    return QGuiApplication::primaryScreen()->geometry();
}

// Every line of the overlay that exists now: in its rows or waiting.
QSet<QString> existingLines(const BulletScreen& screen)
{
    QSet<QString> lines;
    for (const BulletItem* item : screen.findChildren<BulletItem*>())
        lines << item->line();
    for (const QString& line : screen.waitingLines())
        lines << line;
    return lines;
}

bool overlayEmpty(const BulletScreen& screen)
{
    return screen.count() == 0 && screen.findChildren<BulletItem*>().isEmpty() && screen.waitingLines().isEmpty();
}

// Watches the overlay's rows as a viewer would, in the order lines start to
// show, and notes any moment with too many rows.
struct RowWatcher {
    explicit RowWatcher(const BulletScreen& screen)
        : screen(screen)
    {
    }

    void look()
    {
        const QVector<BulletItem*> items = rowItems(screen);
        int staying = 0;
        for (const BulletItem* item : items) {
            if (!item) {
                faults << QStringLiteral("a row without its line");
                continue;
            }
            if (!item->isSlidingOut())
                ++staying;
            if (item->contentShown() && !shownSet.contains(item->line())) {
                shownSet << item->line();
                shown << item->line();
            }
            if (item->contentShown() && !item->visibleRegion().isEmpty())
                seen << item->line();
            if (item->contentShown() && !item->richText().isEmpty()) {
                ++textsChecked;
                if (item->richText().toPlainText() != item->line())
                    faults << QStringLiteral("shown as \"%1\": %2").arg(item->richText().toPlainText(), item->line());
            }
        }
        if (staying > 8 || items.size() > 9)
            faults << QStringLiteral("%1 rows, %2 staying").arg(items.size()).arg(staying);
    }

    const BulletScreen& screen;
    QStringList shown;
    QSet<QString> shownSet;
    QSet<QString> seen; // shown inside the list's bounds, where a viewer sees it
    QStringList faults;
    int textsChecked = 0;
};

class BulletScreenTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        useProgramFonts();
        loadSettings("");
        setBulletEnabled(true);
    }
};

} // namespace

// Lines carry markup on purpose: a chat line is shown as the characters it holds.
TEST_F(BulletScreenTest, BurstOfLinesKeepsEightRowsAndTheOrderSent)
{
    BulletScreen screen;
    screen.showScreen();
    const int total = 1000;
    QStringList sent;
    for (int i = 0; i < total; ++i) {
        sent << QStringLiteral("<b>%1</b> <img src=\"file:///etc/hostname\">").arg(i);
        screen.addBullet(sent.last());
    }

    RowWatcher watcher(screen);
    ASSERT_TRUE(waitFor([&] {
        watcher.look();
        return watcher.shown.size() >= 20;
    }, 60s)) << watcher.shown.size();

    EXPECT_TRUE(watcher.faults.isEmpty()) << watcher.faults.join(QLatin1Char('\n')).toStdString();
    EXPECT_GT(watcher.textsChecked, 0);
    int last = -1;
    for (const QString& line : watcher.shown) {
        const int index = sent.indexOf(line);
        EXPECT_GT(index, last) << line.toStdString();
        last = index;
    }
    // Nothing is lost on the way: every line has shown or still waits (only
    // the very first one may be pushed out before it could show).
    const QSet<QString> existing = existingLines(screen);
    for (int i = 1; i < total; ++i)
        EXPECT_TRUE(watcher.shownSet.contains(sent[i]) || existing.contains(sent[i])) << i;
}

class BulletPlacementTest : public BulletScreenTest, public ::testing::WithParamInterface<bool> {};

TEST_P(BulletPlacementTest, OverlayStandsAtItsEdgeOfThePrimaryScreen)
{
    const bool right = GetParam();
    loadSettings(right ? "[Bullet]\nLocation=true\n" : "");
    const QRect screenRect = primaryScreen();
    const int middle = screenRect.top() + screenRect.height() / 2;

    BulletScreen screen;
    screen.showScreen();
    QLabel* label = welcomeLabel();
    ASSERT_TRUE(label);
    EXPECT_TRUE(label->isVisible());
    EXPECT_EQ(label->text(), kGreeting);
    EXPECT_EQ(screen.width(), 230);
    EXPECT_EQ(screen.x(), right ? screenRect.right() - 230 + 1 : screenRect.left() + 10);
    EXPECT_EQ(label->pos(), screen.pos());
    const QPoint greetingAt = label->pos();
    EXPECT_EQ(greetingAt.y(), screenRect.top());

    // The first line: one row high at its first paint, two rows high a moment
    // later, with the bottom at the middle of the screen.
    screen.addBullet(QStringLiteral("hello"));
    QPointer<BulletItem> item = rowItems(screen).value(0);
    ASSERT_TRUE(item);
    ASSERT_TRUE(waitFor([&] { return screen.height() == 2 * item->height() && screen.y() + screen.height() == middle; },
                        10s))
        << screen.height() << " " << item->height() << " " << screen.y();
    const int grownX = right ? screenRect.right() - 230 + 1 + 10 : screenRect.left() + 10;
    EXPECT_EQ(screen.x(), grownX);

    // The last line gone: back to an empty strip, still ending at the middle.
    ASSERT_TRUE(waitFor([&] { return overlayEmpty(screen); }, 20s));
    EXPECT_EQ(screen.height(), 60);
    EXPECT_EQ(screen.y() + screen.height(), middle);
    EXPECT_EQ(screen.x(), grownX + 10);

    // Switched off (a logout) and on again (the next sign-in): the greeting
    // stands where it stood the first time, not where the lines left the list.
    screen.hideScreen();
    screen.showScreen();
    EXPECT_TRUE(label->isVisible());
    EXPECT_EQ(label->text(), kGreeting);
    EXPECT_EQ(label->pos(), greetingAt);
    EXPECT_EQ(screen.pos(), greetingAt);
}

INSTANTIATE_TEST_SUITE_P(Sides, BulletPlacementTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "Right" : "Left"; });

// Lines arriving together all come into view: the list grows for each.
TEST_F(BulletScreenTest, LinesArrivingTogetherAllComeIntoView)
{
    BulletScreen screen;
    screen.showScreen();
    QStringList sent;
    for (int i = 0; i < 6; ++i) {
        sent << QStringLiteral("line %1 [点我]").arg(i);
        screen.addBullet(sent.last());
    }
    RowWatcher watcher(screen);
    ASSERT_TRUE(waitFor([&] {
        watcher.look();
        return overlayEmpty(screen);
    }, 30s));
    for (const QString& line : sent)
        EXPECT_TRUE(watcher.seen.contains(line)) << line.toStdString();
}

// Calls made while the overlay is off leave no trace, even later.
TEST_F(BulletScreenTest, StatusLinesOnlyWhileTheOverlayIsOn)
{
    BulletScreen screen;
    screen.showScreen();
    QLabel* label = welcomeLabel();
    ASSERT_TRUE(label);

    QStringList texts;
    const auto recordUntil = [&](const QString& text) {
        return waitFor([&] {
            if (texts.isEmpty() || texts.last() != label->text())
                texts << label->text();
            return label->text() == text;
        }, 10s);
    };

    // Off: a connecting line would show after the greeting's 500 ms fade, and
    // it would still stand when the result below arrives.
    setBulletEnabled(false);
    screen.showConnecting();
    setBulletEnabled(true);
    screen.showConnectResult(true);
    ASSERT_TRUE(recordUntil(kConnected)) << texts.join(QLatin1Char('|')).toStdString();
    EXPECT_EQ(texts, QStringList({kGreeting, kConnected}));

    // Off: a failure would show a second after this call, while the
    // connecting line below is still waiting for its result.
    texts.clear();
    setBulletEnabled(false);
    screen.showConnectResult(false);
    setBulletEnabled(true);
    screen.showConnecting();
    ASSERT_TRUE(recordUntil(kConnecting)) << texts.join(QLatin1Char('|')).toStdString();
    screen.showConnectResult(true);
    ASSERT_TRUE(recordUntil(kConnected)) << texts.join(QLatin1Char('|')).toStdString();
    EXPECT_FALSE(texts.contains(kFailed)) << texts.join(QLatin1Char('|')).toStdString();
    EXPECT_EQ(texts.mid(texts.size() - 2), QStringList({kConnecting, kConnected}));

    texts.clear();
    screen.showConnectResult(false);
    ASSERT_TRUE(recordUntil(kFailed)) << texts.join(QLatin1Char('|')).toStdString();
    EXPECT_TRUE(label->isVisible());
    ASSERT_TRUE(waitFor([&] { return qFuzzyIsNull(label->windowOpacity()); }, 10s));
}

// Chat lines fade the greeting out too; one arriving while a status line
// waits for the greeting's fade must not cost the status line.
TEST_F(BulletScreenTest, StatusLineShowsThoughALineArrivesDuringItsFade)
{
    BulletScreen screen;
    screen.showScreen();
    QLabel* label = welcomeLabel();
    ASSERT_TRUE(label);
    screen.showConnecting();
    screen.addBullet(QStringLiteral("hello"));
    EXPECT_TRUE(waitFor([&] { return label->text() == kConnecting; }, 10s)) << label->text().toStdString();
}

TEST_F(BulletScreenTest, SettingsApplyToAShownOverlay)
{
    BulletScreen screen;
    screen.showScreen();
    QLabel* label = welcomeLabel();
    ASSERT_TRUE(label);
    EXPECT_EQ(label->palette().color(label->foregroundRole()), QColor(255, 255, 0, 255));

    loadSettings("[Bullet]\nTransparency=90\nFontColor=#00ff00\nFontSize=20\nLocation=true\n");
    screen.applySettings();
    EXPECT_EQ(label->palette().color(QPalette::Active, label->foregroundRole()), QColor(0, 255, 0, 229));
    EXPECT_EQ(label->palette().color(QPalette::Inactive, label->foregroundRole()), QColor(0, 255, 0, 229));
    EXPECT_EQ(label->palette().color(label->backgroundRole()).alpha(), 0);
    EXPECT_TRUE(label->styleSheet().contains(QStringLiteral("font-size:20px"))) << label->styleSheet().toStdString();
    EXPECT_EQ(screen.x(), primaryScreen().right() - 230 + 1);
    EXPECT_EQ(label->pos(), screen.pos());
}

// Hidden, the rows are never painted; the queue must not wait for paints that
// never come, and every row still leaves.
TEST_F(BulletScreenTest, HiddenOverlayStillMovesItsLinesAlong)
{
    BulletScreen screen;
    screen.showScreen();
    screen.hideScreen();
    for (int i = 0; i < 12; ++i)
        screen.addBullet(QStringLiteral("line %1").arg(i));

    RowWatcher watcher(screen);
    ASSERT_TRUE(waitFor([&] {
        watcher.look();
        return overlayEmpty(screen);
    }, 40s)) << screen.count() << " rows, shown: " << watcher.shown.join(QLatin1Char('|')).toStdString();
    EXPECT_TRUE(watcher.faults.isEmpty()) << watcher.faults.join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(watcher.shownSet.contains(QStringLiteral("line 11")));
    EXPECT_EQ(screen.height(), 60);
}

// A line whose stay has just ended is on its way out when the queue asks it
// to go: the queue must still learn that it went.
TEST_F(BulletScreenTest, QueueTakesOverALineAlreadyLeaving)
{
    BulletScreen screen;
    QPointer<BulletItem> first = fillRows(screen);
    ASSERT_TRUE(first);
    ASSERT_TRUE(waitFor([&] { return first && first->isSlidingOut(); }, 20s));

    screen.addBullet(QStringLiteral("line 8"));
    screen.addBullet(QStringLiteral("line 9"));
    RowWatcher watcher(screen);
    ASSERT_TRUE(waitFor([&] {
        watcher.look();
        return watcher.shownSet.contains(QStringLiteral("line 9"));
    }, 20s)) << watcher.shown.join(QLatin1Char('|')).toStdString();
    ASSERT_TRUE(waitFor([&] { return overlayEmpty(screen); }, 20s));
    EXPECT_TRUE(watcher.faults.isEmpty()) << watcher.faults.join(QLatin1Char('\n')).toStdString();
}

// A burst of lines of different heights: whatever moves (rows leaving above,
// lines sliding in and out), no two lines ever share a stretch of the list.
TEST_F(BulletScreenTest, RowsNeverOverlapInABurst)
{
    BulletScreen screen;
    screen.showScreen();
    for (int i = 0; i < 12; ++i) {
        const QString words = QString(QStringLiteral("话")).repeated(1 + (i % 4) * 12);
        screen.addBullet(QStringLiteral("line %1 %2 [点我]").arg(i).arg(words));
    }

    QStringList overlaps;
    int looks = 0;
    ASSERT_TRUE(waitFor([&] {
        QVector<QRect> shown;
        QStringList lines;
        for (BulletItem* item : rowItems(screen)) {
            if (item && item->contentShown() && item->isVisible()) {
                shown << item->geometry();
                lines << item->line().left(8);
            }
        }
        for (int i = 0; i < shown.size(); ++i) {
            for (int j = i + 1; j < shown.size(); ++j) {
                if (shown[i].top() <= shown[j].bottom() && shown[j].top() <= shown[i].bottom())
                    overlaps << QStringLiteral("%1 at %2+%3 over %4 at %5+%6")
                                    .arg(lines[i]).arg(shown[i].y()).arg(shown[i].height())
                                    .arg(lines[j]).arg(shown[j].y()).arg(shown[j].height());
            }
        }
        ++looks;
        return overlayEmpty(screen);
    }, 60s));
    EXPECT_GT(looks, 20);
    overlaps.removeDuplicates();
    EXPECT_TRUE(overlaps.isEmpty()) << overlaps.mid(0, 10).join(QLatin1Char('\n')).toStdString();
}

// A very long line is cut to what the overlay can show; the overlay stays
// on the screen with the line shown before it still in view.
TEST_F(BulletScreenTest, LongLinesFitTheOverlayOnTheScreen)
{
    const QRect screenRect = primaryScreen();
    const int middle = screenRect.top() + screenRect.height() / 2;
    const struct {
        int repeats;
        const char* piece;
    } cases[] = {{1000, "x"}, {1500, "W"}, {300, "[点我]长"}, {20000, "话"}};
    for (const auto& c : cases) {
        const QString line = QString::fromUtf8(c.piece).repeated(c.repeats);
        SCOPED_TRACE(line.size());
        BulletScreen screen;
        screen.showScreen();
        screen.addBullet(QStringLiteral("before"));
        screen.addBullet(line);

        QStringList offScreen;
        ASSERT_TRUE(waitFor([&] {
            const QRect window = screen.geometry();
            if (window.top() < screenRect.top() || window.bottom() >= middle)
                offScreen << QStringLiteral("%1,%2 %3x%4").arg(window.x()).arg(window.y()).arg(window.width()).arg(
                    window.height());
            const QVector<BulletItem*> items = rowItems(screen);
            return items.size() == 2 && items[1] && items[1]->contentShown() && items[1]->x() == 0
                && screen.y() + screen.height() == middle;
        }, 20s)) << screen.y() << " " << screen.height();
        offScreen.removeDuplicates();
        EXPECT_TRUE(offScreen.isEmpty()) << offScreen.join(QLatin1Char(' ')).toStdString();

        const QVector<BulletItem*> items = rowItems(screen);
        ASSERT_EQ(items.size(), 2);
        EXPECT_LE(items[1]->height(), bulletMaxHeight());
        EXPECT_LE(screen.height(), bulletMaxHeight());
        const QString drawn = items[1]->richText().toPlainText();
        EXPECT_TRUE(drawn.endsWith(QChar(0x2026))) << drawn.right(20).toStdString();
        EXPECT_GT(drawn.size(), 20);
        EXPECT_FALSE(items[0]->visibleRegion().isEmpty());
        EXPECT_EQ(items[0]->richText().toPlainText(), QStringLiteral("before"));
    }
}

namespace {

// Bytes the process has taken from the heap and not given back.
size_t heapInUse()
{
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

} // namespace

// A flood of chat far faster than the overlay shows lines: what waits costs
// little more than its text, and the overlay keeps the newest lines in the
// order they came.
TEST_F(BulletScreenTest, FloodOfLinesKeepsMemoryBounded)
{
    const struct {
        int lines;
        int length;
    } cases[] = {{15000, 30}, {300, 100000}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.lines);
        BulletScreen screen;
        fillRows(screen);
        screen.addBullet(QStringLiteral("warm-up"));
        const size_t before = heapInUse();
        for (int i = 0; i < c.lines; ++i) {
            const QString number = QStringLiteral("%1 ").arg(i);
            screen.addBullet(number + QString(c.length - number.size(), QLatin1Char('x')));
        }
        const size_t growth = heapInUse() - before;
        EXPECT_LT(growth, size_t(5) << 20) << growth / 1024 << " KiB for " << c.lines << " lines";

        const QStringList waiting = screen.waitingLines();
        ASSERT_FALSE(waiting.isEmpty());
        EXPECT_TRUE(waiting.last().startsWith(QStringLiteral("%1 ").arg(c.lines - 1)));
        int previous = -1;
        for (const QString& line : waiting) {
            if (line == QLatin1String("warm-up"))
                continue;
            const int number = line.section(QLatin1Char(' '), 0, 0).toInt();
            EXPECT_EQ(number, previous < 0 ? number : previous + 1) << line.left(10).toStdString();
            previous = number;
        }
    }
}
