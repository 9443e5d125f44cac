# QUORVEL_SANITIZE=ON builds everything (the program, our libobs modules, the
# update installer, castrel-sim and the tests) with AddressSanitizer and
# UndefinedBehaviorSanitizer. Any report ends the process that made it
# (UBSan does not recover), and every report is also written below
# <build>/sanitizer-reports/, so a report from a child process (the program
# a test starts) is not lost in a test's captured output:
# scripts/test-sanitized fails when that folder is not empty after a run.
#
# The set of tests worth running this way is QUORVEL_SANITIZE_TESTS: they
# get the label "sanitize", and the target quorvel-sanitize-set builds them
# and what they start, nothing else.
option(QUORVEL_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)

# The tests that drive the real windows and the engine through the paths
# where our code owns libobs objects across threads: the preview's mouse
# editing (move, resize, crop, Alt), under window managers, going live and
# the teardown, the chat session and its overlay, and the dialogs over a
# live engine.
set(QUORVEL_SANITIZE_TESTS
    preview_edit_tests
    preview_mouse_tests
    window_manager_tests
    golive_tests
    mainwindow_stream_tests
    mainwindow_dialog_tests
    bullet_tests)

if(NOT QUORVEL_SANITIZE)
    return()
endif()

set(quorvel_sanitize_flags -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
add_compile_options(${quorvel_sanitize_flags})
add_link_options(${quorvel_sanitize_flags})

# Read by ctest as it loads the tests, so a plain `ctest` in this build
# folder runs with the same options as scripts/test-sanitized. The tests
# inherit them, and so do the programs they start.
set(QUORVEL_SANITIZE_REPORT_DIR "${CMAKE_BINARY_DIR}/sanitizer-reports")
set(quorvel_lsan_suppressions "${CMAKE_SOURCE_DIR}/tests/sanitize/lsan-suppressions.txt")
file(WRITE "${CMAKE_BINARY_DIR}/sanitize-environment.cmake"
"set(ENV{ASAN_OPTIONS} \"detect_leaks=0:abort_on_error=0:halt_on_error=1:detect_stack_use_after_return=0:check_initialization_order=1:log_path=${QUORVEL_SANITIZE_REPORT_DIR}/asan\")
set(ENV{UBSAN_OPTIONS} \"halt_on_error=1:print_stacktrace=1:log_path=${QUORVEL_SANITIZE_REPORT_DIR}/ubsan\")
set(ENV{LSAN_OPTIONS} \"suppressions=${quorvel_lsan_suppressions}:print_suppressions=0\")
")
set_property(DIRECTORY "${CMAKE_SOURCE_DIR}" APPEND PROPERTY
    TEST_INCLUDE_FILES "${CMAKE_BINARY_DIR}/sanitize-environment.cmake")

# A sanitized process runs two to three times slower; the tests' time
# limits grow with it.
set(QUORVEL_TEST_TIMEOUT_FACTOR 3)

# The picture generators run during the build and ship nowhere; Qt's
# offscreen platform they draw with leaves its screen behind at exit, which
# would fail the build.
set(QUORVEL_SANITIZE_BUILD_TOOLS quorvel_generate_art quorvel_generate_emoji)

function(quorvel_add_sanitize_set)
    foreach(tool IN LISTS QUORVEL_SANITIZE_BUILD_TOOLS)
        foreach(property COMPILE_OPTIONS LINK_OPTIONS)
            get_target_property(options ${tool} ${property})
            list(REMOVE_ITEM options ${quorvel_sanitize_flags})
            set_target_properties(${tool} PROPERTIES ${property} "${options}")
        endforeach()
    endforeach()
    add_custom_target(quorvel-sanitize-set)
    add_dependencies(quorvel-sanitize-set quorvel-shipped ${QUORVEL_SANITIZE_TESTS})
endfunction()
