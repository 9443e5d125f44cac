/*
 * Checks that exceptions thrown out of an event handler are caught during event delivery and that
 * their text reaches debug.log. Each call of deliverTo() sends one event to a Thrower, and the log
 * is read once all four have been sent.
 */
#include "LogFiles.h"
#include "ObsManager.h"

#include "TestSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QEvent>
#include <QFile>

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

using namespace quorvel::test;

namespace {

// Throws whatever it was given when an event reaches it.
template <class Failure>
class Thrower : public QObject {
public:
    explicit Thrower(Failure failure)
        : failure(failure)
    {
    }
    bool event(QEvent*) override { throw failure; }

private:
    Failure failure;
};

QString debugLog()
{
    QFile log(logFolderPath() + QStringLiteral("/debug.log"));
    return log.open(QIODevice::ReadOnly) ? QString::fromUtf8(log.readAll()) : QString();
}

// Failure is deduced from the argument, so a string literal is thrown as const char* and not as
// std::string. An exception that got out of sendEvent would leave this function and fail the test.
template <class Failure>
bool deliverTo(Failure failure)
{
    Thrower<Failure> receiver(failure);
    QEvent event(QEvent::User);
    return QCoreApplication::sendEvent(&receiver, &event);
}

TEST(NotifyTest, EscapedFailuresAreLoggedAndTheProgramCarriesOn)
{
    TempHome home;
    QDir().mkpath(logFolderPath());
    const QtMessageHandler previous = qInstallMessageHandler(logMessageHandler);

    EXPECT_TRUE(deliverTo(std::runtime_error("decoder broke at 50%1")));
    EXPECT_TRUE(deliverTo(std::string("string failure")));
    EXPECT_TRUE(deliverTo("Failed to load basic.ini"));
    EXPECT_TRUE(deliverTo(42));

    qInstallMessageHandler(previous);
    const QString log = debugLog();
    EXPECT_TRUE(log.contains(QStringLiteral("]-- decoder broke at 50%1\n")));
    EXPECT_TRUE(log.contains(QStringLiteral("]-- string failure\n")));
    EXPECT_TRUE(log.contains(QStringLiteral("]-- Failed to load basic.ini\n")));
    // Four failures were thrown but only three carry text, so three line feeds are expected.
    EXPECT_EQ(log.count(QLatin1Char('\n')), 3) << "a thrown number leaves no line";
}

} // namespace
