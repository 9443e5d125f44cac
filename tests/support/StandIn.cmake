# Stand-ins for installed programs (updater and update client tests).
target_sources(quorvel_test_support PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/StandIn.h
    ${CMAKE_CURRENT_LIST_DIR}/StandIn.cpp)
