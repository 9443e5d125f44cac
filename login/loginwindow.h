#pragma once

#include "AccountInfo.h"

#include <QMainWindow>
#include <QMap>
#include <QPointer>

#include <optional>
#include <QRegExp>
#include <QUrl>

#include <string>

class QtWaitingSpinner;
class QTimer;
namespace Ui {
class LoginWindow;
}

// The first window a host sees: signs in by phone code, by account and
// password or through an outside account, remembers accounts, and hands over
// to the main window.
class loginwindow : public QMainWindow {
    Q_OBJECT

public:
    explicit loginwindow(bool startup, QWidget* parent = nullptr);
    ~loginwindow() override;

    void startLogin(bool withoutPassword);
    void switchAccountType(int type);
    void selectAccountType(int type);
    void resetAfterFailure();

    void loadRememberedAccounts();
    void saveRememberedAccount(AccountInfo record);

    // Both run on the thread of the call that answers; they only log and
    // hand the rest to the GUI thread, and only while the window lives.
    static void onLoginResult(QPointer<loginwindow> window, const int& code, const std::string& message);
    static void onPhoneCodeResult(QPointer<loginwindow> window, const int& code, const std::string& message);
    static void onBrowserResult(QPointer<loginwindow> window, const char* text);
    void onThirdLoginData(const QString& payload);
    // Ends a waiting outside-account login with the text saying why.
    void refuseThirdLogin(const char* text);

signals:
    void quit();

public slots:
    void on_closeButton_clicked();
    void on_mobileAccount_toggled(bool isToggled);
    void on_halvornAccount_toggled(bool isToggled);
    void on_nimbrelAccount_toggled(bool isToggled);
    void on_authCodeBtn_clicked();
    void on_rememberPwd_toggled(bool isToggled);
    void on_autoLogin_toggled(bool isToggled);
    void on_loginBtn_clicked();
    void on_registerBtn_clicked();
    void on_forgotPwdBtn_clicked();
    void on_wechatBtn_clicked();
    void on_weiboBtn_clicked();
    void on_qqBtn_clicked();
    void receiveShow();
    void onWebViewUrlChanged(QUrl url);
    // The same for a link as text, whose scheme must be "quorvel://" to the letter.
    void onWebViewUrlChanged(QString link);
    void checkUpdateFinished(int code, QByteArray byteArray, QString url);

protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void onAuthCodeCountdown();
    void finishLogin(int code, const std::string& message);
    void showBrowser(const wchar_t* title, const char* pageSetting);
    void signInWithThirdLoginData(const QString& payload);
    void takePendingThirdLogin();
    void startUpdateCheck();
    void stopSpinner();

    AccountInfo account;
    bool isStartup;
    bool loginSucceeded = false;
    Ui::LoginWindow* ui;
    QPointer<QtWaitingSpinner> spinner;
    QRegExp phoneRegExp;
    QMap<int, AccountInfo> rememberedAccounts;
    QTimer* authCodeTimer = nullptr;
    int authCodeSeconds = 60;
    // The remembered-accounts file was there but unreadable: it stays as it
    // is until a sign-in gives something worth keeping in its place.
    bool keepUnreadableAccountsFile = false;
    // An outside-account login started from this window waits for its result;
    // a result that nobody asked for is not signed in with.
    bool thirdLoginWaiting = false;
    // A sign-in was started and has not come back: no other starts meanwhile.
    bool signInRunning = false;
    // An outside-account result that came while another sign-in ran; it
    // signs in when that one fails.
    std::optional<QString> pendingThirdLogin;
    // The form is being laid out from the remembered accounts: nothing saves.
    bool loadingAccounts = false;
};
