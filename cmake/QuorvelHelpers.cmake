# quorvel_add_subdirectories(): adds every folder below the current source
# folder that has a CMakeLists.txt, in name order.
function(quorvel_add_subdirectories)
    file(GLOB dirs LIST_DIRECTORIES true RELATIVE "${CMAKE_CURRENT_SOURCE_DIR}" "${CMAKE_CURRENT_SOURCE_DIR}/*")
    list(SORT dirs)
    foreach(dir IN LISTS dirs)
        if(EXISTS "${CMAKE_CURRENT_SOURCE_DIR}/${dir}/CMakeLists.txt")
            add_subdirectory(${dir})
        endif()
    endforeach()
endfunction()
