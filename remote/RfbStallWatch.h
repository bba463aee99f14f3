// SPDX-FileCopyrightText: 2026 The KorvaneGraphics authors
// SPDX-License-Identifier: BSD-3-Clause

#ifndef KORVANE_REMOTE_RFBSTALLWATCH_H
#define KORVANE_REMOTE_RFBSTALLWATCH_H

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

namespace korvane::remote {

/**
 * Tells a server that stopped in the middle of a message from a slow one. While the network
 * thread is inside a message, which libvncclient reads to its end before it returns, a thread
 * of this watch checks that bytes keep arriving on the socket; once none have for the bound,
 * it cuts the connection, and the read under way fails. A server that is silent between
 * messages is never cut: having nothing to send is no fault.
 *
 * Arrivals are seen through an edge-triggered epoll on the socket, which counts them without
 * taking any bytes; the watch looks a few times a second and only while a message is read.
 */
class StallWatch
{
public:
    /// How long no byte may arrive inside a message.
    static constexpr int boundMs = 10000;

    StallWatch();
    ~StallWatch();
    StallWatch(const StallWatch &) = delete;
    StallWatch &operator=(const StallWatch &) = delete;

    // Network thread.
    /// Watches the session's socket @p fd (the watch keeps a duplicate of its own); false if
    /// it cannot, and then nothing is cut.
    bool watch(int fd);
    void unwatch();
    void messageBegins();
    void messageEnds();
    /// Whether the watch cut the connection of the socket watched, or last watched.
    bool cut();

private:
    void run();

    std::mutex m_mutex;
    std::condition_variable m_condition;
    bool m_quit = false;
    int m_epoll = -1;
    int m_fd = -1; // the duplicate
    bool m_inMessage = false;
    std::uint64_t m_message = 0; // counts the messages begun
    bool m_cut = false;
    std::thread m_thread;
};

} // namespace korvane::remote

#endif // KORVANE_REMOTE_RFBSTALLWATCH_H
