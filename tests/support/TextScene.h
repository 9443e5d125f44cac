#pragma once

// Scene files in libobs's own scene-collection form, which is also the
// program's: a scene of many small texts, each of its own, staggered over a
// canvas of the given size, for the large-scene tests and the engine bench.

#include <sstream>
#include <string>

namespace quorvel::test {

inline std::string sceneItemJson(const std::string& name, int id, int x, int y)
{
    std::ostringstream item;
    item << R"({"name":")" << name << R"(","id":)" << id << R"(,"visible":true,"locked":false,"rot":0.0,)"
         << R"("pos":{"x":)" << x << R"(,"y":)" << y << R"(},"scale":{"x":1.0,"y":1.0},"align":5,)"
         << R"("bounds_type":0,"bounds_align":0,"bounds":{"x":0.0,"y":0.0},)"
         << R"("crop_left":0,"crop_top":0,"crop_right":0,"crop_bottom":0})";
    return item.str();
}

inline std::string textSourceJson(const std::string& name, const std::string& text, int size)
{
    std::ostringstream source;
    source << R"({"id":"text_ft2_source","versioned_id":"text_ft2_source","name":")" << name
           << R"(","settings":{"text":")" << text << R"(","font":{"face":"DejaVu Sans","size":)" << size
           << R"(,"style":"Regular","flags":0}}})";
    return source.str();
}

// sources: the sources' entries, each followed by a comma; the scene named
// "Scene" comes last and holds itemList.
inline std::string sceneFileJson(const std::string& sources, int items, const std::string& itemList)
{
    return R"({"name":"Default","current_scene":"Scene","current_program_scene":"Scene",)"
           R"("scene_order":[{"name":"Scene"}],"sources":[)" +
           sources + R"({"id":"scene","versioned_id":"scene","name":"Scene","settings":{"id_counter":)" +
           std::to_string(items) + R"(,"items":[)" + itemList + "]}}]}";
}

// Texts "text 1" ... "text <count>", the last one topmost.
inline std::string textSceneJson(int count, int width = 1280, int height = 720)
{
    std::string sources, items;
    for (int i = 1; i <= count; ++i) {
        const std::string name = "text " + std::to_string(i);
        sources += textSourceJson(name, "line " + std::to_string(i), 16) + ",";
        items += (i > 1 ? "," : "") + sceneItemJson(name, i, (i * 37) % width, (i * 23) % height);
    }
    return sceneFileJson(sources, count, items);
}

} // namespace quorvel::test
