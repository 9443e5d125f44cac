#pragma once

// A small tmpfs mounted over a folder of the test for the object's
// lifetime: a real full disk, a read-only one, or a folder it can't run
// programs from, without touching the machine's own. What the folder held
// is copied onto the tmpfs first (modes kept), so the folder looks the same
// until it fills up. Mounting needs root (as CI runs); where the test may
// not mount, mounted() is false and the reason says why, for GTEST_SKIP.

#include <string>

namespace quorvel::test {

class Tmpfs {
public:
    struct Options {
        unsigned long long sizeBytes = 4ull << 20;
        bool noexec = false;
    };
    Tmpfs(std::string folder, Options options);
    ~Tmpfs();
    Tmpfs(const Tmpfs&) = delete;
    Tmpfs& operator=(const Tmpfs&) = delete;

    bool mounted() const { return mounted_; }
    const std::string& reason() const { return reason_; }
    const std::string& folder() const { return folder_; }

    // Writes a filler file until not one more byte fits; true when the last
    // write failed for want of room.
    bool fill() const;
    // Remounts it read-only (or writable again).
    bool setReadOnly(bool readOnly) const;

private:
    std::string folder_;
    std::string data_;
    unsigned long flags_ = 0;
    std::string reason_;
    bool mounted_ = false;
};

} // namespace quorvel::test
