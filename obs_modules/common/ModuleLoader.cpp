#include "ModuleLoader.h"

#include <obs-module.h>
#include <obs.h>

#include <climits>
#include <cstdlib>
#include <set>
#include <string>

namespace quorvel::obs {
namespace {

struct LoadPass {
    std::set<std::string> seenFiles; // canonical paths of module binaries
    int loaded = 0;
};

std::string canonicalPath(const char* path)
{
    char resolved[PATH_MAX];
    if (path && ::realpath(path, resolved))
        return resolved;
    return path ? path : "";
}

void loadFoundModule(void* param, const obs_module_info2* info)
{
    auto* pass = static_cast<LoadPass*>(param);
    if (!info || !info->bin_path || !info->name)
        return;

    if (!pass->seenFiles.insert(canonicalPath(info->bin_path)).second)
        return;
    if (obs_get_module(info->name)) {
        blog(LOG_INFO, "Module '%s' is loaded already, skipping '%s'", info->name, info->bin_path);
        return;
    }

    obs_module_t* module = nullptr;
    const int code = obs_open_module(&module, info->bin_path, info->data_path);
    if (code != MODULE_SUCCESS) {
        // libobs has logged the reason; a broken module must not stop the rest.
        blog(LOG_WARNING, "Module '%s' not opened (code %d)", info->bin_path, code);
        return;
    }
    if (obs_init_module(module))
        ++pass->loaded;
}

} // namespace

int loadAllModulesOnce()
{
    LoadPass pass;
    obs_find_modules2(loadFoundModule, &pass);
    obs_log_loaded_modules();
    obs_post_load_modules();
    return pass.loaded;
}

} // namespace quorvel::obs
