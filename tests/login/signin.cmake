find_package(ZLIB REQUIRED)
# Sign-in calls, sign-in state, go-live and the room chooser, against
# castrel-sim (and, for the chooser, under the test's own X server).
quorvel_add_test(signin_tests
    SOURCES main.cpp AccountInfoTest.cpp LoginApiTest.cpp RoomChannelsDialogTest.cpp
    LIBS quorvel_core quorvel_test_castrel_sim quorvel_test_support Qt5::Widgets Qt5::Test ZLIB::ZLIB
    LABELS login)
target_compile_definitions(signin_tests PRIVATE
    SIGNIN_TEST_SCENARIO="${CMAKE_CURRENT_SOURCE_DIR}/signin-scenario.json")
add_dependencies(signin_tests castrel-sim)
