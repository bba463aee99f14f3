// SPDX-FileCopyrightText: 2026 The KorvaneGraphics authors
// SPDX-License-Identifier: BSD-3-Clause

// fuzz_web: the render server's web side on hostile bytes. The first byte chooses what the rest
// is and how it is cut: an HTTP request to WebFront (and, after an upgrade, the WebSocket frames
// that follow it), or WebSocket frames straight to a stream. Whatever comes in, the answers
// keep their bounds and the framing never reads past what it was given.

#include "HttpRequest.h"
#include "WebFront.h"
#include "WebSocket.h"

#include <cstdint>
#include <cstdlib>
#include <string>

using namespace korvane::server::web;

namespace {

const WebAssets &assets()
{
    static const WebAssets table = [] {
        WebAssets made;
        made.add("index.html", "<!doctype html>");
        made.add("novnc/core/rfb.js", "export default class RFB {}");
        return made;
    }();
    return table;
}

void check(bool condition)
{
    if (!condition)
        std::abort();
}

void unwrapAll(WebSocketStream &stream, const std::uint8_t *data, std::size_t size,
               std::size_t piece)
{
    std::string payload, reply;
    for (std::size_t at = 0; at < size; at += piece) {
        const std::size_t take = std::min(piece, size - at);
        const std::size_t before = payload.size();
        stream.unwrap(reinterpret_cast<const char *>(data + at), take, &payload, &reply);
        // A stream gives at most the bytes it took.
        check(payload.size() - before <= take);
    }
    std::string wrapped;
    stream.wrap(payload.data(), payload.size(), &wrapped);
    check(payload.empty() || wrapped.size() > payload.size());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size < 1)
        return 0;
    const std::uint8_t mode = data[0];
    const std::size_t piece = std::size_t(mode >> 1) + 1;
    ++data;
    --size;
    if (mode & 1) {
        WebSocketStream stream;
        unwrapAll(stream, data, size, piece);
        return 0;
    }
    WebFront front(assets(), {false, [](const std::string &host) { return host == "127.0.0.1"; }});
    for (std::size_t at = 0; at < size; at += piece) {
        const std::size_t take = std::min(piece, size - at);
        WebFront::Result result = front.onBytes(reinterpret_cast<const char *>(data + at), take);
        if (result.kind == WebFront::Kind::NeedMore)
            continue;
        check(result.bytes.compare(0, 9, "HTTP/1.1 ") == 0);
        check(result.status >= 101 && result.status <= 505);
        if (result.kind == WebFront::Kind::WebSocket) {
            check(result.stream != nullptr && result.leftover.size() <= take);
            unwrapAll(*result.stream,
                      reinterpret_cast<const std::uint8_t *>(result.leftover.data()),
                      result.leftover.size(), piece);
            unwrapAll(*result.stream, data + at + take, size - at - take, piece);
        }
        return 0;
    }
    return 0;
}
