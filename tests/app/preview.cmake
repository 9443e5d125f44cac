# Editing scene items on the preview: the geometry as tables of cases, and
# the real main window's preview under the mouse on the real libobs.
quorvel_add_test(preview_edit_tests
    SOURCES PreviewEditTest.cpp
    LIBS quorvel_core
    LABELS preview)

quorvel_add_test(preview_mouse_tests
    SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/../mainwindow/gui_test_main.cpp
            ${CMAKE_CURRENT_SOURCE_DIR}/../mainwindow/EngineWindowFixture.cpp
            PreviewMouseTest.cpp
    LIBS quorvel_core quorvel_gui_test_support
    LABELS preview
    TIMEOUT 120)
target_include_directories(preview_mouse_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/../mainwindow)
add_dependencies(preview_mouse_tests quorvel-image quorvel-x264 quorvel-ffmpeg quorvel-rtmp quorvel-services)

# What the real main window draws and when: no preview frames nobody sees,
# and the engine set-up's slow work kept off the way to the first frame.
quorvel_add_test(preview_drawing_tests
    SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/../mainwindow/gui_test_main.cpp
            ${CMAKE_CURRENT_SOURCE_DIR}/../mainwindow/EngineWindowFixture.cpp
            PreviewDrawingTest.cpp EngineStartTest.cpp
    LIBS quorvel_core quorvel_gui_test_support X11
    LABELS preview
    PROCESSORS 2
    TIMEOUT 120)
target_include_directories(preview_drawing_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/../mainwindow)
add_dependencies(preview_drawing_tests quorvel-image quorvel-x264 quorvel-ffmpeg quorvel-rtmp quorvel-services)
# The same clicks and drags at the screen scales desktops use: the display
# is sized with the screen's own pixel ratio, fractional ones included.
foreach(scale 1.25 1.5 2)
    gtest_discover_tests(preview_mouse_tests
        TEST_SUFFIX ".at_scale_${scale}"
        DISCOVERY_MODE PRE_TEST
        DISCOVERY_TIMEOUT 60
        PROPERTIES ENVIRONMENT QT_SCALE_FACTOR=${scale} TIMEOUT 120 LABELS preview)
endforeach()
