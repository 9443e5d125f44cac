# Values of desktop entries (the launcher, the link handler), written as the
# desktop environments read them, whatever folder the tree lies in.

# A value of a string key: a backslash and the characters that would end
# the line, written as the entry's escapes.
function(quorvel_desktop_string out value)
    string(REPLACE "\\" "\\\\" value "${value}")
    string(REPLACE "\n" "\\n" value "${value}")
    string(REPLACE "\t" "\\t" value "${value}")
    string(REPLACE "\r" "\\r" value "${value}")
    set(${out} "${value}" PARENT_SCOPE)
endfunction()

# One argument of an Exec line: "%" doubled (a field code otherwise); in
# double quotes when it holds a reserved character, with the four that keep
# a meaning there escaped; then written as a string value.
function(quorvel_desktop_exec_argument out value)
    string(REPLACE "%" "%%" value "${value}")
    string(REGEX MATCH "[ \t\n\"'\\\\><~|&;$*?#()`]" reserved "${value}")
    if(NOT reserved STREQUAL "")
        string(REPLACE "\\" "\\\\" value "${value}")
        string(REPLACE "\"" "\\\"" value "${value}")
        string(REPLACE "`" "\\`" value "${value}")
        string(REPLACE "$" "\\$" value "${value}")
        set(value "\"${value}\"")
    endif()
    quorvel_desktop_string(value "${value}")
    set(${out} "${value}" PARENT_SCOPE)
endfunction()
