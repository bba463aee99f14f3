# SPDX-FileCopyrightText: 2026 The KorvaneGraphics authors
# SPDX-License-Identifier: BSD-3-Clause

# One version, set by project() in the top CMakeLists.txt, is the one that every place that
# names a version gives: the programs' --version, the CMake and pkg-config packages, the
# CHANGELOG's newest section, the README's FetchContent tag and --version line, and the tag of
# a checkout that sits on one. PROGRAMS: the programs built, if any.
foreach(var VERSION SOURCE_DIR BINARY_DIR INSTALL)
    if(NOT DEFINED ${var})
        message(FATAL_ERROR "${var} is not set")
    endif()
endforeach()

function(expect file text)
    file(READ ${file} content)
    string(FIND "${content}" "${text}" at)
    if(at EQUAL -1)
        message(FATAL_ERROR "${file} lacks '${text}': the version is ${VERSION}")
    endif()
endfunction()

foreach(program IN LISTS PROGRAMS)
    execute_process(COMMAND ${program} --version OUTPUT_VARIABLE out RESULT_VARIABLE result)
    get_filename_component(name ${program} NAME)
    if(NOT result EQUAL 0 OR NOT out STREQUAL "${name} ${VERSION}\n")
        message(FATAL_ERROR "${name} --version printed '${out}' (status ${result}), not "
                "'${name} ${VERSION}'")
    endif()
endforeach()
if(INSTALL)
    expect(${BINARY_DIR}/KorvaneGraphicsConfigVersion.cmake "set(PACKAGE_VERSION \"${VERSION}\")")
    foreach(pc KorvaneGraphics KorvaneRemote)
        if(EXISTS ${BINARY_DIR}/${pc}.pc)
            expect(${BINARY_DIR}/${pc}.pc "\nVersion: ${VERSION}\n")
        endif()
    endforeach()
endif()

# The newest section of the CHANGELOG is this version's, released or not.
file(STRINGS ${SOURCE_DIR}/CHANGELOG.md headings REGEX "^## ")
list(GET headings 0 newest)
if(NOT newest MATCHES "^## ${VERSION}( |$)")
    message(FATAL_ERROR "CHANGELOG.md: the newest section is '${newest}', not ${VERSION}'s")
endif()
expect(${SOURCE_DIR}/README.md "GIT_TAG v${VERSION}")
expect(${SOURCE_DIR}/README.md "`--version` prints `korvane-demo ${VERSION}`")

find_program(GIT git)
if(GIT AND EXISTS ${SOURCE_DIR}/.git)
    execute_process(COMMAND ${GIT} -C ${SOURCE_DIR} describe --tags --exact-match --match "v*"
                    OUTPUT_VARIABLE tag OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET
                    RESULT_VARIABLE result)
    if(result EQUAL 0 AND NOT tag STREQUAL "v${VERSION}")
        message(FATAL_ERROR "the checkout is tagged ${tag}, but the version is ${VERSION}")
    endif()
endif()
message(STATUS "version ${VERSION} throughout")
