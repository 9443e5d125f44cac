# The main window's engine on the real libobs under the test's own X server:
# set-up and teardown, stream service, preview, and streaming through the
# window's output handler to the local RTMP server.
set(engine_window_modules quorvel-x264 quorvel-ffmpeg quorvel-rtmp quorvel-services quorvel-image)

quorvel_add_test(mainwindow_engine_tests
    SOURCES gui_test_main.cpp EngineWindowFixture.h EngineWindowFixture.cpp EngineSetupTest.cpp
            StoredFilesTest.cpp
    LIBS quorvel_engine_test_fixtures quorvel_gui_test_support
    LABELS mainwindow
    TIMEOUT 120)
add_dependencies(mainwindow_engine_tests ${engine_window_modules})

quorvel_add_test(mainwindow_stream_tests
    SOURCES gui_test_main.cpp EngineWindowFixture.h EngineWindowFixture.cpp EngineStreamTest.cpp
            TeardownTest.cpp SignalWhileLiveTest.cpp
    LIBS quorvel_engine_test_fixtures quorvel_gui_test_support quorvel_test_media quorvel_test_castrel_sim
    LABELS mainwindow
    TIMEOUT 180
    PROCESSORS 2)
add_dependencies(mainwindow_stream_tests ${engine_window_modules})
add_dependencies(mainwindow_tests ${engine_window_modules})
