#pragma once

// What the source list keeps on its hidden scene item: the scene, and the
// connections of the scene's signals that keep the list in step with it.

#include "LiveQTDisplay.h"

#include <QListWidgetItem>
#include <QMetaType>
#include <QVariant>

#include <obs.hpp>

#include <memory>
#include <vector>

template <typename T>
struct SignalContainer {
    // Field order matters: the connections go before the scene is released.
    OBSScene scene;
    std::vector<std::shared_ptr<OBSSignal>> connections;
};

Q_DECLARE_METATYPE(SignalContainer<OBSScene>)

// Role 256 of a list item read as the given holder (empty for a null item).
OBSScene sceneFromListItem(QListWidgetItem* item);
OBSSceneItem sceneItemFromListItem(QListWidgetItem* item);
