/*
 * Opens the message box in its question and notice forms and checks the buttons, texts and
 * callbacks it ends with. A handler queued with onNextModal looks at the open dialog and then
 * clicks a button or presses Escape; showAlert or showMessage is called after that and doesn't
 * return until the box is closed. The handler and callbacks write into locals of the test, which
 * are checked once the call is back.
 */
#include "alertdialog.h"

#include "GuiDriver.h"

#include <QLabel>
#include <QVariant>
#include <QPushButton>

#include <gtest/gtest.h>

using namespace quorvel::test::gui;

namespace {

// One way to answer the box and what must follow. The two callbacks never both run, and Escape
// runs neither of them, not even the cancel one.
struct Answer {
    const char* name;
    bool showCancel;
    QString button; // empty: the Escape key
    bool confirmRuns;
    bool cancelRuns;
};

TEST(MessageBoxTest, EachButtonClosesTheBoxThenRunsItsOwnCallback)
{
    const Answer cases[] = {
        {"notice, confirm", false, QStringLiteral("confirmButton"), true, false},
        {"question, confirm", true, QStringLiteral("confirmButton"), true, false},
        {"question, cancel", true, QStringLiteral("cancelButton"), false, true},
        {"question, escape", true, QString(), false, false},
    };
    for (const Answer& row : cases) {
        bool confirmRan = false, cancelRan = false, boxHiddenInCallback = false;
        QString confirmText;
        bool cancelVisible = false;
        alertdialog box;
        const auto answered = onNextModal([&](QWidget* dialog) {
            // Text and visibility are read here because the box is hidden by the time the call
            // returns.
            confirmText = findChild(dialog, QStringLiteral("confirmButton"))->property("text").toString();
            cancelVisible = findChild(dialog, QStringLiteral("cancelButton"))->isVisible();
            if (row.button.isEmpty())
                pressKey(dialog, Qt::Key_Escape);
            else
                click(findChild(dialog, row.button));
        });
        // Records whether the box was already gone when the callback started, so a callback may
        // open a window of its own without this one in the way.
        const auto onConfirm = [&] {
            confirmRan = true;
            boxHiddenInCallback = !box.isVisible();
        };
        if (row.showCancel)
            box.showAlert(QStringLiteral("确认退出？"), onConfirm, [&] { cancelRan = true; }, true, QString());
        else
            box.showMessage(QStringLiteral("确认退出？"), onConfirm, false);

        EXPECT_TRUE(*answered) << row.name;
        EXPECT_EQ(confirmRan, row.confirmRuns) << row.name << ": ran before the call returned";
        EXPECT_EQ(cancelRan, row.cancelRuns) << row.name;
        EXPECT_EQ(cancelVisible, row.showCancel) << row.name;
        // No wording was passed in these cases, or an empty one, so the standard text is expected.
        EXPECT_EQ(confirmText, QStringLiteral("确认")) << row.name;
        if (confirmRan) {
            EXPECT_TRUE(boxHiddenInCallback) << row.name;
        }
    }
}

TEST(MessageBoxTest, NoticeShowsTheConfirmButtonAloneAndOwnWording)
{
    alertdialog box;
    bool ran = false;
    QString confirmText;
    int buttonsShown = 0;
    onNextModal([&](QWidget* dialog) {
        confirmText = findChild(dialog, QStringLiteral("confirmButton"))->property("text").toString();
        for (QPushButton* button : dialog->findChildren<QPushButton*>())
            buttonsShown += button->isVisible() ? 1 : 0;
        click(findChild(dialog, QStringLiteral("confirmButton")));
    });
    // A question may come without a cancel callback: its cancel button is still shown, which makes
    // two visible buttons.
    box.showAlert(QStringLiteral("与服务器的连接已断开"), [&] { ran = true; }, nullptr, true, QStringLiteral("重连"));
    EXPECT_TRUE(ran);
    EXPECT_EQ(confirmText, QStringLiteral("重连"));
    EXPECT_EQ(buttonsShown, 2);

    alertdialog notice;
    // The handler adds to the counter, so it starts again from zero for the second box.
    buttonsShown = 0;
    onNextModal([&](QWidget* dialog) {
        for (QPushButton* button : dialog->findChildren<QPushButton*>())
            buttonsShown += button->isVisible() ? 1 : 0;
        click(findChild(dialog, QStringLiteral("confirmButton")));
    });
    notice.showMessage(QStringLiteral("检测更新信息失败，请检查网络连接是否完好"), nullptr, false);
    EXPECT_EQ(buttonsShown, 1);
    EXPECT_EQ(notice.size(), QSize(350, 190)) << "the box never grows";
}

TEST(MessageBoxTest, TextsFromOutsideAreShownAsPlainText)
{
    // A source name or a server reply that looks like markup must read as
    // typed, not be rendered (or load anything).
    const QString texts[] = {
        QStringLiteral("<b>bold</b> source"),
        QStringLiteral("<img src=\"http://127.0.0.1:1/x.png\">"),
        QStringLiteral("a & b <i>"),
    };
    for (const QString& text : texts) {
        alertdialog box;
        QString shown;
        // Starts as AutoText, so the check below passes only if the handler ran and the label was
        // set to plain text explicitly.
        Qt::TextFormat format = Qt::AutoText;
        onNextModal([&](QWidget* dialog) {
            auto* label = qobject_cast<QLabel*>(findChild(dialog, QStringLiteral("label")));
            shown = label->text();
            format = label->textFormat();
            click(findChild(dialog, QStringLiteral("confirmButton")));
        });
        box.showMessage(text, nullptr, false);
        EXPECT_EQ(shown, text);
        EXPECT_EQ(format, Qt::PlainText) << text.toStdString();
    }
}

} // namespace
