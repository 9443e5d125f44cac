# Loopback TCP helpers: is a server up, a server that never answers and one
# that answers every request with the same bytes, and a forwarder that
# holds, refuses or cuts connections in front of another server.
target_sources(quorvel_test_support PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/Loopback.h
    ${CMAKE_CURRENT_LIST_DIR}/Loopback.cpp)
