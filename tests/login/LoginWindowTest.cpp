// The login window as the host sees it: the form of each account type, the
// error line for each failed sign-in against the local platform, the
// remembered accounts and the outside-account login.

#include "AccountInfo.h"
#include "CastrelSim.h"
#include "Loopback.h"
#include "LoginApi.h"
#include "LoginWindowTestSupport.h"
#include "ObsManager.h"
#include "QtWaitingSpinner.h"
#include "QuorvelSettings.h"
#include "RememberedAccounts.h"
#include "RememberedAutoLogin.h"
#include "SecurityUtil.h"
#include "Platform.h"
#include "TestSupport.h"
#include "TextScene.h"
#include "ThirdLoginData.h"
#include "UpdateServer.h"
#include "loginwindow.h"
#include "mainwindow.h"
#include "ui_mainwindow.h"

#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QDir>
#include <QFileInfo>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>
#include <QValidator>
#include <QVBoxLayout>
#include <QOpenGLContext>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>
#include <sys/stat.h>

using namespace quorvel::test;
using namespace login_test;

// A field's place in a failure message.
void PrintTo(const QRect& rect, std::ostream* out)
{
    *out << rect.x() << "," << rect.y() << " " << rect.width() << "x" << rect.height();
}

namespace {

// A file that is missing or can't be opened gives an empty string, not an error. Tests rely on
// that when they poll for a file which another process has yet to write.
std::string readFile(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Each test gets its own update server, platform simulator and temporary directory. The
// environment, the loaded settings and the current account belong to the whole process, so SetUp
// sets them afresh. A test that changes an environment variable must call settings::reload() again
// before the window depends on it.
class LoginWindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A version check that finds nothing to install.
        updates.writeFile("Version", "0.0.1\n");
        ::setenv("QUORVEL_UPDATE_BASE_URL", updates.baseUrl().c_str(), 1);
        sim.useInThisProcess();
        browserPage = dir.path() + "/page";
        const std::string browser = dir.path() + "/browser";
        std::ofstream(browser) << "#!/bin/sh\nprintf '%s' \"$1\" > \"" << browserPage << "\"\n";
        ::chmod(browser.c_str(), 0755);
        ::setenv("QUORVEL_BROWSER_COMMAND", browser.c_str(), 1);
        // The reload comes after the environment variables are set, so that the settings can take
        // up this test's values rather than those of the test before.
        quorvel::settings::reload();
        // The current account outlives a window, so one left by an earlier test would spoil the
        // checks that a failed sign-in leaves none.
        LoginApi::ClearCurrentAccount();
    }

    void TearDown() override
    {
        // After a successful sign-in the window has already deleted itself and the QPointer is
        // null. Deleting null does nothing, so this line serves both outcomes.
        delete window.data();
        // Events still queued are handled here, while the servers and the temporary directory
        // exist: the fixture's members are destroyed only after TearDown.
        QApplication::processEvents();
    }

    loginwindow* open(bool startup = true)
    {
        // The pointer to an earlier window is simply replaced. A test that opens several in turn
        // deletes each one first, or TearDown would no longer reach it.
        window = new loginwindow(startup);
        // Closing the window also deletes it, which turns the QPointer null. The tests of a
        // successful sign-in wait for exactly that.
        window->setAttribute(Qt::WA_DeleteOnClose);
        window->show();
        EXPECT_TRUE(waitWithEvents([&] { return window->isVisible(); }));
        return window;
    }

    // Fills in the form that is selected at the moment, so the account type must be chosen before
    // the call. It returns right after the click, usually with the sign-in still running; the
    // caller waits with signInFinished() or for the window to go.
    void signIn(const QString& name, const QString& secret)
    {
        child<QLineEdit>(window, "halvornQelAccEdit")->setText(name);
        // The phone form takes its secret in the code field, the other forms in the password
        // field. The radio button decides which of the two is filled.
        const bool phone = child<QRadioButton>(window, "mobileAccount")->isChecked();
        child<QLineEdit>(window, phone ? "authCodeEdit" : "passwordLineEdit")->setText(secret);
        child<QPushButton>(window, "loginBtn")->click();
    }

    // The form is disabled as soon as a sign-in starts, within the click itself, so a test can ask
    // this straight after signIn() without handling events first.
    bool signInRunning() { return !child<QWidget>(window, "widget_2")->isEnabled(); }

    // Waits until the sign-in has come back and its spinner is gone.
    bool signInFinished()
    {
        // Only for sign-ins that leave the window open. A successful one deletes the window, and
        // the condition would then go through a null pointer; such tests wait for window.isNull()
        // instead.
        return waitWithEvents([&] { return !signInRunning() && !window->findChild<QtWaitingSpinner*>(); });
    }

    QString errorText() { return child<QLabel>(window, "errorLabel")->text(); }

    // Starts an outside-account login, delivers its result and checks what
    // the window made of it: the platform's answer to the sign-in it started,
    // or the refusal's text (empty: refused without a word).
    void expectOutsideLogin(const std::function<void()>& deliver, bool signsIn, const QString& refusal = {})
    {
        // The click comes first because a result is taken only while the window waits for one it
        // asked for.
        child<QPushButton>(window, "qqBtn")->click();
        deliver();
        // The result may reach the window through its event queue.
        if (signsIn || !refusal.isEmpty()) {
            // A silent refusal leaves no text to wait for, so only the other two outcomes wait
            // here.
            EXPECT_TRUE(waitWithEvents([&] { return !errorText().isEmpty(); }, 10s));
        }
        ASSERT_TRUE(signInFinished());
        // The outside accounts used with this helper carry a password the platform rejects. Its
        // wrong-password text therefore proves that the payload was accepted and really sent on,
        // while the window stays open for the next case.
        EXPECT_EQ(errorText(), signsIn ? QStringLiteral("账号或密码错误") : refusal);
        // Left in place, this text would satisfy the next call's wait for a non-empty label before
        // its own result had arrived.
        child<QLabel>(window, "errorLabel")->clear();
    }

    UpdateServer updates;
    CastrelSim sim;
    TempDir dir;
    std::string browserPage;
    // Doesn't own the window; it turns null when the window is deleted, by whichever side.
    QPointer<loginwindow> window;
};

TEST_F(LoginWindowTest, FormFollowsTheAccountType)
{
    open();
    EXPECT_EQ(window->windowTitle(), QStringLiteral("QuorvelLive-登录"));
    EXPECT_EQ(window->size(), QSize(620, 380));
    EXPECT_TRUE(child<QRadioButton>(window, "halvornAccount")->isChecked()) << "the form without remembered accounts";

    struct Case {
        const char* radio;
        QString placeholder;
        // Also stands for the opposite of the phone form: where it is false, the account field has
        // a validator and the code field and its button are shown.
        bool password;
        bool rememberPwd;
        QString registerText; // empty: hidden
    };
    // mobileAccount comes twice: once from the form the window opened with, and once after both
    // password forms, so that what those forms changed must be undone again.
    const std::vector<Case> cases = {
        {"mobileAccount", "输入手机号", false, false, {}},
        {"nimbrelAccount", "输入账号", true, true, "注册Nimbrel通行证"},
        {"halvornAccount", "输入账号", true, true, "注册Halvorn通行证"},
        {"mobileAccount", "输入手机号", false, false, {}},
    };
    auto* column = window->findChild<QVBoxLayout*>(QStringLiteral("verticalLayout_8"));
    ASSERT_NE(column, nullptr);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.radio);
        child<QRadioButton>(window, c.radio)->click();
        auto* accountEdit = child<QLineEdit>(window, "halvornQelAccEdit");
        EXPECT_EQ(accountEdit->placeholderText(), c.placeholder);
        EXPECT_EQ(accountEdit->validator() != nullptr, !c.password);
        EXPECT_EQ(child<QLineEdit>(window, "passwordLineEdit")->isVisible(), c.password);
        // Hiding the password field isn't enough: on the phone form it must be out of the layout
        // altogether, where indexOf() gives -1. On a password form it has to come back at index 2,
        // not at the end of the column.
        EXPECT_EQ(column->indexOf(child<QLineEdit>(window, "passwordLineEdit")), c.password ? 2 : -1);
        EXPECT_EQ(child<QLineEdit>(window, "authCodeEdit")->isVisible(), !c.password);
        EXPECT_EQ(child<QPushButton>(window, "authCodeBtn")->isVisible(), !c.password);
        EXPECT_EQ(child<QCheckBox>(window, "rememberPwd")->isVisible(), c.rememberPwd);
        EXPECT_TRUE(child<QCheckBox>(window, "autoLogin")->isVisible());
        EXPECT_EQ(child<QPushButton>(window, "registerBtn")->isVisible(), !c.registerText.isEmpty());
        if (!c.registerText.isEmpty()) {
            EXPECT_EQ(child<QPushButton>(window, "registerBtn")->text(), c.registerText);
        }
        EXPECT_EQ(child<QPushButton>(window, "forgotPwdBtn")->isVisible(), c.password);
    }
}

TEST_F(LoginWindowTest, MissingInputIsNamedAndNothingIsSent)
{
    open();
    struct Case {
        const char* radio;
        QString account;
        QString secret;
        QString error;
    };
    // Blanks alone count as missing, both for the account and for the secret. A missing phone code
    // is reported with the same text as a missing password.
    const std::vector<Case> cases = {
        {"halvornAccount", "", "demo1234", "账号不能为空!"},
        {"halvornAccount", "   ", "demo1234", "账号不能为空!"},
        {"nimbrelAccount", "viewer", " \t ", "密码不能为空!"},
        {"mobileAccount", "13800138000", "", "密码不能为空!"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.error.toStdString() + " " + c.radio);
        child<QRadioButton>(window, c.radio)->click();
        signIn(c.account, c.secret);
        EXPECT_EQ(errorText(), c.error);
        EXPECT_FALSE(signInRunning());
    }

    child<QRadioButton>(window, "mobileAccount")->click();
    child<QLineEdit>(window, "halvornQelAccEdit")->clear();
    child<QPushButton>(window, "authCodeBtn")->click();
    EXPECT_EQ(errorText(), QStringLiteral("请输入手机号码!"));
    // The countdown disables this button, so its being enabled shows that the refused request
    // didn't start one.
    EXPECT_TRUE(child<QPushButton>(window, "authCodeBtn")->isEnabled());
}

TEST_F(LoginWindowTest, FailedSignInsShowThePlatformsTextAndLeaveTheFormAsTyped)
{
    open();
    struct Case {
        const char* variant; // "default": the platform's own answer
        QString password;
        QString error;
    };
    // The first case sends a wrong password to the simulator's usual answer. The others send the
    // right one and let the chosen variant decide, so the text shown has to come from the answer
    // and not from what was typed.
    const std::vector<Case> cases = {
        {"default", "not-the-password", "账号或密码错误"},
        {"wrongPassword", "demo1234", "账号或密码错误"},
        {"banned", "demo1234", "您的账号已被封禁"},
        {"serverError", "demo1234", "服务端连接出现问题，请稍后重试"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.variant);
        ASSERT_TRUE(sim.selectVariant("login", c.variant));
        // What an earlier sign-in left must not outlive a failed one.
        {
            // The lock is confined to this block. Held across signIn(), it would stand in the way
            // of sign-in code that needs the same mutex.
            std::lock_guard lock(signInStateMutex);
            currentAccount.Username = "earlier";
            currentAccount.uuid = "10001";
        }
        signIn("demo", c.password);
        ASSERT_TRUE(signInFinished()) << sim.output();
        EXPECT_EQ(errorText(), c.error);
        EXPECT_EQ(child<QLineEdit>(window, "halvornQelAccEdit")->text(), QStringLiteral("demo"));
        EXPECT_EQ(child<QLineEdit>(window, "passwordLineEdit")->text(), c.password);
        // The account planted above must be gone after each failure, whichever kind it was.
        EXPECT_TRUE(LoginApi::GetCurrentAccount().isEmpty());
        EXPECT_TRUE(window->isVisible());
    }
    EXPECT_FALSE(QFile::exists(rememberedAccountsPath())) << "a failed sign-in remembers nothing";
}

TEST_F(LoginWindowTest, AnAccountThatIsNoArtistIsToldSoInAMessageBox)
{
    open();
    MessageBoxAnswerer answerer;
    child<QRadioButton>(window, "nimbrelAccount")->click();
    signIn("viewer", "viewer1234");
    // The message box is waited for before the end of the sign-in is checked, because it is the
    // box that tells this outcome; the error line stays empty throughout.
    ASSERT_TRUE(waitWithEvents([&] { return !answerer.texts.isEmpty(); })) << sim.output();
    EXPECT_EQ(answerer.texts.front(), QStringLiteral("您还未成为Quorvel的主播，请先在网站上申请成为主播"));
    EXPECT_TRUE(signInFinished());
    EXPECT_EQ(errorText(), QString());
    EXPECT_TRUE(window->isVisible());
}

TEST_F(LoginWindowTest, TheRememberedDefaultAccountChoosesTheForm)
{
    AccountInfo phone;
    phone.AccountType = 6;
    phone.Username = "13800138000";
    phone.isdefaultaccount = true;
    phone.isautologin = false;
    AccountInfo halvorn;
    halvorn.AccountType = 8;
    halvorn.Username = "demo";
    halvorn.Password = "demo1234";
    halvorn.isrememberpwd = true;
    AccountInfo qq;
    qq.AccountType = 3;
    qq.Username = "qq-demo";

    struct Case {
        const char* name;
        // The loop below makes the record of this type the default and clears the mark on the
        // other two, so the marks set on the records above don't matter.
        int defaultType;
        const char* radio;
        QString account;
    };
    // Type 3 has no radio button of its own. With it as the default, the window falls back to the
    // halvornAccount form and fills in the remembered account of type 8, "demo", not "qq-demo".
    const std::vector<Case> cases = {
        {"phone", 6, "mobileAccount", "13800138000"},
        {"outside account", 3, "halvornAccount", "demo"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QMap<int, AccountInfo> accounts{{3, qq}, {6, phone}, {8, halvorn}};
        for (AccountInfo& account : accounts)
            account.isdefaultaccount = account.AccountType == c.defaultType;
        ASSERT_TRUE(writeRememberedAccounts(rememberedAccountsPath(), accounts));
        open();
        EXPECT_TRUE(child<QRadioButton>(window, c.radio)->isChecked());
        EXPECT_EQ(child<QLineEdit>(window, "halvornQelAccEdit")->text(), c.account);
        // The next pass writes another accounts file, which only a newly opened window reads.
        delete window.data();
    }

    // Ticking a box saves the record shown, which becomes the default.
    open();
    // The file still holds the last case, where type 3 is the default. The click on autoLogin
    // further down must move that mark to type 8.
    child<QRadioButton>(window, "halvornAccount")->click();
    EXPECT_TRUE(child<QCheckBox>(window, "rememberPwd")->isChecked());
    EXPECT_EQ(child<QLineEdit>(window, "passwordLineEdit")->text(), QStringLiteral("demo1234"));
    child<QCheckBox>(window, "autoLogin")->click();
    QVector<AccountInfo> saved;
    ASSERT_EQ(readRememberedAccounts(rememberedAccountsPath(), saved), RememberedAccountsFile::Read);
    // Checked with ASSERT because at(2) below needs three records. They were written from a map
    // ordered by type, 3, 6, 8, so index 2 is the halvornAccount record.
    ASSERT_EQ(saved.size(), 3);
    for (const AccountInfo& record : saved)
        EXPECT_EQ(record.isdefaultaccount, record.AccountType == 8) << record.AccountType;
    EXPECT_TRUE(saved.at(2).isautologin);
    EXPECT_EQ(saved.at(2).Password, "demo1234");
}

// A remembered-accounts file that can't be written is told once, not at
// every tick of a box, and the window goes on working.
TEST_F(LoginWindowTest, AnAccountsFileThatCantBeSavedIsToldOnce)
{
    // A directory that occupies the name of the temporary file makes the save fail. Unlike
    // withdrawn write permission, it does so even for a process running as root.
    const QString blocker = rememberedAccountsPath() + QStringLiteral(".tmp");
    ASSERT_TRUE(QDir().mkpath(blocker));
    open();
    MessageBoxAnswerer answerer;
    child<QCheckBox>(window, "rememberPwd")->click();
    child<QCheckBox>(window, "autoLogin")->click();
    ASSERT_TRUE(waitWithEvents([&] { return !answerer.texts.isEmpty(); }));
    child<QCheckBox>(window, "rememberPwd")->click();
    // Waits up to a second for a second message that must not come. The result is ignored on
    // purpose: the comparison of the whole list below fails if there was one.
    waitWithEvents([&] { return answerer.texts.size() > 1; }, 1s);
    EXPECT_EQ(answerer.texts, QStringList{QStringLiteral("账号信息保存失败，请检查磁盘空间和文件夹权限")});
    EXPECT_TRUE(window->isVisible());
    // Left behind, the directory would make later saves to the same path fail as well.
    QDir(blocker).removeRecursively();
}

TEST_F(LoginWindowTest, AnUnreadableAccountsFileIsLeftAloneUntilASignInSucceeds)
{
    // The explicit length keeps the bytes after the embedded zero, where a plain C string would
    // end.
    const QByteArray foreign("\x13\x37 not our file at all \x00\xff", 26);
    {
        QFile file(rememberedAccountsPath());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(foreign);
    }
    open();
    EXPECT_TRUE(child<QRadioButton>(window, "halvornAccount")->isChecked());
    // With a readable file, such clicks save the record shown. Here they must not, since saving
    // would destroy contents the window couldn't understand.
    child<QCheckBox>(window, "rememberPwd")->click();
    child<QCheckBox>(window, "autoLogin")->click();
    QFile file(rememberedAccountsPath());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), foreign);
}

TEST_F(LoginWindowTest, AnOutsideLoginIsTakenOnlyWhenThisWindowAskedForIt)
{
    open();
    auto* qq = child<QPushButton>(window, "qqBtn");
    const auto urlWith = [](const std::string& payload) {
        return QUrl(QString::fromStdString("quorvel://login?data=" + payload));
    };
    const auto deliver = [&](const QUrl& url) {
        // Calls the slot by its name. Window and test live in the same thread, so the slot has run
        // by the time this returns and the checks can follow directly.
        QMetaObject::invokeMethod(window, "onWebViewUrlChanged", Q_ARG(QUrl, url));
    };
    const std::string wrongPassword =
        thirdLoginPayload({{"AccountType", 3}, {"Username", "qq-demo"}, {"Password", "not-it"}});

    // Nobody asked: nothing happens.
    deliver(urlWith(wrongPassword));
    EXPECT_FALSE(signInRunning());
    EXPECT_EQ(errorText(), QString());

    qq->click();
    // The browser is a separate process, so its file may appear some time after the click.
    EXPECT_TRUE(waitUntil([&] { return readFile(browserPage) == sim.httpBase() + "/oauth/qq"; }, 10s));
    // Another scheme is not a login result; the login still waits.
    deliver(QUrl(QString::fromStdString("https://login?data=" + wrongPassword)));
    EXPECT_FALSE(signInRunning());
    // A payload that doesn't decrypt to an account is refused.
    deliver(urlWith("00112233445566778899"));
    // The digits are valid hex, so it is the decrypted content that fails here and not the
    // decoding.
    EXPECT_FALSE(signInRunning());
    EXPECT_EQ(errorText(), QStringLiteral("第三方登录失败，请重试"));

    // Asks again, so that the payload delivered next answers a request that is open.
    qq->click();
    deliver(urlWith(wrongPassword));
    EXPECT_TRUE(signInRunning());
    ASSERT_TRUE(signInFinished()) << sim.output();
    // The earlier text about the outside login has given way to the platform's own answer, so the
    // error line follows the latest attempt.
    EXPECT_EQ(errorText(), QStringLiteral("账号或密码错误"));
}

} // namespace

namespace {

// A file that can't be read, or a slot past the end, gives a default record. The caller's
// comparisons then fail instead of the test crashing.
AccountInfo rememberedAccount(int slot = 0)
{
    QVector<AccountInfo> saved;
    readRememberedAccounts(rememberedAccountsPath(), saved);
    return saved.value(slot);
}

TEST_F(LoginWindowTest, ASignInRemembersTheAccountInPlaceOfAnUnreadableFileAndOpensTheMainWindow)
{
    {
        QFile file(rememberedAccountsPath());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("not an accounts file");
    }
    open();
    MessageBoxAnswerer answerer;
    signIn("demo", "demo1234");
    // The window closes and deletes itself only once the sign-in has succeeded. The time is
    // generous because the main window is opened on the way.
    ASSERT_TRUE(waitWithEvents([&] { return window.isNull(); }, 60s)) << answerer.texts.join('\n').toStdString();
    EXPECT_NE(ObsManager::currentMainWindow(), nullptr);
    EXPECT_TRUE(answerer.texts.isEmpty()) << answerer.texts.join('\n').toStdString();

    const AccountInfo saved = rememberedAccount();
    EXPECT_EQ(saved.AccountType, 8);
    EXPECT_EQ(saved.Username, "demo");
    EXPECT_EQ(readFile((rememberedAccountsPath() + ".unreadable").toStdString()), "not an accounts file")
        << "the damaged file is kept aside, not overwritten";
    EXPECT_EQ(saved.Password, "") << "the password is kept only when asked to";
    EXPECT_EQ(saved.uuid, "10002");
    EXPECT_EQ(saved.AccessToken, "tick-10002");
    EXPECT_TRUE(saved.isdefaultaccount);
}

TEST_F(LoginWindowTest, TheStartUpWindowSignsInByItselfAfterTheVersionCheck)
{
    // The record has to be on disk before the window opens, since the window reads the remembered
    // accounts when it is made. SetUp's version 0.0.1 lets the check pass without an update.
    rememberAutoLogin();
    open(true);
    MessageBoxAnswerer answerer;
    ASSERT_TRUE(waitWithEvents([&] { return window.isNull(); }, 30s)) << answerer.texts.join('\n').toStdString();
    EXPECT_NE(ObsManager::currentMainWindow(), nullptr);
    EXPECT_EQ(LoginApi::GetCurrentAccount().Nickname, "Demo Host");
}

TEST_F(LoginWindowTest, AForcedUpdateRunsTheUpdateDialogInsteadOfSigningIn)
{
    rememberAutoLogin();
    updates.writeFile("Version", "99.0.0\ntrue\n");
    updates.writeFile("VersionInfo_99.0.0.txt", "修复了推流断开的问题\n");
    bool dialogShown = false;
    QTimer closer;
    QObject::connect(&closer, &QTimer::timeout, [&] {
        // The dialog is recognised by its class name through Qt's meta-object, so its header isn't
        // needed here.
        if (QWidget* dialog = QApplication::activeModalWidget(); dialog && dialog->inherits("UpdateDialog")) {
            dialogShown = true;
            qobject_cast<QDialog*>(dialog)->reject();
        }
    });
    // A modal dialog runs its own event loop and keeps the opening code waiting. The timer still
    // fires inside that loop, every 20 ms, and closes the dialog from there.
    closer.start(20);
    open(true);
    ASSERT_TRUE(waitWithEvents([&] { return dialogShown; }, 30s));
    EXPECT_FALSE(signInRunning());
    EXPECT_TRUE(LoginApi::GetCurrentAccount().isEmpty());
}

TEST_F(LoginWindowTest, AFailedVersionCheckEndsTheProgramWithoutSigningIn)
{
    rememberAutoLogin();
    ::setenv("QUORVEL_UPDATE_BASE_URL", (updates.baseUrl() + "/nothing-here").c_str(), 1);
    quorvel::settings::reload();
    MessageBoxAnswerer answerer;
    // The window opens from within exec(), because QCoreApplication::exit() has no effect before
    // an event loop runs. Opened earlier, the window could ask for the end too soon and exec()
    // would go on running.
    QTimer::singleShot(0, [&] { open(true); });
    // The program's event loop ends when the message is answered.
    QTimer::singleShot(30000, [] { QCoreApplication::exit(99); });
    // A program that ends by itself gives 0. The timer's 99 turns a loop that never ends into a
    // failed comparison rather than a test that hangs.
    EXPECT_EQ(QApplication::exec(), 0);
    EXPECT_EQ(answerer.texts, QStringList{QStringLiteral("检测更新信息失败，请检查网络连接是否完好")});
    EXPECT_FALSE(signInRunning());
    EXPECT_TRUE(LoginApi::GetCurrentAccount().isEmpty());
}

// Where the form's fields are in the window (an empty rectangle for a
// hidden one).
std::vector<QRect> formPlaces(QWidget* window)
{
    std::vector<QRect> places;
    for (const char* name : {"halvornQelAccEdit", "passwordLineEdit", "authCodeEdit", "authCodeBtn", "autoLogin",
                             "loginBtn"}) {
        auto* field = child<QWidget>(window, name);
        // The fields sit in different parent widgets, so their positions are brought to the
        // window's coordinates; a shift of a parent then shows up too.
        places.emplace_back(field->isVisible() ? QRect(field->mapTo(window, QPoint(0, 0)), field->size()) : QRect());
    }
    return places;
}

// A message above the form, the platform's answer to a code request
// included, leaves every field where it was.
TEST_F(LoginWindowTest, TheFormKeepsItsPlaceWhenAMessageAppears)
{
    open();
    auto* message = child<QLabel>(window, "errorLabel");
    const QString messages[] = {
        QStringLiteral("验证码已发送"),
        QStringLiteral("请输入手机号码!"),
        QStringLiteral("服务端连接出现问题，请稍后重试"),
    };
    for (const char* form : {"halvornAccount", "mobileAccount"}) {
        SCOPED_TRACE(form);
        child<QRadioButton>(window, form)->click();
        message->clear();
        // Layout changes are carried out through posted events. Without handling them first, the
        // places would be measured before the form has settled.
        QApplication::processEvents();
        const std::vector<QRect> places = formPlaces(window);
        for (const QString& text : messages) {
            message->setText(text);
            QApplication::processEvents();
            EXPECT_EQ(formPlaces(window), places) << text.toStdString();
            EXPECT_TRUE(message->isVisible());
        }
        message->clear();
        QApplication::processEvents();
        // The message's going must not move anything either, so the places are measured once more
        // with the label empty.
        EXPECT_EQ(formPlaces(window), places);
    }

    // The real answer, on the phone form.
    const std::vector<QRect> places = formPlaces(window);
    child<QLineEdit>(window, "halvornQelAccEdit")->setText("13800138000");
    child<QPushButton>(window, "authCodeBtn")->click();
    ASSERT_TRUE(waitWithEvents([&] { return errorText() == QStringLiteral("验证码已发送"); })) << sim.output();
    QApplication::processEvents();
    EXPECT_EQ(formPlaces(window), places);
}

TEST_F(LoginWindowTest, APhoneCodeRequestCountsDownAndShowsThePlatformsAnswer)
{
    open();
    child<QRadioButton>(window, "mobileAccount")->click();
    child<QLineEdit>(window, "halvornQelAccEdit")->setText("13800138000");
    auto* button = child<QPushButton>(window, "authCodeBtn");
    button->click();
    EXPECT_FALSE(button->isEnabled());
    // The countdown starts with the click and not with the platform's answer: 60 is shown before
    // any event has been handled.
    EXPECT_EQ(button->text(), QStringLiteral("60秒后重新发送"));
    ASSERT_TRUE(waitWithEvents([&] { return !errorText().isEmpty(); })) << sim.output();
    // One step, from 60 to 59, proves that the countdown runs. The button stays disabled even
    // though the answer has already come.
    EXPECT_TRUE(waitWithEvents([&] { return button->text() == QStringLiteral("59秒后重新发送"); }, 5s));
    EXPECT_FALSE(button->isEnabled());
}

} // namespace

namespace {

// The whole road of an outside-account login: the provider's page in the
// browser, its quorvel:// link through the desktop's handler to
// "QuorvelLive data=...", and from there back into this window.
TEST_F(LoginWindowTest, AnOutsideAccountSignsInThroughTheBrowserAndTheDesktopsLinkHandler)
{
    ASSERT_EQ(runCommand({stageDir() + "/bin/64bit/quorvel-url-handler", "--register"}), 0);
    // The browser: the provider agrees at once, and its redirect goes to the desktop.
    const std::string browser = dir.path() + "/agreeing-browser";
    // curl doesn't follow the redirect; it only prints its target, the link with the login result.
    // xdg-open then hands that link to the handler registered above, as a real browser would.
    std::ofstream(browser) << "#!/bin/sh\n"
                              "link=$(curl -s -o /dev/null -w '%{redirect_url}' \"$1?redirect=1\")\n"
                              "exec xdg-open \"$link\"\n";
    ::chmod(browser.c_str(), 0755);
    ::setenv("QUORVEL_BROWSER_COMMAND", browser.c_str(), 1);
    quorvel::settings::reload();

    open();
    MessageBoxAnswerer answerer;
    child<QPushButton>(window, "qqBtn")->click();
    // The window's disappearance is the sign of success for the whole chain: browser, link
    // handler, program and platform.
    ASSERT_TRUE(waitWithEvents([&] { return window.isNull(); }, 30s))
        << answerer.texts.join('\n').toStdString() << sim.output();
    EXPECT_EQ(LoginApi::GetCurrentAccount().Nickname, "QQ主播");
    const AccountInfo saved = rememberedAccount();
    EXPECT_EQ(saved.AccountType, 3);
    EXPECT_EQ(saved.Username, "qq-demo");
}

} // namespace

namespace {

TEST(ThirdLoginData, PayloadsDecodeToTheAccountOrAreRefused)
{
    // Digits of either case are read in pairs: 4a is "J" and 6B is "k". An odd number of digits or
    // any other character, a blank included, gives nullopt, while empty input gives an empty
    // string.
    EXPECT_EQ(hexToBytes("4a6B"), "Jk");
    EXPECT_EQ(hexToBytes(""), "");
    EXPECT_EQ(hexToBytes("4a6"), std::nullopt);
    EXPECT_EQ(hexToBytes("zz41"), std::nullopt);
    EXPECT_EQ(hexToBytes("4 "), std::nullopt);

    struct Case {
        const char* name;
        std::string payload;
        // Where this is false, the record must be exactly as it was made: type 12 and no user
        // name. Nothing of a refused payload may be taken over.
        bool decodes;
        int type;
        std::string user;
    };
    // A missing account type still decodes, as type 0, but one given as a string is refused. "4g"
    // replaces the first two digits, so the length stays even and only the bad digit is at fault.
    // The explicit length of 22 covers the 17 characters of the object, the NUL and "junk";
    // without it the string would end at the NUL. The appended "20" is valid hex but makes the
    // data one byte longer than whole 8-byte DES blocks.
    const std::vector<Case> cases = {
        {"account", thirdLoginPayload({{"AccountType", 4}, {"Username", "wechat-demo"}, {"Password", "wx"}}), true, 4,
         "wechat-demo"},
        {"upper-case hex", QByteArray::fromStdString(thirdLoginPayload({{"AccountType", 5}})).toUpper().toStdString(),
         true, 5, ""},
        {"no account type", thirdLoginPayload({{"Username", "qq-demo"}}), true, 0, "qq-demo"},
        {"another key", QByteArray::fromStdString(SecurityUtil::DesEncrypt("{\"AccountType\":3}", "Other#K1")).toHex().toStdString(),
         false, 12, ""},
        {"damaged hex", "4g" + thirdLoginPayload({{"AccountType", 3}}).substr(2), false, 12, ""},
        {"no JSON", QByteArray::fromStdString(SecurityUtil::DesEncrypt("not json", "Pq3!vX8m")).toHex().toStdString(), false,
         12, ""},
        {"JSON array", QByteArray::fromStdString(SecurityUtil::DesEncrypt("[1]", "Pq3!vX8m")).toHex().toStdString(), false,
         12, ""},
        {"empty", "", false, 12, ""},
        // Not what the outside login page writes: nothing of it is taken.
        {"a NUL after the object",
         QByteArray::fromStdString(SecurityUtil::DesEncrypt(std::string("{\"AccountType\":3}\0junk", 22), "Pq3!vX8m"))
             .toHex()
             .toStdString(),
         false, 12, ""},
        {"a type in words", thirdLoginPayload({{"AccountType", "3"}, {"Username", "qq-demo"}}), false, 12, ""},
        {"a digit missing at the end", thirdLoginPayload({{"AccountType", 3}}).substr(1), false, 12, ""},
        {"a byte past the last block", thirdLoginPayload({{"AccountType", 3}}) + "20", false, 12, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Made anew for each case, so a refused payload can't pass with values an earlier one
        // left.
        AccountInfo account;
        EXPECT_EQ(decodeThirdLoginData(c.payload.c_str(), account), c.decodes);
        EXPECT_EQ(account.AccountType, c.type);
        EXPECT_EQ(account.Username, c.user);
    }
}

TEST_F(LoginWindowTest, TheOutsideLoginResultMustBeExactlyTheDataKeyAndOnePayload)
{
    open();
    const std::string payload =
        thirdLoginPayload({{"AccountType", 3}, {"Username", "qq-demo"}, {"Password", "not-it"}});
    // The equals sign may arrive percent-encoded, but the key must be in small letters, and
    // neither a missing payload nor a further "=" is accepted. These refusals are told in the
    // error line.
    const std::vector<std::pair<std::string, bool>> cases = {
        {"data=" + payload, true},
        {"data%3D" + payload, true},
        {"DATA=" + payload, false},
        {"data=" + payload + "=", false},
        {payload, false},
        {"data=", false},
    };
    for (const auto& [text, signsIn] : cases) {
        SCOPED_TRACE(text.substr(0, 12));
        // A structured binding can't be captured by reference in C++17, so text is copied into the
        // lambda under its own name. The same is done with link below.
        expectOutsideLogin([&, text = text] { loginwindow::onBrowserResult(window, text.c_str()); }, signsIn,
                           QStringLiteral("第三方登录失败，请重试"));
    }

    // The same payload in a link: its scheme counts only in small letters.
    const std::vector<std::pair<std::string, bool>> links = {
        {"QUORVEL://login?data=" + payload, false},
        {"Quorvel://login?data=" + payload, false},
        {"quorvel:login?data=" + payload, false},
        {"quorvel://login?data=" + payload, true},
    };
    for (const auto& [link, signsIn] : links) {
        SCOPED_TRACE(link.substr(0, 10));
        // No refusal text is passed: a link with the wrong scheme is ignored silently, unlike a
        // malformed result above.
        expectOutsideLogin(
            [&, link = link] {
                // The link is passed as a QString because a QUrl turns the scheme into small
                // letters, and the first two cases would then look like the last one.
                ASSERT_TRUE(QMetaObject::invokeMethod(window, "onWebViewUrlChanged",
                                                      Q_ARG(QString, QString::fromStdString(link))));
            },
            signsIn);
    }
}

} // namespace

namespace {

// Builds a record whose remaining fields follow from the type: type 8 gets the uuid "10008" and
// the token "tick-10008". The password counts as remembered exactly when one is given.
AccountInfo remembered(int type, const char* name, bool isDefault, bool autoLogin, const char* password = "")
{
    AccountInfo account;
    account.AccountType = type;
    account.Username = name;
    account.Password = password;
    account.isrememberpwd = *password != '\0';
    account.isautologin = autoLogin;
    account.isdefaultaccount = isDefault;
    account.uuid = "1000" + std::to_string(type);
    account.AccessToken = "tick-" + account.uuid;
    return account;
}

// A file that can't be opened looks the same as an empty one, so a comparison means something only
// after a successful write, as in the test below.
QByteArray fileBytes(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Opening the window shows the remembered accounts; it never writes them.
TEST_F(LoginWindowTest, OpeningTheWindowLeavesTheRememberedAccountsAsTheyAre)
{
    const struct {
        const char* name;
        QMap<int, AccountInfo> accounts;
    } cases[] = {
        {"phone default with auto-login, Halvorn with its password",
         {{6, remembered(6, "13800138000", true, true)}, {8, remembered(8, "demo", false, false, "demo1234")}}},
        {"Halvorn default with password and auto-login, Nimbrel",
         {{8, remembered(8, "demo", true, true, "demo1234")}, {11, remembered(11, "viewer", false, true)}}},
        {"no default, Halvorn with its password",
         {{6, remembered(6, "13800138000", false, true)}, {8, remembered(8, "demo", false, false, "demo1234")}}},
    };
    // No update server: the check fails and no sign-in follows.
    ::setenv("QUORVEL_UPDATE_BASE_URL", ("http://127.0.0.1:" + std::to_string(freeTcpPort()) + "/castrel/update").c_str(),
             1);
    quorvel::settings::reload();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(writeRememberedAccounts(rememberedAccountsPath(), c.accounts));
        // Read back after writing and before the window opens, so the comparison is between bytes
        // on disk. Even a rewrite with equal records but different bytes would be noticed.
        const QByteArray before = fileBytes(rememberedAccountsPath());
        MessageBoxAnswerer answerer(false);
        open(true);
        // The failed check is reported after the window has read and shown its accounts, so by
        // then a save made while opening would be in the file.
        ASSERT_TRUE(waitWithEvents([&] { return !answerer.texts.isEmpty(); }));
        EXPECT_EQ(answerer.texts.front(), QStringLiteral("检测更新信息失败，请检查网络连接是否完好"));
        EXPECT_FALSE(signInRunning());
        EXPECT_EQ(fileBytes(rememberedAccountsPath()), before);
        delete window.data();
    }
}

TEST_F(LoginWindowTest, NoSecondSignInStartsWhileOneRuns)
{
    rememberAutoLogin();
    // The version check of the window's own showing never answers here, so
    // the test decides when its answer comes.
    SilentTcpServer silent;
    ::setenv("QUORVEL_UPDATE_BASE_URL", ("http://127.0.0.1:" + std::to_string(silent.port()) + "/castrel/update").c_str(),
             1);
    quorvel::settings::reload();
    // The typed sign-in is slow; the auto-login, were it started, would be
    // answered at once with a message box.
    ASSERT_TRUE(sim.setVariant(R"({"name": "slow", "call": "login", "code": 1, "result": 3, "delay_ms": 1000})"));
    // Code 1 with result 3 makes the window show its wrong-password text, and the delay of 1000 ms
    // leaves time to deliver the version answer while the sign-in still runs.
    ASSERT_TRUE(sim.setVariant(R"({"name": "notArtist", "call": "tokenLogin", "code": 2})"));
    open(true);
    MessageBoxAnswerer answerer;

    signIn("demo", "not-it");
    ASSERT_TRUE(signInRunning());
    // Hands in the answer of a check that found nothing to install, the moment at which the
    // start-up window would otherwise begin its auto-login.
    window->checkUpdateFinished(200, "0.0.1\n", updates.baseUrl().c_str());
    ASSERT_TRUE(waitWithEvents([&] { return errorText() == QStringLiteral("账号或密码错误"); }, 20s)) << sim.output();
    EXPECT_TRUE(signInFinished());
    // A message box would mean that the token sign-in was sent after all, since its variant is the
    // one that answers with a box.
    EXPECT_TRUE(answerer.texts.isEmpty()) << answerer.texts.join('\n').toStdString();
    EXPECT_TRUE(LoginApi::GetCurrentAccount().isEmpty());
}

TEST_F(LoginWindowTest, ThePhoneNumberStartsWith13_15_17Or18)
{
    open();
    child<QRadioButton>(window, "mobileAccount")->click();
    const QValidator* validator = child<QLineEdit>(window, "halvornQelAccEdit")->validator();
    ASSERT_NE(validator, nullptr);
    // "|" and "[" are tried as the second digit because a pattern that lists its digits carelessly
    // in a character class would let such signs through. The last number has only ten digits.
    const std::vector<std::pair<QString, bool>> cases = {
        {"13800138000", true},  {"15800138000", true},  {"17800138000", true}, {"18800138000", true},
        {"1|800138000", false}, {"1[800138000", false}, {"12800138000", false}, {"19800138000", false},
        {"16800138000", false}, {"23800138000", false}, {"1380013800", false},
    };
    for (const auto& [number, accepted] : cases) {
        // validate() may change both the text and the position, so it works on copies. Any state
        // but Acceptable, Intermediate included, counts as refused.
        QString text = number;
        int position = 0;
        EXPECT_EQ(validator->validate(text, position) == QValidator::Acceptable, accepted) << number.toStdString();
    }
}

} // namespace

namespace {

std::string writeScript(const std::string& path, const std::string& body)
{
    // The temporary stream is closed at the end of this statement, so the script is completely
    // written before it is made executable and run.
    std::ofstream(path) << "#!/bin/sh\n" << body;
    ::chmod(path.c_str(), 0755);
    return path;
}

TEST_F(LoginWindowTest, ABrowserThatCannotBeOpenedIsToldAndItsCommandLogged)
{
    const char* const noBrowser = "无法打开浏览器，请检查系统的默认浏览器设置";
    const std::string missing = dir.path() + "/no-such-browser";
    const std::string failing = writeScript(dir.path() + "/failing-browser", "exit 4\n");
    // The desktop's opener, as xdg-open answers when it finds no browser.
    const std::string desktop = dir.path() + "/desktop";
    ::mkdir(desktop.c_str(), 0755);
    writeScript(desktop + "/xdg-open", "echo \"xdg-open: no method available for opening '$1'\" >&2\nexit 3\n");
    // Every case below replaces PATH for the whole process, so the value is kept and put back
    // after the loop. The loop uses EXPECT only, because a failed ASSERT would leave the test
    // before that happens.
    const std::string path = std::getenv("PATH");

    // With an empty command the program turns to xdg-open, and the changed PATH puts the script
    // above in front of the system's own. The log must name the command; if it did start, its exit
    // code follows, 4 or 3 here.
    const struct {
        const char* name;
        std::string command; // the browserCommand setting
        std::string path;
        QString logged;
    } cases[] = {
        {"a command that doesn't start", missing, path, QString::fromStdString(missing + " 127.0.0.1")},
        {"a browser that ends with an error", failing, path,
         QString::fromStdString(failing + " 127.0.0.1") + QStringLiteral(" 以 4 结束")},
        {"the desktop's opener without a browser", "", desktop + ":" + path,
         QStringLiteral("xdg-open 127.0.0.1 以 3 结束")},
    };
    open();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ::setenv("QUORVEL_BROWSER_COMMAND", c.command.c_str(), 1);
        ::setenv("PATH", c.path.c_str(), 1);
        quorvel::settings::reload();
        LoggedLines log;
        // All cases expect the same text, so the one left by the case before would end the wait at
        // once.
        child<QLabel>(window, "errorLabel")->clear();
        child<QPushButton>(window, "qqBtn")->click();
        EXPECT_TRUE(waitWithEvents([&] { return errorText() == QString::fromUtf8(noBrowser); }, 20s)) << errorText().toStdString();
        EXPECT_TRUE(log.text().contains(c.logged)) << log.text().toStdString();
        EXPECT_FALSE(signInRunning());
    }
    ::setenv("PATH", path.c_str(), 1);
}

TEST_F(LoginWindowTest, AnOutsideLoginThatArrivesDuringAnotherSignInSignsInAfterIt)
{
    open();
    // The typed sign-in is slow and fails; so would the outside account's,
    // but it must be tried.
    ASSERT_TRUE(sim.setVariant(R"({"name": "slow", "call": "login", "code": 1, "result": 3, "delay_ms": 1000})"));
    LoggedLines log;
    // The host opens the outside login, then types a sign-in meanwhile.
    child<QPushButton>(window, "qqBtn")->click();
    signIn("demo", "not-it");
    // The outside result is only a test of waiting if the typed sign-in is still running when it
    // arrives.
    ASSERT_TRUE(signInRunning());
    const std::string payload =
        thirdLoginPayload({{"AccountType", 3}, {"Username", "qq-demo"}, {"Password", "qq-secret"}});
    loginwindow::onBrowserResult(window, ("data=" + payload).c_str());

    // Both sign-ins fail with the same text, so the error line can't tell whether the second one
    // took place. The log line with the account's name can.
    ASSERT_TRUE(waitWithEvents([&] { return log.text().contains(QStringLiteral("开始登录，账号：qq-demo")); }, 20s))
        << log.text().toStdString() << sim.output();
    const QString lines = log.text();
    // The failure of the typed sign-in has to stand earlier in the log than the start of the
    // outside one.
    EXPECT_LT(lines.indexOf(QStringLiteral("登录失败")), lines.indexOf(QStringLiteral("账号：qq-demo")))
        << "the outside account signed in before the typed sign-in ended";
    ASSERT_TRUE(signInFinished());
    EXPECT_EQ(errorText(), QStringLiteral("账号或密码错误"));
}

// The browser starts with the environment the user gave the program, not with
// the settings the program made for itself.
TEST_F(LoginWindowTest, TheBrowserGetsTheUsersEnvironment)
{
    // The script writes to another name and then renames the file, so as soon as this one has
    // contents it is complete.
    const std::string seen = dir.path() + "/environment";
    ::setenv("QUORVEL_BROWSER_COMMAND",
             writeScript(dir.path() + "/env-browser", "env > \"" + seen + ".tmp\" && mv \"" + seen + ".tmp\" \"" + seen
                                                                + "\"\n")
                 .c_str(),
             1);
    quorvel::settings::reload();
    open();
    child<QPushButton>(window, "qqBtn")->click();
    ASSERT_TRUE(waitUntil([&] { return !readFile(seen).empty(); }, 10s));

    // Gives the whole line of the variable, or an empty string when it isn't set; "unset" and "set
    // to nothing" therefore stay distinct. The separator differs because env prints one variable a
    // line while /proc separates them with NUL bytes.
    const auto glIntegration = [](std::string environment, char separator) {
        std::istringstream lines(environment);
        for (std::string line; std::getline(lines, line, separator);) {
            if (line.rfind("QT_XCB_GL_INTEGRATION=", 0) == 0)
                return line;
        }
        return std::string();
    };
    // What the test process was started with, before the program changed anything.
    const std::string given = glIntegration(readFile("/proc/self/environ"), '\0');
    EXPECT_EQ(glIntegration(readFile(seen), '\n'), given);
    if (given.empty()) {
        // Qt itself still runs without OpenGL of its own.
        QOpenGLContext context;
        EXPECT_FALSE(context.create());
    }
}

} // namespace

namespace {

// Counts the paintings of a widget made while the main window exists without
// its rows yet: the time a sign-in spends opening it.
struct PaintsWhileOpening : QObject {
    int paints = 0;
    bool eventFilter(QObject*, QEvent* event) override
    {
        mainwindow* opening = ObsManager::currentMainWindow();
        // The time counted begins when the main window exists and ends with its first row in the
        // sources list. Paintings before or after that don't show whether opening the scene blocks
        // the event loop.
        if (event->type() == QEvent::Paint && opening && opening->ui->sources->count() == 0)
            ++paints;
        // The event goes on to the spinner. Returning true would swallow it, and the spinner would
        // no longer be painted.
        return false;
    }
};

} // namespace

// A scene of thousands of sources takes a while to make: the login window
// goes on painting meanwhile, its spinner turning, until the main window
// holds the scene's rows.
TEST_F(LoginWindowTest, TheSpinnerKeepsTurningWhileALargeSceneOpens)
{
    constexpr int kSources = 2000;
    char scene[512];
    ASSERT_GT(userConfigPath(scene, sizeof(scene), "QuorvelCastrel/basic/scenes/Default.json"), 0);
    ASSERT_TRUE(QDir().mkpath(QFileInfo(QString::fromUtf8(scene)).path()));
    // The scene has to be on disk before the sign-in, which makes the main window load it.
    std::ofstream(scene) << textSceneJson(kSources);
    open(false);
    MessageBoxAnswerer answerer;
    signIn("demo", "demo1234");
    // The click has already created the spinner, so it can be found without waiting, and the
    // filter is in place before the main window exists.
    auto* spinner = window->findChild<QtWaitingSpinner*>();
    ASSERT_NE(spinner, nullptr);
    PaintsWhileOpening counter;
    spinner->installEventFilter(&counter);

    ASSERT_TRUE(waitWithEvents([&] { return window.isNull(); }, 100s)) << answerer.texts.join('\n').toStdString();
    mainwindow* opened = ObsManager::currentMainWindow();
    ASSERT_NE(opened, nullptr);
    // Confirms that the whole scene was loaded; with a small or missing one, the paintings counted
    // would prove nothing.
    EXPECT_EQ(opened->ui->sources->count(), kSources);
    // The spinner turns 24 steps a second; a few of them are enough to show
    // that the event loop kept running, however fast the machine.
    EXPECT_GE(counter.paints, 3);
}
