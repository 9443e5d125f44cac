#pragma once

// What the go-live and chat-session tests share: a main window signed in
// against a castrel-sim of its own, the start button, the overlay's lines and
// status line as a viewer sees them, and the message box's answers.

#include "BulletItem.h"
#include "BulletScreen.h"
#include "CastrelSim.h"
#include "GuiDriver.h"
#include "LoginApi.h"
#include "ObsManager.h"
#include "QuorvelSettings.h"
#include "mainwindow.h"
#include "ui_mainwindow.h"

#include <QApplication>
#include <QLabel>
#include <QThread>
#include <QPointer>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <QTimer>

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace quorvel::test::golive {

using namespace quorvel::test::gui;

// The demo host of the simulator's scenario.
constexpr const char* kHostPhone = "13800138000";
constexpr const char* kHostPassword = "246810";
constexpr int kPhoneLoginType = 6;

inline void pointAt(CastrelSim& sim)
{
    sim.useInThisProcess();
    quorvel::settings::reload();
}

inline ::testing::AssertionResult signIn()
{
    AccountInfo account;
    account.Username = kHostPhone;
    account.Password = kHostPassword;
    account.AccountType = kPhoneLoginType;
    int result = -1;
    std::string text;
    LoginApi::GetInfoWithPwd(account, [&](const int& code, const std::string& message) {
        result = code;
        text = message;
    });
    if (result != 0)
        return ::testing::AssertionFailure() << "sign-in: " << result << " " << text;
    return ::testing::AssertionSuccess();
}

inline mainwindow* openMainWindow()
{
    ObsManager::instance()->showMainWindow();
    mainwindow* window = ObsManager::currentMainWindow();
    if (window && !QTest::qWaitForWindowExposed(window))
        return nullptr;
    // With its overlay and statistics windows, which come a moment later.
    if (window && !gui::waitFor([&] { return window->bulletScreen != nullptr; }))
        return nullptr;
    return window;
}

// The demo host signed in against sim, and the main window opened.
inline mainwindow* signedInWindow(CastrelSim& sim)
{
    pointAt(sim);
    const ::testing::AssertionResult signedIn = signIn();
    if (!signedIn) {
        ADD_FAILURE() << signedIn.message();
        return nullptr;
    }
    return openMainWindow();
}

// A case that starts with the demo host's main window, signed in against a
// castrel-sim of its own.
class SignedInWindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        pointAt(sim);
        ASSERT_TRUE(signIn());
        window = openMainWindow();
        ASSERT_NE(window, nullptr);
    }

    CastrelSim sim;
    mainwindow* window = nullptr;
};

inline QPushButton* startButton(mainwindow* window)
{
    return window->ui->startLiveBtn;
}

// Presses start and takes the room the chooser offers first.
inline ::testing::AssertionResult pressStartAndChooseRoom(mainwindow* window)
{
    auto chosen = answerNextModal(QStringLiteral("confirmBtn"));
    click(startButton(window));
    if (!*chosen)
        return ::testing::AssertionFailure() << "no room chooser";
    return ::testing::AssertionSuccess();
}

// The text of the next message box, answered with the button of that name.
struct Answer {
    std::shared_ptr<bool> shown;
    std::shared_ptr<QString> text = std::make_shared<QString>();
    std::shared_ptr<QString> confirmText = std::make_shared<QString>();
};

inline Answer answerMessageBox(const QString& buttonName, std::function<void()> beforeAnswer = {})
{
    Answer answer;
    auto text = answer.text;
    auto confirmText = answer.confirmText;
    answer.shown = onNextModal(
        [=](QWidget* dialog) {
            if (auto* label = qobject_cast<QLabel*>(findChild(dialog, QStringLiteral("label"))))
                *text = label->text();
            if (auto* confirm = qobject_cast<QPushButton*>(findChild(dialog, QStringLiteral("confirmButton"))))
                *confirmText = confirm->text();
            if (beforeAnswer)
                beforeAnswer();
            click(findChild(dialog, buttonName));
        },
        30s);
    return answer;
}

inline bool waitShown(const Answer& answer, std::chrono::milliseconds timeout = 30s)
{
    return waitFor([&] { return *answer.shown; }, timeout);
}

// The host clicks the start button and confirms the question it brings:
// the question's text, and whether the button was off the moment the
// answer was taken (before anything else ran).
struct ConfirmedStop {
    QString question;
    bool buttonOffAtOnce = false;
};

inline ConfirmedStop clickStopAndConfirm(mainwindow* window)
{
    ConfirmedStop stop;
    const auto shown = onNextModal(
        [&](QWidget* dialog) {
            if (auto* label = qobject_cast<QLabel*>(findChild(dialog, QStringLiteral("label"))))
                stop.question = label->text();
            QWidget* confirm = findChild(dialog, QStringLiteral("confirmButton"));
            click(confirm ? confirm : findChild(dialog, QStringLiteral("cancelBtn")));
            stop.buttonOffAtOnce = !window->ui->startLiveBtn->isEnabled();
        },
        30s);
    click(window->ui->startLiveBtn);
    EXPECT_TRUE(*shown) << "the start button asked nothing";
    return stop;
}

// The overlay's status line.
inline QString overlayStatus()
{
    auto* label = find<QLabel>(QStringLiteral("bulletWelcomeLabel"));
    return label ? label->text() : QString();
}

// Every line the overlay has shown since the watch began: lines stay a few
// seconds, and the watch looks at each event-loop turn. Lines already up when
// it began (an earlier case's, still fading) are not counted.
class OverlayLines {
public:
    explicit OverlayLines(mainwindow* window)
        : window_(window)
    {
        forEachItem([&](BulletItem* item) { before_.emplace_back(item); });
    }

    bool waitFor(const QString& line, std::chrono::milliseconds timeout = 15s)
    {
        return gui::waitFor(
            [&] {
                collect();
                return seen_.count(line) > 0;
            },
            timeout);
    }

    const std::set<QString>& seen()
    {
        collect();
        return seen_;
    }

private:
    template <class Visit>
    void forEachItem(Visit visit)
    {
        BulletScreen* screen = window_->bulletScreen;
        if (!screen)
            return;
        for (int i = 0; i < screen->count(); ++i) {
            if (auto* item = qobject_cast<BulletItem*>(screen->itemWidget(screen->item(i))))
                visit(item);
        }
    }

    void collect()
    {
        forEachItem([&](BulletItem* item) {
            // Guarded pointers: a new line may take the place of a gone one.
            const bool old = std::any_of(before_.begin(), before_.end(),
                                         [&](const QPointer<BulletItem>& up) { return up == item; });
            if (!old)
                seen_.insert(item->line());
        });
    }

    mainwindow* window_;
    std::vector<QPointer<BulletItem>> before_;
    std::set<QString> seen_;
};

// Every message box shown while the object lives, answered with cancel (or
// the only button) and its text kept: for steps that must show none.
class ModalWatch {
public:
    ModalWatch()
    {
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            QWidget* modal = QApplication::activeModalWidget();
            if (!modal || !modal->isVisible() || modal == answered_)
                return;
            answered_ = modal;
            auto* label = qobject_cast<QLabel*>(findChild(modal, QStringLiteral("label")));
            texts_.push_back(label ? label->text() : modal->objectName());
            QWidget* button = findChild(modal, QStringLiteral("cancelButton"));
            click(button && button->isVisible() ? button : findChild(modal, QStringLiteral("confirmButton")));
        });
        timer_.start(20);
    }

    const QStringList& texts() const { return texts_; }

private:
    QTimer timer_;
    QPointer<QWidget> answered_;
    QStringList texts_;
};

// The login window a logout opens checks for updates, and tells of a check
// that failed in a box of its own: none of the main window's business.
inline QStringList withoutUpdateCheck(QStringList texts)
{
    texts.removeAll(QStringLiteral("检测更新信息失败，请检查网络连接是否完好"));
    return texts;
}

// The program's debug lines (any thread) while the object lives.
class LogLines {
public:
    LogLines()
    {
        instance() = this;
        previous_ = qInstallMessageHandler(&LogLines::handle);
    }
    ~LogLines()
    {
        qInstallMessageHandler(previous_);
        instance() = nullptr;
    }
    LogLines(const LogLines&) = delete;
    LogLines& operator=(const LogLines&) = delete;

    // When the lines holding part were written, oldest first.
    std::vector<std::chrono::steady_clock::time_point> times(const QString& part)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        std::vector<std::chrono::steady_clock::time_point> found;
        for (size_t i = 0; i < lines_.size(); ++i) {
            if (lines_[i].contains(part))
                found.push_back(times_[i]);
        }
        return found;
    }

    bool contains(const QString& part)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (const QString& line : lines_) {
            if (line.contains(part))
                return true;
        }
        return false;
    }

    // The first thread other than the GUI thread that logs a line holding
    // part waits there until release() (ten seconds at most): a callback of
    // a library caught halfway.
    void holdAt(const QString& part)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        holdPart_ = part;
    }

    void release()
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            holdPart_.clear();
        }
        released_.notify_all();
    }

    // Handles events while waiting.
    bool waitFor(const QString& part, std::chrono::milliseconds timeout = 15s)
    {
        return gui::waitFor([&] { return contains(part); }, timeout);
    }

    // Handles no events while waiting: what other threads post stays queued.
    bool waitWithoutEvents(const QString& part, std::chrono::milliseconds timeout = 15s)
    {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (!contains(part)) {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return true;
    }

private:
    static LogLines*& instance()
    {
        static LogLines* current = nullptr;
        return current;
    }

    static void handle(QtMsgType type, const QMessageLogContext& context, const QString& message)
    {
        LogLines* self = instance();
        if (!self)
            return;
        bool hold = false;
        {
            std::lock_guard<std::mutex> lock(self->mutex_);
            self->lines_.push_back(message);
            self->times_.push_back(std::chrono::steady_clock::now());
            hold = !self->holdPart_.isEmpty() && message.contains(self->holdPart_)
                   && QThread::currentThread() != qApp->thread();
        }
        if (self->previous_)
            self->previous_(type, context, message);
        if (hold) {
            std::unique_lock<std::mutex> lock(self->mutex_);
            self->released_.wait_for(lock, std::chrono::seconds(10), [self] { return self->holdPart_.isEmpty(); });
        }
    }

    std::mutex mutex_;
    std::vector<QString> lines_;
    std::vector<std::chrono::steady_clock::time_point> times_;
    QString holdPart_;
    std::condition_variable released_;
    QtMessageHandler previous_ = nullptr;
};

} // namespace quorvel::test::golive
