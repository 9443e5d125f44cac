#include "BulletScreen.h"

#include "BulletItem.h"
#include "BulletSettings.h"
#include "Compositing.h"
#include "DesktopOverlay.h"
#include "Platform.h"

#include <QEvent>
#include <QLabel>
#include <QPropertyAnimation>
#include <QStringList>
#include <QTimer>

#include <memory>

namespace {

constexpr int kMaxRows = 8;
constexpr int kListWidth = 230;
constexpr int kEmptyHeight = 60;
constexpr int kEdgeMargin = 10;
constexpr int kPumpRetryMs = 320;
constexpr int kRelayoutDelayMs = 450;
constexpr int kResultDelayMs = 500;
constexpr int kFadeOutMs = 500;
constexpr int kFadeInMs = 150;
constexpr int kResultShownMs = 2000;
// A queued line's row starts to slide in this long after it is appended.
constexpr int kSlideInDelayMs = 400;
// The overlay shows about three lines a second; a flood of chat outruns it
// for as long as it lasts. The lines that wait beyond these bounds (about
// ten minutes of reading, or a few MiB of text) are the oldest, stale by the
// time they would show, and make room for the newest.
constexpr int kMaxWaitingLines = 2000;
constexpr int kMaxWaitingChars = 1 << 20;
// No row can show more of a line than this (the item cuts it further to fit
// the overlay's height); keeping more would only cost memory and layout.
constexpr int kMaxLineChars = 2000;
// Without a compositing manager a fading status line can't be half seen: it
// is cut away once it is more gone than there.
constexpr double kLabelShownOpacity = 0.5;
// How long the cut of the list waits for the list to draw itself.
constexpr int kShapeFallbackMs = 50;

const char kWelcomeText[] = "欢迎使用Quorvel弹幕助手";
const char kConnectingText[] = "正在连接弹幕服务器...";
const char kConnectedText[] = "连接弹幕服务器成功...";
const char kConnectFailedText[] = "连接弹幕服务器失败...";

// The overlay's text opacity as an alpha; values above 100 % stay opaque.
int transparencyAlpha()
{
    return qBound(0, int(bulletTransparency / 100.0 * 255.0), 255);
}

QString labelStyleSheet()
{
    return QStringLiteral("font-weight: bold; font-size:%1px").arg(bulletFontSize);
}

} // namespace

BulletScreen::BulletScreen(QWidget* parent)
    : QListWidget(parent)
{
    setObjectName(QStringLiteral("bulletScreen"));
    // It lies over other programs' windows (the main window's user menu
    // among them): it never takes a click.
    makeDesktopOverlay(this);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setBackgroundRole(QPalette::NoRole);
    setAutoFillBackground(false);
    QStringList rules;
    for (const char* selector : {"QListWidget", "QListWidget::item:hover", "QListWidget::item:disabled:hover",
                                 "QListWidget::item:hover:!active", "QListWidget::item:selected"})
        rules << QLatin1String(selector) + QStringLiteral("{border:none; background-color:transparent;}");
    setStyleSheet(rules.join(QLatin1Char('\t')));

    setItemDelegate(new BulletItemDelegate(this));
    pumpRetry = new QTimer(this);
    pumpRetry->setSingleShot(true);
    pumpRetry->setInterval(kPumpRetryMs);
    connect(pumpRetry, &QTimer::timeout, this, &BulletScreen::pumpQueue);
    setFixedWidth(kListWidth);
    setFixedHeight(kEmptyHeight);

    welcomeLabel = new QLabel;
    welcomeLabel->setObjectName(QStringLiteral("bulletWelcomeLabel"));
    makeDesktopOverlay(welcomeLabel);
    welcomeLabel->setMinimumHeight(80);
    welcomeLabel->setMinimumWidth(300);
    welcomeLabel->setStyleSheet(labelStyleSheet());
    applyLabelPalette();

    CompositingWatch* compositing = CompositingWatch::instance();
    connect(compositing, &CompositingWatch::changed, this, &BulletScreen::followCompositing);
    followCompositing(compositing->running());

    hide();
    show();
    repaint();
}

BulletScreen::~BulletScreen()
{
    delete fadeInAnimation;
    delete fadeOutAnimation;
    delete welcomeLabel;
}

void BulletScreen::applyLabelPalette()
{
    QPalette palette = welcomeLabel->palette();
    palette.setBrush(QPalette::All, welcomeLabel->backgroundRole(), QBrush(Qt::transparent));
    QColor color = bulletFontColor;
    color.setAlpha(transparencyAlpha());
    palette.setBrush(QPalette::All, welcomeLabel->foregroundRole(), QBrush(color));
    welcomeLabel->setPalette(palette);
}

// The label and the list share their top-left corner at the chosen edge of
// the primary screen; the wider label reaches past the list on the right.
void BulletScreen::placeAtEdge()
{
    const QRect screen = primaryScreenGeometry();
    const int x = bulletLocation ? screen.right() - width() + 1 : screen.left() + kEdgeMargin;
    welcomeLabel->move(x, y());
    move(x, y());
}

QPropertyAnimation* BulletScreen::fadeLabel(double from, double to, int durationMs)
{
    auto* animation = new QPropertyAnimation(welcomeLabel, "windowOpacity", this);
    animation->setDuration(durationMs);
    animation->setStartValue(from);
    animation->setEndValue(to);
    connect(animation, &QPropertyAnimation::valueChanged, this, &BulletScreen::updateLabelShape);
    animation->start();
    return animation;
}

void BulletScreen::showScreen()
{
    // Without rows the list is only where the greeting goes: at the top of
    // the screen, as when the overlay first shows, not in the middle where
    // the last lines of an earlier session left it.
    if (count() == 0)
        move(x(), primaryScreenGeometry().top());
    show();
    welcomeLabel->setText(fromLocalStdString(kWelcomeText));
    applyLabelPalette();
    placeAtEdge();
    welcomeLabel->show();
    welcomeLabel->setWindowOpacity(1.0);
    updateLabelShape();
}

void BulletScreen::hideScreen()
{
    welcomeLabel->hide();
    hide();
}

void BulletScreen::applySettings()
{
    welcomeLabel->setStyleSheet(labelStyleSheet());
    applyLabelPalette();
    placeAtEdge();
    updateLabelShape();
}

BulletItem* BulletScreen::makeItem(const QString& line)
{
    // The item's own end names its row by index, which goes stale once a row
    // above it has gone; the row is found by the item instead.
    auto self = std::make_shared<QPointer<BulletItem>>();
    auto* item = new BulletItem(
        this, line,
        [this](BulletItem* painted, QModelIndex) {
            relayout(painted);
            addingQueued = false;
        },
        [this, self](QModelIndex) {
            removeRowOf(*self);
            pumpQueue();
        });
    *self = item;
    return item;
}

void BulletScreen::addBullet(const QString& line)
{
    // A new fade of the label's opacity stops the one that runs, and a stopped
    // fade never reports its end: a status line waiting for it would never
    // show. A running fade-out takes the label down anyway.
    const bool fadingOut = fadeOutAnimation && fadeOutAnimation->state() == QAbstractAnimation::Running;
    if (!qFuzzyIsNull(welcomeLabel->windowOpacity()) && !fadingOut)
        fadeOutAnimation = fadeLabel(1.0, 0.0, kFadeOutMs);

    const QString shown = line.size() > kMaxLineChars ? line.left(kMaxLineChars - 1) + QChar(0x2026) : line;
    // While lines wait, a new one waits behind them even if a row is free, so
    // lines always show in the order they arrived.
    if (count() < kMaxRows && pendingLines.isEmpty()) {
        appendRow(makeItem(shown));
    } else {
        queueLine(shown);
        pumpQueue();
    }
}

void BulletScreen::queueLine(const QString& line)
{
    pendingLines.append(line);
    pendingChars += line.size();
    while (pendingLines.size() > kMaxWaitingLines || pendingChars > kMaxWaitingChars)
        pendingChars -= pendingLines.takeFirst().size();
}

QStringList BulletScreen::waitingLines() const
{
    return pendingLines;
}

void BulletScreen::appendRow(BulletItem* item)
{
    // Cut to its text, an item draws its glyphs otherwise: it is laid out
    // that way before its row takes its size.
    if (shaped)
        item->trackShape([this] { scheduleShape(); });
    auto* row = new QListWidgetItem(this);
    row->setSizeHint(item->size());
    setItemWidget(row, item);
    item->slideInLater();
}

void BulletScreen::removeRowOf(BulletItem* item)
{
    if (!item)
        return;
    for (int i = 0; i < count(); ++i) {
        if (itemWidget(QListWidget::item(i)) == item) {
            // Deleting the row makes the list release (delete) its item.
            delete takeItem(i);
            return;
        }
    }
}

void BulletScreen::pumpQueue()
{
    if (!pendingLines.isEmpty() && count() > 0) {
        // The first row waits for its line to have shown too: a burst would
        // otherwise push its first lines out unseen.
        const auto* first = qobject_cast<BulletItem*>(itemWidget(item(0)));
        if (slidingOut || addingQueued || (first && !first->contentShown())) {
            // One retry serves every line that waits: a retry moves at most one
            // line anyway, and a retry of its own for each queued line would
            // bury the event loop under a flood of chat.
            if (!pumpRetry->isActive())
                pumpRetry->start();
            return;
        }
        slidingOut = true;
        QPointer<BulletItem> leaving = qobject_cast<BulletItem*>(itemWidget(item(0)));
        if (leaving) {
            leaving->slideOut([this, leaving] {
                removeRowOf(leaving);
                slidingOut = false;
            });
        } else {
            delete takeItem(0);
            slidingOut = false;
        }

        addingQueued = true;
        const QString line = pendingLines.takeFirst();
        pendingChars -= line.size();
        BulletItem* next = makeItem(line);
        appendRow(next);
        awaitedItem = next;
        QTimer::singleShot(kSlideInDelayMs, this, [this, next = QPointer<BulletItem>(next)] {
            if (awaitedItem == next)
                addingQueued = false;
        });
        // The lines still waiting are moved along by the same retry.
        if (!pendingLines.isEmpty() && !pumpRetry->isActive())
            pumpRetry->start();
    }
    if (count() == 0) {
        const QRect screen = primaryScreenGeometry();
        setFixedHeight(kEmptyHeight);
        grownHeight = 0;
        move(x() + kEdgeMargin, screen.top() + screen.height() / 2 - kEmptyHeight);
    }
}

// The list's bottom edge stays at the middle of the primary screen and the
// list grows upwards, about one row taller than the rows it holds, until it
// reaches its limit. Its position always follows the height it gets, so the
// list never leaves the screen, however tall a line is.
void BulletScreen::relayout(BulletItem* item)
{
    const int rows = count();
    if (rows == 1) {
        setFixedHeight(item->height());
        grownHeight = 0;
    }
    const QRect screen = primaryScreenGeometry();
    const int half = screen.height() / 2;
    const int limit = half - 100;
    // Lines that arrive together paint for the first time before the list
    // has grown for any of them: each grows it from the height the previous
    // one asked for, or the later rows would lie below the list's edge
    // unseen.
    int h = qMax(height(), grownHeight);
    if (h >= limit && grownHeight >= limit)
        return;
    if (rows <= kMaxRows)
        h += item->height();
    h = qMin(h, limit);
    grownHeight = h;
    QTimer::singleShot(kRelayoutDelayMs, this, [this, screen, half, h] {
        const int x = bulletLocation ? screen.right() - width() + 1 + kEdgeMargin : screen.left() + kEdgeMargin;
        move(x, screen.top() + half - h);
        setFixedHeight(h);
    });
}

void BulletScreen::showConnecting()
{
    if (!bulletEnabled.load(std::memory_order_relaxed))
        return;
    if (qFuzzyIsNull(welcomeLabel->windowOpacity())) {
        onWelcomeFadeOutFinished();
        return;
    }
    fadeOutAnimation = fadeLabel(1.0, 0.0, kFadeOutMs);
    connect(fadeOutAnimation, &QPropertyAnimation::finished, this, &BulletScreen::onWelcomeFadeOutFinished);
}

void BulletScreen::onWelcomeFadeOutFinished()
{
    // The animation that finished, which a later fade may have replaced as
    // fadeOutAnimation: left connected, its next run would bring this line
    // back.
    if (auto* finished = qobject_cast<QPropertyAnimation*>(sender()))
        disconnect(finished, &QPropertyAnimation::finished, this, &BulletScreen::onWelcomeFadeOutFinished);
    // A logout in between took the overlay away: its line stays away too.
    if (!isVisible())
        return;
    welcomeLabel->setText(fromLocalStdString(kConnectingText));
    applyLabelPalette();
    placeAtEdge();
    welcomeLabel->show();
    fadeInAnimation = fadeLabel(0.0, 1.0, kFadeInMs);
}

void BulletScreen::showConnectResult(bool succeeded)
{
    if (!bulletEnabled.load(std::memory_order_relaxed))
        return;
    QTimer::singleShot(kResultDelayMs, this, [this, succeeded] {
        // A logout in between took the overlay away: its line stays away too.
        if (!isVisible())
            return;
        fadeOutAnimation = fadeLabel(1.0, 0.0, kFadeOutMs);
        connect(fadeOutAnimation, &QPropertyAnimation::finished, this,
                succeeded ? &BulletScreen::onFadeOutFinishedWithSucceed : &BulletScreen::onFadeOutFinishedWithFailed);
    });
}

void BulletScreen::onFadeOutFinishedWithSucceed()
{
    disconnect(fadeOutAnimation, &QPropertyAnimation::finished, this, &BulletScreen::onFadeOutFinishedWithSucceed);
    showResultLine(kConnectedText, false);
}

void BulletScreen::onFadeOutFinishedWithFailed()
{
    disconnect(fadeOutAnimation, &QPropertyAnimation::finished, this, &BulletScreen::onFadeOutFinishedWithFailed);
    showResultLine(kConnectFailedText, true);
}

void BulletScreen::showResultLine(const char* text, bool placeLabel)
{
    if (!isVisible())
        return;
    welcomeLabel->setText(fromLocalStdString(text));
    if (placeLabel) {
        applyLabelPalette();
        placeAtEdge();
        welcomeLabel->show();
    }
    fadeInAnimation = fadeLabel(0.0, 1.0, kFadeInMs);
    QTimer::singleShot(kResultShownMs, this, [this] {
        connect(fadeOutAnimation, &QPropertyAnimation::finished, this, &BulletScreen::onFadeOutFinished,
                Qt::UniqueConnection);
        fadeOutAnimation->start();
    });
}

void BulletScreen::onFadeOutFinished()
{
    disconnect(fadeOutAnimation, &QPropertyAnimation::finished, this, &BulletScreen::onFadeOutFinished);
}

void BulletScreen::followCompositing(bool composited)
{
    shaped = !composited;
    // A cut window can't blend the soft edges of its glyphs with what lies
    // below: its text is drawn without antialiasing.
    QFont font = welcomeLabel->font();
    font.setStyleStrategy(shaped ? QFont::NoAntialias : QFont::PreferDefault);
    welcomeLabel->setFont(font);
    for (BulletItem* item : findChildren<BulletItem*>()) {
        if (shaped)
            item->trackShape([this] { scheduleShape(); });
        else
            item->trackShape({});
    }
    if (shaped) {
        scheduleShape();
        updateLabelShape();
    } else {
        windowShape = QRegion();
        clearWindowShape(this);
        clearWindowShape(welcomeLabel);
    }
}

void BulletScreen::resizeEvent(QResizeEvent* event)
{
    QListWidget::resizeEvent(event);
    // Rows that were below the list's edge come into view.
    scheduleShape();
}

// The shape must match what the window shows: it is cut right after the
// window has drawn the rows where they now are (see event()), once for all
// the moves and picture frames of a frame. A window that draws nothing (its
// shape is empty, so the window system may count it as hidden) gets its
// shape a moment later.
void BulletScreen::scheduleShape()
{
    if (!shaped || shapeScheduled)
        return;
    shapeScheduled = true;
    QTimer::singleShot(kShapeFallbackMs, this, [this] {
        if (shapeScheduled)
            updateShape();
    });
}

void BulletScreen::updateShape()
{
    shapeScheduled = false;
    if (!shaped)
        return;
    QRegion drawn;
    const QRect view = viewport()->geometry();
    for (int i = 0; i < count(); ++i) {
        const auto* item = qobject_cast<BulletItem*>(itemWidget(QListWidget::item(i)));
        if (item && item->isVisible() && item->contentShown())
            drawn += item->drawnShape().translated(item->mapTo(this, QPoint())) & view;
    }
    // The X server keeps no pixels of a window outside its shape: what the
    // shape takes in is drawn at once, not when the server asks for it.
    const QRegion added = drawn - windowShape;
    windowShape = drawn;
    setWindowShape(this, drawn);
    if (!added.isEmpty())
        repaint(added);
}

bool BulletScreen::event(QEvent* event)
{
    const bool handled = QListWidget::event(event);
    // Rows that moved have just been drawn where they are: the shape follows
    // at once, or their old places would show black and their new ones stay
    // cut.
    if (event->type() == QEvent::UpdateRequest && shapeScheduled)
        updateShape();
    return handled;
}

void BulletScreen::updateLabelShape()
{
    if (!shaped)
        return;
    if (!welcomeLabel->isVisible() || welcomeLabel->windowOpacity() < kLabelShownOpacity) {
        setWindowShape(welcomeLabel, QRegion());
        return;
    }
    setWindowShape(welcomeLabel, opaqueRegion(welcomeLabel->grab().toImage(), 127));
}
