# The data folder on a real full disk, session after session: a small tmpfs
# (root only; skipped otherwise), with each session a process of its own.
add_executable(full_disk_session FullDiskSession.cpp EngineWindowFixture.h EngineWindowFixture.cpp)
target_link_libraries(full_disk_session PRIVATE quorvel_engine_test_fixtures quorvel_gui_test_support
    quorvel_test_castrel_sim GTest::gtest)
set_target_properties(full_disk_session PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/tests/bin")
add_dependencies(full_disk_session ${engine_window_modules})

quorvel_add_test(mainwindow_full_disk_tests
    SOURCES FullDiskTest.cpp
    LIBS quorvel_test_support quorvel_test_castrel_sim Qt5::Core
    LABELS mainwindow
    TIMEOUT 600
    PROCESSORS 2)
target_compile_definitions(mainwindow_full_disk_tests PRIVATE FULL_DISK_SESSION_PATH="$<TARGET_FILE:full_disk_session>")
add_dependencies(mainwindow_full_disk_tests full_disk_session)
