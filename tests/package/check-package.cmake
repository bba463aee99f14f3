# SPDX-FileCopyrightText: 2026 The KorvaneGraphics authors
# SPDX-License-Identifier: BSD-3-Clause

# Installs the build into a scratch prefix, builds examples/minimal-host against it with the
# CMake package and with pkg-config, runs both, and runs the installed programs from the prefix
# as they are.
foreach(var BUILD_DIR WORK_DIR EXAMPLE_DIR CXX_FLAGS CXX_COMPILER VERSION)
    if(NOT DEFINED ${var})
        message(FATAL_ERROR "${var} is not set")
    endif()
endforeach()

include(${CMAKE_CURRENT_LIST_DIR}/common.cmake)

set(prefix ${WORK_DIR}/prefix)
file(REMOVE_RECURSE ${WORK_DIR})
run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})

foreach(header RenderWidget.h KorvaneProxy.h RfbBackend.h)
    if(NOT EXISTS ${prefix}/include/korvane/${header})
        message(FATAL_ERROR "include/korvane/${header} is not installed")
    endif()
endforeach()

run(${CMAKE_COMMAND} -S ${EXAMPLE_DIR} -B ${WORK_DIR}/minimal-host-build
    -DCMAKE_PREFIX_PATH=${prefix} "-DCMAKE_CXX_FLAGS=${CXX_FLAGS}" ${HOST_CONFIGURE_ARGS})
run(${CMAKE_COMMAND} --build ${WORK_DIR}/minimal-host-build)
check_shows_grey(${WORK_DIR}/minimal-host-build/minimal-host)
run(${CMAKE_COMMAND} -S ${REMOTE_HOST_DIR} -B ${WORK_DIR}/remote-host
    -DCMAKE_PREFIX_PATH=${prefix} "-DCMAKE_CXX_FLAGS=${CXX_FLAGS}" -DKORVANE_VERSION=${VERSION}
    ${HOST_CONFIGURE_ARGS})
run(${CMAKE_COMMAND} --build ${WORK_DIR}/remote-host)
run(${WORK_DIR}/remote-host/korvane-remote-host)

# And with pkg-config alone, as a host without CMake builds.
find_program(PKG_CONFIG pkg-config REQUIRED)
set(ENV{PKG_CONFIG_PATH} ${prefix}/lib/pkgconfig)
foreach(package KorvaneGraphics KorvaneRemote)
    execute_process(COMMAND ${PKG_CONFIG} --modversion ${package}
                    OUTPUT_VARIABLE installed OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(NOT installed STREQUAL VERSION)
        message(FATAL_ERROR "pkg-config gives ${package} version '${installed}', not ${VERSION}")
    endif()
endforeach()
execute_process(COMMAND ${PKG_CONFIG} --cflags --libs KorvaneGraphics
                OUTPUT_VARIABLE flags OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE result)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "pkg-config does not know KorvaneGraphics")
endif()
separate_arguments(flags UNIX_COMMAND "${flags}")
separate_arguments(cxx_flags UNIX_COMMAND "${CXX_FLAGS}")
run(${CXX_COMPILER} -std=c++17 -fPIC ${cxx_flags} ${EXAMPLE_DIR}/main.cpp ${flags}
    -Wl,-rpath,${prefix}/lib -o ${WORK_DIR}/minimal-host-pkgconfig)
check_shows_grey(${WORK_DIR}/minimal-host-pkgconfig)
execute_process(COMMAND ${PKG_CONFIG} --cflags --libs KorvaneRemote
                OUTPUT_VARIABLE flags OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE result)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "pkg-config does not know KorvaneRemote")
endif()
separate_arguments(flags UNIX_COMMAND "${flags}")
run(${CXX_COMPILER} -std=c++17 -fPIC ${cxx_flags} ${REMOTE_HOST_DIR}/main.cpp ${flags}
    -Wl,-rpath,${prefix}/lib -o ${WORK_DIR}/korvane-remote-host-pkgconfig)
run(${WORK_DIR}/korvane-remote-host-pkgconfig)

# The installed programs find the installed libraries through their run path.
foreach(program korvane-demo korvane-bench korvane-render-server)
    if(EXISTS ${prefix}/bin/${program})
        run(${CMAKE_COMMAND} -E env --unset=LD_LIBRARY_PATH ${prefix}/bin/${program} --help)
    endif()
endforeach()
