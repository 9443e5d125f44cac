# The update server fixture: nginx over HTTP on loopback (tools/update-server).
target_sources(quorvel_test_support PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/UpdateServer.h
    ${CMAKE_CURRENT_LIST_DIR}/UpdateServer.cpp)
