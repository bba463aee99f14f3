# SPDX-FileCopyrightText: 2026 The KorvaneGraphics authors
# SPDX-License-Identifier: BSD-3-Clause

# The render server's web side without a network: the request parser, the answers, the page's
# files and the WebSocket framing.
foreach(test tst_web_http tst_web_websocket)
    korvane_add_test(${test} SOURCES ${test}.cpp LABELS server web)
    target_link_libraries(${test} PRIVATE KorvaneWeb)
endforeach()

# The page in Debian's Chromium, driven by puppeteer-core (tests/browser, `npm ci` by
# `make web-deps`), against the render server and korvane-demo; the server serves the page and
# the WebSocket itself.
find_program(KORVANE_NODE node)
find_program(KORVANE_CHROMIUM NAMES chromium-headless-shell chromium)
find_program(KORVANE_VNCSNAPSHOT vncsnapshot)
set(KORVANE_PUPPETEER ${PROJECT_SOURCE_DIR}/tests/browser/node_modules/puppeteer-core/package.json)
if(TARGET korvane-render-server AND TARGET korvane-demo AND KORVANE_WEB_PAGE AND KORVANE_NODE
   AND KORVANE_CHROMIUM AND KORVANE_VNCSNAPSHOT AND EXISTS ${KORVANE_PUPPETEER})
    set(work ${CMAKE_CURRENT_BINARY_DIR}/tst_web_browser)
    add_test(NAME tst_web_browser
             COMMAND ${KORVANE_NODE} tst_web_browser.mjs
                     --server $<TARGET_FILE:korvane-render-server> --demo $<TARGET_FILE:korvane-demo>
                     --chromium ${KORVANE_CHROMIUM} --work ${work} --screenshot ${work}/web.png
             WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/browser)
    # The browser, the server's renderer and the demo's: more than one slot.
    set_tests_properties(tst_web_browser PROPERTIES LABELS "browser;web;server" PROCESSORS 2
                         TIMEOUT 300 ENVIRONMENT "${KORVANE_TEST_ENV}")
    if(KORVANE_SANITIZE)
        set_property(TEST tst_web_browser APPEND PROPERTY ENVIRONMENT "GALLIUM_DRIVER=softpipe")
    endif()
elseif(KORVANE_REQUIRE_WEB)
    message(FATAL_ERROR "tst_web_browser needs node, chromium-headless-shell, vncsnapshot and "
            "tests/browser's npm packages (`make web-deps`)")
else()
    message(STATUS "tst_web_browser is left out: node, chromium-headless-shell, vncsnapshot or "
            "tests/browser's npm packages are missing")
endif()
