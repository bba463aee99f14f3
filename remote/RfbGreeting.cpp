// SPDX-FileCopyrightText: 2026 The KorvaneGraphics authors
// SPDX-License-Identifier: BSD-3-Clause

#include "RfbGreeting.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

#include <poll.h>
#include <sys/socket.h>

namespace korvane::remote {

namespace {

// What a server's first bytes look like: "RFB 003.008\n", with any digits.
constexpr char greetingPattern[] = "RFB ddd.ddd\n";
constexpr int greetingSize = 12;
// How long a silent peer is given to answer a line of ours.
constexpr int nudgeWaitMs = 1000;

bool startsLikeAGreeting(const char *bytes, std::size_t size)
{
    for (std::size_t i = 0; i < size && i < std::size_t(greetingSize); ++i) {
        const bool digit = bytes[i] >= '0' && bytes[i] <= '9';
        if (greetingPattern[i] == 'd' ? !digit : bytes[i] != greetingPattern[i])
            return false;
    }
    return true;
}

// The first line of what a peer sent, quoted, if it is text; a host shows it as it is.
QString describeAnswer(const char *bytes, std::size_t size)
{
    std::size_t length = 0;
    while (length < size && length < 60 && bytes[length] != '\r' && bytes[length] != '\n')
        ++length;
    const bool text = length > 0
        && std::all_of(bytes, bytes + length, [](char c) { return c >= 0x20 && c < 0x7f; });
    if (!text)
        return QStringLiteral("with data that is not text");
    return QStringLiteral("\u201c%1\u201d").arg(QString::fromLatin1(bytes, int(length)));
}

// Peeks at what has come on fd, waiting until some has, the deadline passes, or a wake-up
// after which cancelled says true. The count peeked, 0 at the end of the stream, -1 for none
// by the deadline, -2 when cancelled, -3 on an error (errno says which).
ssize_t peekUntil(int fd, char *bytes, std::size_t size, std::size_t enough,
                  std::chrono::steady_clock::time_point deadline, const WakeSignal &wake,
                  const std::function<bool()> &cancelled)
{
    ssize_t got = -1;
    for (;;) {
        got = ::recv(fd, bytes, size, MSG_PEEK | MSG_DONTWAIT);
        if (got == 0 || (got > 0 && std::size_t(got) >= enough))
            return got;
        if (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
            return -3;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              deadline - std::chrono::steady_clock::now())
                              .count();
        if (left <= 0)
            return got > 0 ? got : -1;
        // With some bytes in, the socket stays readable: only the wake-up is waited for then,
        // a little at a time, for the rest.
        pollfd fds[2] = {{wake.fd(), POLLIN, 0}, {fd, POLLIN, 0}};
        const nfds_t count = got > 0 ? 1 : 2;
        if (::poll(fds, count, int(std::min<long long>(left, got > 0 ? 10 : 100))) > 0
            && fds[0].revents)
            wake.drain();
        if (cancelled())
            return -2;
    }
}

QString errnoText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

} // namespace

bool awaitGreeting(int fd, const RfbAddress &address, int timeoutMs, const WakeSignal &wake,
                   const std::function<bool()> &cancelled, Outcome *outcome)
{
    // Read here, and not left to libvncclient, so that a peer that is no RFB server says so,
    // and a host that gives up does not wait for the handshake's read timeout.
    const QString where = address.describe();
    const auto now = std::chrono::steady_clock::now();
    char bytes[80];
    ssize_t got
        = peekUntil(fd, bytes, sizeof bytes, greetingSize,
                    now + std::chrono::milliseconds(std::max(timeoutMs, 1)), wake, cancelled);
    if (got > 0 && !startsLikeAGreeting(bytes, std::size_t(got))
        && !std::memchr(bytes, '\n', std::size_t(got)))
        // The rest of a line of text is likely on its way; it says more than its start.
        got = peekUntil(fd, bytes, sizeof bytes, sizeof bytes,
                        std::chrono::steady_clock::now() + std::chrono::milliseconds(200), wake,
                        cancelled);
    if (got == -2) {
        *outcome = {State::Disconnected, QStringLiteral("Disconnected")};
        return false;
    }
    if (got == -3) {
        *outcome = {State::Unreachable,
                    QStringLiteral("The connection to %1 failed: %2").arg(where, errnoText(errno))};
        return false;
    }
    if (got == 0) {
        *outcome = {State::Refused,
                    QStringLiteral("%1 closed the connection without an RFB greeting").arg(where)};
        return false;
    }
    if (got > 0) {
        if (startsLikeAGreeting(bytes, std::size_t(got))) {
            if (got >= greetingSize)
                return true;
            *outcome = {State::Refused,
                        QStringLiteral("%1 began an RFB greeting but did not finish it within "
                                       "%2 ms")
                            .arg(where)
                            .arg(timeoutMs)};
            return false;
        }
        *outcome = {State::Refused,
                    QStringLiteral("%1 is not an RFB (VNC) server: it answered %2")
                        .arg(where, describeAnswer(bytes, std::size_t(got)))};
        return false;
    }
    // An RFB server greets as soon as it accepts. What waits for its client to speak first is
    // most often a web server, and a line of ours makes most of those answer. The connection
    // is given up either way.
    const ssize_t sent = ::send(fd, "RFB 003.008\n", greetingSize, MSG_NOSIGNAL | MSG_DONTWAIT);
    (void)sent;
    got = peekUntil(fd, bytes, sizeof bytes, 1,
                    std::chrono::steady_clock::now() + std::chrono::milliseconds(nudgeWaitMs), wake,
                    cancelled);
    if (got == -2) {
        *outcome = {State::Disconnected, QStringLiteral("Disconnected")};
        return false;
    }
    if (got > 0 && !startsLikeAGreeting(bytes, std::size_t(got))) {
        got = peekUntil(fd, bytes, sizeof bytes, sizeof bytes,
                        std::chrono::steady_clock::now() + std::chrono::milliseconds(200), wake,
                        cancelled);
        if (got > 0) {
            *outcome = {State::Refused,
                        QStringLiteral("%1 is not an RFB (VNC) server: it sent nothing until "
                                       "spoken to, then answered %2")
                            .arg(where, describeAnswer(bytes, std::size_t(got)))};
            return false;
        }
    }
    *outcome = {State::Refused,
                QStringLiteral("%1 accepted the connection but sent no RFB greeting within %2 ms: "
                               "it is not an RFB (VNC) server, or it has stopped answering")
                    .arg(where)
                    .arg(timeoutMs)};
    return false;
}

} // namespace korvane::remote
