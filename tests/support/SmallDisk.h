#pragma once

// A small tmpfs of a test's own, mounted on a folder, that the test can fill
// to the last byte or make read-only: a real full disk without touching the
// machine's. Mounting needs root (CI runs as root); without the privilege
// the object says why, and the test skips with that reason.

#include <string>

namespace quorvel::test {

class SmallDisk {
public:
    // Mounts a tmpfs of `size` (mount's syntax, e.g. "3m") on folder, which
    // is created when missing.
    explicit SmallDisk(std::string folder, const std::string& size = "3m");
    ~SmallDisk();
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;

    bool mounted() const { return mounted_; }
    // Why it could not be mounted.
    const std::string& whyNot() const { return whyNot_; }
    const std::string& folder() const { return folder_; }

    // Fills the disk with a file of its own until not one more byte fits;
    // true when a write failed with ENOSPC.
    bool fill();
    // Removes what fill() wrote.
    void makeRoom();
    // Remounts it read-only (or writable again).
    bool setReadOnly(bool readOnly);

private:
    std::string folder_;
    std::string size_;
    std::string whyNot_;
    bool mounted_ = false;
};

} // namespace quorvel::test
