/*
 * Loads a collection's JSON and lets it through only when its "sources" array has an entry with
 * the id "scene"; a failed load gives null, which holdsScene turns down as well.
 */
#include "SceneCollectionFile.h"

#include <cstring>

bool holdsScene(obs_data_t* data)
{
    if (!data)
        return false;
    OBSDataArrayAutoRelease sources = obs_data_get_array(data, "sources");
    for (size_t i = 0, count = obs_data_array_count(sources); i < count; ++i) {
        OBSDataAutoRelease source = obs_data_array_item(sources, i);
        if (std::strcmp(obs_data_get_string(source, "id"), "scene") == 0)
            return true;
    }
    return false;
}

OBSDataAutoRelease readSceneCollection(const char* path)
{
    OBSDataAutoRelease data = obs_data_create_from_json_file(path);
    if (!holdsScene(data))
        return nullptr;
    return data;
}
