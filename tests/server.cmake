# SPDX-FileCopyrightText: 2026 The KorvaneGraphics authors
# SPDX-License-Identifier: BSD-3-Clause

# Tests of korvane-render-server: its input mapping alone, the program through an RFB client
# of the test's own (resizing, admission under attack, the web page apart), and the program
# seen by VNC programs from Debian.
korvane_add_test(tst_server_input SOURCES tst_server_input.cpp LABELS server)
target_link_libraries(tst_server_input PRIVATE KorvaneServerCore)
korvane_add_test(tst_server_damage SOURCES tst_server_damage.cpp LABELS server)
target_link_libraries(tst_server_damage PRIVATE KorvaneServerCore)
# The rectangles encoded once for all clients, decoded as a viewer does.
find_package(JPEG REQUIRED)
find_package(ZLIB REQUIRED)
korvane_add_test(tst_server_shared SOURCES tst_server_shared.cpp LABELS server)
target_link_libraries(tst_server_shared PRIVATE KorvaneServerCore JPEG::JPEG ZLIB::ZLIB)
# The front door's handshake, VNC authentication (checked against libvncserver's) and delays.
find_package(PkgConfig REQUIRED)
pkg_check_modules(LIBVNCSERVER REQUIRED IMPORTED_TARGET libvncserver)
korvane_add_test(tst_server_handshake SOURCES tst_server_handshake.cpp LABELS server)
target_link_libraries(tst_server_handshake PRIVATE KorvaneServerCore PkgConfig::LIBVNCSERVER)
korvane_add_test(tst_server_log SOURCES tst_server_log.cpp LABELS server)
target_link_libraries(tst_server_log PRIVATE KorvaneServerCore)
korvane_add_test(tst_server_websocket SOURCES tst_server_websocket.cpp LABELS server web)
target_link_libraries(tst_server_websocket PRIVATE KorvaneServerCore)

foreach(test tst_server tst_server_resize tst_server_peers tst_server_hostile tst_server_admission
        tst_server_web)
    korvane_add_test(${test} SOURCES ${test}.cpp RfbTestClient.h ServerProcess.h LABELS server remote)
    target_compile_definitions(${test} PRIVATE
        KORVANE_SERVER_PATH="$<TARGET_FILE:korvane-render-server>"
        KORVANE_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
        KORVANE_VERSION="${PROJECT_VERSION}")
    add_dependencies(${test} korvane-render-server)
    if(KORVANE_SANITIZE)
        # As for the demo: softpipe compiles no shaders with LLVM (see demo.cmake).
        set_property(TEST ${test} APPEND PROPERTY ENVIRONMENT "GALLIUM_DRIVER=softpipe")
    endif()
endforeach()
# libvncclient is one of the peers that are not ours.
pkg_check_modules(LIBVNCCLIENT REQUIRED IMPORTED_TARGET libvncclient)
target_link_libraries(tst_server_peers PRIVATE PkgConfig::LIBVNCCLIENT)
korvane_add_test(tst_server_updates SOURCES tst_server_updates.cpp RfbTestClient.h ServerProcess.h
                 LABELS server remote)
target_link_libraries(tst_server_updates PRIVATE PkgConfig::LIBVNCCLIENT)
target_compile_definitions(tst_server_updates PRIVATE
    KORVANE_SERVER_PATH="$<TARGET_FILE:korvane-render-server>")
add_dependencies(tst_server_updates korvane-render-server)
if(KORVANE_SANITIZE)
    set_property(TEST tst_server_updates APPEND PROPERTY ENVIRONMENT "GALLIUM_DRIVER=softpipe")
endif()
target_link_libraries(tst_server_admission PRIVATE PkgConfig::LIBVNCCLIENT)
# Attacks of up to a thousand connections: two slots, as the other hostile test.
set_tests_properties(tst_server_admission PROPERTIES PROCESSORS 2)
# The same attacks against the goals: a viewer's first frame within 2 s, the server settled
# within 10 s of an attack's end. Timing on a shared machine: a soak, outside make test.
add_test(NAME tst_server_admission_goals COMMAND tst_server_admission)
get_test_property(tst_server_admission ENVIRONMENT admission_env)
set_tests_properties(tst_server_admission_goals PROPERTIES
    ENVIRONMENT "${admission_env};KORVANE_ADMISSION_GOALS=1" LABELS "soak;server" PROCESSORS 2)
# Xvfb and a viewer window: on their own, as the other X tests.
set_tests_properties(tst_server_peers PROPERTIES RUN_SERIAL ON)
# Thousands of connections and the server's threads for them: on a machine that runs many tests
# at once the server is starved, so this one takes two of the slots.
set_tests_properties(tst_server_hostile PROPERTIES PROCESSORS 2)

# TLS: the stream against a GnuTLS client of the test's own and the transport through it; the
# certificate options, the plain types' policy and the front door's TLS stage of the program.
pkg_check_modules(GNUTLS REQUIRED IMPORTED_TARGET gnutls)
foreach(test tst_server_tls tst_server_tls_options)
    korvane_add_test(${test} SOURCES ${test}.cpp TlsFixture.h LABELS server)
    target_link_libraries(${test} PRIVATE KorvaneServerCore PkgConfig::GNUTLS)
endforeach()
target_compile_definitions(tst_server_tls_options PRIVATE
    KORVANE_SERVER_PATH="$<TARGET_FILE:korvane-render-server>")
add_dependencies(tst_server_tls_options korvane-render-server)
if(KORVANE_SANITIZE)
    set_property(TEST tst_server_tls_options APPEND PROPERTY ENVIRONMENT "GALLIUM_DRIVER=softpipe")
endif()

# VeNCrypt against viewers that are not ours, RfbBackend, a relay and a network namespace.
korvane_add_test(tst_server_tls_peers SOURCES tst_server_tls_peers.cpp TlsFixture.h DelayRelay.h
                 ServerProcess.h LABELS server remote)
target_link_libraries(tst_server_tls_peers PRIVATE Korvane::Remote PkgConfig::GNUTLS)
target_compile_definitions(tst_server_tls_peers PRIVATE
    KORVANE_SERVER_PATH="$<TARGET_FILE:korvane-render-server>")
add_dependencies(tst_server_tls_peers korvane-render-server)
# Xvfb and viewer windows, and a network namespace: on their own, as the other X tests.
set_tests_properties(tst_server_tls_peers PROPERTIES RUN_SERIAL ON)
if(KORVANE_SANITIZE)
    set_property(TEST tst_server_tls_peers APPEND PROPERTY ENVIRONMENT "GALLIUM_DRIVER=softpipe")
endif()
