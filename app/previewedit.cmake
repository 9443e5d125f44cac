# Editing scene items on the preview: the geometry kept apart from the
# widget, so tests can check it without a window.
target_sources(quorvel_core PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/PreviewEdit.h
    ${CMAKE_CURRENT_LIST_DIR}/PreviewEdit.cpp)
