// SPDX-FileCopyrightText: 2026 The KorvaneGraphics authors
// SPDX-License-Identifier: BSD-3-Clause

#include "WebSocketClientStream.h"

#include "WebSocket.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace korvane {
namespace server {

namespace {

// The most payload one frame carries: a frame is built in memory before it goes.
constexpr std::size_t maxFrame = 64 * 1024;
// The most read from the connection at once; the payload it unwraps to is no larger.
constexpr std::size_t readChunk = 16 * 1024;

} // namespace

WebSocketClientStream::WebSocketClientStream(std::unique_ptr<ClientStream> inner,
                                             std::unique_ptr<web::WebSocketStream> framing,
                                             const std::string &leftover)
    : m_inner(std::move(inner)), m_framing(std::move(framing))
{
    unwrap(leftover.data(), leftover.size());
}

WebSocketClientStream::~WebSocketClientStream()
{
    if (m_framing->status() == web::WebSocketStream::Status::Open && m_header.empty()
        && m_frameLeft == 0) {
        m_replies += m_framing->close(web::closeCode::goingAway);
        sendReplies();
    }
}

void WebSocketClientStream::unwrap(const char *data, std::size_t size)
{
    if (size == 0 || m_ended)
        return;
    if (m_framing->unwrap(data, size, &m_payload, &m_replies) != web::WebSocketStream::Status::Open)
        m_ended = true;
    sendReplies();
}

void WebSocketClientStream::sendReplies()
{
    // Never inside a frame of ours: its payload must come first.
    while (!m_replies.empty() && m_header.empty() && m_frameLeft == 0) {
        const ssize_t sent = m_inner->write(m_replies.data(), m_replies.size());
        if (sent <= 0)
            return;
        m_replies.erase(0, std::size_t(sent));
    }
}

ssize_t WebSocketClientStream::read(void *buffer, std::size_t size)
{
    if (m_payload.empty() && !m_ended) {
        char chunk[readChunk];
        const ssize_t got = m_inner->read(chunk, sizeof chunk);
        if (got <= 0)
            return got;
        unwrap(chunk, std::size_t(got));
    }
    if (m_payload.empty()) {
        if (m_ended)
            return 0;
        // A frame's header alone, or a ping: no stream bytes yet.
        errno = EAGAIN;
        return -1;
    }
    const std::size_t count = std::min(size, m_payload.size());
    std::memcpy(buffer, m_payload.data(), count);
    m_payload.erase(0, count);
    return ssize_t(count);
}

bool WebSocketClientStream::finishHeader()
{
    while (!m_header.empty()) {
        const ssize_t sent = m_inner->write(m_header.data(), m_header.size());
        if (sent < 0 && errno != EAGAIN && errno != EINTR)
            return false;
        if (sent <= 0) {
            errno = EAGAIN;
            return false;
        }
        m_header.erase(0, std::size_t(sent));
    }
    return true;
}

ssize_t WebSocketClientStream::write(const void *data, std::size_t size)
{
    if (size == 0)
        return 0;
    if (!finishHeader())
        return -1;
    const char *bytes = static_cast<const char *>(data);
    if (m_frameLeft > 0) {
        // The rest of a frame that went out in part: the caller's bytes are its payload.
        const ssize_t sent = m_inner->write(bytes, std::min(size, m_frameLeft));
        if (sent > 0) {
            m_frameLeft -= std::size_t(sent);
            if (m_frameLeft == 0)
                sendReplies();
        }
        return sent;
    }
    sendReplies();
    if (!m_replies.empty()) {
        errno = EAGAIN;
        return -1;
    }
    const std::size_t payload = std::min(size, maxFrame);
    std::string frame;
    m_framing->wrap(bytes, payload, &frame);
    const std::size_t headerSize = frame.size() - payload;
    const ssize_t sent = m_inner->write(frame.data(), frame.size());
    if (sent <= 0)
        return sent;
    if (std::size_t(sent) < headerSize) {
        // Not even the header: the payload is not taken, and goes after the header's end.
        m_header = frame.substr(std::size_t(sent), headerSize - std::size_t(sent));
        m_frameLeft = payload;
        errno = EAGAIN;
        return -1;
    }
    const std::size_t taken = std::size_t(sent) - headerSize;
    m_frameLeft = payload - taken;
    if (taken == 0) {
        errno = EAGAIN;
        return -1;
    }
    return ssize_t(taken);
}

} // namespace server
} // namespace korvane
