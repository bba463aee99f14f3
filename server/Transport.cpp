// SPDX-FileCopyrightText: 2026 The KorvaneGraphics authors
// SPDX-License-Identifier: BSD-3-Clause

#include "Transport.h"

#include "ClientStream.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <vector>

// libvncserver writes an update straight into its socket and holds the client's sendMutex
// until the last byte is written, and the publisher needs every sendMutex to swap frames: a
// client that reads slowly would hold up everybody. So libvncserver writes into a local socket
// pair, and the pump moves the bytes between the pair and the client's own connection,
// queueing what the client has not taken yet. The queue is bounded: RFB sends an update only
// when asked, so a client that asks for more than two framebuffers' worth without reading it
// is dropped.

namespace korvane {
namespace server {

namespace {

// Bytes on their way to one side, sent from the front.
class Queue
{
public:
    std::size_t pending() const { return m_bytes.size() - m_at; }
    const char *front() const { return m_bytes.data() + m_at; }

    void append(const char *data, std::size_t count)
    {
        m_bytes.insert(m_bytes.end(), data, data + count);
    }

    void consume(std::size_t count)
    {
        m_at += count;
        if (m_at == m_bytes.size()) {
            clear();
        } else if (m_at > (std::size_t(1) << 20) && m_at > m_bytes.size() / 2) {
            m_bytes.erase(m_bytes.begin(), m_bytes.begin() + static_cast<std::ptrdiff_t>(m_at));
            m_at = 0;
        }
    }

    void clear()
    {
        m_bytes.clear();
        m_at = 0;
    }

private:
    std::vector<char> m_bytes;
    std::size_t m_at = 0;
};

bool transient()
{
    return errno == EAGAIN || errno == EINTR;
}

// Whether a side stays open after a read or a write that returned @p result.
bool readKeepsOpen(ssize_t result)
{
    return result > 0 || (result < 0 && transient());
}

bool writeKeepsOpen(ssize_t result)
{
    return result >= 0 || transient();
}

// libvncserver answers on the pair within moments; it is only ever slow when it is going away.
constexpr std::chrono::seconds innerHandshakeTime(10);

// Reads (@p read) or writes exactly @p size bytes on the non-blocking @p fd before the
// deadline.
bool exact(int fd, char *data, std::size_t size, bool read,
           std::chrono::steady_clock::time_point deadline)
{
    while (size > 0) {
        const ssize_t done = read ? ::read(fd, data, size) : ::write(fd, data, size);
        if (done > 0) {
            data += done;
            size -= std::size_t(done);
            continue;
        }
        if (done == 0 || !transient())
            return false;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return false;
        pollfd ready {fd, short(read ? POLLIN : POLLOUT), 0};
        if (poll(&ready, 1, int(left.count())) < 0 && errno != EINTR)
            return false;
    }
    return true;
}

} // namespace

Transport::Transport(std::unique_ptr<ClientStream> stream,
                     std::function<std::size_t()> framebufferBytes, std::string initialBytes)
    : m_stream(std::move(stream)),
      m_framebufferBytes(std::move(framebufferBytes)),
      m_initialBytes(std::move(initialBytes))
{ }

Transport::~Transport()
{
    if (m_thread.joinable())
        m_thread.join();
    else if (m_pairFd >= 0)
        close(m_pairFd);
}

int Transport::open()
{
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0)
        return -1;
    m_pairFd = pair[1];
    return pair[0];
}

void Transport::start()
{
    m_thread = std::thread([this] { pump(); });
}

bool Transport::interrupt()
{
    std::lock_guard<std::mutex> lock(m_streamMutex);
    if (!m_streamOpen)
        return false;
    // The descriptor stays open, the pump's to close: its reads and writes fail at once.
    m_stream->shutdown();
    return true;
}

bool Transport::innerHandshake(int fd)
{
    const auto deadline = std::chrono::steady_clock::now() + innerHandshakeTime;
    // Our version goes first: libvncserver looks at a new connection's first bytes for a
    // WebSocket or TLS start and waits for them a while if there are none.
    char version[] = "RFB 003.008\n";
    char theirs[12];
    if (!exact(fd, version, 12, false, deadline) || !exact(fd, theirs, 12, true, deadline)
        || std::string(theirs, 11).compare(0, 8, "RFB 003.") != 0)
        return false;
    unsigned char count = 0;
    char types[255];
    if (!exact(fd, reinterpret_cast<char *>(&count), 1, true, deadline) || count == 0
        || !exact(fd, types, count, true, deadline))
        return false;
    // libvncserver has no password of its own: None is all it may offer.
    if (count != 1 || types[0] != 1)
        return false;
    char none = 1;
    char result[4];
    return exact(fd, &none, 1, false, deadline) && exact(fd, result, 4, true, deadline)
        && std::string(result, 4) == std::string(4, '\0');
}

void Transport::pump()
{
    ClientStream &client = *m_stream;
    const int inner = m_pairFd;
    fcntl(inner, F_SETFL, fcntl(inner, F_GETFL) | O_NONBLOCK);
    Queue toClient, toServer;
    bool clientOpen = true, serverOpen = true, serverInputShut = false;
    if (innerHandshake(inner)) {
        toServer.append(m_initialBytes.data(), m_initialBytes.size());
    } else {
        // Nothing of the client's ever reaches a libvncserver that did not take it as agreed.
        clientOpen = false;
        serverOpen = false;
    }
    std::vector<char> buffer(256 * 1024);
    while (serverOpen || (clientOpen && toClient.pending() > 0)) {
        const std::size_t limit = 2 * m_framebufferBytes() + (4u << 20);
        const bool wantRead = clientOpen && toServer.pending() < (1u << 20);
        const bool wantWrite = clientOpen && toClient.pending() > 0;
        // A TLS stream may need the other direction for either, and may hold decrypted bytes
        // that poll() cannot see: those are read without waiting.
        const short readEvents = client.pollEvents(POLLIN);
        const short writeEvents = client.pollEvents(POLLOUT);
        const bool readable = wantRead && client.pending() > 0;
        pollfd fds[2]
            = {{clientOpen ? client.descriptor() : -1, 0, 0}, {serverOpen ? inner : -1, 0, 0}};
        if (wantRead)
            fds[0].events |= readEvents;
        if (wantWrite)
            fds[0].events |= writeEvents;
        if (serverOpen)
            fds[1].events |= POLLIN;
        if (serverOpen && toServer.pending() > 0)
            fds[1].events |= POLLOUT;
        if (poll(fds, 2, readable ? 0 : 1000) < 0 && errno != EINTR)
            break;
        // The end of the connection is read whatever the queue holds, as it frees no room.
        const bool ended = fds[0].revents & (POLLHUP | POLLERR);
        if (clientOpen && (readable || ended || (wantRead && (fds[0].revents & readEvents)))) {
            const ssize_t got = client.read(buffer.data(), buffer.size());
            if (got > 0)
                toServer.append(buffer.data(), std::size_t(got));
            clientOpen = readKeepsOpen(got);
        }
        if (clientOpen && wantWrite && (ended || (fds[0].revents & writeEvents))) {
            const ssize_t sent = client.write(toClient.front(), toClient.pending());
            if (sent > 0)
                toClient.consume(std::size_t(sent));
            clientOpen = writeKeepsOpen(sent);
        }
        if (serverOpen && (fds[1].revents & (POLLIN | POLLHUP | POLLERR))) {
            const ssize_t got = read(inner, buffer.data(), buffer.size());
            if (got > 0)
                toClient.append(buffer.data(), std::size_t(got));
            serverOpen = readKeepsOpen(got);
        }
        if (serverOpen && (fds[1].revents & POLLOUT)) {
            const ssize_t sent = write(inner, toServer.front(), toServer.pending());
            if (sent > 0)
                toServer.consume(std::size_t(sent));
            serverOpen = writeKeepsOpen(sent);
        }
        // The client has gone, or takes too little of what it asked for: libvncserver sees
        // the end of its connection once it has what the client sent before.
        if (toClient.pending() > limit) {
            clientOpen = false;
            toClient.clear();
        }
        if (!clientOpen && serverOpen && !serverInputShut && toServer.pending() == 0) {
            shutdown(inner, SHUT_RDWR);
            serverInputShut = true;
        }
    }
    {
        std::lock_guard<std::mutex> lock(m_streamMutex);
        m_streamOpen = false;
    }
    m_stream.reset();
    close(inner);
    m_pairFd = -1;
    m_finished = true;
}

} // namespace server
} // namespace korvane
