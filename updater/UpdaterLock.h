#pragma once

#include <string>

// One installer at a time applies the staging folder: it holds a lock on
// <data>/update.lock for as long as it runs. The kernel releases the lock
// when its holder ends in whatever way, so a held lock always means an
// installer that is still running, and the program tells a running
// installer from a dead one by it.
//
// The first run hands its lock on to the second run at a known descriptor,
// so that nobody can come between the two.
class InstallerLock {
public:
    InstallerLock() = default;
    ~InstallerLock();
    InstallerLock(const InstallerLock&) = delete;
    InstallerLock& operator=(const InstallerLock&) = delete;

    enum class Result { Taken, Busy, Unavailable };
    // Takes the lock without waiting. Busy: another installer holds it.
    // Unavailable: the lock file can't be opened (no data folder, so no
    // staged update either).
    Result acquire();
    // The lock the first run handed on, if this run was given it; else acquire.
    Result adoptOrAcquire();
    // Gives the lock up before the program starts again, so that the
    // program doesn't find an installer still running.
    void release();

    // What the lock is handed on as: StartDetached places it there.
    int descriptor() const { return fd_; }
    static constexpr int kHandedOnDescriptor = 3;

private:
    int fd_ = -1;
};
