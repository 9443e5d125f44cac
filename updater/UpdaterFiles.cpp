/*
 * Replaces, removes and restores files so that a name changes over by a rename and not by writing
 * into the file that bears it. CopyFileWithRetry does this for plain paths. FolderTree does it in
 * stages below one open folder: prepareReplacement writes the new bytes beside the file,
 * commitReplacement or setAside keeps the old file and changes the name, and restore goes back.
 * Each stage finds its folder through parentOf and derives the temporary names from the tag, so a
 * rerun must use the same tag to find what an earlier run left.
 */
#include "UpdaterFiles.h"

#include "UpdaterLog.h"

#include <StoredFileWrite.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <sys/random.h>
#include <thread>
#include <unistd.h>

ApplyProgressHook applyProgressHook = nullptr;

namespace {

constexpr int kCopyAttempts = 3;
constexpr auto kCopyRetryDelay = std::chrono::milliseconds(100);
// Carries no tag, unlike the names FolderTree uses, and replaceOnce truncates whatever regular
// file stands there.
constexpr const char* kTemporarySuffix = ".new";

// One write may take only part of the data, so the loop moves on by what was accepted. An
// interrupted call has written nothing and is simply repeated; a size of 0 succeeds at once.
bool writeAll(int fd, const char* data, size_t size)
{
    while (size > 0) {
        const ssize_t written = write(fd, data, size);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += written;
        size -= static_cast<size_t>(written);
    }
    return true;
}

// Reads a whole regular file from an open descriptor; closes it.
bool readAndClose(int fd, std::string& content, mode_t* mode = nullptr)
{
    // Callers pass the result of open straight in, so a failed open ends here as an ordinary
    // false.
    if (fd < 0)
        return false;
    struct stat info {};
    // The check is made on the open descriptor, so it is about the very file that is then read,
    // even if the name changes meanwhile.
    bool ok = fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
    if (ok) {
        if (mode)
            *mode = info.st_mode & 07777;
        content.clear();
        char buffer[1 << 16];
        for (;;) {
            const ssize_t got = read(fd, buffer, sizeof buffer);
            if (got < 0 && errno == EINTR)
                continue;
            // Zero is the end of the file and the only good way out; after a read error content
            // may hold a part of the file.
            if (got <= 0) {
                ok = got == 0;
                break;
            }
            content.append(buffer, static_cast<size_t>(got));
        }
    }
    close(fd);
    return ok;
}

bool isProgram(const std::string& content)
{
    // The literal is in two pieces because E is a hex digit and would otherwise be read as part of
    // the \x escape. Content shorter than the marker just compares unequal, so an empty file is no
    // program.
    return content.compare(0, 4, "\x7f" "ELF") == 0 || content.compare(0, 2, "#!") == 0;
}

// Writes content to a fresh file "name" in folder. The name carries the
// update's tag, so an entry already there is this update's own, left by an
// interrupted run: it is unlinked first, and the new one is created
// exclusively without following links. The file is synced before it is
// closed.
bool writeFreshFile(int folder, const std::string& name, const std::string& content, mode_t mode,
                    bool observed = false)
{
    if (unlinkat(folder, name.c_str(), 0) != 0 && errno != ENOENT)
        return false;
    const int fd = openat(folder, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    // The two halves make up the whole for odd sizes too: 5 bytes are written as 2 and then 3.
    const size_t half = content.size() / 2;
    bool ok = writeAll(fd, content.data(), half);
    if (ok && observed && applyProgressHook) {
        fsync(fd);
        applyProgressHook(ApplyStep::HalfWritten);
    }
    ok = ok && writeAll(fd, content.data() + half, content.size() - half);
    // The mode is set on the descriptor because the umask doesn't limit fchmod, and before fsync
    // so that the sync covers it as well.
    ok = ok && fchmod(fd, mode) == 0 && fsync(fd) == 0;
    // close stands first so that it runs even when an earlier step failed; its own error counts as
    // a failed write.
    ok = close(fd) == 0 && ok;
    if (!ok)
        unlinkat(folder, name.c_str(), 0);
    return ok;
}

bool replaceOnce(const std::string& source, const std::string& target)
{
    std::string content;
    mode_t mode = 0644;
    if (!readAndClose(open(source.c_str(), O_RDONLY | O_CLOEXEC), content, &mode))
        return false;
    // An existing target's mode wins over the source's. stat follows links here, so for a link it
    // is the mode of the file it points to.
    struct stat existing {};
    if (stat(target.c_str(), &existing) == 0 && S_ISREG(existing.st_mode))
        mode = existing.st_mode & 07777;
    const std::string temporary = target + kTemporarySuffix;
    const int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    bool ok = writeAll(fd, content.data(), content.size()) && fchmod(fd, mode) == 0 && fsync(fd) == 0;
    ok = close(fd) == 0 && ok;
    if (ok && rename(temporary.c_str(), target.c_str()) == 0)
        return true;
    unlink(temporary.c_str());
    return false;
}

} // namespace

bool CopyFileWithRetry(const std::string& source, const std::string& target)
{
    WriteUpdaterLog("copy file from : " + source + ",to :" + target);
    // Three attempts have two pauses between them, so a lasting failure spends about 200 ms
    // waiting before it is logged.
    for (int attempt = 1; attempt <= kCopyAttempts; ++attempt) {
        if (replaceOnce(source, target))
            return true;
        if (attempt < kCopyAttempts)
            std::this_thread::sleep_for(kCopyRetryDelay);
    }
    WriteUpdaterLog("wait 300 to delet but failed ");
    return false;
}

bool DeleteFolderTree(const std::string& folder)
{
    std::error_code error;
    // symlink_status doesn't follow a link, so a link to a folder is refused and the folder behind
    // it stays. The error argument keeps a missing folder from throwing.
    if (!std::filesystem::is_directory(std::filesystem::symlink_status(folder, error)))
        return false;
    std::filesystem::remove_all(folder, error);
    return true;
}

std::string UniqueTag()
{
    unsigned char bytes[8] = {};
    size_t got = 0;
    // getrandom may deliver fewer bytes than asked for, so the loop goes on behind those it
    // already has.
    while (got < sizeof bytes) {
        const ssize_t read = getrandom(bytes + got, sizeof bytes - got, 0);
        if (read < 0 && errno == EINTR)
            continue;
        if (read <= 0)
            break;
        got += static_cast<size_t>(read);
    }
    // Without the kernel's randomness the time and the process still make
    // a name that nothing else uses.
    unsigned long long value = 0;
    for (unsigned char byte : bytes)
        value = value << 8 | byte;
    if (got < sizeof bytes)
        value ^= static_cast<unsigned long long>(std::chrono::steady_clock::now().time_since_epoch().count())
            ^ static_cast<unsigned long long>(getpid()) << 32;
    // Room for 16 digits and the closing NUL. The zero padding matters: a value of 0x2a becomes
    // "000000000000002a", and ParseJournal accepts a tag only at its full length.
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", value);
    return text;
}

FolderTree::FolderTree(const std::string& path, const std::string& tag)
    : path_(path)
    , tag_(tag)
    , fd_(open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC))
{
}

FolderTree::~FolderTree()
{
    if (fd_ >= 0)
        close(fd_);
}

FolderTree::Parent::Parent(Parent&& other) noexcept
    : fd(other.fd)
    , name(std::move(other.name))
{
    // Without this both objects would close the same descriptor, and the second close could hit an
    // unrelated file opened since.
    other.fd = -1;
}

FolderTree::Parent::~Parent()
{
    if (fd >= 0)
        close(fd);
}

// Walks down one folder at a time, holding only the current one open. For "share/x/a.txt" it opens
// share, then x below it, and returns the descriptor of x with the name "a.txt". The last
// component is not looked at, so it may be missing, a link or a folder; callers must check it
// themselves.
FolderTree::Parent FolderTree::parentOf(const std::string& relativePath, bool create) const
{
    Parent parent;
    if (fd_ < 0 || relativePath.empty())
        return parent;
    // A duplicate, because the walk closes each folder it leaves and fd_ must stay open for later
    // calls.
    int folder = dup(fd_);
    size_t begin = 0;
    for (;;) {
        const size_t slash = relativePath.find('/', begin);
        if (slash == std::string::npos)
            break;
        const std::string part = relativePath.substr(begin, slash - begin);
        begin = slash + 1;
        if (part.empty() || part == ".")
            continue;
        // O_NOFOLLOW would not stop this one: ".." is a real folder, not a link, and could lead
        // above the top.
        if (part == "..") {
            close(folder);
            errno = EINVAL;
            return parent;
        }
        int next = openat(folder, part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (next < 0 && errno == ENOENT && create) {
            // EEXIST means someone else made the entry in the meantime. It is opened with the same
            // flags, so a link put there is still refused.
            if (mkdirat(folder, part.c_str(), 0755) == 0 || errno == EEXIST)
                next = openat(folder, part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        }
        // close may change errno, and callers tell a missing folder from other failures by ENOENT.
        const int error = errno;
        close(folder);
        if (next < 0) {
            errno = error;
            return parent;
        }
        folder = next;
    }
    parent.name = relativePath.substr(begin);
    // A path ending in "/" leaves an empty name here and is refused, as it names no file.
    if (parent.name.empty() || parent.name == "." || parent.name == "..") {
        close(folder);
        errno = EINVAL;
        return parent;
    }
    parent.fd = folder;
    return parent;
}

FolderTree::Entry FolderTree::entryAt(const std::string& relativePath) const
{
    const Parent parent = parentOf(relativePath, false);
    struct stat info {};
    // ENOENT can come from the walk or from the last name, so a missing folder on the way also
    // counts as Missing.
    if (parent.fd < 0 || fstatat(parent.fd, parent.name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT ? Entry::Missing : Entry::Other;
    return S_ISREG(info.st_mode) ? Entry::File : Entry::Other;
}

bool FolderTree::readFile(const std::string& relativePath, std::string& content) const
{
    const Parent parent = parentOf(relativePath, false);
    // Non-blocking, so that a pipe placed there is refused instead of waited on.
    return parent.fd >= 0
        && readAndClose(openat(parent.fd, parent.name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC),
                        content);
}

bool FolderTree::readKept(const std::string& relativePath, std::string& content) const
{
    const Parent parent = parentOf(relativePath, false);
    return parent.fd >= 0
        && readAndClose(
            openat(parent.fd, oldName(parent.name).c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC), content);
}

bool FolderTree::syncFile(const std::string& relativePath) const
{
    const Parent parent = parentOf(relativePath, false);
    if (parent.fd < 0)
        return false;
    const int fd = openat(parent.fd, parent.name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat info {};
    const bool ok = fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && fsync(fd) == 0;
    close(fd);
    return ok;
}

bool FolderTree::prepareReplacement(const std::string& relativePath, const std::string& content,
                                    bool observed) const
{
    const Parent parent = parentOf(relativePath, true);
    if (parent.fd < 0)
        return false;
    mode_t mode = isProgram(content) ? 0755 : 0644;
    struct stat existing {};
    // A link or folder at the path is refused before anything is written. An existing file's mode
    // replaces the guess above, so a script that was 0644 stays 0644.
    if (fstatat(parent.fd, parent.name.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0) {
        if (!S_ISREG(existing.st_mode))
            return false;
        mode = existing.st_mode & 07777;
    }
    return writeFreshFile(parent.fd, newName(parent.name), content, mode, observed);
}

namespace {

// On false errno is still that of fstatat; callers read it at once to tell a missing entry from a
// failed lookup.
bool entryExists(int folder, const std::string& name, struct stat& info)
{
    return fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0;
}

} // namespace

bool FolderTree::commitReplacement(const std::string& relativePath) const
{
    const Parent parent = parentOf(relativePath, false);
    if (parent.fd < 0)
        return false;
    const std::string old = oldName(parent.name);
    struct stat info {};
    bool linked = false;
    if (entryExists(parent.fd, parent.name, info)) {
        if (!S_ISREG(info.st_mode))
            return false;
        // When an ".old" file exists, the current name may already hold new bytes from the
        // interrupted run, so it must not be kept in its place.
        if (!entryExists(parent.fd, old, info)) {
            // A second link instead of a rename keeps the name present throughout: it shows the
            // old file until the rename below swaps in the new one.
            if (linkat(parent.fd, parent.name.c_str(), parent.fd, old.c_str(), 0) != 0)
                return false;
            linked = true;
        }
    } else if (errno != ENOENT) {
        return false;
    }
    // The new name must survive a power loss as well as the bytes do.
    if (renameat(parent.fd, newName(parent.name).c_str(), parent.fd, parent.name.c_str()) == 0
        && fsync(parent.fd) == 0)
        return true;
    if (linked)
        unlinkat(parent.fd, old.c_str(), 0);
    return false;
}

bool FolderTree::setAside(const std::string& relativePath) const
{
    // Folders are not created here: if one is missing, so is the file, and there is nothing left
    // to do.
    const Parent parent = parentOf(relativePath, false);
    if (parent.fd < 0)
        return errno == ENOENT;
    struct stat info {};
    if (!entryExists(parent.fd, parent.name, info))
        return errno == ENOENT;
    if (!S_ISREG(info.st_mode))
        return false;
    const std::string old = oldName(parent.name);
    // An interrupted run of this update already kept the older file.
    const bool moved = entryExists(parent.fd, old, info)
        ? unlinkat(parent.fd, parent.name.c_str(), 0) == 0
        : renameat(parent.fd, parent.name.c_str(), parent.fd, old.c_str()) == 0;
    return moved && fsync(parent.fd) == 0;
}

bool FolderTree::restore(const std::string& relativePath, bool committed) const
{
    const Parent parent = parentOf(relativePath, false);
    if (parent.fd < 0)
        return errno == ENOENT;
    const std::string old = oldName(parent.name);
    struct stat info {};
    bool ok = true;
    // The presence of an ".old" file decides. commitReplacement makes none for a path that was
    // empty before, so a committed file without one is new and is removed. With committed false
    // and no ".old" file, nothing is touched.
    if (entryExists(parent.fd, old, info))
        ok = renameat(parent.fd, old.c_str(), parent.fd, parent.name.c_str()) == 0;
    else if (committed)
        ok = unlinkat(parent.fd, parent.name.c_str(), 0) == 0 || errno == ENOENT;
    // fsync comes first so that the folder is synced even when the step above failed.
    return fsync(parent.fd) == 0 && ok;
}

void FolderTree::discardReplacement(const std::string& relativePath) const
{
    const Parent parent = parentOf(relativePath, false);
    if (parent.fd >= 0)
        unlinkat(parent.fd, newName(parent.name).c_str(), 0);
}

// Call this only when no restore can follow: with the ".old" file gone, restore would take a
// committed file for a new one and delete it.
void FolderTree::discardOld(const std::string& relativePath) const
{
    const Parent parent = parentOf(relativePath, false);
    if (parent.fd >= 0)
        unlinkat(parent.fd, oldName(parent.name).c_str(), 0);
}

bool FolderTree::replaceFile(const std::string& relativePath, const std::string& content,
                             std::string& failure) const
{
    // The folder must already exist; unlike prepareReplacement, this creates none.
    const Parent parent = parentOf(relativePath, false);
    if (parent.fd < 0) {
        failure = std::string("open the folder: ") + std::strerror(errno);
        return false;
    }
    // The update's own temporary name: the folder may hold other people's
    // files, and the helper removes what stands at its temporary name.
    StoredFileWrite how;
    how.temporarySuffix = newSuffix();
    return replaceStoredFileAt(parent.fd, parent.name, content, how, &failure);
}
