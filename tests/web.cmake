# SPDX-FileCopyrightText: 2026 The KorvaneGraphics authors
# SPDX-License-Identifier: BSD-3-Clause

# The render server's web side without a network: the request parser, the answers, the page's
# files and the WebSocket framing.
foreach(test tst_web_http tst_web_websocket)
    korvane_add_test(${test} SOURCES ${test}.cpp LABELS server web)
    target_link_libraries(${test} PRIVATE KorvaneWeb)
endforeach()
