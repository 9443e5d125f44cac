# The one scene and its source list, the scene-collection file, and the
# audio buttons with their volume sliders.
target_sources(quorvel_core PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/SignalContainer.h
    ${CMAKE_CURRENT_LIST_DIR}/mainwindow-sources.cpp
    ${CMAKE_CURRENT_LIST_DIR}/mainwindow-scenefile.cpp
    ${CMAKE_CURRENT_LIST_DIR}/SceneCollectionFile.h
    ${CMAKE_CURRENT_LIST_DIR}/SceneCollectionFile.cpp
    ${CMAKE_CURRENT_LIST_DIR}/mainwindow-audio.cpp)
