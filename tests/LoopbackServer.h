// SPDX-FileCopyrightText: 2026 The KorvaneGraphics authors
// SPDX-License-Identifier: BSD-3-Clause

#ifndef KORVANE_TESTS_LOOPBACKSERVER_H
#define KORVANE_TESTS_LOOPBACKSERVER_H

// What the remote tests' scripted servers share: RFB's big-endian numbers, and a listening
// socket on 127.0.0.1 whose thread hands each connection, one at a time, to the server's own
// function. Every wait is bounded: the accept loop looks at stopping() every 50 ms.

#include <QByteArray>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <thread>
#include <utility>

namespace remotetest {

inline QByteArray be16(unsigned value)
{
    QByteArray out(2, '\0');
    out[0] = char(value >> 8);
    out[1] = char(value);
    return out;
}

inline QByteArray be32(std::uint32_t value)
{
    return be16(value >> 16) + be16(value & 0xFFFF);
}

inline std::uint32_t readBe32(const QByteArray &bytes, int at)
{
    const auto *p = reinterpret_cast<const unsigned char *>(bytes.constData() + at);
    return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3];
}

class LoopbackListener
{
public:
    /// Called on the listener's thread with each accepted connection, which it closes after.
    using Serve = std::function<void(int fd)>;

    ~LoopbackListener() { stop(); }

    bool start(Serve serve)
    {
        m_serve = std::move(serve);
        m_listen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (m_listen < 0 || ::bind(m_listen, reinterpret_cast<sockaddr *>(&address), length) != 0
            || ::listen(m_listen, 4) != 0
            || ::getsockname(m_listen, reinterpret_cast<sockaddr *>(&address), &length) != 0)
            return false;
        m_port = ntohs(address.sin_port);
        m_thread = std::thread([this] { run(); });
        return true;
    }

    void stop()
    {
        m_stopping = true;
        if (m_thread.joinable())
            m_thread.join();
        if (m_listen >= 0)
            ::close(m_listen);
        m_listen = -1;
    }

    /// Ends the connection under way and the thread soon, from any thread; stop() still joins.
    void hangUp() { m_stopping = true; }
    const std::atomic<bool> &stopping() const { return m_stopping; }

    int port() const { return m_port; }
    int connections() const { return m_connections; }

private:
    void run()
    {
        while (!m_stopping) {
            pollfd fds {m_listen, POLLIN, 0};
            if (::poll(&fds, 1, 50) <= 0)
                continue;
            const int fd = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0)
                continue;
            ++m_connections;
            m_serve(fd);
            ::close(fd);
        }
    }

    Serve m_serve;
    int m_listen = -1;
    int m_port = 0;
    std::thread m_thread;
    std::atomic<bool> m_stopping {false};
    std::atomic<int> m_connections {0};
};

} // namespace remotetest

#endif // KORVANE_TESTS_LOOPBACKSERVER_H
