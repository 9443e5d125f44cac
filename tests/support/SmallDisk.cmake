# A small tmpfs a test can fill or make read-only (root only).
target_sources(quorvel_test_support PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/SmallDisk.h ${CMAKE_CURRENT_LIST_DIR}/SmallDisk.cpp)
