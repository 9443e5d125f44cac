// The staged update list, UpdateInfo.ini: read whole or refused whole, and
// the plan it carries, checked again by the installer against each
// installed tree, touches only what that tree owns.

#include "UpdateTrees.h"

#include <cstddef>
#include <cstdint>
#include <set>
#include <string_view>

// Reads the bytes as an update list, then checks the resulting plan by itself before setting it
// against any installation. The paths must be inside the root, unique and not in both lists, and
// the plan must survive updateListText and a second read. Only then does checkPlan judge it for
// each table tree, with checkAllowedPlan testing the plans it lets through.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const updatefiles::Read<updatefiles::UpdatePlan> read = updatefiles::readUpdateList(text);
    if (!read.ok()) {
        FUZZ_PROMISE(read.value() == updatefiles::UpdatePlan{} && !read.reason().empty(),
                     "a refused list yields no plan, and a reason");
        return 0;
    }
    const updatefiles::UpdatePlan& plan = read.value();
    // Filled completely by the first loop before the second one asks it about each updated path;
    // the overlap check depends on that order.
    std::set<std::string> deleted;
    std::set<std::string> updated;
    for (const std::string& path : plan.deletedFiles) {
        FUZZ_PROMISE(updatefiles::isPathInsideRoot(path), "a path to delete stays inside the root");
        FUZZ_PROMISE(deleted.insert(path).second, "a path is deleted once");
    }
    for (const std::string& path : plan.updatedFiles) {
        FUZZ_PROMISE(updatefiles::isPathInsideRoot(path), "a path to update stays inside the root");
        FUZZ_PROMISE(updated.insert(path).second, "a path is updated once");
        FUZZ_PROMISE(!deleted.count(path), "no path is both deleted and updated");
    }
    const auto reread = updatefiles::readUpdateList(updatefiles::updateListText(plan));
    FUZZ_PROMISE(reread.ok() && reread.value() == plan, "an accepted list written out reads the same");

    for (const fuzzupdate::InstalledTree& tree : fuzzupdate::installedTrees()) {
        // The plan comes from the input, not from planUpdate, so it may name files a tree doesn't
        // own. Being refused for one tree and allowed for another is normal.
        if (updatefiles::checkPlan(tree.owned, plan, tree.programLibraries).allowed)
            fuzzupdate::checkAllowedPlan(tree, plan);
    }
    return 0;
}
