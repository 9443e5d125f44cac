# A small tmpfs mounted over a test's folder: a full disk, a noexec folder.
target_sources(quorvel_test_support PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/Tmpfs.h
    ${CMAKE_CURRENT_LIST_DIR}/Tmpfs.cpp)
