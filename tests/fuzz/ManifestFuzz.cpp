// The server's manifest, FileInfo_<version>.ini: read whole or refused
// whole. What is accepted is every line of it, and the plan made from it
// against each installed tree deletes exactly the present owned files the
// manifest leaves out, and nothing the checked plan may not touch.

#include "UpdateTrees.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

// Checks readManifest against a second, independent walk over the same bytes. A refusal ends the
// run early, once its empty result and its reason are confirmed. An accepted manifest is compared
// line by line, then entry by entry, and is written out and read again. Last, it serves as the new
// version in planUpdate for each table tree, and plans that checkPlan allows go on to
// checkAllowedPlan.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const updatefiles::Read<updatefiles::Manifest> read = updatefiles::readManifest(text);
    if (!read.ok()) {
        FUZZ_PROMISE(read.value().empty() && !read.reason().empty(), "a refused manifest yields no entry, and a reason");
        return 0;
    }
    const updatefiles::Manifest& files = read.value();
    FUZZ_PROMISE(!files.empty(), "an accepted manifest names files");

    // Every line is an entry of the result: nothing was left out.
    size_t start = 0;
    // The walk stops when start reaches the size, which only a final newline brings about: "a,b"
    // without one finds no '\n' and breaks the promise.
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        FUZZ_PROMISE(end != std::string_view::npos, "an accepted manifest ends its last line");
        std::string_view line = text.substr(start, end - start);
        start = end + 1;
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        if (line.empty())
            continue;
        const size_t comma = line.find(',');
        FUZZ_PROMISE(comma != std::string_view::npos, "every line of an accepted manifest is an entry");
        // Split at the first comma, so a second one would land in the hash and fail the hex check
        // below. A path listed twice with different hashes can't pass either, as one entry holds
        // one hash.
        const auto entry = files.find(std::string(line.substr(0, comma)));
        FUZZ_PROMISE(entry != files.end() && entry->second == line.substr(comma + 1),
                     "every line of an accepted manifest is in what was read");
    }
    std::set<std::string> folded;
    for (const auto& [path, hash] : files) {
        FUZZ_PROMISE(updatefiles::isPathInsideRoot(path), "an accepted path stays inside the root");
        FUZZ_PROMISE(hash.size() == 32 && hash.find_first_not_of("0123456789abcdef") == std::string::npos,
                     "an accepted hash is an MD5 in lower-case hex");
        // Folds ASCII letters only: "A.txt" and "a.txt" both become "a.txt", and the second insert
        // fails. Other bytes are compared as they are.
        std::string lower = path;
        for (char& c : lower)
            c = char(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
        FUZZ_PROMISE(folded.insert(lower).second, "no two accepted paths differ only in case");
    }
    const auto reread = updatefiles::readManifest(updatefiles::manifestText(files));
    FUZZ_PROMISE(reread.ok() && reread.value() == files, "an accepted manifest written out reads the same");

    for (const fuzzupdate::InstalledTree& tree : fuzzupdate::installedTrees()) {
        const updatefiles::UpdatePlan plan = updatefiles::planUpdate(tree.present, files);
        // The equality works both ways: a present file missing from the manifest must be deleted,
        // a listed one must not. Owned files gone from the disk aren't in present, so this loop
        // passes them by.
        for (const auto& [path, hash] : tree.present)
            FUZZ_PROMISE(fuzzupdate::contains(plan.deletedFiles, path) == !files.count(path),
                         "the plan deletes exactly the present owned files the manifest leaves out");
        for (const std::string& path : plan.updatedFiles) {
            const auto installed = tree.present.find(path);
            FUZZ_PROMISE(files.count(path) && (installed == tree.present.end() || installed->second != files.at(path)),
                         "the plan writes only files the manifest lists and the installation lacks or holds otherwise");
        }
        // Refusal is a legitimate outcome here. A manifest naming only a foreign file plans to
        // delete both files of the two-file tree; 2 * 2 exceeds 2, so checkAllowedPlan would abort
        // if that were allowed.
        if (updatefiles::checkPlan(tree.owned, plan, tree.programLibraries).allowed)
            fuzzupdate::checkAllowedPlan(tree, plan);
    }
    return 0;
}
