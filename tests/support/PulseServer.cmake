# A private PulseAudio server with a null sink and source (PulseServer.h).
target_sources(quorvel_test_support PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/PulseServer.h
    ${CMAKE_CURRENT_LIST_DIR}/PulseServer.cpp)
