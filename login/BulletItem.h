#pragma once

#include <QLabel>
#include <QMap>
#include <QModelIndex>
#include <QPointer>
#include <QStyledItemDelegate>
#include <QTextDocument>
#include <QUrl>
#include <QVector>

#include <functional>

class QMovie;
class QPropertyAnimation;

// One line of the chat overlay: rich text in which the emoji codes of the
// line play as animated pictures. It slides into its row, stays five seconds
// and slides out again; the overlay decides what happens to the row.
class BulletItem : public QLabel {
    Q_OBJECT
    // The slides move the item sideways only: its height in the list belongs
    // to its row, which moves up while the item slides when a row above goes.
    Q_PROPERTY(int slideX READ x WRITE setSlideX)

public:
    BulletItem(QWidget* parent, const QString& text, std::function<void(BulletItem*, QModelIndex)> onFirstPaint,
               std::function<void(QModelIndex)> onFinished);
    ~BulletItem() override;

    // Slides in 400 ms from now, unless the item is gone by then.
    void slideInLater();
    // Slides out; onSlidOut, when given, replaces the item's own end (which
    // deletes the item and reports it finished).
    void slideOut(std::function<void()> onSlidOut);

    const QString& line() const { return text; }
    void setSlideX(int x) { move(x, y()); }

    // Without a compositing manager the overlay cuts its window to what its
    // items draw. While onShapeChanged is set, the item keeps drawnShape (in
    // its own coordinates, empty while its content is hidden) up to date and
    // calls it when that shape or the item's place changes.
    void trackShape(std::function<void()> onShapeChanged);
    const QRegion& drawnShape() const { return shape; }

    // The line's content has started to show (its slide-in has begun).
    bool contentShown() const { return !contentHidden; }
    bool isSlidingOut() const { return slidingOut; }
    // What the item draws, as laid out at its latest paint.
    const QTextDocument& richText() const { return document; }

protected:
    void timerEvent(QTimerEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void moveEvent(QMoveEvent* event) override;

private slots:
    void inAnimationFinished();
    void outAnimationFinished();
    void stayTimeout();

private:
    friend class BulletItemDelegate;

    void buildHtml();
    QString richTextOf(const QString& line) const;
    void layoutText();
    QString fittedHtml();
    void updateShape();
    void slideIn();

    bool firstPainted = false;
    bool contentHidden = true;
    bool slidingOut = false;
    int frameTimerId = 0;
    QString text;
    QString html;
    QPointer<QPropertyAnimation> inAnimation;
    QPointer<QPropertyAnimation> outAnimation;
    QMap<QUrl, QMovie*> movies;
    // The picture of each emoji code of the line, shared by its repetitions.
    QMap<QString, QUrl> pictures;
    // The rich text as it fits the overlay's height, and the style and height
    // it was fitted for.
    QString fitted;
    QString fittedStyle;
    int fittedHeight = -1;
    std::function<void()> onShapeChanged;
    QRegion shape;
    // The shape of each set of picture frames already drawn (with the size).
    QMap<QVector<int>, QRegion> shapesByFrames;
    QTextDocument document;
    QModelIndex rowIndex;
    std::function<void(QModelIndex)> onFinished;
    std::function<void(BulletItem*, QModelIndex)> onFirstPaint;
    std::function<void()> onSlidOut;
};

// Sizes each overlay row to its item and tells the item which row it is in.
class BulletItemDelegate : public QStyledItemDelegate {
    Q_OBJECT

public:
    explicit BulletItemDelegate(QObject* parent);

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    // Keeps an item at its row's height while leaving its slide alone.
    void updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option,
                              const QModelIndex& index) const override;
};

// The tallest a line may be drawn: a longer one is cut short with an
// ellipsis, so that it fits the overlay, which never grows past this height
// (the top half of the primary screen less a margin).
int bulletMaxHeight();

// Text from a viewer (a nick, a chat message) as a part of a bullet line:
// where it holds right-to-left script or direction controls, it is set apart
// in a direction isolate of its own, with its own isolates balanced, so it
// can reorder nothing outside itself. Other text comes back as it was.
QString isolatedText(const QString& outside);

// The resource path of an emoji code's picture; empty for a code that is not
// in the emoji table.
QString emojiPath(const QString& code);
