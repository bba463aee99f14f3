// SPDX-FileCopyrightText: 2026 The KorvaneGraphics authors
// SPDX-License-Identifier: BSD-3-Clause

#ifndef KORVANE_SERVER_WEB_WEBFRONT_H
#define KORVANE_SERVER_WEB_WEBFRONT_H

#include "HttpRequest.h"
#include "WebAssets.h"
#include "WebSocket.h"

#include <chrono>
#include <functional>
#include <memory>
#include <string>

namespace korvane {
namespace server {
namespace web {

/**
 * @brief The web side of one connection whose first bytes look like HTTP: it serves the
 * page's files, or turns the connection into a WebSocket that carries RFB.
 *
 * It does no I/O and keeps no clock: the transport that owns the connection (plain TCP, or
 * TLS once that is set up) feeds it what the client sends and sends what it answers.
 *
 * The call sequence, for one connection:
 * 1. isHttpStart() on the first bytes tells that they look like an HTTP request (a method and
 *    a space); then make one WebFront for the connection.
 * 2. onBytes() with everything the client sends, as it arrives, until the result is not
 *    NeedMore. The transport bounds the time: once requestTime has passed since the
 *    connection was accepted with no answer, it sends timeoutResponse() and closes.
 * 3. Respond: send `bytes`, then close the connection (one request per connection; a GET of a
 *    file, a HEAD, or any refusal).
 * 4. WebSocket: send `bytes` (the 101 answer). From then on the connection carries RFB inside
 *    WebSocket frames: pass `leftover` (bytes that came after the request's head), then every
 *    later read, through `stream->unwrap()`, hand the RFB bytes it gives to the RFB side and
 *    send its reply bytes to the client; wrap everything the RFB side sends with
 *    `stream->wrap()`. When unwrap() reports Closed or Failed, send its reply and close.
 *    RFB's own handshake, authentication included, then runs inside the WebSocket as on any
 *    connection.
 *
 * @code
 * WebFront front(assets, options);
 * WebFront::Result result = front.onBytes(data, size);
 * if (result.kind == WebFront::Kind::Respond) { send(result.bytes); close(); }
 * if (result.kind == WebFront::Kind::WebSocket) { send(result.bytes);
 * rfbOverWebSocket(std::move(result.stream), result.leftover); }
 * @endcode
 */
class WebFront
{
public:
    struct Options
    {
        /// The connection came over TLS: the origin the page has is https:.
        bool secure = false;
        /// Whether a Host (and the host of an Origin) may be served. A server that listens on
        /// a loopback address takes loopback names only, so that a page of another site whose
        /// name has been pointed at 127.0.0.1 (DNS rebinding) reaches nothing. Empty: any.
        std::function<bool(const std::string &host)> hostAllowed;
    };

    enum class Kind { NeedMore, Respond, WebSocket };

    struct Result
    {
        Kind kind = Kind::NeedMore;
        /// What to send: the response, or the 101 answer.
        std::string bytes;
        /// The status sent, for the log and tests; 0 with NeedMore.
        int status = 0;
        /// WebSocket: the bytes that followed the request's head, the stream's first.
        std::string leftover;
        /// WebSocket: the stream's framing.
        std::unique_ptr<WebSocketStream> stream;
    };

    /// The time a client has to send its request's head, from the connection's start.
    static constexpr std::chrono::seconds requestTime {10};
    static constexpr std::size_t maxHeadBytes = HttpRequestParser::defaultMaxHeadBytes;

    /// @p assets must outlive the WebFront.
    WebFront(const WebAssets &assets, Options options);

    /// Takes what the client sent; see the call sequence above. After a result other than
    /// NeedMore it is done and answers every call with NeedMore.
    Result onBytes(const char *data, std::size_t size);
    /// The answer for a client that did not finish its request within requestTime.
    std::string timeoutResponse() const;

    /// True when @p data (the first bytes of a connection, at least one) may be the start of
    /// an HTTP request: an upper-case method token and a space, or a prefix of one. False for
    /// what an RFB client or a TLS ClientHello sends first.
    static bool isHttpStart(const char *data, std::size_t size);

    /// The answer to one complete request head.
    Result respond(const HttpRequest &request) const;

private:
    Result refuse(int status) const;
    bool hostOk(const std::string &hostAndPort) const;

    const WebAssets &m_assets;
    Options m_options;
    HttpRequestParser m_parser;
    bool m_done = false;
};

} // namespace web
} // namespace server
} // namespace korvane

#endif // KORVANE_SERVER_WEB_WEBFRONT_H
