# Encoder, output and service modules: x264, AAC, RTMP stream, recording.
set(output_module_targets quorvel-x264 quorvel-ffmpeg quorvel-rtmp quorvel-services)

quorvel_add_test(obs_output_tests
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/StreamOutputTest.cpp
            ${CMAKE_CURRENT_LIST_DIR}/TestSignalSource.h
            ${CMAKE_CURRENT_LIST_DIR}/TestSignalSource.cpp
    LIBS quorvel_obs_test_engine quorvel_test_media
    LABELS obs_modules
    TIMEOUT 240)
add_dependencies(obs_output_tests ${output_module_targets})
