/*
 * Turns the text files an update runs on into values and back, and works out from them which files
 * to replace or delete. The readers cut their text with Lines, check it line by line and answer
 * through Read with a whole value or a reason. A parsed manifest and the installed files go into
 * planUpdate; checkPlan then holds the plan against the owned files and the libraries that
 * neededLibraries finds in a program's bytes. Nothing here touches the disk or keeps state between
 * calls: callers bring the bytes and store the results.
 */
#include "UpdateFormats.h"

#include <algorithm>
#include <cstring>

#include <elf.h>

namespace updatefiles {
namespace {

// Lines of a text: LF ends a line, a CR before it belongs to the line end.
// The last line is whatever follows the last LF (empty for a text that ends
// with one).
class Lines {
public:
    // Keeps only a view, as do the lines handed out, so the text must outlive both.
    explicit Lines(std::string_view text)
        : text_(text)
    {
    }

    bool next(std::string_view& line)
    {
        if (done_)
            return false;
        // "a\nb" gives "a" and "b"; "a\n" gives "a" and then an empty line, which the readers pass
        // over. done_ is what ends the loop after that last piece, since start_ no longer moves.
        const size_t end = text_.find('\n', start_);
        if (end == std::string_view::npos) {
            line = text_.substr(start_);
            done_ = true;
        } else {
            line = text_.substr(start_, end - start_);
            start_ = end + 1;
        }
        // Takes off one CR only: a line ending in two keeps the first, and the path or value
        // checks then refuse it.
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        ++number_;
        return true;
    }
    // The number of the line next() gave last, counted from 1; blank lines count too, so a reason
    // points at the right place in the file.
    int number() const { return number_; }

private:
    std::string_view text_;
    size_t start_ = 0;
    int number_ = 0;
    bool done_ = false;
};

// A line as a reason quotes it: a hostile file's line can be long.
std::string quoted(std::string_view line)
{
    constexpr size_t kShown = 120;
    std::string text = "\"" + std::string(line.substr(0, kShown));
    return text + (line.size() > kShown ? "…\"" : "\"");
}

std::string lineReason(const char* file, int number, const std::string& what)
{
    return std::string(file) + "'s line " + std::to_string(number) + " " + what;
}

// Well-formed UTF-8 without control characters: a path the program turns
// into text and back must come back the same bytes.
bool isPlainUtf8(std::string_view text)
{
    // The lead byte gives the sequence's length and top bits, and each following byte adds six
    // more. C3 A9 starts with 3, and 3 << 6 | 0x29 makes 0xE9. The bytes are read as unsigned
    // because a plain char may be negative from 0x80 on.
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    const size_t size = text.size();
    for (size_t i = 0; i < size;) {
        const unsigned char lead = bytes[i];
        if (lead < 0x80) {
            if (lead < 0x20 || lead == 0x7f)
                return false;
            ++i;
            continue;
        }
        size_t length = 0;
        unsigned int code = 0;
        if ((lead & 0xe0) == 0xc0) {
            length = 2;
            code = lead & 0x1f;
        } else if ((lead & 0xf0) == 0xe0) {
            length = 3;
            code = lead & 0x0f;
        } else if ((lead & 0xf8) == 0xf0) {
            length = 4;
            code = lead & 0x07;
        } else {
            return false;
        }
        // Checked before the following bytes are read, so a sequence cut off by the end of the
        // text is never read past it.
        if (i + length > size)
            return false;
        for (size_t k = 1; k < length; ++k) {
            if ((bytes[i + k] & 0xc0) != 0x80)
                return false;
            code = code << 6 | (bytes[i + k] & 0x3f);
        }
        // The smallest code that needs each length, indexed by length. C0 AF would decode to 0x2F,
        // a "/" hidden from the search for separators, but 0x2F is below 0x80 and is refused. The
        // other tests refuse codes beyond Unicode, surrogate halves and the control characters
        // 0x80 to 0x9F.
        static constexpr unsigned int kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
        if (code < kSmallest[length] || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff)
            || (code >= 0x80 && code < 0xa0))
            return false;
        i += length;
    }
    return true;
}

// Lower case only, because hashes are compared as plain strings: the same MD5 in capitals would
// count as a changed file.
bool isMd5Hex(std::string_view text)
{
    return text.size() == 32
        && std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

bool hasUpperCase(std::string_view text)
{
    return std::any_of(text.begin(), text.end(), [](char c) { return c >= 'A' && c <= 'Z'; });
}

// Folds A to Z and leaves other bytes alone, so paths that differ only in the case of an accented
// letter are not taken for twins.
std::string lowerCase(std::string_view text)
{
    std::string lower(text);
    for (char& c : lower) {
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
    }
    return lower;
}

// The form of a manifest line, before anything is compared.
enum class LineForm { Entry, NoEntry, EmptyPath, PathOutside, NoMd5 };

// Sets path and hash, as views into the line, only when the line has exactly one comma; for
// NoEntry they stay as they were. A path that holds a comma can't be listed, since its line would
// have two.
LineForm formOf(std::string_view line, std::string_view& path, std::string_view& hash)
{
    const size_t comma = line.find(',');
    if (comma == std::string_view::npos || line.find(',', comma + 1) != std::string_view::npos)
        return LineForm::NoEntry;
    path = line.substr(0, comma);
    hash = line.substr(comma + 1);
    if (path.empty())
        return LineForm::EmptyPath;
    if (!isPathInsideRoot(path))
        return LineForm::PathOutside;
    if (!isMd5Hex(hash))
        return LineForm::NoMd5;
    return LineForm::Entry;
}

// "bin/64bit/libfoo.so.2" -> "bin/64bit/libfoo": the file a version may
// replace by another soname. Empty when the path is no shared library.
std::string libraryStem(const std::string& path)
{
    // The search starts after the last "/", so a folder named "x.so" doesn't make its files
    // libraries. ".so" counts only at the end or before a dot: in "libfoo.sound.so.1" the first
    // match is followed by "u", so the second decides and the stem is "libfoo.sound".
    const size_t slash = path.rfind('/');
    size_t at = path.find(".so", slash == std::string::npos ? 0 : slash + 1);
    while (at != std::string::npos) {
        const size_t after = at + 3;
        if (after == path.size() || path[after] == '.')
            return path.substr(0, at);
        at = path.find(".so", after);
    }
    return std::string();
}

constexpr std::string_view kProgramFolder = "bin/64bit/";
constexpr std::string_view kPluginFolder = "obs-plugins/64bit/";

// A plug-in: a shared library right in the plug-in folder. Without one the
// program starts without its sources and outputs.
bool isPlugin(const std::string& path)
{
    // Files in deeper folders don't count: "obs-plugins/64bit/a.so" is a plug-in,
    // "obs-plugins/64bit/data/a.so" is not.
    return path.compare(0, kPluginFolder.size(), kPluginFolder) == 0
        && path.find('/', kPluginFolder.size()) == std::string::npos && !libraryStem(path).empty();
}

} // namespace

// Judges the spelling alone and never looks at the disk, so links are for the caller to check.
// "a/../b" is refused although it would stay inside: a file with two spellings would slip past the
// comparisons of paths as strings.
bool isPathInsideRoot(std::string_view relativePath)
{
    if (relativePath.empty() || !isPlainUtf8(relativePath) || relativePath.find(':') != std::string_view::npos)
        return false;
    size_t begin = 0;
    for (;;) {
        const size_t end = relativePath.find_first_of("/\\", begin);
        const std::string_view part =
            relativePath.substr(begin, end == std::string_view::npos ? std::string_view::npos : end - begin);
        // An empty part covers three cases at once: a leading separator (an absolute path), a
        // trailing one (a folder) and a doubled one.
        if (part.empty() || part == "." || part == "..")
            return false;
        if (end == std::string_view::npos)
            return true;
        begin = end + 1;
    }
}

Read<Manifest> readManifest(std::string_view text)
{
    if (text.empty())
        return Read<Manifest>::refused("the manifest is empty", Refusal::Incomplete);
    // A cut-off manifest would lack its last files, and planUpdate would list those for deletion.
    if (text.back() != '\n')
        return Read<Manifest>::refused("the manifest is cut short: its last line has no line end", Refusal::Incomplete);

    Manifest files;
    // The paths with a capital letter, by their lower-case spelling.
    std::map<std::string, std::string> capitalised;
    std::string fault;
    bool anyEntry = false;
    Lines lines(text);
    for (std::string_view line; lines.next(line);) {
        // The line end of the last line starts no line; a blank line names
        // no file, so passing over it can't change what is deleted.
        if (line.empty())
            continue;
        std::string_view path;
        std::string_view hash;
        const LineForm form = formOf(line, path, hash);
        if (!fault.empty()) {
            // Only whether the text is a manifest at all is left to learn.
            if (form == LineForm::Entry)
                break;
            continue;
        }
        const auto reason = [&](const std::string& what) { return lineReason("the manifest", lines.number(), what); };
        switch (form) {
        case LineForm::NoEntry:
            fault = reason("is no \"<path>,<md5>\" entry: " + quoted(line));
            continue;
        case LineForm::EmptyPath:
            fault = reason("has an empty path: " + quoted(line));
            continue;
        case LineForm::PathOutside:
            fault = reason("names " + quoted(path) + ", which is no path inside the root");
            continue;
        case LineForm::NoMd5:
            fault = reason("gives " + quoted(path) + " no MD5: " + quoted(hash));
            continue;
        case LineForm::Entry:
            break;
        }
        anyEntry = true;
        std::string name(path);
        // Manifests come sorted: a path after the last one goes in at the
        // end without a search.
        const auto at = files.empty() || files.rbegin()->first < name ? files.end() : files.lower_bound(name);
        // A repeat with the same MD5 says nothing new and is passed over.
        if (at != files.end() && at->first == name) {
            if (at->second != hash)
                fault = reason("lists " + quoted(path) + " again with another MD5");
            continue;
        }
        // Two lookups find a twin in either order. "Bin/a" then "bin/a": capitalised already has
        // "bin/a" as a key. "bin/a" then "Bin/a": the lower-case spelling is itself in files.
        // Paths without capitals, once listed, need no entry in capitalised.
        const std::string lower = hasUpperCase(name) ? lowerCase(name) : name;
        const auto twin = capitalised.find(lower);
        if ((twin != capitalised.end()) || (lower != name && files.count(lower))) {
            fault = reason("names " + quoted(path) + ", which differs from "
                           + quoted(twin != capitalised.end() ? twin->second : lower) + " only in case");
            continue;
        }
        if (lower != name)
            capitalised.emplace(lower, name);
        files.emplace_hint(at, std::move(name), std::string(hash));
    }
    if (!anyEntry)
        return Read<Manifest>::refused("the manifest has no line of a path and an MD5", Refusal::Incomplete);
    if (!fault.empty())
        return Read<Manifest>::refused(fault);
    return Read<Manifest>::accepted(std::move(files));
}

// Written in path order, so readManifest takes the fast way in at the end. An empty manifest gives
// an empty text, which readManifest refuses.
std::string manifestText(const Manifest& files)
{
    std::string text;
    for (const auto& [path, hash] : files)
        text += path + "," + hash + "\n";
    return text;
}

// An empty text is accepted as an empty set, unlike an empty manifest; checkPlan then refuses it
// for naming neither the main program nor the installer.
Read<OwnedFiles> readOwnedList(std::string_view text)
{
    OwnedFiles files;
    Lines lines(text);
    for (std::string_view line; lines.next(line);) {
        if (line.empty())
            continue;
        if (!isPathInsideRoot(line))
            return Read<OwnedFiles>::refused(
                lineReason("the list of owned files", lines.number(), "is no path inside the root: " + quoted(line)));
        // The hint makes sorted input cheap. Unsorted or repeated lines still give the right set.
        files.emplace_hint(files.end(), line);
    }
    return Read<OwnedFiles>::accepted(std::move(files));
}

std::string ownedListText(const OwnedFiles& files)
{
    std::string text;
    for (const std::string& path : files)
        text += path + "\n";
    return text;
}

namespace {
constexpr std::string_view kDeletedHeader = "DeletedFiles:";
constexpr std::string_view kUpdatedHeader = "UpdatedFiles:";
} // namespace

Read<UpdatePlan> readUpdateList(std::string_view text)
{
    const auto refuse = [](int number, const std::string& what) {
        return Read<UpdatePlan>::refused(lineReason("the update list", number, what));
    };
    // The section only moves forward, from None to Deleted to Updated, so a header that is
    // repeated or comes too early is refused. A header can't be mistaken for a path, as its ":" is
    // not allowed in one.
    enum class Section { None, Deleted, Updated } section = Section::None;
    UpdatePlan plan;
    std::set<std::string> deleted;
    std::set<std::string> updated;
    Lines lines(text);
    for (std::string_view line; lines.next(line);) {
        if (line.empty())
            continue;
        if (line == kDeletedHeader) {
            if (section != Section::None)
                return refuse(lines.number(), "repeats the header " + quoted(line));
            section = Section::Deleted;
            continue;
        }
        if (line == kUpdatedHeader) {
            if (section != Section::Deleted)
                return refuse(lines.number(), "is a header out of its place: " + quoted(line));
            section = Section::Updated;
            continue;
        }
        if (section == Section::None)
            return refuse(lines.number(), "comes before the list's first header: " + quoted(line));
        if (!isPathInsideRoot(line))
            return refuse(lines.number(), "names " + quoted(line) + ", which is no path inside the root");
        std::string path(line);
        if (section == Section::Deleted) {
            // The sets only tell whether a path is new; the vectors keep the order of the list.
            if (deleted.insert(path).second)
                plan.deletedFiles.push_back(std::move(path));
        } else if (updated.insert(path).second) {
            plan.updatedFiles.push_back(std::move(path));
        }
    }
    // Also refuses an empty list, and one cut off among its deletions, which would otherwise pass
    // as a plan that only deletes.
    if (section != Section::Updated)
        return Read<UpdatePlan>::refused("the update list lacks its \"UpdatedFiles:\" header");
    // A file both deleted and updated is the new version's.
    plan.deletedFiles.erase(std::remove_if(plan.deletedFiles.begin(), plan.deletedFiles.end(),
                                           [&](const std::string& path) { return updated.count(path) > 0; }),
                            plan.deletedFiles.end());
    return Read<UpdatePlan>::accepted(std::move(plan));
}

std::string updateListText(const UpdatePlan& plan)
{
    std::string text = std::string(kDeletedHeader) + "\r\n";
    for (const std::string& path : plan.deletedFiles)
        text += path + "\n";
    text += std::string(kUpdatedHeader) + "\r\n";
    for (const std::string& path : plan.updatedFiles)
        text += path + "\r\n";
    return text;
}

// With a and b installed and a manifest of b with another MD5 and c, a is deleted and b and c are
// updated. An owned file missing from the disk isn't in installed, so it is fetched like a new
// one. No path lands in both lists.
UpdatePlan planUpdate(const Manifest& installed, const Manifest& manifest)
{
    UpdatePlan plan;
    for (const auto& [path, hash] : installed) {
        const auto theirs = manifest.find(path);
        if (theirs == manifest.end())
            plan.deletedFiles.push_back(path);
        else if (theirs->second != hash)
            plan.updatedFiles.push_back(path);
    }
    for (const auto& [path, hash] : manifest) {
        if (!installed.count(path))
            plan.updatedFiles.push_back(path);
    }
    return plan;
}

PlanCheck checkPlan(const OwnedFiles& owned, const UpdatePlan& plan, const std::vector<std::string>& programLibraries)
{
    const auto refuse = [](std::string reason) { return PlanCheck{false, std::move(reason)}; };
    for (const char* required : {kMainProgramPath, kInstallerPath}) {
        if (!owned.count(required))
            return refuse(std::string("the installation's list of its own files doesn't name ") + required);
    }
    // As a set, so that a path listed twice counts once in the half test at the end.
    const std::set<std::string> deleted(plan.deletedFiles.begin(), plan.deletedFiles.end());
    // Becomes the files the installation has after the update: the owned ones, less the deleted,
    // plus the written.
    std::set<std::string> kept = owned;
    for (const std::string& path : deleted) {
        if (!owned.count(path))
            return refuse("the update deletes " + path + ", which the installation doesn't own");
        kept.erase(path);
    }
    for (const std::string& path : plan.updatedFiles) {
        if (path == kOwnedListPath)
            return refuse("the update writes the installation's list of its own files");
        if (deleted.count(path))
            return refuse("the update both deletes and writes " + path);
        kept.insert(path);
    }
    // Looked up only for deleted paths, so a library name that isn't in the program folder, such
    // as one of the system's, does no harm here.
    std::set<std::string> required{kMainProgramPath, kInstallerPath};
    for (const std::string& name : programLibraries)
        required.insert(std::string(kProgramFolder) + name);
    std::set<std::string> keptStems;
    for (const std::string& path : kept)
        keptStems.insert(libraryStem(path));
    for (const std::string& path : deleted) {
        // Deleting libfoo.so.2 passes when libfoo.so.3 in the same folder is kept, as both have
        // the same stem. Files that are no libraries share the empty stem, which must not count as
        // a match: deleting the installer would otherwise pass.
        const bool replaced = !libraryStem(path).empty() && keptStems.count(libraryStem(path));
        if ((required.count(path) || isPlugin(path)) && !replaced)
            return refuse("the update deletes " + path + " and brings nothing in its place");
    }
    // Doubled rather than halved, to avoid rounding: of 5 owned files 2 may go (4 > 5 is false)
    // but not 3. Exactly half is still allowed.
    if (deleted.size() * 2 > owned.size())
        return refuse("the update deletes " + std::to_string(deleted.size()) + " of the " + std::to_string(owned.size())
                      + " files the installation owns: the version is damaged");
    return PlanCheck{};
}

// Goes through the section headers to each dynamic section and its string table. Each offset and
// size comes from the input and is checked against its length before use. Names come in file order
// and may repeat.
std::vector<std::string> neededLibraries(std::string_view program)
{
    std::vector<std::string> names;
    // Subtracts instead of adding, because offset + size could wrap around to a small number and
    // pass.
    const auto fits = [&](uint64_t offset, uint64_t size) {
        return offset <= program.size() && size <= program.size() - offset;
    };
    Elf64_Ehdr header;
    if (!fits(0, sizeof header))
        return names;
    // Copied out, here and below, because the bytes needn't be aligned for the ELF structures.
    std::memcpy(&header, program.data(), sizeof header);
    if (std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 || header.e_ident[EI_CLASS] != ELFCLASS64
        || header.e_shentsize != sizeof(Elf64_Shdr) || !fits(header.e_shoff, uint64_t(header.e_shnum) * sizeof(Elf64_Shdr)))
        return names;
    // The index must be below e_shnum: only that range of the table was checked above.
    const auto section = [&](size_t index) {
        Elf64_Shdr entry;
        std::memcpy(&entry, program.data() + header.e_shoff + index * sizeof entry, sizeof entry);
        return entry;
    };
    for (size_t i = 0; i < header.e_shnum; ++i) {
        const Elf64_Shdr dynamic = section(i);
        // sh_link of a dynamic section is the index of the string table that its names are offsets
        // into.
        if (dynamic.sh_type != SHT_DYNAMIC || dynamic.sh_link >= header.e_shnum || !fits(dynamic.sh_offset, dynamic.sh_size))
            continue;
        const Elf64_Shdr strings = section(dynamic.sh_link);
        if (!fits(strings.sh_offset, strings.sh_size))
            continue;
        const std::string_view table = program.substr(strings.sh_offset, strings.sh_size);
        // A partial entry at the end is left unread. The sum can't overflow, as sh_size is no
        // larger than the program.
        for (uint64_t at = 0; at + sizeof(Elf64_Dyn) <= dynamic.sh_size; at += sizeof(Elf64_Dyn)) {
            Elf64_Dyn entry;
            std::memcpy(&entry, program.data() + dynamic.sh_offset + at, sizeof entry);
            if (entry.d_tag == DT_NULL)
                break;
            if (entry.d_tag != DT_NEEDED || entry.d_un.d_val >= table.size())
                continue;
            const std::string_view rest = table.substr(entry.d_un.d_val);
            // A name must end inside the table; one that runs to its end without a NUL is left
            // out.
            const size_t end = rest.find('\0');
            if (end != std::string_view::npos)
                names.emplace_back(rest.substr(0, end));
        }
    }
    return names;
}

Read<UpdateJournal> readJournal(std::string_view text)
{
    UpdateJournal journal;
    Lines lines(text);
    for (std::string_view line; lines.next(line);) {
        if (line.empty())
            continue;
        // Split at the first "=", so a folder may have one in its name: "root=/opt/a=b" gives
        // "/opt/a=b". When a key is repeated, the last line wins.
        const size_t equals = line.find('=');
        if (equals == std::string_view::npos || equals == 0)
            return Read<UpdateJournal>::refused(
                lineReason("the update journal", lines.number(), "is no \"key=value\" line: " + quoted(line)));
        const std::string_view key = line.substr(0, equals);
        const std::string_view value = line.substr(equals + 1);
        // A value ending in CR would lose it when written again.
        if (value.find('\r') != std::string_view::npos)
            return Read<UpdateJournal>::refused(
                lineReason("the update journal", lines.number(), "holds a CR in its value: " + quoted(line)));
        if (key == "state") {
            journal.state = value;
        } else if (key == "program") {
            journal.programFolder = value;
        } else if (key == "root") {
            journal.root = value;
        } else if (key == "resumed") {
            // Four digits at most, so std::stoi can neither throw nor overflow.
            if (value.empty() || value.size() > 4 || value.find_first_not_of("0123456789") != std::string_view::npos)
                return Read<UpdateJournal>::refused(
                    lineReason("the update journal", lines.number(), "gives no count of tries: " + quoted(line)));
            journal.resumed = std::stoi(std::string(value));
        } else if (key == "tag") {
            if (value.size() != 16 || value.find_first_not_of("0123456789abcdef") != std::string_view::npos)
                return Read<UpdateJournal>::refused(
                    lineReason("the update journal", lines.number(), "gives no tag: " + quoted(line)));
            journal.tag = value;
        }
    }
    // Tested after the last line, so the keys may come in any order. An empty journal fails here
    // too, as its state is still empty.
    if (journal.state != kJournalHandedOver && journal.state != kJournalApplying && journal.state != kJournalFailed
        && journal.state != kJournalRollingBack)
        return Read<UpdateJournal>::refused("the update journal names no state it knows: " + quoted(journal.state));
    if (journal.root.empty())
        return Read<UpdateJournal>::refused("the update journal names no root");
    return Read<UpdateJournal>::accepted(std::move(journal));
}

// A zero count and an empty tag are left out, and readJournal gives the same defaults back. An
// empty "tag=" line would make it refuse the whole journal.
std::string journalText(const UpdateJournal& journal)
{
    std::string text = "state=" + journal.state + "\nprogram=" + journal.programFolder + "\nroot=" + journal.root + "\n";
    if (journal.resumed > 0)
        text += "resumed=" + std::to_string(journal.resumed) + "\n";
    if (!journal.tag.empty())
        text += "tag=" + journal.tag + "\n";
    return text;
}

} // namespace updatefiles
