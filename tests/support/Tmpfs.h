#pragma once

// A small tmpfs mounted over a folder of the test for the object's
// lifetime, to give a program a full disk or a folder it can't run programs
// from. What the folder held is copied onto the tmpfs first (modes kept),
// so the folder looks the same until it fills up. Mounting needs root (as
// CI runs); where the test may not mount, mounted() is false and the
// reason says why, for GTEST_SKIP.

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

    // Writes a filler file until the tmpfs has no room left.
    void fill() const;

private:
    std::string folder_;
    std::string reason_;
    bool mounted_ = false;
};

} // namespace quorvel::test
