# Engine components of the program: output handlers, AAC bitrate map, status
# bar, desktop statistics strip and profile upgrades.
target_sources(quorvel_core PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/EngineHost.h
    ${CMAKE_CURRENT_LIST_DIR}/AacBitrateMap.h
    ${CMAKE_CURRENT_LIST_DIR}/AacBitrateMap.cpp
    ${CMAKE_CURRENT_LIST_DIR}/OutputHandlers.h
    ${CMAKE_CURRENT_LIST_DIR}/OutputHandlers.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ProfileUpgrades.h
    ${CMAKE_CURRENT_LIST_DIR}/ProfileUpgrades.cpp
    ${CMAKE_CURRENT_LIST_DIR}/StatusBar.h
    ${CMAKE_CURRENT_LIST_DIR}/StatusBar.cpp
    ${CMAKE_CURRENT_LIST_DIR}/LiveArgs.h
    ${CMAKE_CURRENT_LIST_DIR}/LiveArgs.cpp
    ${CMAKE_CURRENT_LIST_DIR}/liveargs.ui)
set_target_properties(quorvel_core PROPERTIES AUTOMOC ON AUTOUIC ON)
