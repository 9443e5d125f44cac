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

// A random text of 16 hex digits: part of the temporary names an update
// gives its files, so that no one else's file can carry such a name.
std::string UniqueTag();

// One folder tree (the installation, or the staging folder) whose files are
// reached from an open handle on its top folder, one folder at a time,
// never through a symbolic link: a path of the tree can't lead outside it,
// whatever links someone placed inside.
//
// A file's new bytes are written as "<name>.<tag>.new" and the old file is
// kept as "<name>.<tag>.old" until the update is complete. The tag is the
// update's own (it stays the same when an interrupted update is run again),
// so these names belong to this update and nobody else: the tree never
// writes, renames or deletes a file of such a name with another tag.
class FolderTree {
public:
    FolderTree(const std::string& path, const std::string& tag);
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
    // Reads the file an earlier run of this update kept aside under a
    // path's ".old" name; false when there is none.
    bool readKept(const std::string& relativePath, std::string& content) const;
    // Makes a regular file's bytes durable (fsync); false for a link,
    // anything but a file, or a file that can't be opened.
    bool syncFile(const std::string& relativePath) const;

    // Writes the new content of a file under its ".new" name beside it,
    // synced, leaving the file itself alone; missing folders are created.
    // The replacement keeps the mode of the file it replaces; a new file is
    // 0644, or 0755 when it is a program (ELF or "#!").
    // observed: a file of the update, whose progress the test hook sees.
    bool prepareReplacement(const std::string& relativePath, const std::string& content,
                            bool observed = false) const;
    // Puts the prepared file in place. The file it replaces stays under its
    // ".old" name (an ".old" file left by an interrupted run of the same
    // update already holds the older bytes and is kept).
    bool commitReplacement(const std::string& relativePath) const;
    // Takes a file out of the tree by renaming it to its ".old" name.
    // A file that isn't there is fine.
    bool setAside(const std::string& relativePath) const;
    // Undoes commitReplacement or setAside: the ".old" file goes back in
    // place; without one, a committed file was a new one and is removed.
    // committed: false for the step that failed, which left the file as it was.
    // A path whose folder is missing has nothing to put back.
    bool restore(const std::string& relativePath, bool committed) const;
    // Removes the ".new" and ".old" files of a path, once they are not needed.
    void discardReplacement(const std::string& relativePath) const;
    void discardOld(const std::string& relativePath) const;
    // Replaces a whole file in one step, as every stored file is replaced
    // (StoredFileWrite.h), by way of its ".new" name: a link at the path is
    // replaced, never followed. False when anything failed; then failure
    // says which step and why, for the log.
    bool replaceFile(const std::string& relativePath, const std::string& content, std::string& failure) const;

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
    std::string newSuffix() const { return "." + tag_ + ".new"; }
    std::string newName(const std::string& name) const { return name + newSuffix(); }
    std::string oldName(const std::string& name) const { return name + "." + tag_ + ".old"; }

    std::string path_;
    std::string tag_;
    int fd_ = -1;
};

// Tests only: a test build of the installer sets this to stop itself at a
// chosen point; the shipped installer leaves it empty. Called when a run
// starts, when half of a file's new bytes are written, and after each
// replacement is committed.
enum class ApplyStep { Started, HalfWritten, Committed };
using ApplyProgressHook = void (*)(ApplyStep step);
extern ApplyProgressHook applyProgressHook;
