// SPDX-FileCopyrightText: 2026 The KorvaneGraphics authors
// SPDX-License-Identifier: BSD-3-Clause

#include "ServerLog.h"

#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

namespace korvane {
namespace server {

namespace {

// While the log is ending, a reader that takes nothing for this long is given up on.
constexpr std::chrono::seconds endingPatience(3);
constexpr int pollSliceMs = 250;

} // namespace

ServerLog::ServerLog(int outFd, int errFd, std::size_t maxQueuedBytes)
    : m_out(targetFor(outFd)), m_err(targetFor(errFd)), m_maxBytes(maxQueuedBytes)
{
    m_thread = std::thread([this] { run(); });
}

ServerLog::Target ServerLog::targetFor(int fd)
{
    Target target;
    target.fd = fd;
    struct stat info;
    if (fstat(fd, &info) != 0)
        return target;
    if (S_ISSOCK(info.st_mode)) {
        target.socket = true;
        target.nonBlocking = true;
    } else if (S_ISFIFO(info.st_mode) || S_ISCHR(info.st_mode)) {
        // O_NONBLOCK on the descriptor we were given would change it for every process that
        // shares it (the shell's terminal, say): a description of our own takes it alone.
        const std::string path = "/proc/self/fd/" + std::to_string(fd);
        const int own = open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
        if (own >= 0) {
            target.fd = own;
            target.owned = true;
            target.nonBlocking = true;
        }
    }
    return target;
}

ServerLog::~ServerLog()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_droppedUntold > 0) {
            const std::string notice = std::to_string(m_droppedUntold) + " lines dropped";
            m_queue.push_back({&m_out, notice + '\n', m_nextSerial++});
            m_droppedUntold = 0;
        }
        m_stopping = true;
    }
    m_written.notify_all();
    m_thread.join();
    for (const Target *target : {&m_out, &m_err}) {
        if (target->owned)
            close(target->fd);
    }
}

void ServerLog::print(const std::string &line)
{
    enqueue(&m_out, line);
}

void ServerLog::error(const std::string &line)
{
    enqueue(&m_err, line);
}

void ServerLog::printNow(const std::string &line)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    const std::uint64_t serial = m_nextSerial++;
    m_queue.push_back({&m_out, line + '\n', serial});
    m_queuedBytes += line.size() + 1;
    m_written.notify_all();
    m_written.wait(lock, [&] { return m_writtenSerial >= serial; });
}

std::uint64_t ServerLog::dropped() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_dropped;
}

std::uint64_t ServerLog::enqueue(const Target *target, const std::string &line)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_stopping || m_queuedBytes + line.size() + 1 > m_maxBytes) {
        ++m_dropped;
        ++m_droppedUntold;
        return 0;
    }
    if (m_droppedUntold > 0) {
        std::string notice = std::to_string(m_droppedUntold) + " lines dropped\n";
        m_queuedBytes += notice.size();
        m_queue.push_back({&m_out, std::move(notice), m_nextSerial++});
        m_droppedUntold = 0;
    }
    const std::uint64_t serial = m_nextSerial++;
    m_queue.push_back({target, line + '\n', serial});
    m_queuedBytes += line.size() + 1;
    m_written.notify_all();
    return serial;
}

void ServerLog::run()
{
    for (;;) {
        Entry entry;
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            m_written.wait(lock, [this] { return m_stopping || !m_queue.empty(); });
            if (m_queue.empty())
                return;
            entry = std::move(m_queue.front());
            m_queue.pop_front();
        }
        const bool ok = writeAll(*entry.target, entry.text);
        std::lock_guard<std::mutex> lock(m_mutex);
        m_queuedBytes -= std::min(m_queuedBytes, entry.text.size());
        m_writtenSerial = entry.serial;
        if (!ok) {
            // The reader is gone, or took nothing while the log was ending: the rest is lost.
            m_dropped += m_queue.size();
            if (!m_queue.empty())
                m_writtenSerial = m_queue.back().serial;
            m_queue.clear();
            m_queuedBytes = 0;
        }
        m_written.notify_all();
    }
}

bool ServerLog::writeAll(const Target &target, const std::string &text)
{
    std::size_t at = 0;
    auto lastProgress = std::chrono::steady_clock::now();
    bool wait = !target.nonBlocking;
    while (at < text.size()) {
        if (wait) {
            pollfd ready {target.fd, POLLOUT, 0};
            const int polled = poll(&ready, 1, pollSliceMs);
            if (polled < 0 && errno != EINTR)
                return false;
            if (polled > 0 && (ready.revents & (POLLERR | POLLNVAL)))
                return false;
            if (polled <= 0) {
                std::lock_guard<std::mutex> lock(m_mutex);
                if (m_stopping && std::chrono::steady_clock::now() - lastProgress > endingPatience)
                    return false;
                // A pipe whose pages are all taken polls full while its last page still has
                // room: a non-blocking write finds out.
                if (!target.nonBlocking)
                    continue;
            }
        }
        // A descriptor that may block is only written after it polled writable, at most
        // PIPE_BUF bytes, which a pipe then takes without blocking.
        const std::size_t chunk = target.nonBlocking
            ? text.size() - at
            : std::min<std::size_t>(text.size() - at, PIPE_BUF);
        const ssize_t written = target.socket
            ? send(target.fd, text.data() + at, chunk, MSG_DONTWAIT | MSG_NOSIGNAL)
            : write(target.fd, text.data() + at, chunk);
        if (written > 0) {
            at += std::size_t(written);
            lastProgress = std::chrono::steady_clock::now();
            wait = !target.nonBlocking;
        } else if (written < 0 && errno != EAGAIN && errno != EINTR) {
            return false;
        } else {
            wait = true;
        }
    }
    return true;
}

} // namespace server
} // namespace korvane
