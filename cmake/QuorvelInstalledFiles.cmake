# Runs last in `cmake --install`: writes the list of the files this
# installation owns, share/quorvel-live/installed-files.txt under the
# prefix, one relative path per line, sorted. The update client compares
# and replaces only these files and the installer deletes only these, so a
# prefix shared with other software (/usr/local, ~/.local) keeps their files.
#
# The list is what the install rules copied (CMAKE_INSTALL_MANIFEST_FILES).
# Files that install(CODE) writes for this machine, such as the launchers
# that name the installed paths, are not copied files and stay off the list:
# an update neither compares nor replaces them.

set(quorvel_root "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}")
set(quorvel_list_path "share/quorvel-live/installed-files.txt")
set(quorvel_owned "")
foreach(installed IN LISTS CMAKE_INSTALL_MANIFEST_FILES)
    file(RELATIVE_PATH relative "${quorvel_root}" "${installed}")
    if(relative MATCHES "^\\.\\./" OR IS_ABSOLUTE "${relative}" OR relative STREQUAL quorvel_list_path)
        continue()
    endif()
    list(APPEND quorvel_owned "${relative}")
endforeach()
list(REMOVE_DUPLICATES quorvel_owned)
list(SORT quorvel_owned)
list(JOIN quorvel_owned "\n" quorvel_text)
if(quorvel_owned)
    string(APPEND quorvel_text "\n")
endif()

# Written beside and renamed over the old list, so that an interrupted
# install never leaves half a list.
file(WRITE "${quorvel_root}/${quorvel_list_path}.new" "${quorvel_text}")
file(RENAME "${quorvel_root}/${quorvel_list_path}.new" "${quorvel_root}/${quorvel_list_path}")
message(STATUS "Installing: ${quorvel_root}/${quorvel_list_path}")
