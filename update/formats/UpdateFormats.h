#pragma once

// The files of the update road, each with its one reader and its one writer,
// shared by the program and the update installer. A reader takes the whole
// of its input or none of it: it never stops early with what it has read,
// and it never stands a value such as an empty path in for "nothing".
//
// Paths are relative to the installation root, "/" between folders, UTF-8.

#include <map>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace updatefiles {

// Why a reader took none of its input. Incomplete: the input looks cut
// short or is no such file at all (an error page, an empty reply), so
// fetching it again may help. Malformed: a whole file whose content can't
// be used.
enum class Refusal { None, Incomplete, Malformed };

// A reader's answer: all that its input says, or why it took none of it.
template <typename T>
class Read {
public:

    static Read accepted(T value)
    {
        Read read;
        read.value_ = std::move(value);
        return read;
    }
    static Read refused(std::string reason, Refusal refusal = Refusal::Malformed)
    {
        Read read;
        read.refusal_ = refusal;
        read.reason_ = std::move(reason);
        return read;
    }

    bool ok() const { return refusal_ == Refusal::None; }
    Refusal refusal() const { return refusal_; }
    // Only when ok.
    const T& value() const { return value_; }
    T& value() { return value_; }
    // Only when refused: why, for the log.
    const std::string& reason() const { return reason_; }

private:
    Read() = default;
    T value_{};
    Refusal refusal_ = Refusal::None;
    std::string reason_;
};

// The files no version may go without.
inline constexpr const char* kMainProgramPath = "bin/64bit/QuorvelLive";
inline constexpr const char* kInstallerPath = "Updater";
// The list of the files an installation owns: written by cmake --install,
// replaced by each update, never itself part of a version.
inline constexpr const char* kOwnedListPath = "share/quorvel-live/installed-files.txt";

// Whether a path names one file inside the root it is joined to, one way
// only: valid UTF-8 without control characters, not absolute, no drive
// (":"), and between "/" or "\" separators no empty part, no "." and no "..".
bool isPathInsideRoot(std::string_view relativePath);

// FileInfo_<version>.ini, the server's manifest of a version:
// "<path>,<md5 as 32 lower-case hex digits>" per line, LF or CR LF, every
// line ended. A line that is not such an entry, an entry whose path is not
// inside the root, a path listed twice with two hashes and two paths that
// differ only in case refuse the whole manifest: a manifest not wholly
// understood would leave files out of the new version, and the update
// deletes what the new version leaves out.
using Manifest = std::map<std::string, std::string>;
Read<Manifest> readManifest(std::string_view text);
std::string manifestText(const Manifest& files);

// share/quorvel-live/installed-files.txt: one path per line, sorted. A line
// that is no path inside the root refuses the list.
using OwnedFiles = std::set<std::string>;
Read<OwnedFiles> readOwnedList(std::string_view text);
std::string ownedListText(const OwnedFiles& files);

// UpdateInfo.ini in the staging folder: the update plan the program staged,
// which the installer applies.
//
//     DeletedFiles:        CR LF
//     <path>               LF, one per file to delete
//     UpdatedFiles:        CR LF
//     <path>               CR LF, one per file staged
//
// Both headers, in this order; a path listed twice counts once, and a path
// listed under both is updated.
struct UpdatePlan {
    std::vector<std::string> deletedFiles;
    std::vector<std::string> updatedFiles;
    bool operator==(const UpdatePlan& other) const
    {
        return deletedFiles == other.deletedFiles && updatedFiles == other.updatedFiles;
    }
};
Read<UpdatePlan> readUpdateList(std::string_view text);
std::string updateListText(const UpdatePlan& plan);

// The update plan of an installation: which of the files it owns and finds
// on the disk (with their MD5) to replace or delete for a version's
// manifest. Files whose hash differs, then files the installation lacks,
// each in path order; then the owned files the manifest leaves out.
UpdatePlan planUpdate(const Manifest& installed, const Manifest& manifest);

// Whether a plan may be applied to an installation that owns these files.
// It may delete only owned files and write only owned files or new ones;
// it must keep the main program and the installer; it may delete neither a
// library the main program needs from its own folder (programLibraries,
// names as neededLibraries gives them) nor a plug-in (obs-plugins/64bit/)
// unless it writes a replacement (the same name up to ".so"); and deleting
// more than half of the owned files is a damaged version, not an update.
// Checked by the program before it stages anything and by the installer
// before it changes anything.
struct PlanCheck {
    bool allowed = true;
    std::string reason;
};
PlanCheck checkPlan(const OwnedFiles& owned, const UpdatePlan& plan,
                    const std::vector<std::string>& programLibraries);

// The names of the shared libraries a 64-bit ELF program asks for
// (DT_NEEDED); none for anything else.
std::vector<std::string> neededLibraries(std::string_view program);

// <data>/update-journal, beside the staging folder: "key=value" lines. The
// program writes it ("handed-over") when it starts the installer; the
// installer rewrites it before it changes anything and removes it once the
// update is complete. So a journal that is still there when no installer
// runs names an update whose installer never began ("handed-over"), was
// cut short ("applying") or could not apply it ("failed"). The program
// hands an update still cut short after its last try back to the
// installer to put the old version back ("rolling-back").
struct UpdateJournal {
    std::string state;
    std::string programFolder;
    std::string root;
    // How often the program has started the installer again to finish the
    // update; it gives up after a few.
    int resumed = 0;
    // The tag of the update's temporary names in the root: 16 hex digits.
    std::string tag;
};
inline constexpr const char* kJournalHandedOver = "handed-over";
inline constexpr const char* kJournalApplying = "applying";
inline constexpr const char* kJournalFailed = "failed";
inline constexpr const char* kJournalRollingBack = "rolling-back";
// Refused without a known state and a root; keys it doesn't know are left
// out (a later version may add some).
Read<UpdateJournal> readJournal(std::string_view text);
std::string journalText(const UpdateJournal& journal);

} // namespace updatefiles
