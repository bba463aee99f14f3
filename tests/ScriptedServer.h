// SPDX-FileCopyrightText: 2026 The KorvaneGraphics authors
// SPDX-License-Identifier: BSD-3-Clause

#ifndef KORVANE_TESTS_SCRIPTEDSERVER_H
#define KORVANE_TESTS_SCRIPTEDSERVER_H

// A scripted RFB server on 127.0.0.1: each connection runs the test's script on the server's
// thread, with reads and writes that give up after a bound and when the server stops.

#include "LoopbackServer.h"

#include <QByteArray>
#include <QString>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <thread>
#include <vector>

namespace remotetest {

/// One client's connection, as a script sees it.
class ScriptedPeer
{
public:
    ScriptedPeer(int fd, const std::atomic<bool> &stopping) : m_fd(fd), m_stopping(stopping) { }

    bool send(const QByteArray &bytes)
    {
        const char *at = bytes.constData();
        std::size_t left = std::size_t(bytes.size());
        while (left > 0) {
            const ssize_t sent = ::send(m_fd, at, left, MSG_NOSIGNAL);
            if (sent <= 0)
                return false;
            at += sent;
            left -= std::size_t(sent);
        }
        return true;
    }

    /// Reads exactly @p size bytes within 10 s.
    bool read(int size, QByteArray *out)
    {
        out->resize(size);
        int at = 0;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (at < size && !m_stopping && std::chrono::steady_clock::now() < deadline) {
            pollfd fds {m_fd, POLLIN, 0};
            if (::poll(&fds, 1, 50) <= 0)
                continue;
            const ssize_t got = ::recv(m_fd, out->data() + at, std::size_t(size - at), 0);
            if (got <= 0)
                return false;
            at += int(got);
        }
        return at == size;
    }

    /// RFB 3.8 up to the security types; the client's choice goes in @p chosen.
    bool offerSecurity(const QByteArray &types, int *chosen)
    {
        QByteArray version, choice;
        if (!send(QByteArrayLiteral("RFB 003.008\n")) || !read(12, &version)
            || !send(char(types.size()) + types) || !read(1, &choice))
            return false;
        *chosen = uchar(choice[0]);
        return true;
    }

    /// SecurityResult OK, then ClientInit and a 64×64 ServerInit named "scripted"; then the
    /// client's SetPixelFormat and SetEncodings, whose encodings go into encodings.
    bool finishHandshake()
    {
        QByteArray clientInit;
        if (!send(be32(0)) || !read(1, &clientInit))
            return false;
        // 32 bits a pixel, depth 24, little-endian, true colour, red in the lowest byte.
        QByteArray init = be16(64) + be16(64);
        init += QByteArray("\x20\x18\x00\x01", 4) + be16(255) + be16(255) + be16(255);
        init += QByteArray("\x00\x08\x10\x00\x00\x00", 6);
        init += be32(8) + QByteArrayLiteral("scripted");
        QByteArray pixelFormat, header, list;
        if (!send(init) || !read(20, &pixelFormat) || !read(4, &header))
            return false;
        const int count = (uchar(header[2]) << 8) | uchar(header[3]);
        if (!read(4 * count, &list))
            return false;
        for (int i = 0; i < count; ++i)
            encodings.push_back(std::int32_t(readBe32(list, 4 * i)));
        return true;
    }

    /// Reads client messages until a ClientCutText, whose signed length and data it gives;
    /// false when the connection ends or nothing comes within the read bound.
    bool readClientCutText(std::int32_t *length, QByteArray *data)
    {
        for (;;) {
            QByteArray type, rest;
            if (!read(1, &type))
                return false;
            switch (uchar(type[0])) {
            case 0: // SetPixelFormat
                if (!read(19, &rest))
                    return false;
                break;
            case 2: // SetEncodings
                if (!read(3, &rest) || !read(4 * ((uchar(rest[1]) << 8) | uchar(rest[2])), &rest))
                    return false;
                break;
            case 3: // FramebufferUpdateRequest
                if (!read(9, &rest))
                    return false;
                break;
            case 4: // KeyEvent
                if (!read(7, &rest))
                    return false;
                break;
            case 5: // PointerEvent
                if (!read(5, &rest))
                    return false;
                break;
            case 6: { // ClientCutText
                if (!read(7, &rest))
                    return false;
                *length = std::int32_t(readBe32(rest, 3));
                const std::int64_t size = *length < 0 ? -std::int64_t(*length) : *length;
                return read(int(size), data);
            }
            default:
                return false; // nothing else is sent to a server that says nothing
            }
        }
    }

    /// Waits until the client closes the connection, or the server stops.
    bool waitForClose()
    {
        char buffer[256];
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!m_stopping && std::chrono::steady_clock::now() < deadline) {
            pollfd fds {m_fd, POLLIN, 0};
            if (::poll(&fds, 1, 50) <= 0)
                continue;
            if (::recv(m_fd, buffer, sizeof buffer, 0) <= 0)
                return true;
        }
        return false;
    }

    std::vector<std::int32_t> encodings;

private:
    int m_fd;
    const std::atomic<bool> &m_stopping;
};

/// Runs @p script for each client that connects, one at a time, until stopped.
class ScriptedServer
{
public:
    using Script = std::function<void(ScriptedPeer &)>;

    ~ScriptedServer() { stop(); }

    bool start(Script script)
    {
        m_script = std::move(script);
        return m_listener.start([this](int fd) {
            ScriptedPeer peer(fd, m_listener.stopping());
            m_script(peer);
        });
    }

    void stop() { m_listener.stop(); }

    QString url() const { return QStringLiteral("vnc://127.0.0.1:%1").arg(m_listener.port()); }
    int connections() const { return m_listener.connections(); }

private:
    Script m_script;
    LoopbackListener m_listener; // last: its thread ends before the rest goes
};

} // namespace remotetest

#endif // KORVANE_TESTS_SCRIPTEDSERVER_H
