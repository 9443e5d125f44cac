// The scene-collection file: libobs's JSON of the sources, one of them the
// scene. A file is taken only when it holds a scene; what is taken is what
// the next save writes: saved and read back, it is the same collection.

#include "FuzzPromise.h"
#include "SceneCollectionFile.h"

#include <util/base.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <unistd.h>

namespace {

std::string scratchFile;

void quiet(int, const char*, va_list, void*) {}

bool writeFile(const std::string& path, const char* bytes, size_t size)
{
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (!file)
        return false;
    const bool written = std::fwrite(bytes, 1, size, file) == size;
    return std::fclose(file) == 0 && written;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // A file that is no JSON is the common case here, not news.
    base_set_log_handler(quiet, nullptr);
    const char* folder = std::getenv("TMPDIR");
    scratchFile = std::string(folder && *folder ? folder : "/tmp") + "/fuzz-scene-" + std::to_string(::getpid()) + ".json";
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FUZZ_PROMISE(writeFile(scratchFile, reinterpret_cast<const char*>(data), size), "the scratch file is written");
    const OBSDataAutoRelease collection = readSceneCollection(scratchFile.c_str());
    if (!collection)
        return 0;
    FUZZ_PROMISE(holdsScene(collection), "a collection taken holds a scene");

    // What the next save writes.
    const std::string saved = obs_data_get_json(collection);
    FUZZ_PROMISE(writeFile(scratchFile, saved.data(), saved.size()), "the scratch file is written");
    const OBSDataAutoRelease reread = readSceneCollection(scratchFile.c_str());
    FUZZ_PROMISE(reread && saved == obs_data_get_json(reread), "a collection saved and read back is the same");
    return 0;
}
