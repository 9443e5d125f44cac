#pragma once

#include <string>
#include <vector>

// Replaces target with a copy of source: the bytes go to "<target>.new",
// which is then renamed over the target, so the target is never seen half
// written and a running executable is never overwritten in place. The
// target keeps its file mode (a new file takes the source's), so
// executables stay executable. Retries a failed replacement up to three
// times, 100 ms apart. For files outside any installation (the temporary
// copy of the installer).
bool CopyFileWithRetry(const std::string& source, const std::string& target);

// Removes a folder with everything in it. False when it can't be listed.
bool DeleteFolderTree(const std::string& folder);

// Writes a whole file by way of a temporary name beside it, synced, then
// renamed over it: a reader sees the old content or the new, never a part.
bool WriteFileAtomically(const std::string& path, const std::string& content);

// One folder tree (the installation, or the staging folder) whose files are
// reached from an open handle on its top folder, one folder at a time,
// never through a symbolic link: a path of the tree can't lead outside it,
// whatever links someone placed inside.
class FolderTree {
public:
    explicit FolderTree(const std::string& path);
    ~FolderTree();
    FolderTree(const FolderTree&) = delete;
    FolderTree& operator=(const FolderTree&) = delete;

    bool isOpen() const { return fd_ >= 0; }
    const std::string& path() const { return path_; }

    enum class Entry { Missing, File, Other };
    // What a relative path names. A link anywhere on the way, or a file
    // where a folder should be, is Other.
    Entry entryAt(const std::string& relativePath) const;

    // Reads a regular file of the tree; false for a link or anything else.
    bool readFile(const std::string& relativePath, std::string& content) const;
    // Makes a regular file's bytes durable (fsync); false for a link,
    // anything but a file, or a file that can't be opened.
    bool syncFile(const std::string& relativePath) const;

    // Writes the new content of a file as "<name>.new" beside it, synced,
    // leaving the file itself alone; missing folders are created. The
    // replacement keeps the mode of the file it replaces; a new file is
    // 0644, or 0755 when it is a program (ELF or "#!").
    // observed: a file of the update, whose progress the test hook sees.
    bool prepareReplacement(const std::string& relativePath, const std::string& content,
                            bool observed = false) const;
    // Renames the prepared "<name>.new" over the file.
    bool commitReplacement(const std::string& relativePath) const;
    // Removes a prepared "<name>.new" that won't be committed.
    void discardReplacement(const std::string& relativePath) const;
    // Writes a whole file in one step (prepare and commit).
    bool replaceFile(const std::string& relativePath, const std::string& content) const;

    // Unlinks one file (a link is unlinked, never followed); never a folder.
    bool removeFile(const std::string& relativePath) const;

private:
    // The folder that holds a path's last component, opened without
    // following links, and that component's name; fd is -1 (errno set)
    // when a folder on the way is missing, a link or not a folder.
    struct Parent {
        int fd = -1;
        std::string name;
        Parent() = default;
        Parent(Parent&& other) noexcept;
        Parent(const Parent&) = delete;
        Parent& operator=(const Parent&) = delete;
        ~Parent();
    };
    // Creates missing folders on the way when asked.
    Parent parentOf(const std::string& relativePath, bool create) const;

    std::string path_;
    int fd_ = -1;
};

// Tests only: a test build of the installer sets this to stop itself at a
// chosen point; the shipped installer leaves it empty. Called when half of
// a file's new bytes are written, and after each replacement is committed.
enum class ApplyStep { HalfWritten, Committed };
using ApplyProgressHook = void (*)(ApplyStep step);
extern ApplyProgressHook applyProgressHook;
