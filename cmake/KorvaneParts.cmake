# SPDX-FileCopyrightText: 2026 The KorvaneGraphics authors
# SPDX-License-Identifier: BSD-3-Clause

# korvane_optional_part(<variable> <description>
#                       [PACKAGE <find_package arguments>...] [TARGETS <target>...]
#                       [PKG_CONFIG <prefix> <module>...] [PROGRAMS <program>...]
#                       [SWITCH <option>])
#
# Looks up what the part that <variable> switches on needs, if it is on: the package and the
# imported targets it must give; the pkg-config modules, given as pairs of a prefix and a module
# (`ASSIMP assimp>=5.2` makes PkgConfig::ASSIMP, as pkg_check_modules() does); the programs.
# With all of them the part stays
# on; without, the part is switched off for this configuration (the cache keeps the request,
# so the next configuration looks again), and the feature summary says so. Where
# KORVANE_REQUIRE_PARTS is on, a missing dependency is an error instead, which names <option>
# (<variable> itself by default) as the one to switch off, for a part that follows another.
include(FeatureSummary)

macro(korvane_optional_part variable description)
    cmake_parse_arguments(_korvane_part "" "SWITCH" "PACKAGE;TARGETS;PKG_CONFIG;PROGRAMS" ${ARGN})
    set(_korvane_part_missing "")
    if(NOT _korvane_part_SWITCH)
        set(_korvane_part_SWITCH ${variable})
    endif()
    if(${variable})
        if(_korvane_part_PACKAGE)
            if(KORVANE_REQUIRE_PARTS)
                find_package(${_korvane_part_PACKAGE} REQUIRED)
            else()
                find_package(${_korvane_part_PACKAGE} QUIET)
            endif()
        endif()
        foreach(_korvane_part_target IN ITEMS ${_korvane_part_TARGETS})
            if(NOT TARGET ${_korvane_part_target})
                list(APPEND _korvane_part_missing ${_korvane_part_target})
            endif()
        endforeach()
        if(_korvane_part_PKG_CONFIG)
            if(KORVANE_REQUIRE_PARTS)
                find_package(PkgConfig REQUIRED)
            else()
                find_package(PkgConfig QUIET)
            endif()
        endif()
        while(_korvane_part_PKG_CONFIG)
            list(POP_FRONT _korvane_part_PKG_CONFIG _korvane_part_prefix _korvane_part_module)
            if(NOT PKG_CONFIG_FOUND)
                list(APPEND _korvane_part_missing pkg-config)
            elseif(KORVANE_REQUIRE_PARTS)
                pkg_check_modules(${_korvane_part_prefix} REQUIRED IMPORTED_TARGET
                                  ${_korvane_part_module})
            else()
                pkg_check_modules(${_korvane_part_prefix} QUIET IMPORTED_TARGET
                                  ${_korvane_part_module})
            endif()
            if(NOT TARGET PkgConfig::${_korvane_part_prefix})
                list(APPEND _korvane_part_missing ${_korvane_part_module})
            endif()
        endwhile()
        foreach(_korvane_part_program IN ITEMS ${_korvane_part_PROGRAMS})
            string(MAKE_C_IDENTIFIER "KORVANE_PROGRAM_${_korvane_part_program}"
                   _korvane_part_program_variable)
            find_program(${_korvane_part_program_variable} ${_korvane_part_program})
            if(NOT ${_korvane_part_program_variable})
                list(APPEND _korvane_part_missing ${_korvane_part_program})
            endif()
        endforeach()
        if(_korvane_part_missing)
            string(REPLACE ";" ", " _korvane_part_missing "${_korvane_part_missing}")
            if(KORVANE_REQUIRE_PARTS)
                message(FATAL_ERROR "${variable} needs ${_korvane_part_missing}, which "
                        "this machine lacks; install it, or configure with "
                        "-D${_korvane_part_SWITCH}=OFF or -DKORVANE_REQUIRE_PARTS=OFF to build "
                        "without that part")
            endif()
            message(STATUS "${description}: off, for want of ${_korvane_part_missing}")
            set(${variable} OFF)
        endif()
    endif()
    add_feature_info(${variable} ${variable} "${description}")
endmacro()
