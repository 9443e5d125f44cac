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
