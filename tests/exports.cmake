# SPDX-FileCopyrightText: 2026 The KorvaneGraphics authors
# SPDX-License-Identifier: BSD-3-Clause

# korvane_check_exports(LIBRARY CLASS MEMBERS... [FORBIDDEN patterns...]): fails unless the
# shared library LIBRARY exports the class CLASS (korvane::...) with each of MEMBERS (regular
# expressions over nm's demangled names) and nothing else, and none of FORBIDDEN.
function(korvane_check_exports library class)
    cmake_parse_arguments(ARG "" "" "MEMBERS;FORBIDDEN" ${ARGN})
    execute_process(COMMAND nm -DC --defined-only ${library} OUTPUT_VARIABLE symbols
                    RESULT_VARIABLE result)
    if(NOT result EQUAL 0)
        message(FATAL_ERROR "nm failed on ${library}")
    endif()
    string(REPLACE "\n" ";" lines "${symbols}")
    foreach(line IN LISTS lines)
        if(line MATCHES " (_edata|_end|__bss_start)$" OR line STREQUAL "")
            continue()
        endif()
        # A lower-case type is a local symbol: the linker may keep one in the dynamic table
        # (typeinfo that a version script made local), but nothing outside can bind to it. "u" is
        # the exception: a unique global.
        if(line MATCHES "^[0-9a-f]+ [a-tv-z] ")
            continue()
        endif()
        if(NOT line MATCHES "${class}")
            message(FATAL_ERROR "exported beside the class: ${line}")
        endif()
    endforeach()
    foreach(member IN LISTS ARG_MEMBERS)
        if(NOT symbols MATCHES "${class}::${member}")
            message(FATAL_ERROR "not exported: ${class}::${member}")
        endif()
    endforeach()
    foreach(internal IN LISTS ARG_FORBIDDEN)
        if(symbols MATCHES "${internal}")
            message(FATAL_ERROR "an internal function is exported: ${internal}")
        endif()
    endforeach()
    message(STATUS "exports: ${class} only")
endfunction()
