#include "PlatformWorker.h"

#include <condition_variable>
#include <cstdio>
#include <exception>
#include <deque>
#include <mutex>
#include <thread>

namespace castrel::detail {
namespace {

class PlatformWorker {
public:
    PlatformWorker()
        : thread_([this] { run(); })
    {
        // The worker lives as long as the process: it is never joined, so no
        // callback running on it can end up waiting for itself.
        thread_.detach();
    }

    void post(std::function<void()> task)
    {
        {
            std::lock_guard lock(mutex_);
            tasks_.push_back(std::move(task));
        }
        wake_.notify_one();
    }

private:
    void run()
    {
        for (;;) {
            std::function<void()> task;
            {
                std::unique_lock lock(mutex_);
                wake_.wait(lock, [this] { return !tasks_.empty(); });
                task = std::move(tasks_.front());
                tasks_.pop_front();
            }
            // A throwing callback must not end the thread that every later
            // call depends on.
            try {
                task();
            } catch (const std::exception& error) {
                std::fprintf(stderr, "Castrel_Socket: a platform callback failed: %s\n", error.what());
            } catch (...) {
                std::fprintf(stderr, "Castrel_Socket: a platform callback failed\n");
            }
        }
    }

    // Callers on any thread push, the worker pops.
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> tasks_;
    std::thread thread_;
};

} // namespace

void runOnPlatformThread(std::function<void()> task)
{
    // Deliberately never destroyed: the detached thread uses it until exit.
    static PlatformWorker* worker = new PlatformWorker;
    worker->post(std::move(task));
}

} // namespace castrel::detail
