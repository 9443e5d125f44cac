# Target sets built without building everything.

# quorvel_collect_targets(<out> <dir>): the targets defined in <dir> and the
# folders below it that a plain `cmake --build` builds (interface libraries
# and targets left out of "all" are skipped).
function(quorvel_collect_targets out dir)
    set(found "")
    get_property(targets DIRECTORY "${dir}" PROPERTY BUILDSYSTEM_TARGETS)
    foreach(target IN LISTS targets)
        get_target_property(type ${target} TYPE)
        get_target_property(excluded ${target} EXCLUDE_FROM_ALL)
        if(type STREQUAL "INTERFACE_LIBRARY" OR excluded)
            continue()
        endif()
        list(APPEND found ${target})
    endforeach()
    get_property(subdirs DIRECTORY "${dir}" PROPERTY SUBDIRECTORIES)
    foreach(subdir IN LISTS subdirs)
        quorvel_collect_targets(below "${subdir}")
        list(APPEND found ${below})
    endforeach()
    set(${out} ${found} PARENT_SCOPE)
endfunction()

# quorvel-shipped: what a version ships and `cmake --install` copies, and
# nothing else, in a build folder that also holds the tests. scripts/demo
# builds it, so the first start does not wait for the tests and the
# benchmarks, and a later `scripts/build` in the same folder builds only
# what is left.
function(quorvel_add_shipped_target)
    set(shipped "")
    foreach(subdir IN LISTS QUORVEL_SUBDIRS)
        if(subdir STREQUAL "tests" OR subdir STREQUAL "bench"
                OR NOT EXISTS "${CMAKE_SOURCE_DIR}/${subdir}/CMakeLists.txt")
            continue()
        endif()
        quorvel_collect_targets(found "${CMAKE_SOURCE_DIR}/${subdir}")
        list(APPEND shipped ${found})
    endforeach()
    add_custom_target(quorvel-shipped)
    add_dependencies(quorvel-shipped ${shipped})
endfunction()
