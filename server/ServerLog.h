// SPDX-FileCopyrightText: 2026 The KorvaneGraphics authors
// SPDX-License-Identifier: BSD-3-Clause

#ifndef KORVANE_SERVER_SERVERLOG_H
#define KORVANE_SERVER_SERVERLOG_H

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

namespace korvane {
namespace server {

/**
 * @brief The program's output lines, written by a thread of their own so that printing never
 * waits for whoever reads them.
 *
 * print() and error() only queue the line. When the queue is full (the reader is slow, or
 * there is none), lines are dropped and counted, and a line `N lines dropped` takes their
 * place once there is room again. The writer writes without blocking where it can (a pipe or
 * a terminal is opened once more, non-blocking, for the log alone; a socket is sent to with
 * MSG_DONTWAIT) and waits with poll() in between, so that only it ever waits.
 *
 * @code
 * ServerLog log;
 * log.printNow("listening on 127.0.0.1:5900"); // written before this returns
 * log.print("client 127.0.0.1:40000 connected");
 * @endcode
 */
class ServerLog
{
public:
    /// Writes to @p outFd (print) and @p errFd (error); at most @p maxQueuedBytes wait.
    explicit ServerLog(int outFd = 1, int errFd = 2, std::size_t maxQueuedBytes = 256 * 1024);
    /// Writes what is queued while the reader takes it, giving up after a few seconds without
    /// progress, and stops the writer.
    ~ServerLog();

    ServerLog(const ServerLog &) = delete;
    ServerLog &operator=(const ServerLog &) = delete;

    /// Queues @p line (without its line end) for standard output; never waits.
    void print(const std::string &line);
    /// Queues @p line for standard error; never waits.
    void error(const std::string &line);
    /// Queues @p line and waits until it has been written, or could not be.
    void printNow(const std::string &line);
    /// How many lines have been dropped so far.
    std::uint64_t dropped() const;

private:
    // Where lines go: the descriptor given, or a non-blocking one of our own onto the same
    // pipe or terminal.
    struct Target
    {
        int fd = -1;
        bool owned = false;
        bool socket = false;
        bool nonBlocking = false;
    };

    struct Entry
    {
        const Target *target;
        std::string text;
        std::uint64_t serial;
    };

    static Target targetFor(int fd);
    std::uint64_t enqueue(const Target *target, const std::string &line);
    void run();
    bool writeAll(const Target &target, const std::string &text);

    Target m_out;
    Target m_err;
    const std::size_t m_maxBytes;
    mutable std::mutex m_mutex;
    std::condition_variable m_written;
    std::deque<Entry> m_queue;
    std::size_t m_queuedBytes = 0;
    std::uint64_t m_nextSerial = 1;
    std::uint64_t m_writtenSerial = 0;
    std::uint64_t m_dropped = 0;
    std::uint64_t m_droppedUntold = 0;
    bool m_stopping = false;
    std::thread m_thread;
};

} // namespace server
} // namespace korvane

#endif // KORVANE_SERVER_SERVERLOG_H
