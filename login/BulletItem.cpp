#include "BulletItem.h"

#include "BulletEmojiCodes.h"
#include "BulletSettings.h"
#include "Compositing.h"
#include "Platform.h"

#include <QAbstractTextDocumentLayout>
#include <QFileInfo>
#include <QFont>
#include <QGuiApplication>
#include <QListWidget>
#include <QMovie>
#include <QPainter>
#include <QPropertyAnimation>
#include <QRegularExpression>
#include <QScreen>
#include <QTimer>
#include <QTimerEvent>
#include <QUuid>

#include <algorithm>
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
// A cut window shows its pixels as they are, unblended: its text is drawn
// without antialiasing, so every pixel of a glyph is either in or out.
constexpr int kShapeMinAlpha = 127;
// The same half-screen margin as the overlay's height limit.
constexpr int kHeightMargin = 100;
const QChar kEllipsis(0x2026);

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

// A candidate for an emoji code runs from a "[" to the first "]" after it.
const QRegularExpression& emojiCandidate()
{
    static const QRegularExpression candidate(QStringLiteral("(\\[.*?\\])"),
                                              QRegularExpression::DotMatchesEverythingOption);
    return candidate;
}

} // namespace

QString isolatedText(const QString& outside)
{
    constexpr char16_t kFirstStrongIsolate = 0x2068;
    constexpr char16_t kPopIsolate = 0x2069;
    const auto bidiRelevant = [](QChar c) {
        switch (c.direction()) {
        case QChar::DirR: case QChar::DirAL: case QChar::DirAN:
        case QChar::DirLRE: case QChar::DirLRO: case QChar::DirRLE: case QChar::DirRLO: case QChar::DirPDF:
        case QChar::DirLRI: case QChar::DirRLI: case QChar::DirFSI: case QChar::DirPDI:
            return true;
        default:
            return false;
        }
    };
    if (std::none_of(outside.cbegin(), outside.cend(), bidiRelevant))
        return outside;

    // A closing mark without its opening one would end our isolate early;
    // an opening one left open would swallow our closing mark. Embeddings
    // and overrides need no care: the closing mark ends them all.
    QString isolated{QChar(kFirstStrongIsolate)};
    int open = 0;
    for (const QChar c : outside) {
        const QChar::Direction direction = c.direction();
        if (direction == QChar::DirLRI || direction == QChar::DirRLI || direction == QChar::DirFSI) {
            ++open;
        } else if (direction == QChar::DirPDI) {
            if (open == 0)
                continue;
            --open;
        }
        isolated += c;
    }
    isolated += QString(open + 1, QChar(kPopIsolate));
    return isolated;
}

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
    // The row takes the item's size as soon as it is appended, so no row is
    // ever laid out at a height other than its item's.
    layoutText();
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
// markup; only the emoji codes we recognise become pictures. Each distinct
// code gets one picture (one movie), which its repetitions share.
void BulletItem::buildHtml()
{
    const QString s = text.toHtmlEscaped();
    const QRegularExpression& candidate = emojiCandidate();
    for (QRegularExpressionMatch match = candidate.match(s); match.hasMatch();
         match = candidate.match(s, match.capturedEnd(0))) {
        const QString code = match.captured(1);
        if (pictures.contains(code))
            continue;
        const QString path = emojiPath(code);
        const QFileInfo file(path);
        if (!path.isEmpty() && file.exists() && file.isFile()) {
            const QUrl image(QUuid::createUuid().toString(), QUrl::TolerantMode);
            pictures.insert(code, image);
            movies.insert(image, new QMovie(path, QByteArray(), this));
        }
    }
    html = richTextOf(text);
}

// The rich text of a line, or of the start of one, with the pictures found
// by buildHtml.
QString BulletItem::richTextOf(const QString& line) const
{
    QString s = line.toHtmlEscaped();
    const QRegularExpression& candidate = emojiCandidate();
    QRegularExpressionMatch match = candidate.match(s);
    while (match.hasMatch()) {
        const QString code = match.captured(1);
        const int pos = match.capturedStart(0);
        const int len = match.capturedLength(0);
        const auto picture = pictures.constFind(code);
        if (picture != pictures.cend())
            s.replace(code, QStringLiteral("<img src=\"%1\" width='30'>").arg(picture->url()), Qt::CaseSensitive);
        // Resumes inside whatever now stands at pos: the start of a tag holds
        // no "[", so the next code is found after it.
        match = candidate.match(s, pos + len);
    }
    return QStringLiteral("<p>") + s + QStringLiteral("</p>");
}

int bulletMaxHeight()
{
    const QScreen* screen = QGuiApplication::primaryScreen();
    const int half = screen ? screen->geometry().height() / 2 : 0;
    // Even a tiny screen shows a line or two.
    return qMax(half - kHeightMargin, 60);
}

// The rich text that fits the overlay: the whole line when it does, else the
// longest start of it that does, with an ellipsis. Laid out in the document.
QString BulletItem::fittedHtml()
{
    const int limit = bulletMaxHeight();
    const auto fits = [&](const QString& rich) {
        document.setHtml(rich);
        document.setTextWidth(kTextWidth);
        return document.documentLayout()->documentSize().height() <= limit;
    };
    if (fits(html))
        return html;
    int shortest = 0;              // characters known to fit
    int longest = text.size() - 1; // the most that may still fit
    while (shortest < longest) {
        const int middle = (shortest + longest + 1) / 2;
        if (fits(richTextOf(text.left(middle) + kEllipsis)))
            shortest = middle;
        else
            longest = middle - 1;
    }
    // A cut between the halves of a surrogate pair would show a broken character.
    if (shortest > 0 && text.at(shortest - 1).isHighSurrogate())
        --shortest;
    const QString rich = richTextOf(text.left(shortest) + kEllipsis);
    fits(rich);
    return rich;
}

// Sets the document up with the current settings and sizes the item to it.
void BulletItem::layoutText()
{
    QTextOption option = document.defaultTextOption();
    option.setWrapMode(QTextOption::WrapAnywhere);
    // The lines are our own left-to-right templates ("nick：text", "nick 送出
    // gift"); a viewer's text is isolated inside them and never turns them.
    option.setTextDirection(Qt::LeftToRight);
    document.setDefaultTextOption(option);
    const QString style = fromLocalStdString("p { color: %1; font-family: %2; font-size:%3px; font-weight:bold; }")
                              .arg(bulletFontColor.name(), QStringLiteral("Microsoft YaHei"),
                                   QString::number(bulletFontSize));
    document.setDefaultStyleSheet(style);
    // Fitting a long line lays it out several times; it is done again only
    // when the font or the screen changes.
    if (style != fittedStyle || bulletMaxHeight() != fittedHeight) {
        fittedStyle = style;
        fittedHeight = bulletMaxHeight();
        fitted = fittedHtml();
        shapesByFrames.clear();
        updateShape();
    } else {
        document.setHtml(fitted);
        document.setTextWidth(kTextWidth);
    }
    const QSizeF size = document.documentLayout()->documentSize();
    setFixedSize(int(size.width()), int(size.height()));
}

void BulletItem::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setOpacity(bulletTransparency / 100.0);

    layoutText();

    if (!firstPainted) {
        if (onFirstPaint)
            onFirstPaint(this, rowIndex);
        firstPainted = true;
    }
    if (!contentHidden)
        document.drawContents(&painter, QRectF());
    painter.restore();
}

void BulletItem::trackShape(std::function<void()> onChanged)
{
    onShapeChanged = std::move(onChanged);
    shape = QRegion();
    shapesByFrames.clear();
    QFont font = document.defaultFont();
    font.setStyleStrategy(onShapeChanged ? QFont::NoAntialias : QFont::PreferDefault);
    document.setDefaultFont(font);
    // The glyphs change: fit and lay the text out again.
    fittedStyle.clear();
    layoutText();
    updateShape();
    update();
}

// The pixels the item draws, drawn once more off screen at full opacity: a
// faint line still needs its shape. Not done in paintEvent: a part of the
// window outside its shape gets no paint, so a line there would never show.
void BulletItem::updateShape()
{
    if (!onShapeChanged)
        return;
    QRegion drawn;
    // The pictures loop through a few frames: each set of frames is cut once.
    QVector<int> frames{width(), height()};
    for (const QMovie* movie : qAsConst(movies))
        frames << movie->currentFrameNumber();
    const auto known = shapesByFrames.constFind(frames);
    if (contentHidden || size().isEmpty()) {
        // Nothing shows.
    } else if (known != shapesByFrames.cend()) {
        drawn = *known;
    } else {
        QImage image(size(), QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        document.drawContents(&painter, QRectF());
        painter.end();
        drawn = opaqueRegion(image, kShapeMinAlpha);
        shapesByFrames.insert(frames, drawn);
    }
    if (drawn == shape)
        return;
    shape = drawn;
    onShapeChanged();
}

void BulletItem::moveEvent(QMoveEvent* event)
{
    QLabel::moveEvent(event);
    if (onShapeChanged)
        onShapeChanged();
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
    if (!movies.isEmpty())
        updateShape();
    // Drawn with the window's next paint, after which a cut window takes the
    // frames' new shape.
    update();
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
    updateShape();
    inAnimation = new QPropertyAnimation(this, "slideX", this);
    inAnimation->setDuration(kSlideMs);
    inAnimation->setStartValue(bulletLocation ? width() : kOffscreenX);
    inAnimation->setEndValue(0);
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
    outAnimation = new QPropertyAnimation(this, "slideX", this);
    outAnimation->setDuration(kSlideMs);
    outAnimation->setStartValue(0);
    outAnimation->setEndValue(bulletLocation ? width() : kOffscreenX);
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

void BulletItemDelegate::updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option,
                                              const QModelIndex& index) const
{
    auto* item = qobject_cast<BulletItem*>(editor);
    if (!item) {
        QStyledItemDelegate::updateEditorGeometry(editor, option, index);
        return;
    }
    item->move(item->x(), option.rect.y());
}
