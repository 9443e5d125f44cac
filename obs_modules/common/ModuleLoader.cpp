#include "ModuleLoader.h"

#include <obs-module.h>
#include <obs.h>

#include <sys/stat.h>

#include <climits>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

namespace quorvel::obs {
namespace {

struct FoundModule {
    std::string name;
    std::string binPath;
    std::string dataPath;
};

struct Search {
    std::vector<std::string> order;                // canonical binaries, first finding first
    std::map<std::string, FoundModule> byBinary;   // the finding each binary is loaded from
};

std::string canonicalPath(const char* path)
{
    char resolved[PATH_MAX];
    if (::realpath(path, resolved))
        return resolved;
    return path;
}

bool isFolder(const std::string& path)
{
    struct stat info = {};
    return !path.empty() && ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// The same binary can be found through several module paths, each paired
// with its own data folder. libobs's relative default path, for one, comes
// with the system's data folder, where our modules' data is not; the
// finding whose data folder exists wins.
void noteFoundModule(void* param, const obs_module_info2* info)
{
    auto* search = static_cast<Search*>(param);
    if (!info || !info->bin_path || !info->name)
        return;
    const std::string binary = canonicalPath(info->bin_path);
    FoundModule found{info->name, info->bin_path, info->data_path ? info->data_path : ""};

    auto known = search->byBinary.find(binary);
    if (known == search->byBinary.end()) {
        search->order.push_back(binary);
        search->byBinary.emplace(binary, std::move(found));
    } else if (!isFolder(known->second.dataPath) && isFolder(found.dataPath)) {
        known->second = std::move(found);
    }
}

bool loadModule(const FoundModule& found)
{
    if (obs_get_module(found.name.c_str())) {
        blog(LOG_INFO, "Module '%s' is loaded already, skipping '%s'", found.name.c_str(), found.binPath.c_str());
        return false;
    }
    obs_module_t* module = nullptr;
    const int code = obs_open_module(&module, found.binPath.c_str(), found.dataPath.c_str());
    if (code != MODULE_SUCCESS) {
        // libobs has logged the reason; a broken module must not stop the rest.
        blog(LOG_WARNING, "Module '%s' not opened (code %d)", found.binPath.c_str(), code);
        return false;
    }
    return obs_init_module(module);
}

} // namespace

int loadAllModulesOnce()
{
    Search search;
    obs_find_modules2(noteFoundModule, &search);
    int loaded = 0;
    for (const auto& binary : search.order)
        loaded += loadModule(search.byBinary.at(binary));
    obs_log_loaded_modules();
    obs_post_load_modules();
    return loaded;
}

} // namespace quorvel::obs
