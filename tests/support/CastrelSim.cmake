# The castrel-sim fixture: the local platform (HTTP calls, chat server,
# control endpoint) started per test on free loopback ports.
pkg_check_modules(HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
add_library(quorvel_test_castrel_sim STATIC
    ${CMAKE_CURRENT_LIST_DIR}/CastrelSim.h
    ${CMAKE_CURRENT_LIST_DIR}/CastrelSim.cpp)
target_include_directories(quorvel_test_castrel_sim PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(quorvel_test_castrel_sim
    PUBLIC quorvel_test_support
    PRIVATE PkgConfig::HTTPLIB)
target_link_libraries(quorvel_test_castrel_sim PRIVATE quorvel_settings)
