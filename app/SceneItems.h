#pragma once

#include <obs.hpp>

#include <vector>

// The items of a scene, bottom up. Collected first, so that what the caller
// does to them (selecting, moving list rows, which fire the scene's signals)
// runs outside the scene's lock.
inline std::vector<OBSSceneItem> sceneItemsBottomUp(obs_scene_t* scene)
{
    std::vector<OBSSceneItem> items;
    if (!scene)
        return items;
    obs_scene_enum_items(
        scene,
        [](obs_scene_t*, obs_sceneitem_t* item, void* data) {
            static_cast<std::vector<OBSSceneItem>*>(data)->emplace_back(item);
            return true;
        },
        &items);
    return items;
}
