/*
 * Keeps to one sign-in at a time by moving a single state along and dropping events that don't fit
 * it. The form or a decoded outside account fills account, startLogin passes a copy of it to
 * LoginApi on a pool thread, and the answer comes back through postToGuiThread to finishLogin. A
 * success hands over to the main window; a failure returns to Idle and then takes what was held,
 * first a version answer, then an outside account. Callbacks from other threads carry a QPointer,
 * tested on the GUI thread before use.
 */
#include "loginwindow.h"
#include "ui_loginwindow.h"

#include "CastrelWebBrowser.h"
#include "LoginApi.h"
#include "ObsManager.h"
#include "Platform.h"
#include "QtWaitingSpinner.h"
#include "QuorvelSettings.h"
#include "RememberedAccounts.h"
#include "SaveNotices.h"
#include "SecurityUtil.h"
#include "ThirdLoginData.h"
#include "UpdateDialog.h"
#include "VersionCheck.h"
#include "alertdialog.h"

#include <QCloseEvent>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QRegExpValidator>
#include <QScreen>
#include <QTimer>
#include <QUrlQuery>
#include <QtConcurrent>
#include <QtDebug>

#include <algorithm>
#include <cstring>

namespace {

// These numbers are the AccountType values of the remembered records and the keys of
// rememberedAccounts, so changing one would cut the form off from records already saved under it.
constexpr int kPhoneType = 6;
constexpr int kHalvornType = 8;
constexpr int kNimbrelType = 11;
constexpr int kWindowWidth = 620;
constexpr int kWindowHeight = 380;
// The member authCodeSeconds starts from its own 60 and is reset from this constant, so the two
// must agree or the first countdown would differ from the later ones.
constexpr int kAuthCodeSeconds = 60;
const char* const kThirdLoginFailedText = "第三方登录失败，请重试";
const char* const kNoBrowserText = "无法打开浏览器，请检查系统的默认浏览器设置";

QString settingText(const char* name)
{
    return QString::fromStdString(quorvel::settings::text(name));
}

QString countdownText(int seconds)
{
    return QString::number(seconds) + QStringLiteral("秒后重新发送");
}

// The form's fields stay put whatever the code button and the message line
// above them say: the button keeps the room of its countdown, and the line
// keeps a line's room while empty.
void keepFormInPlace(QPushButton* codeButton, QLabel* message)
{
    const QString shown = codeButton->text();
    // sizeHint follows the text on the button, so the countdown is put there to be measured and
    // the shown text is put back afterwards.
    codeButton->setText(countdownText(kAuthCodeSeconds));
    codeButton->setMinimumWidth(std::min(codeButton->sizeHint().width(), codeButton->maximumWidth()));
    codeButton->setText(shown);
    message->setMinimumHeight(message->fontMetrics().boundingRect(QStringLiteral("验证码已发送")).height());
}

} // namespace

loginwindow::loginwindow(bool startup, QWidget* parent)
    : QMainWindow(parent, Qt::Window | Qt::FramelessWindowHint)
    , isStartup(startup)
    , ui(new Ui::LoginWindow)
{
    ui->setupUi(this);
    keepFormInPlace(ui->authCodeBtn, ui->errorLabel);

    resize(kWindowWidth, kWindowHeight);
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    // On a screen of 1920 by 1080 this gives x = 650 and y = 350; a corner that
    // isPointOnAnyMonitor refuses becomes 0, 0.
    int x = (screen.width() - kWindowWidth) / 2;
    int y = (screen.height() - kWindowHeight) / 2;
    if (!isPointOnAnyMonitor(x, y))
        x = y = 0;
    move(x, y);

    // Eleven digits: a 1, one of 3, 5, 7 or 8, then nine more. It must be set before the accounts
    // are loaded, because showing a remembered phone account already builds a validator from it.
    phoneRegExp = QRegExp(QStringLiteral("1[3578][0-9]{9}"));
    // Laying the form out ticks its check boxes, whose slots save: nothing
    // read from the file may be written back while it is being shown.
    loadingAccounts = true;
    // A default record checks its radio button and so fills account; when account is still empty
    // afterwards, the Halvorn form is chosen instead.
    loadRememberedAccounts();
    if (account.isEmpty())
        ui->halvornAccount->setChecked(true);
    loadingAccounts = false;

    authCodeTimer = new QTimer(this);
    authCodeTimer->setInterval(1000);
    connect(authCodeTimer, &QTimer::timeout, this, &loginwindow::onAuthCodeCountdown);
}

loginwindow::~loginwindow()
{
    // A row the current account type took out of the form belongs to nobody.
    if (ui->verticalLayout_8->indexOf(ui->authHorizontalLayout) < 0)
        delete ui->authHorizontalLayout;
    // Goes last, because the layouts used above are reached through ui.
    delete ui;
}

// Account types and the form.

void loginwindow::on_mobileAccount_toggled(bool isToggled)
{
    // Only the button being switched on acts; the one being switched off would otherwise lay out
    // the form for the type just left.
    if (isToggled)
        switchAccountType(kPhoneType);
}

void loginwindow::on_halvornAccount_toggled(bool isToggled)
{
    if (isToggled)
        switchAccountType(kHalvornType);
}

void loginwindow::on_nimbrelAccount_toggled(bool isToggled)
{
    if (isToggled)
        switchAccountType(kNimbrelType);
}

void loginwindow::selectAccountType(int type)
{
    // The map's operator[] adds an empty record for a type it doesn't hold. The type is then set
    // by hand, since the slots and startLogin read it from account.
    account = rememberedAccounts[type];
    if (account.isEmpty())
        account.AccountType = type;
    // Coming from a toggled slot, the button is checked already, so setChecked emits nothing and
    // the call doesn't loop. For a type whose button is not checked, setChecked runs that slot,
    // and with it switchAccountType, before this call returns.
    switch (type) {
    case kPhoneType:
        ui->mobileAccount->setChecked(true);
        break;
    case kHalvornType:
        ui->halvornAccount->setChecked(true);
        break;
    case kNimbrelType:
        ui->nimbrelAccount->setChecked(true);
        break;
    default:
        break;
    }
    ui->errorLabel->clear();
}

void loginwindow::switchAccountType(int type)
{
    // Comes first, because the fields and check boxes below are filled from account.
    selectAccountType(type);
    if (type != kPhoneType && type != kHalvornType && type != kNimbrelType)
        return;

    const bool phone = type == kPhoneType;
    QVBoxLayout* column = ui->verticalLayout_8;
    QLineEdit* accountEdit = ui->halvornQelAccEdit;

    accountEdit->setPlaceholderText(phone ? QStringLiteral("输入手机号") : QStringLiteral("输入账号"));
    QValidator* oldValidator = const_cast<QValidator*>(accountEdit->validator());
    accountEdit->setValidator(phone ? new QRegExpValidator(phoneRegExp, accountEdit) : nullptr);
    // setValidator doesn't take ownership, so without this each switch away from the phone type
    // would leave a validator behind until the field itself is destroyed. It is deleted only after
    // the field has let go of it.
    delete oldValidator;
    accountEdit->setText(fromLocalStdString(account.Username));

    // The password field and the code row share place 2 of the column, so one is taken out before
    // the other goes in. The indexOf tests keep a second switch to the same type from inserting
    // anything twice.
    if (phone) {
        column->removeWidget(ui->passwordLineEdit);
        ui->passwordLineEdit->hide();
        if (column->indexOf(ui->authHorizontalLayout) < 0) {
            // A layout can be inserted only while it has no parent.
            ui->authHorizontalLayout->setParent(nullptr);
            column->insertLayout(2, ui->authHorizontalLayout);
        }
        ui->authCodeEdit->show();
        ui->authCodeBtn->show();
    } else {
        if (column->indexOf(ui->authHorizontalLayout) >= 0) {
            column->removeItem(ui->authHorizontalLayout);
            ui->authHorizontalLayout->setParent(nullptr);
        }
        // Taking the row out of the column doesn't hide its widgets, so they are hidden one by
        // one.
        ui->authCodeEdit->hide();
        ui->authCodeBtn->hide();
        if (column->indexOf(ui->passwordLineEdit) < 0)
            column->insertWidget(2, ui->passwordLineEdit);
        ui->passwordLineEdit->show();
        ui->passwordLineEdit->setText(fromLocalStdString(account.Password));
    }

    ui->autoLogin->show();
    // A changed tick runs on_autoLogin_toggled, which writes to account and saves it. As account
    // is the new type's record by now, the slot stores the value that record already has; run
    // earlier, it would have put this flag on the previous type's record.
    ui->autoLogin->setChecked(account.isautologin);
    ui->rememberPwd->setVisible(!phone);
    if (!phone)
        ui->rememberPwd->setChecked(account.isrememberpwd);
    ui->registerBtn->setVisible(!phone);
    ui->registerBtn->setText(type == kNimbrelType ? QStringLiteral("注册Nimbrel通行证")
                                                  : QStringLiteral("注册Halvorn通行证"));
    ui->forgotPwdBtn->setVisible(!phone);
}

void loginwindow::resetAfterFailure()
{
    // Drops the account that was tried and goes back to the remembered record of the checked type,
    // which may differ from the type of a failed outside account. The button is checked already,
    // so the form isn't laid out again and typed text stays. With no button checked, account stays
    // cleared.
    account.clear();
    int type;
    if (ui->mobileAccount->isChecked())
        type = kPhoneType;
    else if (ui->halvornAccount->isChecked())
        type = kHalvornType;
    else if (ui->nimbrelAccount->isChecked())
        type = kNimbrelType;
    else
        return;
    selectAccountType(type);
}

// Remembered accounts.

void loginwindow::loadRememberedAccounts()
{
    QVector<AccountInfo> accounts;
    // While this is true, saveRememberedAccount doesn't write, so a tick in a check box can't
    // replace the damaged file.
    keepUnreadableAccountsFile =
        readRememberedAccounts(rememberedAccountsPath(), accounts) == RememberedAccountsFile::Damaged;
    // Of two records with the same type the later one stays.
    for (const AccountInfo& record : accounts)
        rememberedAccounts[record.AccountType] = record;
    // A second loop, because checking a button reads rememberedAccounts at once and the map has to
    // be full by then. Of two default records with different types, the later is selected last.
    for (const AccountInfo& record : accounts) {
        if (!record.isdefaultaccount)
            continue;
        // Checking the radio selects the record and lays the form out for it.
        if (record.AccountType == kPhoneType)
            ui->mobileAccount->setChecked(true);
        else if (record.AccountType == kHalvornType)
            ui->halvornAccount->setChecked(true);
        else if (record.AccountType == kNimbrelType)
            ui->nimbrelAccount->setChecked(true);
    }
}

void loginwindow::saveRememberedAccount(AccountInfo record)
{
    // The order counts: while the form is loading, rememberAccount isn't called at all, but while
    // a damaged file is being kept it still gets the record, and just the writing is skipped.
    if (loadingAccounts || !rememberAccount(rememberedAccounts, record) || keepUnreadableAccountsFile)
        return;
    const QString path = rememberedAccountsPath();
    if (writeRememberedAccounts(path, rememberedAccounts)) {
        SaveNotices::saved(path.toStdString());
        return;
    }
    qDebug("记住的账号无法保存到 %s", qUtf8Printable(path));
    // The failure is logged each time, but the box comes only when firstFailure returns true for
    // this path.
    if (!SaveNotices::firstFailure(path.toStdString()))
        return;
    // From the event loop and over whichever window is up: the save may come
    // in the middle of the hand-over to the main window.
    QTimer::singleShot(0, qApp, [] {
        // The lambda captures nothing of the window, so the box can still come up after the window
        // has been deleted.
        alertdialog box;
        box.showMessage(QStringLiteral("账号信息保存失败，请检查磁盘空间和文件夹权限"), nullptr, false);
    });
}

void loginwindow::on_rememberPwd_toggled(bool isToggled)
{
    // Saved at once rather than at the next sign-in. The text fields aren't read here, so a name
    // or password still being typed isn't part of what is saved.
    account.isrememberpwd = isToggled;
    saveRememberedAccount(account);
}

void loginwindow::on_autoLogin_toggled(bool isToggled)
{
    account.isautologin = isToggled;
    saveRememberedAccount(account);
}

// Signing in.

void loginwindow::on_loginBtn_clicked()
{
    // startLogin tests the same states, but only after account has been filled; the test here
    // keeps a click during a running sign-in from changing account or the message line.
    if (!accepts("the sign-in button", {State::CheckingVersion, State::Idle}))
        return;
    ui->errorLabel->clear();
    // simplified() trims the ends and shortens inner runs of white space to one space, so a field
    // holding only blanks counts as empty.
    const QString name = ui->halvornQelAccEdit->text().simplified();
    // For the phone type the verification code takes the password's place and travels in
    // account.Password.
    const QString secret =
        (account.AccountType == kPhoneType ? ui->authCodeEdit->text() : ui->passwordLineEdit->text()).simplified();
    if (name.isEmpty()) {
        ui->errorLabel->setText(QStringLiteral("账号不能为空!"));
        return;
    }
    if (secret.isEmpty()) {
        ui->errorLabel->setText(QStringLiteral("密码不能为空!"));
        return;
    }
    account.Username = name.toStdString();
    account.Password = secret.toStdString();
    startLogin(false);
}

void loginwindow::startLogin(bool withoutPassword)
{
    // A second sign-in (the auto-login, an outside account) while one runs,
    // or once one has succeeded, would race it for the sign-in state and
    // the window.
    if (!accepts("a sign-in", {State::CheckingVersion, State::Idle}))
        return;
    // Set before the worker starts, so that a further call is refused from here on.
    setState(State::SigningIn);
    stopSpinner();
    spinner = new QtWaitingSpinner(ui->widget_2, true, true);
    // stopSpinner relies on this: closing the spinner deletes it, and the QPointer member then
    // turns null by itself.
    spinner->setAttribute(Qt::WA_DeleteOnClose);
    spinner->setRoundness(70.0);
    spinner->setMinimumTrailOpacity(15.0);
    spinner->setTrailFadePercentage(70.0);
    spinner->setNumberOfLines(12);
    spinner->setLineLength(10);
    spinner->setLineWidth(5);
    spinner->setInnerRadius(10);
    spinner->setRevolutionsPerSecond(2);
    spinner->setColor(QColor(81, 4, 71));
    spinner->start();

    const QPointer<loginwindow> self(this);
    // Called by LoginApi on whatever thread it answers from, so it only passes the pointer on and
    // doesn't touch the window.
    auto done = [self](const int& code, const std::string& message) { onLoginResult(self, code, message); };
    if (withoutPassword) {
        qDebug("开始免密登录，账号：%s", qUtf8Printable(fromLocalStdString(account.Username)));
        // The worker gets its own copy, since a check box may change account on the GUI thread
        // while the call runs.
        QtConcurrent::run([record = account, done]() mutable { LoginApi::GetInfoWithoutPwd(record, done); });
    } else {
        qDebug("开始登录，账号：%s，类型:%d", qUtf8Printable(fromLocalStdString(account.Username)),
               account.AccountType);
        QtConcurrent::run([record = account, done]() mutable { LoginApi::GetInfoWithPwd(record, done); });
    }
    // Runs beside the sign-in, not after it; finishLogin neither waits for it nor looks at its
    // outcome.
    QtConcurrent::run([] { LoginApi::GetChannelBanList(); });
}

void loginwindow::onLoginResult(QPointer<loginwindow> window, const int& code, const std::string& message)
{
    if (code == 0)
        qDebug("%d：登录成功", code);
    else if (code == 2)
        qDebug("%d：登录成功，但不是艺人", code);
    else
        qDebug("%d：登录失败，服务器错误", code);
    // The pointer is tested inside the posted call, because a test on this thread could race with
    // the window's deletion on the GUI thread. The message is captured as a copy, as the reference
    // may not outlive this call.
    postToGuiThread([window, code, message] {
        // The window may have been closed while the sign-in ran.
        if (window)
            window->finishLogin(code, message);
    });
}

void loginwindow::finishLogin(int code, const std::string& message)
{
    // An answer that comes after the window was closed ends here, since closeEvent has set Closed.
    if (!accepts("a sign-in answer", {State::SigningIn}))
        return;
    const QPointer<loginwindow> self(this);
    if (code == 0) {
        // Must come before the main window is shown: in this state the close button and
        // closeForQuit are dropped, and closeEvent leaves the main window running.
        setState(State::HandingOver);
        // From here on account is what LoginApi holds as signed in, no longer what was typed, and
        // that is what gets saved.
        account = LoginApi::GetCurrentAccount();
        // A sign-in gives the remembered-accounts file something worth
        // keeping, even in place of a file this window couldn't read; that
        // one is kept aside first.
        if (keepUnreadableAccountsFile && keepDamagedAccountsFileAside(rememberedAccountsPath()))
            keepUnreadableAccountsFile = false;
        // If the damaged file could not be set aside, the flag is still true and this call leaves
        // the file alone.
        saveRememberedAccount(account);
        if (pendingThirdLogin)
            qDebug("已登录，第三方登录结果不再使用");
        pendingThirdLogin.reset();
        // A forced update is found again by the next check.
        if (heldVersionAnswer)
            qDebug("已登录，版本检查的结果不再处理");
        heldVersionAnswer.reset();
        // The main window's build keeps events flowing: this window may be
        // closed, even deleted, before it returns.
        try {
            ObsManager::instance()->showMainWindow();
        } catch (...) {
            // The main window could not start (it told the user): stay open.
            if (self && currentState == State::HandingOver) {
                // Without the return to Idle, the sign-in button would stay refused for as long as
                // this window is open. The exception still goes on to the caller.
                setState(State::Idle);
                stopSpinner();
            }
            throw;
        }
        // If the window was closed during the build, the state is Closed by now and it isn't
        // closed a second time.
        if (self && currentState == State::HandingOver)
            close();
        return;
    }
    // Comes before the held events are taken, because a held outside account starts a sign-in,
    // which is refused while the state is SigningIn.
    setState(State::Idle);
    if (code == 2) {
        resetAfterFailure();
        stopSpinner();
        alertdialog dialog(this);
        dialog.showMessage(fromLocalStdString(message), nullptr, false);
        // By the time the message has been answered the window may be gone or in another state,
        // and then the held events are not taken here.
        if (self && currentState == State::Idle)
            takeHeldEvents();
        return;
    }
    LoginApi::ClearCurrentAccount();
    // Must run before the message is set, because selectAccountType clears the message line.
    resetAfterFailure();
    ui->errorLabel->setText(fromLocalStdString(message));
    stopSpinner();
    takeHeldEvents();
}

void loginwindow::takeHeldEvents()
{
    const QPointer<loginwindow> self(this);
    if (heldVersionAnswer) {
        // Taken out and emptied first, since acting on it can open a dialog whose event loop runs
        // other events; they must not find the same answer again.
        const auto [code, body] = *heldVersionAnswer;
        heldVersionAnswer.reset();
        // Passes false, so that a late version answer doesn't start an automatic sign-in right
        // after one has failed.
        actOnVersionAnswer(code, body, false);
        if (!self || currentState != State::Idle) {
            pendingThirdLogin.reset();
            return;
        }
    }
    takePendingThirdLogin();
}

void loginwindow::stopSpinner()
{
    // Null before the first sign-in and again once a closed spinner has been deleted.
    if (!spinner)
        return;
    spinner->stop();
    spinner->close();
}

// Verification code.

void loginwindow::on_authCodeBtn_clicked()
{
    const QString phone = ui->halvornQelAccEdit->text();
    if (phone.isEmpty()) {
        ui->errorLabel->setText(QStringLiteral("请输入手机号码!"));
        return;
    }
    // The button stays off until the countdown ends. The countdown starts with the request, not
    // with its answer, so a failed request has to wait it out too.
    ui->authCodeBtn->setEnabled(false);
    ui->authCodeBtn->setText(countdownText(authCodeSeconds));
    authCodeTimer->start(1000);
    qDebug("获取手机验证码:%s", qUtf8Printable(phone));
    const QPointer<loginwindow> self(this);
    // The number is copied for the worker, so the field may be edited while the request runs.
    QtConcurrent::run([self, number = phone.toStdString()] {
        LoginApi::GetPhoneCode(number, [self](const int& code, const std::string& message) {
            onPhoneCodeResult(self, code, message);
        });
    });
}

void loginwindow::onPhoneCodeResult(QPointer<loginwindow> window, const int& code, const std::string& message)
{
    // The code decides only what is logged; the service's message is shown either way.
    if (code != 0)
        qDebug("%d：获取验证码失败", code);
    else
        qDebug("获取验证码成功");
    postToGuiThread([window, message] {
        if (window)
            window->showPhoneCodeAnswer(message);
    });
}

void loginwindow::showPhoneCodeAnswer(const std::string& message)
{
    // It only writes a line of text, so it may come during a sign-in or a version notice; it is
    // dropped once the hand-over has begun or the window is closed.
    if (accepts("a phone-code answer",
                {State::CheckingVersion, State::Idle, State::SigningIn, State::VersionNotice}))
        ui->errorLabel->setText(fromLocalStdString(message));
}

void loginwindow::onAuthCodeCountdown()
{
    // left is the value before this tick. From 60, the first tick shows 59, the 59th shows 1, and
    // the 60th finds left == 1, gives the button back and resets the count for the next request.
    const int left = authCodeSeconds--;
    if (left == 1) {
        authCodeTimer->stop();
        authCodeSeconds = kAuthCodeSeconds;
        ui->authCodeBtn->setText(QStringLiteral("获取验证码"));
        ui->authCodeBtn->setEnabled(true);
        return;
    }
    ui->authCodeBtn->setText(countdownText(authCodeSeconds));
}

// The account systems' own pages.

void loginwindow::on_registerBtn_clicked()
{
    // The phone type matches neither branch and opens nothing; its form hides this button and the
    // password one.
    if (account.AccountType == kHalvornType)
        QDesktopServices::openUrl(QUrl(settingText("halvornRegisterUrl"), QUrl::TolerantMode));
    else if (account.AccountType == kNimbrelType)
        QDesktopServices::openUrl(QUrl(settingText("nimbrelRegisterUrl"), QUrl::TolerantMode));
}

void loginwindow::on_forgotPwdBtn_clicked()
{
    if (account.AccountType == kHalvornType)
        QDesktopServices::openUrl(QUrl(settingText("halvornResetPasswordUrl"), QUrl::TolerantMode));
    else if (account.AccountType == kNimbrelType)
        QDesktopServices::openUrl(QUrl(settingText("nimbrelResetPasswordUrl"), QUrl::TolerantMode));
}

// Outside accounts.

void loginwindow::showBrowser(const wchar_t* title, const char* pageSetting)
{
    // Kept in a variable because the pointer from utf16() is valid only as long as the string
    // lives.
    const QString page = settingText(pageSetting);
    const QPointer<loginwindow> self(this);
    // The flag follows the latest request: a browser that fails to start also ends the waiting of
    // an earlier one.
    thirdLoginWaiting = ShowBrowser(winId(), title, page.utf16(),
                                    [self](const char* text) { onBrowserResult(self, text); })
        == 0;
    // The library has logged the command that failed.
    if (!thirdLoginWaiting)
        ui->errorLabel->setText(QString::fromUtf8(kNoBrowserText));
}

void loginwindow::on_wechatBtn_clicked()
{
    showBrowser(L"微信登录", "wechatLoginUrl");
}

void loginwindow::on_weiboBtn_clicked()
{
    showBrowser(L"微博登录", "weiboLoginUrl");
}

void loginwindow::on_qqBtn_clicked()
{
    showBrowser(L"QQ登录", "qqLoginUrl");
}

void loginwindow::onBrowserResult(QPointer<loginwindow> window, const char* text)
{
    if (text && std::strcmp(text, kBrowserNotOpened) == 0) {
        postToGuiThread([window] {
            if (window)
                window->refuseThirdLogin(kNoBrowserText);
        });
        return;
    }
    // A null text gives an empty array here, which splits into a single part and is refused below.
    const QString decoded = QUrl::fromPercentEncoding(QByteArray(text));
    // Decoding comes before the split, so an encoded equals sign counts too: "data=4f60" gives two
    // parts and is accepted, "data=4f%3D60" gives three and is refused.
    const QStringList parts = decoded.split(QLatin1Char('='));
    if (parts.size() != 2 || parts.at(0) != QLatin1String("data")) {
        // The login the user started ends here: say so rather than wait.
        qDebug("第三方登录结果格式不对，不予登录");
        postToGuiThread([window] {
            if (window)
                window->refuseThirdLogin(kThirdLoginFailedText);
        });
        return;
    }
    const QString payload = parts.at(1);
    postToGuiThread([window, payload] {
        if (window)
            window->onThirdLoginData(payload);
    });
}

void loginwindow::refuseThirdLogin(const char* text)
{
    if (!thirdLoginWaiting)
        return;
    // Cleared before the state is tested, so the waiting ends even where the text may not be
    // shown.
    thirdLoginWaiting = false;
    if (accepts("a refused outside login", {State::CheckingVersion, State::Idle, State::SigningIn}))
        ui->errorLabel->setText(QString::fromUtf8(text));
}

void loginwindow::onThirdLoginData(const QString& payload)
{
    // Only a login this window asked for may sign in: anything else could
    // come from any program the user runs.
    if (!thirdLoginWaiting) {
        qDebug("Login window: an outside-account result nobody asked for is dropped");
        return;
    }
    // A result dropped here leaves thirdLoginWaiting set, so a later one can still be taken.
    if (!accepts("an outside-account result", {State::CheckingVersion, State::Idle, State::SigningIn}))
        return;
    // One request gives one sign-in: a second result for it finds the flag cleared and is dropped.
    thirdLoginWaiting = false;
    if (currentState == State::SigningIn) {
        qDebug("第三方登录结果到达时另一登录正在进行，待其结束后再登录");
        pendingThirdLogin = payload;
        return;
    }
    signInWithThirdLoginData(payload);
}

// After the sign-in that ran when the outside account's result came: a
// failed one makes way for the outside account, a successful one leaves
// nothing to sign in.
void loginwindow::takePendingThirdLogin()
{
    if (!pendingThirdLogin)
        return;
    const QString payload = *pendingThirdLogin;
    // Emptied whether or not the payload can be decoded, so one result is tried at most once.
    pendingThirdLogin.reset();
    signInWithThirdLoginData(payload);
}

void loginwindow::signInWithThirdLoginData(const QString& payload)
{
    AccountInfo record;
    // Decoded into a local record, so unreadable data leaves account as it was. The temporary from
    // toUtf8() lives until the call has returned.
    if (!decodeThirdLoginData(payload.toUtf8().constData(), record)) {
        qDebug("第三方登录数据无法解读");
        ui->errorLabel->setText(QString::fromUtf8(kThirdLoginFailedText));
        return;
    }
    // The form isn't changed to match this record; if the sign-in fails, resetAfterFailure puts
    // the checked type's record back.
    account = record;
    startLogin(false);
}

void loginwindow::onWebViewUrlChanged(QUrl url)
{
    if (!url.toString().startsWith(QLatin1String("quorvel://")))
        return;
    // queryItemValue leaves some characters percent-encoded, hence the second decoding. A link
    // without data passes on empty text, which fails in the decoder like any other bad payload.
    const QString value = QUrlQuery(url).queryItemValue(QStringLiteral("data"));
    onThirdLoginData(QUrl::fromPercentEncoding(value.toUtf8()));
}

void loginwindow::onWebViewUrlChanged(QString link)
{
    // QUrl writes every scheme in small letters, so the scheme's case is
    // only seen in the text as it came.
    if (!link.startsWith(QLatin1String("quorvel://")))
        return;
    onWebViewUrlChanged(QUrl(link));
}

// Window.

void loginwindow::receiveShow()
{
    show();
}

void loginwindow::on_closeButton_clicked()
{
    // During the hand-over the main window takes the window's place; its
    // own close is the way out.
    if (!accepts("the close button", {State::CheckingVersion, State::Idle, State::SigningIn, State::VersionNotice}))
        return;
    emit quit();
    close();
}

void loginwindow::closeForQuit()
{
    // Takes the same states as the close button, but doesn't emit quit().
    if (!accepts("the program's quitting",
                 {State::CheckingVersion, State::Idle, State::SigningIn, State::VersionNotice}))
        return;
    close();
}

void loginwindow::closeEvent(QCloseEvent* event)
{
    // Read before setState overwrites it; otherwise a close at the end of the hand-over would look
    // like one without a sign-in.
    const bool handedOver = currentState == State::HandingOver;
    setState(State::Closed);
    pendingThirdLogin.reset();
    heldVersionAnswer.reset();
    if (spinner)
        spinner->stop();
    // The main window is shut down only when this window wasn't built for startup and closes
    // without a hand-over.
    if (!isStartup && !handedOver)
        ObsManager::instance()->shutdownMainWindow();
    QMainWindow::closeEvent(event);
}

void loginwindow::showEvent(QShowEvent* event)
{
    QMainWindow::showEvent(event);
    // Once per window: a restored window is shown again without asking anew.
    if (versionCheckStarted)
        return;
    versionCheckStarted = true;
    startUpdateCheck();
}

void loginwindow::startUpdateCheck()
{
    startVersionCheck(this);
}

void loginwindow::checkUpdateFinished(int code, QByteArray byteArray, QString url)
{
    Q_UNUSED(url);
    switch (currentState) {
    case State::CheckingVersion:
        // An answer that needs no notice changes no state itself, so without this the window would
        // stay in CheckingVersion.
        setState(State::Idle);
        actOnVersionAnswer(code, byteArray, true);
        return;
    case State::Idle:
        // The host signed in before the answer came and that sign-in failed.
        actOnVersionAnswer(code, byteArray, false);
        return;
    case State::SigningIn: {
        // Only a failed check or a forced update has something to say later. The other verdicts
        // could at most start an automatic sign-in, and one is running already.
        const UpdateCheckResult verdict = updateCheckResult(code, byteArray);
        if (verdict == UpdateCheckResult::Failed || verdict == UpdateCheckResult::Forced) {
            qDebug("Login window: the version answer waits for the running sign-in's end");
            heldVersionAnswer = std::make_pair(code, byteArray);
        } else {
            qDebug("Login window (signing in): a version answer with nothing to do is dropped");
        }
        return;
    }
    case State::VersionNotice:
    case State::HandingOver:
    case State::Closed:
        // The empty list matches no state, so this call just logs the drop.
        accepts("the version answer", {});
        return;
    }
}

void loginwindow::actOnVersionAnswer(int code, const QByteArray& body, bool mayAutoSignIn)
{
    const QPointer<loginwindow> self(this);
    switch (updateCheckResult(code, body)) {
    case UpdateCheckResult::Failed: {
        qDebug("检查更新失败");
        // Set before the box opens: its event loop keeps running events, and in this state
        // sign-ins and outside results are refused.
        setState(State::VersionNotice);
        alertdialog dialog(this);
        dialog.showMessage(QStringLiteral("检测更新信息失败，请检查网络连接是否完好"),
                           [] { QCoreApplication::quit(); }, false);
        break;
    }
    case UpdateCheckResult::Forced: {
        const VersionFile latest = readVersionFile(body);
        qDebug("需要强制更新，版本号为%s", qUtf8Printable(latest.version));
        setState(State::VersionNotice);
        UpdateDialog dialog(latest.version, latest.forced, this);
        dialog.exec();
        break;
    }
    case UpdateCheckResult::Optional:
    case UpdateCheckResult::Current:
        // Signs in without a password, and only for the first answer of a startup window whose
        // selected account has automatic sign-in ticked.
        if (mayAutoSignIn && isStartup && !account.isEmpty() && account.isautologin)
            startLogin(true);
        return;
    }
    // Whatever came meanwhile (a close, the program's quitting) stays.
    if (self && currentState == State::VersionNotice)
        setState(State::Idle);
}

const char* loginwindow::stateName(State state)
{
    // Without a default branch, a compiler can warn about a state that has no name here; "?" is
    // left for values outside the enum.
    switch (state) {
    case State::CheckingVersion:
        return "checking the version";
    case State::Idle:
        return "idle";
    case State::SigningIn:
        return "signing in";
    case State::VersionNotice:
        return "showing the version notice";
    case State::HandingOver:
        return "handing over";
    case State::Closed:
        return "closed";
    }
    return "?";
}

bool loginwindow::accepts(const char* event, std::initializer_list<State> states) const
{
    if (std::find(states.begin(), states.end(), currentState) != states.end())
        return true;
    // The event's text is the subject of the logged sentence, as in "Login window (idle): a
    // sign-in answer is dropped".
    qDebug("Login window (%s): %s is dropped", stateName(currentState), event);
    return false;
}

void loginwindow::setState(State next)
{
    // currentState is assigned only in this method, so the log shows each change. Whether a change
    // is allowed isn't checked here; callers do that first.
    if (next == currentState)
        return;
    qDebug("Login window: %s -> %s", stateName(currentState), stateName(next));
    currentState = next;
}
