# Source and filter modules: capture, camera, image, text, media, sound, chroma key.
set(source_module_targets quorvel-image quorvel-filters quorvel-text quorvel-capture quorvel-media quorvel-pulse quorvel-camera)

quorvel_add_test(obs_engine_fixture_tests
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/EngineFixtureTest.cpp
    LIBS quorvel_obs_test_engine
    LABELS obs_modules)
add_dependencies(obs_engine_fixture_tests ${source_module_targets})

quorvel_add_test(obs_image_tests
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/ImageSourceTest.cpp
    LIBS quorvel_obs_test_engine
    LABELS obs_modules)
add_dependencies(obs_image_tests quorvel-image)

quorvel_add_test(obs_chroma_key_tests
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/ChromaKeyFilterTest.cpp
    LIBS quorvel_obs_test_engine
    LABELS obs_modules)
add_dependencies(obs_chroma_key_tests quorvel-image quorvel-filters)

quorvel_add_test(obs_text_tests
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/TextSourceTest.cpp
    LIBS quorvel_obs_test_engine
    LABELS obs_modules)
add_dependencies(obs_text_tests quorvel-text)

quorvel_add_test(obs_capture_tests
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/CaptureTest.cpp
    LIBS quorvel_obs_test_engine
    LABELS obs_modules)
add_dependencies(obs_capture_tests quorvel-capture)

quorvel_add_test(obs_media_tests
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/MediaSourceTest.cpp
    LIBS quorvel_obs_test_engine
    LABELS obs_modules)
add_dependencies(obs_media_tests quorvel-media)

quorvel_add_test(obs_pulse_tests
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/PulseSourceTest.cpp
    LIBS quorvel_obs_test_engine
    LABELS obs_modules)
add_dependencies(obs_pulse_tests quorvel-pulse)

quorvel_add_test(obs_camera_tests
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/CameraSourceTest.cpp
    LIBS quorvel_obs_test_engine
    LABELS obs_modules)
add_dependencies(obs_camera_tests quorvel-camera)
