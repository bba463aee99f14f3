// SPDX-FileCopyrightText: 2026 The KorvaneGraphics authors
// SPDX-License-Identifier: BSD-3-Clause

#ifndef KORVANE_SERVER_CLIENTSTREAM_H
#define KORVANE_SERVER_CLIENTSTREAM_H

#include <sys/types.h>

#include <cstddef>
#include <memory>
#include <string>

namespace korvane {
namespace server {

/**
 * @brief The client's side of a connection, as the transport relays it.
 *
 * A plain socket today; a stream that decrypts on the way (after a handshake done before
 * libvncserver sees the connection) can take its place without the transport changing.
 * Non-blocking: read() and write() never wait.
 */
class ClientStream
{
public:
    virtual ~ClientStream() = default;

    /// The descriptor whose readiness poll() reports.
    virtual int descriptor() const = 0;
    /// As read(2): the bytes read, 0 at the stream's end, -1 with errno (EAGAIN: none now).
    virtual ssize_t read(void *buffer, std::size_t size) = 0;
    /// As write(2): the bytes written, -1 with errno (EAGAIN: no room now).
    virtual ssize_t write(const void *data, std::size_t size) = 0;
    /// Ends the connection at once, from any thread, while another thread may be reading
    /// or writing: those calls fail from then on. The descriptor stays open.
    virtual void shutdown() = 0;
    /// Bytes that read() gives without the descriptor becoming readable (a TLS session's
    /// decrypted records): the caller reads them before it polls again.
    virtual std::size_t pending() const { return 0; }
    /// The poll() events that serve the caller's wish (POLLIN to read, POLLOUT to write): a
    /// TLS session may need the other direction first.
    virtual short pollEvents(short wanted) const { return wanted; }
};

/// A connected socket, owned: closed with the stream.
class SocketStream final : public ClientStream
{
public:
    /// Makes @p fd non-blocking.
    explicit SocketStream(int fd);
    ~SocketStream() override;

    SocketStream(const SocketStream &) = delete;
    SocketStream &operator=(const SocketStream &) = delete;

    int descriptor() const override { return m_fd; }
    ssize_t read(void *buffer, std::size_t size) override;
    ssize_t write(const void *data, std::size_t size) override;
    void shutdown() override;

private:
    int m_fd;
};

/// A connection: its stream and the peer's names.
struct Connection
{
    std::unique_ptr<ClientStream> stream;
    /// The peer as printed: `127.0.0.1:40000`, `[::1]:40000` or `unix`.
    std::string address;
    /// The peer without its port (an IPv6 peer's /64), which its unfinished connections and
    /// failed authentications are counted by.
    std::string authKey;
    /// The peer is on this machine: a loopback address or a Unix socket.
    bool local = false;
    /// What the client sent after its handshake and the session must read first: its
    /// ClientInit, once the front door has authenticated it.
    std::string initialBytes;
};

} // namespace server
} // namespace korvane

#endif // KORVANE_SERVER_CLIENTSTREAM_H
