/*
 * Waits by processing events, so queued signals can still arrive.
 */
#include "UpdateReceiver.h"

#include <QTest>

bool waitForEvents(const std::function<bool()>& condition, std::chrono::milliseconds timeout)
{
    return QTest::qWaitFor(condition, static_cast<int>(timeout.count()));
}
