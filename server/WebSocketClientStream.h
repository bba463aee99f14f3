// SPDX-FileCopyrightText: 2026 The KorvaneGraphics authors
// SPDX-License-Identifier: BSD-3-Clause

#ifndef KORVANE_SERVER_WEBSOCKETCLIENTSTREAM_H
#define KORVANE_SERVER_WEBSOCKETCLIENTSTREAM_H

#include "ClientStream.h"

#include <cstddef>
#include <memory>
#include <string>

namespace korvane {
namespace server {

namespace web {
class WebSocketStream;
}

/**
 * @brief RFB inside a WebSocket, as a ClientStream: read() gives the payload of the client's
 * binary messages, write() sends binary frames.
 *
 * It keeps no output of its own beyond a frame's header: write() frames what it is given and
 * reports as taken only what went out, so that the caller, which keeps the rest at the front
 * of its buffer, goes on polling for POLLOUT and writing. A frame that went out in part is
 * finished from the caller's next bytes. Answers to the client's pings and Close go out when
 * no frame is half sent. Non-blocking, as the stream under it.
 *
 * @code
 * // after the 101 answer has gone out:
 * connection.stream = std::make_unique<WebSocketClientStream>(std::move(connection.stream),
 *                                                             std::move(result.stream),
 *                                                             result.leftover);
 * @endcode
 */
class WebSocketClientStream final : public ClientStream
{
public:
    /// @p leftover: what came after the request's head, the stream's first bytes.
    WebSocketClientStream(std::unique_ptr<ClientStream> inner,
                          std::unique_ptr<web::WebSocketStream> framing,
                          const std::string &leftover);
    /// Says goodbye with a Close frame, if one fits at once.
    ~WebSocketClientStream() override;

    WebSocketClientStream(const WebSocketClientStream &) = delete;
    WebSocketClientStream &operator=(const WebSocketClientStream &) = delete;

    int descriptor() const override { return m_inner->descriptor(); }
    ssize_t read(void *buffer, std::size_t size) override;
    ssize_t write(const void *data, std::size_t size) override;
    void shutdown() override { m_inner->shutdown(); }
    std::size_t pending() const override { return m_payload.size() + m_inner->pending(); }
    short pollEvents(short wanted) const override { return m_inner->pollEvents(wanted); }

private:
    void unwrap(const char *data, std::size_t size);
    // Sends what the framing has to say to the client, between frames only.
    void sendReplies();
    // Writes the rest of a frame's header; false while some of it is left.
    bool finishHeader();

    std::unique_ptr<ClientStream> m_inner;
    std::unique_ptr<web::WebSocketStream> m_framing;
    std::string m_payload;
    std::string m_replies;
    // The unsent end of a frame's header, and the payload bytes its frame still expects.
    std::string m_header;
    std::size_t m_frameLeft = 0;
    bool m_ended = false;
};

} // namespace server
} // namespace korvane

#endif // KORVANE_SERVER_WEBSOCKETCLIENTSTREAM_H
