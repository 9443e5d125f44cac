# The camera button on the real main window and libobs, with the user-space
# camera of tests/support preloaded: the mode chosen for a table of cameras,
# the camera's picture in the stream, unplug, replug, busy, damaged frames.
set(camera_window_modules quorvel-camera quorvel-x264 quorvel-ffmpeg quorvel-rtmp quorvel-services)

quorvel_add_test(mainwindow_camera_tests
    SOURCES gui_test_main.cpp EngineWindowFixture.h EngineWindowFixture.cpp CameraTest.cpp
    LIBS quorvel_engine_test_fixtures quorvel_gui_test_support quorvel_test_media quorvel_test_camera
    LABELS mainwindow
    TIMEOUT 180
    PROCESSORS 2)
add_dependencies(mainwindow_camera_tests ${camera_window_modules})
add_dependencies(mainwindow_tests ${camera_window_modules})
