// SPDX-FileCopyrightText: 2026 The KorvaneGraphics authors
// SPDX-License-Identifier: BSD-3-Clause

#include "RfbStallWatch.h"

#include <chrono>
#include <system_error>

#include <fcntl.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace korvane::remote {

namespace {

// Polls the session's socket from a background thread, four times a second, and shuts the
// connection down when a message stays open for ten seconds without new bytes. The network
// thread's calls and the loop in run() share their state under one mutex, which the loop gives up
// only while it waits on the condition variable. watch() comes first, messageBegins() and
// messageEnds() then bracket each read, and cut() keeps its answer after unwatch(), until the next
// watch().
constexpr auto checkInterval = std::chrono::milliseconds(250);

} // namespace

StallWatch::StallWatch() = default;

StallWatch::~StallWatch()
{
    {
        // Released before the join: run() needs the mutex to see m_quit and leave its loop.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_quit = true;
    }
    m_condition.notify_all();
    if (m_thread.joinable())
        m_thread.join();
    unwatch();
}

bool StallWatch::watch(int fd)
{
    // Called before the lock is taken, as unwatch() locks the same non-recursive mutex.
    unwatch();
    std::lock_guard<std::mutex> lock(m_mutex);
    m_cut = false;
    m_inMessage = false;
    if (m_epoll < 0)
        m_epoll = ::epoll_create1(EPOLL_CLOEXEC);
    if (m_epoll < 0)
        return false;
    if (!m_thread.joinable()) {
        try {
            m_thread = std::thread([this] { run(); });
        } catch (const std::system_error &) {
            return false;
        }
    }
    // shutdown() on a duplicate acts on the shared connection, and the number stays ours even if
    // the session closes its own descriptor.
    m_fd = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    epoll_event event {};
    // Edge-triggered, so bytes that merely lie unread do not count as a new arrival at every look.
    event.events = EPOLLIN | EPOLLET;
    if (m_fd < 0 || ::epoll_ctl(m_epoll, EPOLL_CTL_ADD, m_fd, &event) != 0) {
        if (m_fd >= 0)
            ::close(m_fd);
        ::close(m_epoll);
        m_fd = m_epoll = -1;
        return false;
    }
    m_condition.notify_all();
    return true;
}

void StallWatch::unwatch()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_inMessage = false;
    // The epoll goes with the duplicate: kept, it would go on watching the socket through the
    // descriptor that the session still has.
    if (m_fd >= 0)
        ::close(m_fd);
    if (m_epoll >= 0)
        ::close(m_epoll);
    m_fd = m_epoll = -1;
}

void StallWatch::messageBegins()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_inMessage = true;
    // Tells run() of a new message even when one ended and the next began between two looks.
    ++m_message;
}

void StallWatch::messageEnds()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_inMessage = false;
}

bool StallWatch::cut()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_cut;
}

void StallWatch::run()
{
    using Clock = std::chrono::steady_clock;
    std::unique_lock<std::mutex> lock(m_mutex);
    std::uint64_t seen = 0;
    bool inSeen = false;
    Clock::time_point lastArrival;
    while (!m_quit) {
        if (m_fd < 0) {
            inSeen = false;
            m_condition.wait(lock, [this] { return m_quit || m_fd >= 0; });
            continue;
        }
        m_condition.wait_for(lock, checkInterval, [this] { return m_quit; });
        // The wait let go of the mutex, so unwatch() may have closed both descriptors meanwhile.
        if (m_quit || m_fd < 0)
            continue;
        epoll_event event;
        const bool arrived = ::epoll_wait(m_epoll, &event, 1, 0) > 0;
        const Clock::time_point now = Clock::now();
        if (!m_inMessage) {
            inSeen = false;
            continue;
        }
        if (!inSeen || m_message != seen) {
            // A message begun since the last look: its time starts now.
            inSeen = true;
            seen = m_message;
            lastArrival = now;
            continue;
        }
        // Looks are 250 ms apart, so a cut comes roughly 10 to 10.5 seconds after the last byte.
        if (arrived) {
            lastArrival = now;
        } else if (now - lastArrival >= std::chrono::milliseconds(boundMs)) {
            // The read under way then fails at once; the descriptor is our own duplicate.
            m_cut = true;
            m_inMessage = false;
            ::shutdown(m_fd, SHUT_RDWR);
        }
    }
}

} // namespace korvane::remote
