# The user-space camera (an LD_PRELOAD library answering for Video4Linux2
# nodes) and the tests' hand on its folder of nodes.
pkg_check_modules(QUORVEL_STANDIN_AV REQUIRED IMPORTED_TARGET libavcodec libavutil)
add_library(quorvel_camera_standin SHARED ${CMAKE_CURRENT_LIST_DIR}/camera/CameraStandIn.cpp)
set_target_properties(quorvel_camera_standin PROPERTIES
    CXX_VISIBILITY_PRESET hidden
    LIBRARY_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/tests/lib")
target_link_libraries(quorvel_camera_standin PRIVATE PkgConfig::QUORVEL_STANDIN_AV Threads::Threads ${CMAKE_DL_LIBS})

add_library(quorvel_test_camera STATIC
    ${CMAKE_CURRENT_LIST_DIR}/camera/CameraStandIn.h
    ${CMAKE_CURRENT_LIST_DIR}/camera/CameraFolder.cpp)
target_include_directories(quorvel_test_camera PUBLIC ${CMAKE_CURRENT_LIST_DIR}/camera)
target_compile_definitions(quorvel_test_camera PRIVATE
    QUORVEL_CAMERA_STANDIN_LIB="$<TARGET_FILE:quorvel_camera_standin>")
add_dependencies(quorvel_test_camera quorvel_camera_standin)

quorvel_add_test(camera_standin_tests
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/camera/CameraStandInTest.cpp
    LIBS quorvel_test_camera quorvel_test_support
    LABELS support)
