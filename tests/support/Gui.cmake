# GUI test support: a driver that finds widgets by object name, clicks,
# types and answers modal dialogs in-process, and helpers that start the
# program as a process of its own.
add_library(quorvel_gui_test_support STATIC
    ${CMAKE_CURRENT_LIST_DIR}/gui/GuiDriver.h ${CMAKE_CURRENT_LIST_DIR}/gui/GuiDriver.cpp
    ${CMAKE_CURRENT_LIST_DIR}/gui/DesktopUnderTest.h
    ${CMAKE_CURRENT_LIST_DIR}/gui/ProgramProcess.h ${CMAKE_CURRENT_LIST_DIR}/gui/ProgramProcess.cpp
)
set_target_properties(quorvel_gui_test_support PROPERTIES AUTOMOC OFF)
target_include_directories(quorvel_gui_test_support PUBLIC ${CMAKE_CURRENT_LIST_DIR}/gui)
target_link_libraries(quorvel_gui_test_support PUBLIC quorvel_test_support Qt5::Widgets Qt5::Test
    PRIVATE Qt5::X11Extras PkgConfig::QUORVEL_TEST_XCB)
