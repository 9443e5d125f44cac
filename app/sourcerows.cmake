# The rows of the main window's source list: eye toggle and source name.
target_sources(quorvel_core PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/SceneItems.h
    ${CMAKE_CURRENT_LIST_DIR}/VisibilityItemWidget.h
    ${CMAKE_CURRENT_LIST_DIR}/VisibilityItemWidget.cpp)
