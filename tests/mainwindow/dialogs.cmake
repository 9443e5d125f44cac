# The source property dialogs and the settings dialog on the real main window
# and libobs under the test's own X server.
set(dialog_modules quorvel-x264 quorvel-ffmpeg quorvel-rtmp quorvel-services quorvel-image quorvel-filters
    quorvel-text quorvel-media quorvel-capture quorvel-pulse)

add_library(quorvel_dialog_test_support STATIC EngineWindowFixture.h EngineWindowFixture.cpp
    DialogTestSupport.h DialogTestSupport.cpp)
target_link_libraries(quorvel_dialog_test_support PUBLIC quorvel_core quorvel_gui_test_support GTest::gtest)

quorvel_add_test(mainwindow_dialog_tests
    SOURCES gui_test_main.cpp SourceDialogsTest.cpp SettingDialogTest.cpp DialogLooksTest.cpp VolumePopupTest.cpp
    LIBS quorvel_dialog_test_support
    LABELS dialogs
    TIMEOUT 120)
add_dependencies(mainwindow_dialog_tests ${dialog_modules})

quorvel_add_test(mainwindow_dialog_stream_tests
    SOURCES gui_test_main.cpp SettingDialogStreamTest.cpp
    LIBS quorvel_dialog_test_support quorvel_engine_test_fixtures quorvel_test_media
    LABELS dialogs
    TIMEOUT 180
    PROCESSORS 2)
add_dependencies(mainwindow_dialog_stream_tests ${dialog_modules})

# Without the filter module the picture dialog offers no opacity.
quorvel_add_test(dialog_without_filters_tests
    SOURCES PictureWithoutFilterTest.cpp
    LIBS quorvel_dialog_test_support quorvel_obs_test_engine
    LABELS dialogs
    TIMEOUT 60)
add_dependencies(dialog_without_filters_tests quorvel-image)
