#pragma once

// What the login-window tests share: waiting with the event loop running,
// finding the form's widgets, answering message boxes, outside-account
// payloads and the program's log lines.

#include "SecurityUtil.h"
#include "TestSupport.h"

#include <QApplication>
#include <QDialog>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QPushButton>
#include <QStringList>
#include <QTimer>
#include <QWidget>

#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <string>

namespace login_test {

using namespace std::chrono_literals;

inline bool waitWithEvents(const std::function<bool()>& condition, std::chrono::milliseconds timeout = 15s)
{
    return quorvel::test::waitUntil(
        [&] {
            QApplication::processEvents();
            return condition();
        },
        timeout);
}

template <class T>
T* child(QWidget* window, const char* name)
{
    T* found = window->findChild<T*>(QLatin1String(name));
    EXPECT_NE(found, nullptr) << name;
    return found;
}

// Answers each message box that comes up with its confirm button (or, to
// keep the program from acting on it, closes it) and keeps its text.
class MessageBoxAnswerer {
public:
    explicit MessageBoxAnswerer(bool confirm = true)
    {
        QObject::connect(&timer, &QTimer::timeout, [this, confirm] {
            QWidget* box = QApplication::activeModalWidget();
            if (!box || !box->inherits("alertdialog"))
                return;
            if (auto* label = box->findChild<QLabel*>(QStringLiteral("label")))
                texts << label->text();
            auto* confirmButton = box->findChild<QPushButton*>(QStringLiteral("confirmButton"));
            if (confirm && confirmButton)
                confirmButton->click();
            else if (!confirm)
                qobject_cast<QDialog*>(box)->reject();
        });
        timer.start(20);
    }
    QStringList texts;

private:
    QTimer timer;
};

inline std::string thirdLoginPayload(const QJsonObject& account)
{
    const std::string json = QJsonDocument(account).toJson(QJsonDocument::Compact).toStdString();
    return QByteArray::fromStdString(SecurityUtil::DesEncrypt(json, "Pq3!vX8m")).toHex().toStdString();
}

// The program's log lines (any thread) while the object lives.
class LoggedLines {
public:
    LoggedLines() { previous = qInstallMessageHandler(&LoggedLines::keep); }
    ~LoggedLines()
    {
        qInstallMessageHandler(previous);
        std::lock_guard<std::mutex> lock(mutex());
        kept().clear();
    }

    QString text()
    {
        std::lock_guard<std::mutex> lock(mutex());
        return kept().join(QLatin1Char('\n'));
    }
    QStringList lines()
    {
        std::lock_guard<std::mutex> lock(mutex());
        return kept();
    }

private:
    static std::mutex& mutex()
    {
        static std::mutex guard;
        return guard;
    }
    static QStringList& kept()
    {
        static QStringList lines;
        return lines;
    }
    static void keep(QtMsgType, const QMessageLogContext&, const QString& message)
    {
        std::lock_guard<std::mutex> lock(mutex());
        kept() << message;
    }

    QtMessageHandler previous = nullptr;
};

} // namespace login_test
