# The one scene and its source list, the scene-collection file and the audio
# controls, on the real main window and libobs under the test's own X server.
quorvel_add_test(scene_tests
    SOURCES gui_test_main.cpp EngineWindowFixture.h EngineWindowFixture.cpp SceneTestSupport.h
            SourceListTest.cpp SceneFileTest.cpp AudioControlsTest.cpp
    LIBS quorvel_core quorvel_gui_test_support
    LABELS scene
    TIMEOUT 180)
add_dependencies(scene_tests quorvel-image quorvel-text quorvel-media quorvel-pulse quorvel-x264 quorvel-ffmpeg
                 quorvel-rtmp quorvel-services)
