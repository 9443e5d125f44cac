# The local RTMP server (nginx-rtmp) and ffprobe's view of what it recorded.
add_library(quorvel_test_media STATIC
    ${CMAKE_CURRENT_LIST_DIR}/RtmpServer.h
    ${CMAKE_CURRENT_LIST_DIR}/RtmpServer.cpp
    ${CMAKE_CURRENT_LIST_DIR}/Ffprobe.h
    ${CMAKE_CURRENT_LIST_DIR}/Ffprobe.cpp)
target_include_directories(quorvel_test_media PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(quorvel_test_media PUBLIC quorvel_test_support PRIVATE Qt5::Core)
