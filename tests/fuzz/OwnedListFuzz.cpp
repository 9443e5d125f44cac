// The installation's list of its own files: read whole or refused whole.
// What is accepted is every line of it; a plan against it deletes only
// what it names.

#include "UpdateTrees.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace {

// Each non-empty line, CR of a CR LF taken off.
std::vector<std::string_view> linesOf(std::string_view text)
{
    std::vector<std::string_view> lines;
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string_view::npos)
            end = text.size();
        std::string_view line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        if (!line.empty())
            lines.push_back(line);
        start = end + 1;
    }
    return lines;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const updatefiles::Read<updatefiles::OwnedFiles> read = updatefiles::readOwnedList(text);
    const std::vector<std::string_view> lines = linesOf(text);
    if (!read.ok()) {
        FUZZ_PROMISE(read.value().empty() && !read.reason().empty(), "a refused list yields no file, and a reason");
        bool bad = false;
        for (std::string_view line : lines)
            bad = bad || !updatefiles::isPathInsideRoot(line);
        FUZZ_PROMISE(bad, "a list is refused only for a line that is no path inside the root");
        return 0;
    }
    const updatefiles::OwnedFiles& owned = read.value();
    for (std::string_view line : lines)
        FUZZ_PROMISE(owned.count(std::string(line)), "every line of an accepted list is an owned file");
    FUZZ_PROMISE(owned.size() <= lines.size(), "an accepted list owns nothing it doesn't name");
    const auto reread = updatefiles::readOwnedList(updatefiles::ownedListText(owned));
    FUZZ_PROMISE(reread.ok() && reread.value() == owned, "an accepted list written out reads the same");

    // Any manifest: here the one of the first tree, against what this list owns.
    updatefiles::Manifest present;
    for (const std::string& path : owned)
        present[path] = "00000000000000000000000000000000";
    for (const fuzzupdate::InstalledTree& tree : fuzzupdate::installedTrees()) {
        const updatefiles::UpdatePlan plan = updatefiles::planUpdate(present, tree.present);
        const fuzzupdate::InstalledTree installed{owned, present, tree.programLibraries};
        if (updatefiles::checkPlan(owned, plan, tree.programLibraries).allowed)
            fuzzupdate::checkAllowedPlan(installed, plan);
    }
    return 0;
}
