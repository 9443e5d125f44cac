#pragma once

// A small table of installed trees the update readers' targets plan against:
// whatever a reader accepted, the plan made from it may touch only owned
// files and keeps what the program needs, in every tree.

#include "FuzzPromise.h"

#include <UpdateFormats.h>

#include <algorithm>
#include <string>
#include <vector>

namespace fuzzupdate {

struct InstalledTree {
    updatefiles::OwnedFiles owned;
    // The owned files found on the disk, with their MD5.
    updatefiles::Manifest present;
    // What the main program asks for (neededLibraries).
    std::vector<std::string> programLibraries;
};

inline const std::vector<InstalledTree>& installedTrees()
{
    static const std::vector<InstalledTree> trees = [] {
        const std::string hash = "d41d8cd98f00b204e9800998ecf8427e";
        const auto tree = [&](updatefiles::OwnedFiles owned, std::vector<std::string> libraries) {
            InstalledTree made{std::move(owned), {}, std::move(libraries)};
            for (const std::string& path : made.owned)
                made.present[path] = hash;
            return made;
        };
        std::vector<InstalledTree> made{
            // As cmake --install lays it out, in small.
            tree({"Updater", "bin/64bit/QuorvelLive", "bin/64bit/libCastrel_Common.so", "bin/64bit/libCastrel_Socket.so",
                  "bin/64bit/languages/qt_zh_CN.qm", "obs-plugins/64bit/quorvel-text.so",
                  "data/obs-plugins/quorvel-text/locale/zh-CN.ini", "share/icons/quorvel-live.png"},
                 {"libCastrel_Common.so", "libCastrel_Socket.so", "libc.so.6"}),
            // Only what no version may lose.
            tree({"Updater", "bin/64bit/QuorvelLive"}, {}),
            // Names that differ in case from what a manifest may bring.
            tree({"Updater", "bin/64bit/QuorvelLive", "bin/64bit/Lib.so", "data/A.txt", "data/b.txt"}, {"Lib.so"}),
        };
        // One owned file gone from the disk: owned, but nothing to compare.
        made[0].present.erase("share/icons/quorvel-live.png");
        return made;
    }();
    return trees;
}

inline bool contains(const std::vector<std::string>& paths, const std::string& path)
{
    return std::find(paths.begin(), paths.end(), path) != paths.end();
}

// The promises of a plan checkPlan let through, told without its help.
inline void checkAllowedPlan(const InstalledTree& tree, const updatefiles::UpdatePlan& plan)
{
    for (const std::string& path : plan.deletedFiles) {
        FUZZ_PROMISE(tree.owned.count(path), "an allowed plan deletes only owned files");
        FUZZ_PROMISE(!contains(plan.updatedFiles, path), "an allowed plan doesn't delete a file it writes");
    }
    FUZZ_PROMISE(!contains(plan.updatedFiles, updatefiles::kOwnedListPath),
                 "an allowed plan never writes the list of owned files");
    FUZZ_PROMISE(!contains(plan.deletedFiles, updatefiles::kMainProgramPath)
                     && !contains(plan.deletedFiles, updatefiles::kInstallerPath),
                 "an allowed plan keeps the main program and the installer");
    FUZZ_PROMISE(plan.deletedFiles.size() * 2 <= tree.owned.size(), "an allowed plan deletes at most half");
    for (const std::string& library : tree.programLibraries) {
        const std::string path = "bin/64bit/" + library;
        if (!contains(plan.deletedFiles, path))
            continue;
        // Its replacement: another soname of the same library.
        const std::string stem = path.substr(0, path.find(".so"));
        bool replaced = false;
        for (const std::string& written : plan.updatedFiles)
            replaced = replaced || (written != path && written.compare(0, stem.size() + 3, stem + ".so") == 0);
        for (const std::string& kept : tree.owned)
            replaced = replaced
                || (!contains(plan.deletedFiles, kept) && kept.compare(0, stem.size() + 3, stem + ".so") == 0);
        FUZZ_PROMISE(replaced, "an allowed plan deletes a library the program needs only with a replacement");
    }
}

} // namespace fuzzupdate
