#pragma once

#include "AccountInfo.h"

#include <QMainWindow>
#include <QMap>
#include <QPointer>

#include <initializer_list>
#include <optional>
#include <utility>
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
    // Where the window stands with its one sign-in. Every event that could
    // start, end or change a sign-in is taken only in the states where it
    // means something; elsewhere it is dropped with a log line.
    enum class State {
        CheckingVersion, // shown, the version check not answered yet
        Idle,            // the host may sign in
        SigningIn,       // one sign-in runs and its answer is awaited
        VersionNotice,   // the failed check's box or a forced update is up
        HandingOver,     // signed in: the main window is being built
        Closed,          // closed or closing: nothing more happens here
    };
    static const char* stateName(State state);

    explicit loginwindow(bool startup, QWidget* parent = nullptr);
    ~loginwindow() override;

    State state() const { return currentState; }
    // The program quits (a termination signal): the window closes as its
    // close button closes it, except in the middle of the hand-over, which
    // ends by itself and leaves the quitting to the main window.
    void closeForQuit();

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
    // True when the event may act in the current state; logs and drops it otherwise.
    bool accepts(const char* event, std::initializer_list<State> states) const;
    void setState(State next);
    void onAuthCodeCountdown();
    void finishLogin(int code, const std::string& message);
    void showPhoneCodeAnswer(const std::string& message);
    // The version answer's verdict, acted on in CheckingVersion or Idle.
    void actOnVersionAnswer(int code, const QByteArray& body, bool mayAutoSignIn);
    // What waited for a failed sign-in: a version answer, then an outside account.
    void takeHeldEvents();
    void showBrowser(const wchar_t* title, const char* pageSetting);
    void signInWithThirdLoginData(const QString& payload);
    void takePendingThirdLogin();
    void startUpdateCheck();
    void stopSpinner();

    AccountInfo account;
    bool isStartup;
    State currentState = State::CheckingVersion;
    bool versionCheckStarted = false;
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
    // An outside-account result that came while another sign-in ran; it
    // signs in when that one fails.
    std::optional<QString> pendingThirdLogin;
    // A failed or forcing version answer that came while a sign-in ran: it
    // speaks when that sign-in fails, and nobody hears it after a success.
    std::optional<std::pair<int, QByteArray>> heldVersionAnswer;
    // The form is being laid out from the remembered accounts: nothing saves.
    bool loadingAccounts = false;
};
