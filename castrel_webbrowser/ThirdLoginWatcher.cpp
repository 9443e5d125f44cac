#include "ThirdLoginWatcher.h"

#include "QuorvelSettings.h"

#include <QFile>
#include <QSharedMemory>
#include <QtDebug>

#include <algorithm>
#include <chrono>
#include <cstring>

namespace castrel::webbrowser {
namespace {

const char kSegmentKey[] = "castrelthirdlogin";
constexpr int kSegmentSize = 2048;
constexpr char kTakenMarker = '0';

std::chrono::milliseconds pollInterval()
{
    return std::chrono::milliseconds(std::max(10LL, quorvel::settings::integer("thirdLoginPollIntervalMs")));
}

// Takes a waiting payload out of the segment and marks it taken. The
// payload area is cleared as well, so the next writer's payload is seen even
// though the marker already reads '0' then.
bool takePayload(QSharedMemory& segment, std::string& payload)
{
    if (!segment.lock())
        return false;
    auto* data = static_cast<char*>(segment.data());
    const int size = segment.size();
    const size_t length = strnlen(data, size_t(size - 1));
    if (length > 0) {
        payload.assign(data, length);
        std::memset(data, 0, size_t(size - 1));
        data[size - 1] = kTakenMarker;
    }
    segment.unlock();
    return length > 0;
}

// One look into the segment. The writer owns the segment and the system
// lock that guards it: it creates both, waits for the marker and ends.
// Holding the segment between looks would make the next writer's creation
// fail, and Qt removes a system lock together with the segment object that
// created it, so a look happens only once the writer's key file is there
// (the writer has made its lock by then) and its segment object goes with it.
bool lookForPayload(std::string& payload, bool& reportedFailure)
{
    QSharedMemory segment(QString::fromLatin1(kSegmentKey));
    if (!QFile::exists(segment.nativeKey()))
        return false;
    if (!segment.attach()) {
        if (segment.error() != QSharedMemory::NotFound && !reportedFailure) {
            qWarning("第三方登录：无法打开共享内存 %s: %s", kSegmentKey, qPrintable(segment.errorString()));
            reportedFailure = true;
        }
        return false;
    }
    const bool found = segment.size() > 0 && takePayload(segment, payload);
    segment.detach();
    return found;
}

} // namespace

ThirdLoginWatcher& ThirdLoginWatcher::instance()
{
    static ThirdLoginWatcher watcher;
    return watcher;
}

ThirdLoginWatcher::~ThirdLoginWatcher()
{
    stop();
}

std::uint64_t ThirdLoginWatcher::start(Callback callback)
{
    std::unique_lock lock(mutex);
    stopLocked(lock);
    const std::uint64_t generation = ++currentGeneration;
    running = true;
    firstLookDone = false;
    thread = std::thread(&ThirdLoginWatcher::run, this, generation, std::move(callback));
    // A result already in the segment belongs to no login of this call, so
    // the first look throws it away; the caller opens the login page only
    // after that, so the page's own result can't be mistaken for a stale one.
    wake.wait(lock, [&] { return firstLookDone || generation != currentGeneration; });
    return generation;
}

bool ThirdLoginWatcher::stop(std::uint64_t generation)
{
    std::unique_lock lock(mutex);
    if (generation != 0 && generation != currentGeneration)
        return false;
    const bool wasWaiting = running;
    stopLocked(lock);
    return wasWaiting;
}

bool ThirdLoginWatcher::waiting()
{
    std::lock_guard lock(mutex);
    return running;
}

void ThirdLoginWatcher::stopLocked(std::unique_lock<std::mutex>& lock)
{
    running = false;
    wake.notify_all();
    if (!thread.joinable())
        return;
    std::thread finished = std::move(thread);
    lock.unlock();
    // The callback may start a new login from the watcher thread itself; it
    // can't join itself, and it ends right after the callback anyway.
    if (finished.get_id() == std::this_thread::get_id())
        finished.detach();
    else
        finished.join();
    lock.lock();
}

bool ThirdLoginWatcher::shouldStop(std::uint64_t generation)
{
    std::lock_guard lock(mutex);
    return !running || generation != currentGeneration;
}

void ThirdLoginWatcher::run(std::uint64_t generation, Callback callback)
{
    const auto interval = pollInterval();
    bool firstLook = true;
    bool reportedFailure = false;

    while (!shouldStop(generation)) {
        std::string payload;
        const bool found = lookForPayload(payload, reportedFailure);

        if (firstLook) {
            if (found)
                qDebug("第三方登录：丢弃登录开始前留下的结果");
            firstLook = false;
            std::lock_guard lock(mutex);
            firstLookDone = true;
            wake.notify_all();
        } else if (found) {
            {
                std::lock_guard lock(mutex);
                if (!running || generation != currentGeneration)
                    break;
                running = false;
            }
            callback(payload);
            return;
        }

        std::unique_lock lock(mutex);
        wake.wait_for(lock, interval, [&] { return !running || generation != currentGeneration; });
    }
}

} // namespace castrel::webbrowser
