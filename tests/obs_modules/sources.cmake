# Source and filter modules: capture, camera, image, text, media, sound, chroma key.

# quorvel_add_source_test(<name> <source file> <modules it loads>...)
function(quorvel_add_source_test name source)
    quorvel_add_test(${name}
        SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/${source}
        LIBS quorvel_obs_test_engine
        LABELS obs_modules)
    add_dependencies(${name} ${ARGN})
endfunction()

quorvel_add_source_test(obs_engine_fixture_tests EngineFixtureTest.cpp quorvel-image quorvel-filters)
quorvel_add_source_test(obs_image_tests ImageSourceTest.cpp quorvel-image)
quorvel_add_source_test(obs_chroma_key_tests ChromaKeyFilterTest.cpp quorvel-image quorvel-filters)
quorvel_add_source_test(obs_text_tests TextSourceTest.cpp quorvel-text)
quorvel_add_source_test(obs_capture_tests CaptureTest.cpp quorvel-capture)
quorvel_add_source_test(obs_media_tests MediaSourceTest.cpp quorvel-media)
quorvel_add_source_test(obs_pulse_tests PulseSourceTest.cpp quorvel-pulse)
quorvel_add_source_test(obs_camera_tests CameraSourceTest.cpp quorvel-camera)
