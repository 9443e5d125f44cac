# Loopback TCP helpers: is a server up, and a server that never answers.
target_sources(quorvel_test_support PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/Loopback.h
    ${CMAKE_CURRENT_LIST_DIR}/Loopback.cpp)
