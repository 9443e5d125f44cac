#pragma once

// The scene-collection file read without the main window, so that a fuzzer
// can take it alone: libobs's JSON of the collection, whose sources must
// hold a scene libobs can make.

#include <obs.hpp>

// What the window needs of a collection: a scene libobs can make.
bool holdsScene(obs_data_t* data);

// The collection in the file at path, or null when it is missing, no JSON
// object, or holds no scene.
OBSDataAutoRelease readSceneCollection(const char* path);
