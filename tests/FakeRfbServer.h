// SPDX-FileCopyrightText: 2026 The KorvaneGraphics authors
// SPDX-License-Identifier: BSD-3-Clause

#ifndef KORVANE_TESTS_FAKERFBSERVER_H
#define KORVANE_TESTS_FAKERFBSERVER_H

// A scripted RFB server on 127.0.0.1 for the remote tests, one connection at a time, each given
// the same script: the handshake (protocol version, the one security type offered, the
// SecurityResult and its reason), then bytes sent at once, bytes sent a few at a time, and
// silence or the end of the connection. It reads what the client sends message by message and
// counts its part queries. Every wait is bounded, and stop() ends it within a poll interval.

#include "LoopbackServer.h"

#include <QByteArray>
#include <QString>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

namespace remotetest {

// A FramebufferUpdate header for @p rects rectangles.
inline QByteArray update(unsigned rects)
{
    return QByteArray(1, '\0') + QByteArray(1, '\0') + be16(rects);
}

inline QByteArray rect(unsigned x, unsigned y, unsigned w, unsigned h, qint32 encoding)
{
    return be16(x) + be16(y) + be16(w) + be16(h) + be32(quint32(encoding));
}

inline QByteArray rawPixels(unsigned w, unsigned h, char value = char(0x7f))
{
    return QByteArray(int(4 * w * h), value);
}

inline QByteArray privateMessage(unsigned char subtype)
{
    return QByteArray(1, char(0xE4)) + QByteArray(1, char(subtype));
}

inline QByteArray hello()
{
    return privateMessage(1) + be16(1) + be32(256);
}

inline QByteArray replyHeader(quint32 serial, quint32 count, quint32 bodyBytes)
{
    return privateMessage(3) + be16(0) + be32(serial) + be32(count) + be32(bodyBytes);
}

class FakeServer
{
public:
    struct Script
    {
        int width = 64, height = 64;
        quint32 nameLength = 7; // of "hostile"; more is claimed than sent when larger
        QByteArray bytes; // sent after ServerInit
        bool closeAfter = true; // else silence, reading what the client sends
        QByteArray trickled; // after bytes: trickleChunk bytes every trickleMs
        int trickleChunk = 4;
        int trickleMs = 20;
        QByteArray version = QByteArrayLiteral("RFB 003.008\n");
        int security = 1; // the one type offered: 1 none, 2 VNC authentication, 0 a refusal
        quint32 securityResult = 0; // 0 is OK
        QByteArray failReason; // after a refusal, or a failed SecurityResult in 3.8
    };

    ~FakeServer() { stop(); }

    bool start(const Script &script)
    {
        m_script = script;
        return m_listener.start([this](int fd) { serve(fd); });
    }

    void stop() { m_listener.stop(); }

    // Ends the connection and the server's thread soon, from any thread; stop() still joins.
    void hangUp() { m_listener.hangUp(); }

    /// Sends @p bytes on the connection under way, once the script has been sent.
    void sendLater(const QByteArray &bytes)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_later += bytes;
    }

    QString url() const { return QStringLiteral("vnc://127.0.0.1:%1").arg(m_listener.port()); }
    int connections() const { return m_listener.connections(); }
    int handshakes() const { return m_handshakes; }
    int partQueries() const { return m_partQueries; }
    bool scriptSent() const { return m_scriptSent; }
    bool clientClosed() const { return m_clientClosed; }

private:
    bool sendAll(int fd, const QByteArray &bytes)
    {
        const char *at = bytes.constData();
        std::size_t left = std::size_t(bytes.size());
        while (left > 0) {
            const ssize_t sent = ::send(fd, at, left, MSG_NOSIGNAL);
            if (sent <= 0)
                return false;
            at += sent;
            left -= std::size_t(sent);
        }
        return true;
    }

    bool readExact(int fd, QByteArray *bytes)
    {
        int at = 0;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (at < bytes->size() && !m_listener.stopping()
               && std::chrono::steady_clock::now() < deadline) {
            pollfd fds {fd, POLLIN, 0};
            if (::poll(&fds, 1, 50) <= 0)
                continue;
            const ssize_t got = ::recv(fd, bytes->data() + at, std::size_t(bytes->size() - at), 0);
            if (got <= 0)
                return false;
            at += int(got);
        }
        return at == bytes->size();
    }

    bool readAll(int fd, int size)
    {
        QByteArray bytes(size, '\0');
        return size == 0 || readExact(fd, &bytes);
    }

    bool refuse(int fd, bool withReason)
    {
        if (withReason)
            sendAll(fd, be32(quint32(m_script.failReason.size())) + m_script.failReason);
        return false;
    }

    bool handshake(int fd)
    {
        const Script &s = m_script;
        const bool v33 = s.version == QByteArrayLiteral("RFB 003.003\n");
        if (!sendAll(fd, s.version) || !readAll(fd, 12))
            return false;
        if (v33 ? !sendAll(fd, be32(quint32(s.security)))
                : !sendAll(fd,
                           s.security == 0 ? QByteArray(1, '\0')
                                           : QByteArray(1, '\1') + char(s.security)))
            return false;
        if (s.security == 0)
            return refuse(fd, true);
        if (!v33 && !readAll(fd, 1))
            return false;
        if (s.security == 2 && (!sendAll(fd, QByteArray(16, '\x5a')) || !readAll(fd, 16)))
            return false;
        if (s.security == 2 || !v33) {
            if (!sendAll(fd, be32(s.securityResult)))
                return false;
            if (s.securityResult != 0)
                return refuse(fd, !v33 && !s.failReason.isEmpty());
        }
        if (!readAll(fd, 1))
            return false;
        // 32 bits a pixel, depth 24, little-endian, true colour, red in the lowest byte.
        QByteArray init = be16(unsigned(s.width)) + be16(unsigned(s.height));
        init += QByteArray("\x20\x18\x00\x01", 4) + be16(255) + be16(255) + be16(255);
        init += QByteArray("\x00\x08\x10\x00\x00\x00", 6);
        init += be32(s.nameLength) + QByteArrayLiteral("hostile");
        return sendAll(fd, init);
    }

    // Reads one message of the client's; false at the end of the connection.
    bool readMessage(int fd)
    {
        QByteArray type(1, '\0');
        if (!readExact(fd, &type))
            return false;
        int rest = 0;
        switch (uchar(type[0])) {
        case 0: // SetPixelFormat
            rest = 19;
            break;
        case 2: { // SetEncodings
            QByteArray header(3, '\0');
            if (!readExact(fd, &header))
                return false;
            rest = 4 * ((uchar(header[1]) << 8) | uchar(header[2]));
            break;
        }
        case 3: // FramebufferUpdateRequest
            rest = 9;
            break;
        case 4: // KeyEvent
            rest = 7;
            break;
        case 5: // PointerEvent
            rest = 5;
            break;
        case 6: { // ClientCutText
            QByteArray header(7, '\0');
            if (!readExact(fd, &header))
                return false;
            rest = int(std::min<quint32>(quint32(uchar(header[3])) << 24 | uchar(header[4]) << 16
                                             | uchar(header[5]) << 8 | uchar(header[6]),
                                         1u << 20));
            break;
        }
        case 0xE4: // the part query
            ++m_partQueries;
            rest = 23;
            break;
        case 251: { // SetDesktopSize
            QByteArray header(7, '\0');
            if (!readExact(fd, &header))
                return false;
            rest = 16 * uchar(header[5]);
            break;
        }
        default:
            return false;
        }
        return readAll(fd, rest);
    }

    void serve(int fd)
    {
        if (!handshake(fd))
            return;
        ++m_handshakes;
        // What the client sends at once: SetPixelFormat, SetEncodings and its first update
        // request. Cutting the connection before they are in would fail the handshake instead.
        for (int i = 0; i < 3; ++i) {
            if (!readMessage(fd))
                return;
        }
        if (!sendAll(fd, m_script.bytes))
            return;
        for (int at = 0; at < m_script.trickled.size() && !m_listener.stopping();
             at += m_script.trickleChunk) {
            std::this_thread::sleep_for(std::chrono::milliseconds(m_script.trickleMs));
            if (!sendAll(fd, m_script.trickled.mid(at, m_script.trickleChunk)))
                return;
        }
        m_scriptSent = true;
        if (m_script.closeAfter)
            return;
        while (!m_listener.stopping()) {
            QByteArray later;
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                later.swap(m_later);
            }
            if (!later.isEmpty() && !sendAll(fd, later))
                return;
            pollfd fds {fd, POLLIN, 0};
            if (::poll(&fds, 1, 20) <= 0)
                continue;
            if (!readMessage(fd)) {
                m_clientClosed = true;
                return;
            }
        }
    }

    Script m_script;
    std::mutex m_mutex;
    QByteArray m_later; // under m_mutex
    std::atomic<int> m_handshakes {0};
    std::atomic<int> m_partQueries {0};
    std::atomic<bool> m_scriptSent {false};
    std::atomic<bool> m_clientClosed {false};
    LoopbackListener m_listener; // last: its thread ends before the rest goes
};

} // namespace remotetest

#endif // KORVANE_TESTS_FAKERFBSERVER_H
