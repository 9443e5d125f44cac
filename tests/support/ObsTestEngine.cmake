# libobs under the test's own Xvfb with our staged modules (ObsTestEngine.h),
# and a video encoder that fails (FailingEncoder.h).
# Tests that use it depend on the module targets through their own folder.
find_package(X11 REQUIRED)
add_library(quorvel_obs_test_engine STATIC
    ${CMAKE_CURRENT_LIST_DIR}/ObsTestEngine.h
    ${CMAKE_CURRENT_LIST_DIR}/ObsTestEngine.cpp
    ${CMAKE_CURRENT_LIST_DIR}/FailingEncoder.h
    ${CMAKE_CURRENT_LIST_DIR}/FailingEncoder.cpp)
target_include_directories(quorvel_obs_test_engine PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(quorvel_obs_test_engine PUBLIC quorvel_test_support OBS::libobs X11::X11
    PRIVATE quorvel_obs_common)
