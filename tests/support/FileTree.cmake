# File and folder-tree helpers (updater and update client tests).
target_sources(quorvel_test_support PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/FileTree.h
    ${CMAKE_CURRENT_LIST_DIR}/FileTree.cpp)
