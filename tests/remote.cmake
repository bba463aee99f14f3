# SPDX-FileCopyrightText: 2026 The KorvaneGraphics authors
# SPDX-License-Identifier: BSD-3-Clause

# The remote backend: against real RFB servers that the tests start on loopback or Unix
# sockets, and its parts that need no server.
find_package(${KORVANE_QT} REQUIRED COMPONENTS Network)

korvane_add_test(tst_remote_xvnc SOURCES tst_remote_xvnc.cpp RemoteFixture.h LABELS remote)
target_link_libraries(tst_remote_xvnc PRIVATE Korvane::Remote ${KORVANE_QT}::Network)
korvane_add_test(tst_remote_peers SOURCES tst_remote_peers.cpp RemoteFixture.h LABELS remote)
target_link_libraries(tst_remote_peers PRIVATE Korvane::Remote ${KORVANE_QT}::Network)

# The server's cursor and the shared clipboard, against Xvnc (and x11vnc for the clipboard).
korvane_add_test(tst_remote_cursor SOURCES tst_remote_cursor.cpp RemoteFixture.h LABELS remote)
target_link_libraries(tst_remote_cursor PRIVATE Korvane::Remote ${KORVANE_QT}::Network)
korvane_add_test(tst_remote_clipboard SOURCES tst_remote_clipboard.cpp RemoteFixture.h
                 ScriptedServer.h LABELS remote)
find_package(ZLIB REQUIRED)
target_link_libraries(tst_remote_clipboard PRIVATE Korvane::Remote ${KORVANE_QT}::Network ZLIB::ZLIB)
# x11vnc polls the selections: its rows take up to a minute each.
set_property(TEST tst_remote_clipboard APPEND PROPERTY ENVIRONMENT "QTEST_FUNCTION_TIMEOUT=900000")

# User names with passwords: a scripted VeNCrypt server, and Xvnc.
korvane_add_test(tst_remote_userauth SOURCES tst_remote_userauth.cpp RemoteFixture.h
                 ScriptedServer.h LABELS remote)
target_link_libraries(tst_remote_userauth PRIVATE Korvane::Remote ${KORVANE_QT}::Network)

korvane_add_test(tst_remote_cuttext SOURCES tst_remote_cuttext.cpp LABELS remote)
target_link_libraries(tst_remote_cuttext PRIVATE KorvaneRemoteInternals ZLIB::ZLIB)

# Host names looked up off the network thread; the backend's part runs in namespaces of its
# own, against a name server of the test's that never answers.
add_executable(tst_remote_lookup tst_remote_lookup.cpp)
korvane_set_compiler_options(tst_remote_lookup)
set_target_properties(tst_remote_lookup PROPERTIES AUTOMOC ON)
target_link_libraries(tst_remote_lookup PRIVATE Korvane::Remote KorvaneRemoteInternals
                      ${KORVANE_QT}::Test)
add_test(NAME tst_remote_lookup
         COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/run-netns.sh $<TARGET_FILE:tst_remote_lookup>)
set_tests_properties(tst_remote_lookup PROPERTIES ENVIRONMENT "${KORVANE_TEST_ENV}" LABELS remote)

korvane_add_test(tst_remote_units SOURCES tst_remote_units.cpp LABELS remote)
target_link_libraries(tst_remote_units PRIVATE Korvane::Remote KorvaneRemoteInternals)
target_compile_definitions(tst_remote_units PRIVATE KORVANE_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
# The fitting once more on each of the pixel library's other paths.
foreach(path scalar ssse3)
    add_test(NAME tst_remote_units_${path} COMMAND tst_remote_units)
    set_tests_properties(tst_remote_units_${path} PROPERTIES LABELS remote
                         ENVIRONMENT "${KORVANE_TEST_ENV};KORVANE_PIXELS_PATH=${path}")
endforeach()

find_package(PkgConfig REQUIRED)
pkg_check_modules(LIBVNCSERVER REQUIRED IMPORTED_TARGET libvncserver)
korvane_add_test(tst_remote_partquery SOURCES tst_remote_partquery.cpp LABELS remote)
target_link_libraries(tst_remote_partquery PRIVATE Korvane::Remote KorvaneRfb
                      PkgConfig::LIBVNCSERVER)

# The library exports the backend class and nothing else.
add_test(NAME tst_remote_exports COMMAND ${CMAKE_COMMAND} -DLIBRARY=$<TARGET_FILE:KorvaneRemote>
         -P ${CMAKE_CURRENT_SOURCE_DIR}/check-remote-exports.cmake)
set_tests_properties(tst_remote_exports PROPERTIES LABELS remote)

if(TARGET korvane-demo)
    korvane_add_test(tst_remote_demo SOURCES tst_remote_demo.cpp RemoteFixture.h LABELS remote)
    target_link_libraries(tst_remote_demo PRIVATE Korvane::Remote KorvaneDemoHost ${KORVANE_QT}::Network)
    target_compile_definitions(tst_remote_demo PRIVATE KORVANE_DEMO_PATH="$<TARGET_FILE:korvane-demo>")
    add_dependencies(tst_remote_demo korvane-demo)
    if(TARGET korvane-render-server)
        target_compile_definitions(tst_remote_demo PRIVATE
                KORVANE_RENDER_SERVER_PATH="$<TARGET_FILE:korvane-render-server>")
        add_dependencies(tst_remote_demo korvane-render-server)
    endif()
    if(KORVANE_SANITIZE)
        # As for the demo's own tests: softpipe compiles no shaders with LLVM.
        set_property(TEST tst_remote_demo APPEND PROPERTY ENVIRONMENT "GALLIUM_DRIVER=softpipe")
    endif()
endif()

# Against korvane-render-server: many viewers for a minute (a soak), and a slow link.
if(TARGET korvane-render-server)
    korvane_add_test(tst_remote_load SOURCES tst_remote_load.cpp ServerProcess.h LABELS soak)
    target_link_libraries(tst_remote_load PRIVATE Korvane::Remote)
    target_compile_definitions(tst_remote_load PRIVATE
        KORVANE_SERVER_PATH="$<TARGET_FILE:korvane-render-server>")
    add_dependencies(tst_remote_load korvane-render-server)
    set_tests_properties(tst_remote_load PROPERTIES TIMEOUT 600 RUN_SERIAL ON)
    if(KORVANE_SANITIZE)
        # A small quarantine keeps the server's memory figures honest (see robustness.cmake),
        # and softpipe compiles no shaders with LLVM (see demo.cmake).
        set(load_env ${KORVANE_TEST_ENV})
        list(TRANSFORM load_env REPLACE "^ASAN_OPTIONS=(.*)$" "ASAN_OPTIONS=\\1:quarantine_size_mb=16")
        set_tests_properties(tst_remote_load PROPERTIES
            ENVIRONMENT "${load_env};GALLIUM_DRIVER=softpipe")
    endif()
endif()
if(TARGET korvane-render-server)
    korvane_add_test(tst_remote_slowlink SOURCES tst_remote_slowlink.cpp DelayRelay.h ServerProcess.h
                     LABELS remote)
    target_link_libraries(tst_remote_slowlink PRIVATE Korvane::Remote)
    # The view's timing helpers are the benchmark's own.
    target_include_directories(tst_remote_slowlink PRIVATE ${PROJECT_SOURCE_DIR}/bench)
    target_compile_definitions(tst_remote_slowlink PRIVATE
        KORVANE_SERVER_PATH="$<TARGET_FILE:korvane-render-server>")
    add_dependencies(tst_remote_slowlink korvane-render-server)
    if(KORVANE_SANITIZE)
        set_property(TEST tst_remote_slowlink APPEND PROPERTY ENVIRONMENT "GALLIUM_DRIVER=softpipe")
    endif()
    korvane_add_timing_goals(tst_remote_slowlink)
endif()

# Servers that lie or stall, faked in the test on loopback.
korvane_add_test(tst_remote_hostile SOURCES tst_remote_hostile.cpp FakeRfbServer.h RemoteFixture.h
                 LABELS remote)
target_link_libraries(tst_remote_hostile PRIVATE Korvane::Remote ${KORVANE_QT}::Network)
korvane_add_timing_goals(tst_remote_hostile)

# A refused password known from the SecurityResult: scripted, and against korvane-render-server,
# Xvnc and x11vnc.
if(TARGET korvane-render-server)
    korvane_add_test(tst_remote_auth SOURCES tst_remote_auth.cpp FakeRfbServer.h RemoteFixture.h
                     ServerProcess.h LABELS remote)
    target_link_libraries(tst_remote_auth PRIVATE Korvane::Remote ${KORVANE_QT}::Network)
    target_compile_definitions(tst_remote_auth PRIVATE
        KORVANE_SERVER_PATH="$<TARGET_FILE:korvane-render-server>")
    add_dependencies(tst_remote_auth korvane-render-server)
    if(KORVANE_SANITIZE)
        set_property(TEST tst_remote_auth APPEND PROPERTY ENVIRONMENT "GALLIUM_DRIVER=softpipe")
    endif()
endif()

# A view over korvane-render-server while the server is killed and stopped.
if(TARGET korvane-render-server)
    korvane_add_test(tst_remote_faults SOURCES tst_remote_faults.cpp RemoteFixture.h ServerProcess.h
                     LABELS remote)
    target_link_libraries(tst_remote_faults PRIVATE Korvane::Remote ${KORVANE_QT}::Network)
    target_compile_definitions(tst_remote_faults PRIVATE
        KORVANE_SERVER_PATH="$<TARGET_FILE:korvane-render-server>")
    add_dependencies(tst_remote_faults korvane-render-server)
    if(KORVANE_SANITIZE)
        # As for the server's own tests: softpipe compiles no shaders with LLVM.
        set_property(TEST tst_remote_faults APPEND PROPERTY ENVIRONMENT "GALLIUM_DRIVER=softpipe")
    endif()
    korvane_add_timing_goals(tst_remote_faults)
endif()
