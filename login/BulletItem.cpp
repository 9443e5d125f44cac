#include "BulletItem.h"

#include "BulletEmojiCodes.h"
#include "BulletSettings.h"
#include "Platform.h"

#include <QAbstractTextDocumentLayout>
#include <QFileInfo>
#include <QListWidget>
#include <QMovie>
#include <QPainter>
#include <QPropertyAnimation>
#include <QRegularExpression>
#include <QTimer>
#include <QTimerEvent>
#include <QUuid>

#include <utility>

// Outside any namespace, as Qt's resource macro requires.
static void initEmojiResources()
{
    Q_INIT_RESOURCE(quorvel_emoji);
}

namespace {

constexpr int kSlideInDelayMs = 400;
constexpr int kSlideMs = 300;
constexpr int kStayMs = 5000;
constexpr int kFrameStepMs = 100;
constexpr int kTextWidth = 200;
constexpr int kOffscreenX = -200;

QMap<QString, QString> initEmojiTable()
{
    // The pictures are compiled into the core library; registering them here
    // also keeps the linker from leaving them out of the program.
    initEmojiResources();
    QMap<QString, QString> table;
    const QString path = fromLocalStdString(kBulletEmojiPrefix) + QStringLiteral("%1.gif");
    for (const char* code : kBulletEmojiCodes) {
        const QString name = fromLocalStdString(code);
        table.insert(name, path.arg(name));
    }
    return table;
}

const QMap<QString, QString> emojiTable = initEmojiTable();

} // namespace

QString emojiPath(const QString& code)
{
    return emojiTable.value(code);
}

BulletItem::BulletItem(QWidget* parent, const QString& text, std::function<void(BulletItem*, QModelIndex)> onFirstPaint,
                       std::function<void(QModelIndex)> onFinished)
    : QLabel(parent)
    , text(text)
    , onFinished(std::move(onFinished))
    , onFirstPaint(std::move(onFirstPaint))
{
    setWindowFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    setAttribute(Qt::WA_TranslucentBackground);
    setFocusPolicy(Qt::NoFocus);
    buildHtml();
    contentHidden = true;
    hide();
    repaint();
}

BulletItem::~BulletItem()
{
    if (inAnimation)
        inAnimation->stop();
    if (outAnimation) {
        outAnimation->stop();
        slidingOut = false;
    }
    if (frameTimerId)
        killTimer(frameTimerId);
    qDeleteAll(movies);
    movies.clear();
}

// The line is escaped before anything else, so chat text never acts as
// markup; only the emoji codes we recognise become pictures.
void BulletItem::buildHtml()
{
    QString s = text.toHtmlEscaped();
    // A candidate runs from a "[" to the first "]" after it.
    static const QRegularExpression candidate(QStringLiteral("(\\[.*?\\])"),
                                              QRegularExpression::DotMatchesEverythingOption);
    QRegularExpressionMatch match = candidate.match(s);
    while (match.hasMatch()) {
        const QString code = match.captured(1);
        const int pos = match.capturedStart(0);
        const int len = match.capturedLength(0);
        const QString path = emojiPath(code);
        const QFileInfo file(path);
        if (!path.isEmpty() && file.exists() && file.isFile()) {
            const QUrl image(QUuid::createUuid().toString(), QUrl::TolerantMode);
            s.replace(code, QStringLiteral("<img src=\"%1\" width='30'>").arg(image.url()), Qt::CaseSensitive);
            movies.insert(image, new QMovie(path, QByteArray(), this));
        }
        // Resumes inside whatever now stands at pos: the start of a tag holds
        // no "[", so the next code is found after it.
        match = candidate.match(s, pos + len);
    }
    html = QStringLiteral("<p>") + s + QStringLiteral("</p>");
}

void BulletItem::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setOpacity(bulletTransparency / 100.0);

    QTextOption option = document.defaultTextOption();
    option.setWrapMode(QTextOption::WrapAnywhere);
    document.setDefaultTextOption(option);
    document.setDefaultStyleSheet(
        fromLocalStdString("p { color: %1; font-family: %2; font-size:%3px; font-weight:bold; }")
            .arg(bulletFontColor.name(), QStringLiteral("Microsoft YaHei"), QString::number(bulletFontSize)));
    document.setHtml(html);
    document.setTextWidth(kTextWidth);

    const QSizeF size = document.documentLayout()->documentSize();
    setFixedSize(int(size.width()), int(size.height()));

    if (!firstPainted) {
        if (onFirstPaint)
            onFirstPaint(this, rowIndex);
        firstPainted = true;
    }
    if (!contentHidden)
        document.drawContents(&painter, QRectF());
    painter.restore();
}

// The only timer of an item: every tick shows the next frame of each picture.
void BulletItem::timerEvent(QTimerEvent* event)
{
    if (event->timerId() != frameTimerId) {
        QLabel::timerEvent(event);
        return;
    }
    for (auto it = movies.cbegin(); it != movies.cend(); ++it) {
        QMovie* movie = it.value();
        // A movie that is not running stops at its last frame; the pictures loop.
        if (!movie->jumpToNextFrame())
            movie->jumpToFrame(0);
        document.addResource(QTextDocument::ImageResource, it.key(), movie->currentPixmap());
    }
    repaint();
}

void BulletItem::slideInLater()
{
    QTimer::singleShot(kSlideInDelayMs, this, &BulletItem::slideIn);
}

void BulletItem::slideIn()
{
    // Pushed out before its turn came: a second animation of the position
    // would stop the slide-out, which then never reports its end.
    if (slidingOut)
        return;
    contentHidden = false;
    inAnimation = new QPropertyAnimation(this, "pos", this);
    inAnimation->setDuration(kSlideMs);
    const int top = y();
    inAnimation->setStartValue(QPoint(bulletLocation ? width() : kOffscreenX, top));
    inAnimation->setEndValue(QPoint(0, top));
    inAnimation->setEasingCurve(QEasingCurve::OutBack);
    connect(inAnimation, &QPropertyAnimation::finished, this, &BulletItem::inAnimationFinished);
    inAnimation->start();
    frameTimerId = startTimer(kFrameStepMs, Qt::CoarseTimer);
    show();
    repaint();
}

void BulletItem::inAnimationFinished()
{
    QTimer::singleShot(kStayMs, this, &BulletItem::stayTimeout);
}

void BulletItem::stayTimeout()
{
    slideOut({});
}

void BulletItem::slideOut(std::function<void()> step)
{
    if (slidingOut) {
        // Already on its way out on its own: the overlay's step takes the place
        // of the item's own end, so the row still leaves exactly once and the
        // overlay learns that it has.
        if (step && !onSlidOut)
            onSlidOut = std::move(step);
        return;
    }
    onSlidOut = std::move(step);
    outAnimation = new QPropertyAnimation(this, "pos", this);
    outAnimation->setDuration(kSlideMs);
    const int top = y();
    outAnimation->setStartValue(QPoint(0, top));
    outAnimation->setEndValue(QPoint(bulletLocation ? width() : kOffscreenX, top));
    outAnimation->setEasingCurve(QEasingCurve::InBack);
    connect(outAnimation, &QPropertyAnimation::finished, this, &BulletItem::outAnimationFinished);
    outAnimation->start();
    slidingOut = true;
}

void BulletItem::outAnimationFinished()
{
    slidingOut = false;
    if (onSlidOut) {
        const std::function<void()> step = std::move(onSlidOut);
        onSlidOut = nullptr;
        step();
        return;
    }
    deleteLater();
    if (onFinished)
        onFinished(rowIndex);
}

BulletItemDelegate::BulletItemDelegate(QObject* parent)
    : QStyledItemDelegate(parent)
{
}

void BulletItemDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    QStyledItemDelegate::paint(painter, option, index);
    auto* list = qobject_cast<QListWidget*>(parent());
    if (!list)
        return;
    QListWidgetItem* row = list->item(index.row());
    auto* item = row ? qobject_cast<BulletItem*>(list->itemWidget(row)) : nullptr;
    if (!item)
        return;
    // Setting an unchanged hint would still make the list lay out and paint again.
    if (row->sizeHint() != item->size())
        row->setSizeHint(item->size());
    item->rowIndex = index;
}
