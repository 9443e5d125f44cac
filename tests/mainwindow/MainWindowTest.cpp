/*
 * Drives the real main window through its widgets and checks geometry, styles, visibility, saved
 * settings and the pixels on the screen. Some tests use the window that ObsManager holds, reached
 * through openMainWindow(); the others build a mainwindow of their own on the stack, which ends
 * with its scope. Both kinds share the global config and currentAccount, so the values a window
 * depends on are set before it is opened. Where an action asks the user something, the answer is
 * queued first, because the click or call comes back only after the box was answered.
 */
#include "LogFiles.h"
#include "LoginApi.h"
#include "MainWindowStyles.h"
#include "ObsManager.h"
#include "Platform.h"
#include "QToggleSwitch.h"
#include "mainwindow.h"
#include "ui_mainwindow.h"

#include "GuiDriver.h"
#include "Loopback.h"
#include "QuorvelSettings.h"
#include "TestSupport.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

using namespace quorvel::test;
using namespace quorvel::test::gui;

namespace {

config_t* global()
{
    return ObsManager::instance()->GlobalConfig();
}

QString readAll(const QString& path)
{
    QFile file(path);
    // A file that can't be opened reads as an empty string, so a caller that looks for text in it
    // fails its own check.
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// An avatar service that answers every request with a red picture.
class RedAvatarService {
public:
    // The server is listening before the body runs, so its port can go into the address. Settings
    // are reloaded after the variable is set, otherwise they would keep the address read earlier.
    RedAvatarService()
        : server_(reply())
        , variable_(quorvel::settings::environmentName("avatarServiceUrl"))
    {
        ::setenv(variable_.c_str(), ("http://127.0.0.1:" + std::to_string(server_.port())).c_str(), 1);
        quorvel::settings::reload();
    }
    // The body runs before the members are destroyed, so the address is withdrawn while the server
    // still exists, and later tests start from settings without it.
    ~RedAvatarService()
    {
        ::unsetenv(variable_.c_str());
        quorvel::settings::reload();
    }

    static bool shownBy(const QLabel* label)
    {
        // Only the middle pixel is compared. A label without a picture gives a null image, which
        // counts as not shown, so this can be polled from the start.
        const QImage shown = label->pixmap(Qt::ReturnByValue).toImage();
        return !shown.isNull() && shown.pixelColor(shown.width() / 2, shown.height() / 2) == QColor(Qt::red);
    }

private:
    // Static, because the constructor calls it to build the first member, before the object is
    // complete. PNG is lossless, so the red arrives as exactly Qt::red. The length is taken from
    // the encoded bytes, and toStdString() keeps the zero bytes among them.
    static std::string reply()
    {
        QImage picture(30, 30, QImage::Format_RGB32);
        picture.fill(Qt::red);
        QByteArray png;
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        picture.save(&buffer, "PNG");
        return "HTTP/1.1 200 OK\r\nContent-Type: image/png\r\nContent-Length: " + std::to_string(png.size())
            + "\r\nConnection: close\r\n\r\n" + png.toStdString();
    }

    FixedReplyServer server_;
    std::string variable_;
};

// The main window as the program opens it after a sign-in: created once,
// engine started, shown.
mainwindow* openMainWindow()
{
    ObsManager::instance()->showMainWindow();
    mainwindow* window = ObsManager::currentMainWindow();
    // A window that is not exposed in time is reported as null too, so callers need a single check
    // before they touch its widgets.
    if (window && !QTest::qWaitForWindowExposed(window))
        return nullptr;
    return window;
}

TEST(MainWindowTest, OpensAsTheFormAtTheCentreOfAFirstStart)
{
    // Must come before the window, so that the service's address is already in the settings when
    // the avatar is asked for, and must live until the picture has arrived.
    RedAvatarService avatars;
    mainwindow* window = openMainWindow();
    ASSERT_NE(window, nullptr);
    Ui::mainwindow* ui = window->ui;

    // Centred for 1920x1080, at the size it opened with.
    EXPECT_EQ(window->geometry(), QRect(599, 277, 722, 526));
    EXPECT_EQ(window->objectName(), QStringLiteral("mainwindow"));
    EXPECT_TRUE(window->windowFlags() & Qt::FramelessWindowHint);
    EXPECT_EQ(ui->titleWidget->height(), 41);
    EXPECT_EQ(ui->bottomWidget->height(), 50);
    EXPECT_EQ(ui->widget_2->width(), 152);
    EXPECT_EQ(ui->leftTitleWidget->width(), 300);
    EXPECT_EQ(ui->rightWidget->width(), 86);
    EXPECT_EQ(ui->startLiveBtn->text(), QStringLiteral("开始直播"));
    EXPECT_EQ(ui->stackedWidget->currentIndex(), 0) << "no sources yet: the add-a-source page";
    EXPECT_FALSE(ui->myRoomLink->isVisible());
    EXPECT_FALSE(ui->popWidget->isVisible());
    EXPECT_EQ(ui->maxBtn->styleSheet(), maximizeStyle);
    EXPECT_EQ(ui->audioBtn->styleSheet(), speakerLowStyle);
    EXPECT_EQ(ui->mikeBtn->styleSheet(), micOnStyle);

    // The overlay switch starts on and remembers that it was set.
    EXPECT_TRUE(ui->toggle->isChecked());
    // ProfileConfigTest reads Bullet/Enabled as false from a fresh profile, so a true value here
    // was stored while the window came up.
    config_t* profile = window->GetProfileConfig();
    ASSERT_NE(profile, nullptr);
    EXPECT_TRUE(config_get_bool(profile, "Bullet", "FirstEnabled"));
    EXPECT_TRUE(config_get_bool(profile, "Bullet", "Enabled"));

    // What a user sees: the title bar is the form's colour everywhere, the
    // click area over the avatar included.
    // The form's placeholder stands there from the start: wait for the picture
    // the avatar service sent, then for the window to be painted with it.
    ASSERT_TRUE(waitFor([&] { return RedAvatarService::shownBy(ui->userhead); }));
    // The screenshot is indexed with global coordinates directly, which holds while the picture
    // starts at the screen's origin and has one pixel per coordinate unit.
    const QPoint avatarSpot = ui->userhead->mapToGlobal(ui->userhead->rect().center());
    std::string shot;
    QImage screen;
    // The label can hold the picture before it is painted, so each try takes a new screenshot.
    // Both variables live outside the lambda because the colour checks below use the shot that
    // passed.
    ASSERT_TRUE(waitFor([&] {
        shot = screenshot("mainwindow-first-start");
        screen = QImage(QString::fromStdString(shot));
        return !screen.isNull() && screen.pixelColor(avatarSpot) == QColor(Qt::red);
    })) << "the avatar never reached the screen";
    // The title bar is 41 high, so the heights 5 here and 20 below both fall inside it.
    const QPoint titleSpot = window->mapToGlobal(QPoint(47, 5));
    EXPECT_EQ(screen.pixelColor(titleSpot).name(), QStringLiteral("#413345")) << "at the avatar's click area";
    EXPECT_EQ(screen.pixelColor(window->mapToGlobal(QPoint(400, 20))).name(), QStringLiteral("#413345"));
    EXPECT_EQ(screen.pixelColor(window->mapToGlobal(ui->bottomWidget->geometry().center() - QPoint(200, 0)))
                  .name(),
              QStringLiteral("#ffffff"));
}

// Without a saved size the window is centred at its own size: (1920 - 722) / 2 = 599 and (1080 -
// 526) / 2 = 277. A saved place on the screen is used as it is, while one at 5000,5000 keeps the
// size 800x600 and moves to the origin.
TEST(MainWindowTest, PlacementFromSavedGeometry)
{
    const struct {
        int cx, cy, posx, posy;
        QRect expected;
    } cases[] = {
        {0, 0, 0, 0, QRect(599, 277, 722, 526)},
        {800, 600, 100, 120, QRect(100, 120, 800, 600)},
        {800, 600, 5000, 5000, QRect(0, 0, 800, 600)}, // a screen that is gone
    };
    for (const auto& row : cases) {
        config_set_int(global(), "BasicWindow", "cx", row.cx);
        config_set_int(global(), "BasicWindow", "cy", row.cy);
        config_set_int(global(), "BasicWindow", "posx", row.posx);
        config_set_int(global(), "BasicWindow", "posy", row.posy);
        // The window is never shown, so the constructor alone has to place it, from the values set
        // just before.
        mainwindow window;
        EXPECT_EQ(window.geometry(), row.expected) << row.posx << "," << row.posy;
    }
}

// Goes through the whole round: the geometry is saved by Shutdown(), found in global.ini, and used
// by the next window's constructor.
TEST(MainWindowTest, TeardownSavesThePlaceTheNextWindowOpensAt)
{
    {
        mainwindow window;
        window.setGeometry(210, 160, 760, 560);
        window.Shutdown();
        window.Shutdown(); // a second teardown does nothing more
    }
    const QString saved = readAll(dataFolderPath() + QStringLiteral("/global.ini"));
    for (const char* line : {"cx=760", "cy=560", "posx=210", "posy=160", "LastVersion=917506"})
        EXPECT_TRUE(saved.contains(QLatin1String(line))) << line << " in\n" << saved.toStdString();

    // Opens the file as a second config instead of asking global(), whose values in memory would
    // not prove that anything reached the disk.
    config_t* reopened = nullptr;
    ASSERT_EQ(config_open(&reopened, (dataFolderPath() + QStringLiteral("/global.ini")).toUtf8().constData(),
                          CONFIG_OPEN_EXISTING),
              CONFIG_SUCCESS);
    EXPECT_EQ(config_get_int(reopened, "BasicWindow", "cx"), 760);
    config_close(reopened);

    mainwindow next;
    EXPECT_EQ(next.geometry(), QRect(210, 160, 760, 560));
}

TEST(MainWindowTest, CloseAsksFirstAndQuitsOnlyWhenConfirmed)
{
    mainwindow window;
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    // Connected before the first click, so the count covers both the refused and the confirmed
    // attempt.
    QSignalSpy quit(&window, &mainwindow::quit);

    QString question;
    // The handler reads the question while the dialog is still open, then cancels. It has to be in
    // place before the click on closeBtn, which doesn't return until the question is answered.
    onNextModal([&](QWidget* dialog) {
        question = qobject_cast<QLabel*>(findChild(dialog, QStringLiteral("label")))->text();
        click(findChild(dialog, QStringLiteral("cancelButton")));
    });
    click(window.ui->closeBtn);
    EXPECT_EQ(question, QStringLiteral("确认退出？"));
    EXPECT_EQ(quit.count(), 0);
    EXPECT_TRUE(window.isVisible());

    // The second attempt starts from a window that is still open, and this time a single quit
    // signal and a hidden window are expected.
    answerNextModal(QStringLiteral("confirmButton"));
    click(window.ui->closeBtn);
    EXPECT_EQ(quit.count(), 1);
    EXPECT_FALSE(window.isVisible());
}

TEST(MainWindowTest, NicknameIsElidedOnlyWhenItDoesNotFit)
{
    const struct {
        std::string nickname;
        bool elided;
    } cases[] = {
        {"主播小明", false},
        {"一个非常非常非常非常非常非常长的主播昵称一个非常非常长的昵称", true},
    };
    for (const auto& row : cases) {
        // The name is set before the window is built, since the label is read as soon as the
        // window is exposed. A name that fits must appear unchanged; the long one must end in the
        // ellipsis character U+2026.
        currentAccount.Nickname = row.nickname;
        mainwindow window;
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        const QString shown = window.ui->userNameLbl->text();
        if (row.elided) {
            EXPECT_TRUE(shown.endsWith(QChar(0x2026))) << shown.toStdString();
        } else {
            EXPECT_EQ(shown, QString::fromStdString(row.nickname));
        }
    }
    // The account is shared by the whole process, so it is emptied again for the tests that
    // follow.
    currentAccount.clear();
}

TEST(MainWindowTest, MaxButtonSwitchesStateAndStyle)
{
    mainwindow window;
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    click(window.ui->maxBtn);
    EXPECT_TRUE(window.maximized);
    // The style follows the state: the restore look while maximized, the maximize look once the
    // window is back.
    EXPECT_EQ(window.ui->maxBtn->styleSheet(), restoreStyle);
    click(window.ui->maxBtn);
    EXPECT_FALSE(window.maximized);
    EXPECT_EQ(window.ui->maxBtn->styleSheet(), maximizeStyle);
}

TEST(MainWindowTest, AddSourcePopOpensOnThePreviewPageAndClosesOnAClickElsewhere)
{
    mainwindow* window = openMainWindow();
    ASSERT_NE(window, nullptr);
    Ui::mainwindow* ui = window->ui;

    click(ui->addSourceBtn);
    EXPECT_FALSE(ui->popWidget->isVisible()) << "not on the add-a-source page";

    // Page 1 is the preview page. The same button that did nothing on page 0 now opens the pop,
    // and sourcePopShown has to agree with what is visible.
    ui->stackedWidget->setCurrentIndex(1);
    click(ui->addSourceBtn);
    EXPECT_TRUE(ui->popWidget->isVisible());
    EXPECT_TRUE(window->sourcePopShown);

    // Sent to the central widget at a fixed point outside the pop, as a press and a release, the
    // way a real click arrives.
    QTest::mousePress(ui->centralWidget, Qt::LeftButton, Qt::NoModifier, QPoint(300, 300));
    QTest::mouseRelease(ui->centralWidget, Qt::LeftButton, Qt::NoModifier, QPoint(300, 300));
    EXPECT_FALSE(ui->popWidget->isVisible());
    EXPECT_FALSE(window->sourcePopShown);
}

TEST(MainWindowTest, LogoutAsksAndClearsTheSignedInAccount)
{
    // Filled first, so that the empty account at the end shows that logging out cleared it.
    currentAccount.Nickname = "主播小明";
    currentAccount.uuid = "10001";
    mainwindow* window = openMainWindow();
    ASSERT_NE(window, nullptr);

    QString question;
    onNextModal([&](QWidget* dialog) {
        question = qobject_cast<QLabel*>(findChild(dialog, QStringLiteral("label")))->text();
        click(findChild(dialog, QStringLiteral("confirmButton")));
    });
    window->logoutActionTriggered();
    EXPECT_EQ(question, QStringLiteral("您确定要注销么？"));
    EXPECT_TRUE(currentAccount.isEmpty());
    EXPECT_EQ(ObsManager::currentMainWindow(), window) << "the window is kept for the next sign-in";
}

TEST(MainWindowTest, FailedVersionCheckIsShown)
{
    mainwindow window;
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    // A reply that is no Version file fails like no reply at all.
    const std::vector<std::pair<int, QByteArray>> replies = {
        {404, "not found"}, {200, "<html>sign in to the network</html>\n"}, {200, ""}};
    for (const auto& [code, body] : replies) {
        SCOPED_TRACE(body.toStdString());
        QString shown;
        // Queued anew for each reply, since every one of the three must bring up its own box.
        const auto answered = onNextModal([&](QWidget* dialog) {
            shown = qobject_cast<QLabel*>(findChild(dialog, QStringLiteral("label")))->text();
            click(findChild(dialog, QStringLiteral("confirmButton")));
        });
        // The reply is passed in as if a request had just ended, so no server is needed. The
        // status alone doesn't decide: two of the replies have code 200 and still count as
        // failures.
        window.checkUpdateFinished(code, body, QStringLiteral("http://127.0.0.1:1/Version"));
        EXPECT_TRUE(*answered);
        EXPECT_EQ(shown, QStringLiteral("检测更新信息失败，请检查网络连接是否完好"));
    }
}

} // namespace
