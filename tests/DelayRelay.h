// SPDX-FileCopyrightText: 2026 The KorvaneGraphics authors
// SPDX-License-Identifier: BSD-3-Clause

#ifndef KORVANE_TESTS_DELAYRELAY_H
#define KORVANE_TESTS_DELAYRELAY_H

// A slow link made in user space: a TCP relay on loopback that passes every chunk it reads on
// to the other side once a fixed delay has passed since it came, in each direction, in order.
// What waits in each direction is bounded: past the bound the relay reads no more from that
// side, so TCP's own flow control slows the sender, as on a real link. One thread of its own
// serves every connection; the destructor stops and joins it. It can keep a copy of what it
// passes on, for a test to search.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace korvane {
namespace test {

class DelayRelay
{
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::size_t maxQueuedBytes = 16 * 1024 * 1024;
    static constexpr std::size_t maxRecordedBytes = 64 * 1024 * 1024;

    DelayRelay(std::chrono::milliseconds delay, int targetPort)
        : m_delay(delay), m_targetPort(targetPort)
    { }

    ~DelayRelay()
    {
        m_stop = true;
        if (m_wakeFd >= 0) {
            const std::uint64_t one = 1;
            [[maybe_unused]] const ssize_t written = write(m_wakeFd, &one, sizeof one);
        }
        if (m_thread.joinable())
            m_thread.join();
        for (const auto &link : m_links)
            link->close();
        if (m_listenFd >= 0)
            ::close(m_listenFd);
        if (m_wakeFd >= 0)
            ::close(m_wakeFd);
    }

    // Listens on a free loopback port.
    bool start()
    {
        m_wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        m_listenFd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (m_wakeFd < 0 || m_listenFd < 0)
            return false;
        sockaddr_in address = loopback(0);
        socklen_t length = sizeof address;
        if (bind(m_listenFd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0
            || listen(m_listenFd, 16) != 0
            || getsockname(m_listenFd, reinterpret_cast<sockaddr *>(&address), &length) != 0)
            return false;
        m_port = ntohs(address.sin_port);
        m_thread = std::thread([this] { run(); });
        return true;
    }

    int port() const { return m_port; }
    // Keeps a copy of every byte passed on, up to maxRecordedBytes each way; call before
    // start().
    void record() { m_recording = true; }
    // What was passed on so far to the clients (@p toClients) or to the server.
    std::string recorded(bool toClients) const
    {
        std::lock_guard<std::mutex> lock(m_recordMutex);
        return toClients ? m_recordedToClients : m_recordedToServer;
    }
    // Bytes passed on so far from the server to the clients, and the other way.
    std::int64_t bytesToClients() const { return m_toClients; }
    std::int64_t bytesToServer() const { return m_toServer; }

private:
    struct Chunk
    {
        Clock::time_point due;
        std::vector<char> bytes;
        std::size_t sent = 0;
    };

    struct Direction
    {
        int from = -1, to = -1;
        std::deque<Chunk> queue;
        std::size_t queued = 0;
        bool ended = false; // the sender closed its side
        bool shut = false; // and all it sent has been passed on
    };

    struct Link
    {
        Direction up, down; // client to server, server to client
        bool failed = false;
        void close()
        {
            if (up.from >= 0)
                ::close(up.from);
            if (up.to >= 0)
                ::close(up.to);
            up.from = up.to = down.from = down.to = -1;
        }
        bool finished() const { return failed || (up.shut && down.shut); }
    };

    static sockaddr_in loopback(int port)
    {
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(std::uint16_t(port));
        return address;
    }

    void accept()
    {
        const int client = accept4(m_listenFd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (client < 0)
            return;
        // The relay connects to the server while the client waits: loopback answers at once.
        const int server = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const sockaddr_in address = loopback(m_targetPort);
        if (server < 0
            || connect(server, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0) {
            ::close(client);
            if (server >= 0)
                ::close(server);
            return;
        }
        fcntl(server, F_SETFL, fcntl(server, F_GETFL) | O_NONBLOCK);
        const int on = 1;
        setsockopt(server, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        auto link = std::make_unique<Link>();
        link->up.from = client;
        link->up.to = server;
        link->down.from = server;
        link->down.to = client;
        m_links.push_back(std::move(link));
    }

    // Reads what the sender has, stamped with the time it is due on the other side.
    bool receive(Direction &direction, Clock::time_point now)
    {
        char buffer[64 * 1024];
        const ssize_t got = recv(direction.from, buffer, sizeof buffer, 0);
        if (got > 0) {
            direction.queue.push_back({now + m_delay, std::vector<char>(buffer, buffer + got), 0});
            direction.queued += std::size_t(got);
            return true;
        }
        if (got == 0) {
            direction.ended = true;
            return true;
        }
        return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
    }

    // Passes on every chunk that is due, as far as the receiver takes it.
    bool deliver(Direction &direction, Clock::time_point now, std::atomic<std::int64_t> &count,
                 std::string &recording)
    {
        while (!direction.queue.empty() && direction.queue.front().due <= now) {
            Chunk &chunk = direction.queue.front();
            const ssize_t sent = send(direction.to, chunk.bytes.data() + chunk.sent,
                                      chunk.bytes.size() - chunk.sent, MSG_NOSIGNAL);
            if (sent < 0)
                return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
            if (m_recording) {
                std::lock_guard<std::mutex> lock(m_recordMutex);
                if (recording.size() < maxRecordedBytes)
                    recording.append(chunk.bytes.data() + chunk.sent, std::size_t(sent));
            }
            chunk.sent += std::size_t(sent);
            direction.queued -= std::size_t(sent);
            count += sent;
            if (chunk.sent < chunk.bytes.size())
                return true;
            direction.queue.pop_front();
        }
        if (direction.ended && direction.queue.empty() && !direction.shut) {
            shutdown(direction.to, SHUT_WR);
            direction.shut = true;
        }
        return true;
    }

    void run()
    {
        while (!m_stop) {
            const Clock::time_point now = Clock::now();
            std::vector<pollfd> fds = {{m_wakeFd, POLLIN, 0}, {m_listenFd, POLLIN, 0}};
            Clock::time_point next = now + std::chrono::milliseconds(50);
            for (const auto &link : m_links) {
                for (Direction *d : {&link->up, &link->down}) {
                    short events = 0;
                    if (!d->ended && d->queued < maxQueuedBytes)
                        events |= POLLIN;
                    fds.push_back({d->from, events, 0});
                    if (!d->queue.empty()) {
                        if (d->queue.front().due <= now)
                            fds.push_back({d->to, POLLOUT, 0});
                        else
                            next = std::min(next, d->queue.front().due);
                    }
                }
            }
            const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(next - now);
            poll(fds.data(), fds.size(), int(std::clamp<long long>(wait.count() + 1, 1, 50)));
            if (fds[1].revents & POLLIN)
                accept();
            const Clock::time_point after = Clock::now();
            for (const auto &link : m_links) {
                for (Direction *d : {&link->up, &link->down}) {
                    if (!d->ended && d->queued < maxQueuedBytes && !receive(*d, after))
                        link->failed = true;
                }
                if (!deliver(link->up, after, m_toServer, m_recordedToServer)
                    || !deliver(link->down, after, m_toClients, m_recordedToClients))
                    link->failed = true;
            }
            for (auto it = m_links.begin(); it != m_links.end();) {
                if ((*it)->finished()) {
                    (*it)->close();
                    it = m_links.erase(it);
                } else {
                    ++it;
                }
            }
            if (fds[0].revents & POLLIN) {
                std::uint64_t count;
                [[maybe_unused]] const ssize_t got = read(m_wakeFd, &count, sizeof count);
            }
        }
    }

    const std::chrono::milliseconds m_delay;
    const int m_targetPort;
    int m_listenFd = -1;
    int m_wakeFd = -1;
    int m_port = -1;
    std::atomic<bool> m_stop {false};
    std::atomic<std::int64_t> m_toClients {0};
    std::atomic<std::int64_t> m_toServer {0};
    bool m_recording = false;
    mutable std::mutex m_recordMutex;
    std::string m_recordedToClients;
    std::string m_recordedToServer;
    std::vector<std::unique_ptr<Link>> m_links; // the relay thread's only
    std::thread m_thread;
};

} // namespace test
} // namespace korvane

#endif // KORVANE_TESTS_DELAYRELAY_H
