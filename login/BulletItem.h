#pragma once

#include <QLabel>
#include <QMap>
#include <QModelIndex>
#include <QPointer>
#include <QStyledItemDelegate>
#include <QTextDocument>
#include <QUrl>

#include <functional>

class QMovie;
class QPropertyAnimation;

// One line of the chat overlay: rich text in which the emoji codes of the
// line play as animated pictures. It slides into its row, stays five seconds
// and slides out again; the overlay decides what happens to the row.
class BulletItem : public QLabel {
    Q_OBJECT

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
    // The line's content has started to show (its slide-in has begun).
    bool contentShown() const { return !contentHidden; }
    bool isSlidingOut() const { return slidingOut; }
    // What the item draws, as laid out at its latest paint.
    const QTextDocument& richText() const { return document; }

protected:
    void timerEvent(QTimerEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private slots:
    void inAnimationFinished();
    void outAnimationFinished();
    void stayTimeout();

private:
    friend class BulletItemDelegate;

    void buildHtml();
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
};

// The resource path of an emoji code's picture; empty for a code that is not
// in the emoji table.
QString emojiPath(const QString& code);
