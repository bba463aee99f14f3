// SPDX-FileCopyrightText: 2026 The KorvaneGraphics authors
// SPDX-License-Identifier: BSD-3-Clause

#include "Admission.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

namespace korvane {
namespace server {

namespace {

// The front door takes connections as fast as they come; the backlog only covers the moments
// in which it is busy.
constexpr int backlog = 128;
// A dead peer of an idle viewer is noticed after about a minute and a half.
constexpr int keepIdleSeconds = 60;
// With the 60 idle seconds, three unanswered probes 10 seconds apart give 60 + 3 × 10 = 90
// seconds.
constexpr int keepIntervalSeconds = 10;
constexpr int keepCount = 3;

std::string socketAddress(const sockaddr *address, socklen_t length, bool withPort)
{
    // Answered before getnameinfo(), so length is not looked at for a Unix peer and all of them
    // share one text.
    if (address->sa_family == AF_UNIX)
        return "unix";
    char host[NI_MAXHOST] = {};
    char port[NI_MAXSERV] = {};
    // Both numeric flags keep this to formatting: no name lookup that could hold up the calling
    // thread.
    if (getnameinfo(address, length, host, sizeof host, port, sizeof port,
                    NI_NUMERICHOST | NI_NUMERICSERV)
        != 0)
        return "unknown";
    // The brackets keep the colons of an IPv6 address apart from the one before the port.
    std::string text = address->sa_family == AF_INET6 ? "[" + std::string(host) + "]" : host;
    if (withPort)
        text += ":" + std::string(port);
    return text;
}

// What connections are counted by, for the per-address limits and the authentication delays:
// the IPv4 address, or the /64 of an IPv6 one, which one host can fill with addresses of its
// own.
std::string addressKey(const sockaddr *address)
{
    if (address->sa_family == AF_INET6) {
        const auto *v6 = reinterpret_cast<const sockaddr_in6 *>(address);
        // An IPv4 peer in its IPv6-mapped form is rebuilt from the last 4 of the 16 bytes, so that
        // it gets the same key as over plain IPv4. The /64 would put every mapped peer under one
        // key.
        if (IN6_IS_ADDR_V4MAPPED(&v6->sin6_addr)) {
            sockaddr_in v4 {};
            v4.sin_family = AF_INET;
            std::memcpy(&v4.sin_addr, v6->sin6_addr.s6_addr + 12, 4);
            return socketAddress(reinterpret_cast<const sockaddr *>(&v4), sizeof v4, false);
        }
        // Kept apart from the /64 rule, which would zero the final 1 and print loopback as
        // [::]/64.
        if (IN6_IS_ADDR_LOOPBACK(&v6->sin6_addr))
            return "[::1]";
        // Works on a copy: the low 8 bytes, the host's half, are cleared, so peers that differ
        // only there share a key.
        sockaddr_in6 prefix = *v6;
        std::memset(prefix.sin6_addr.s6_addr + 8, 0, 8);
        return socketAddress(reinterpret_cast<const sockaddr *>(&prefix), sizeof prefix, false)
            + "/64";
    }
    // The fixed length fits an IPv4 address; for a Unix peer socketAddress() returns before using
    // it.
    return socketAddress(address, socklen_t(sizeof(sockaddr_in)), false);
}

bool isLocalPeer(const sockaddr *address)
{
    if (address->sa_family == AF_UNIX)
        return true;
    if (address->sa_family == AF_INET)
        return (ntohl(reinterpret_cast<const sockaddr_in *>(address)->sin_addr.s_addr) >> 24)
            == 127;
    if (address->sa_family == AF_INET6) {
        const in6_addr &v6 = reinterpret_cast<const sockaddr_in6 *>(address)->sin6_addr;
        return IN6_IS_ADDR_LOOPBACK(&v6) || (IN6_IS_ADDR_V4MAPPED(&v6) && v6.s6_addr[12] == 127);
    }
    return false;
}

// The path must fit sun_path together with its terminating null, as path.size() + 1 bytes are
// copied.
sockaddr_un unixAddress(const std::string &path)
{
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return address;
}

} // namespace

Admission::Admission(const ListenAddress &where) : m_where(where) { }

Admission::~Admission()
{
    close();
}

// After a failure the descriptor may still be open in m_listenFd; stopListening(), close() or the
// destructor releases it.
bool Admission::listen(std::string *error)
{
    return m_where.unixSocket ? listenUnix(error) : listenTcp(error);
}

bool Admission::listenUnix(std::string *error)
{
    const std::string &path = m_where.path;
    struct stat info;
    if (lstat(path.c_str(), &info) == 0) {
        // Only a socket that nobody serves any more is replaced; anything else that is
        // there, a symbolic link included, is left alone.
        if (!S_ISSOCK(info.st_mode)) {
            *error = path + " exists and is not a socket";
            return false;
        }
        const int probe = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const sockaddr_un address = unixAddress(path);
        // Only a refused connection shows that the file has no listener behind it. Any other
        // error, such as missing permission, counts as served, so the file is kept when in doubt.
        // errno is read before ::close() can change it.
        const bool served
            = connect(probe, reinterpret_cast<const sockaddr *>(&address), sizeof address) == 0
            || errno != ECONNREFUSED;
        ::close(probe);
        if (served) {
            *error = path + " is in use by another server";
            return false;
        }
        unlink(path.c_str());
    }
    m_listenFd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    const sockaddr_un address = unixAddress(path);
    // The socket file is made with mode 0600 from the start: no moment in which others
    // could connect.
    const mode_t mask = umask(0177);
    const int bound
        = bind(m_listenFd, reinterpret_cast<const sockaddr *>(&address), sizeof address);
    const int bindErrno = errno;
    // The mask belongs to the whole process, so it is put back straight after bind(), whether that
    // worked or not; bind()'s errno is saved first for the message.
    umask(mask);
    if (bound != 0) {
        *error = "cannot listen on unix:" + path + ": " + std::strerror(bindErrno);
        return false;
    }
    // Noted before ::listen(), so that close() can remove the file even if listening fails. If
    // lstat() fails, the inode stays 0 and close() leaves the file alone.
    if (lstat(path.c_str(), &info) == 0) {
        m_socketInode = info.st_ino;
        m_socketDevice = info.st_dev;
    }
    if (::listen(m_listenFd, backlog) != 0) {
        *error = "cannot listen on unix:" + path + ": " + std::strerror(errno);
        return false;
    }
    m_address = "unix:" + path;
    return true;
}

bool Admission::listenTcp(std::string *error)
{
    addrinfo hints {};
    // The family stays unspecified, so the host may give IPv4 or IPv6; only the first result is
    // tried.
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV;
    // localhost is IPv4's loopback, whatever the host's name table says.
    const std::string host = m_where.host == "localhost" ? "127.0.0.1" : m_where.host;
    addrinfo *found = nullptr;
    const int status
        = getaddrinfo(host.c_str(), std::to_string(m_where.port).c_str(), &hints, &found);
    if (status != 0 || !found) {
        *error = "cannot resolve --listen host " + m_where.host + ": " + gai_strerror(status);
        return false;
    }
    // Frees the list on every return below; found still points into it, so it must outlive bind().
    std::unique_ptr<addrinfo, void (*)(addrinfo *)> addresses(found, freeaddrinfo);
    m_listenFd = socket(found->ai_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (m_listenFd < 0) {
        *error = std::string("cannot make a socket: ") + std::strerror(errno);
        return false;
    }
    const int one = 1;
    // Lets a restarted server bind while old connections on the port are still in TIME_WAIT.
    setsockopt(m_listenFd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    // An IPv6 socket takes IPv6 only, so it does not also claim the port for IPv4.
    if (found->ai_family == AF_INET6)
        setsockopt(m_listenFd, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one);
    if (bind(m_listenFd, found->ai_addr, found->ai_addrlen) != 0
        || ::listen(m_listenFd, backlog) != 0) {
        *error = "cannot listen on " + m_where.host + ":" + std::to_string(m_where.port) + ": "
            + std::strerror(errno);
        return false;
    }
    // Asks the kernel for the bound address, because with port 0 it picks the port itself.
    sockaddr_storage bound {};
    socklen_t length = sizeof bound;
    getsockname(m_listenFd, reinterpret_cast<sockaddr *>(&bound), &length);
    m_address = socketAddress(reinterpret_cast<sockaddr *>(&bound), length, true);
    return true;
}

std::optional<Connection> Admission::accept()
{
    sockaddr_storage peer {};
    socklen_t length = sizeof peer;
    // On Linux an accepted socket does not inherit the listener's non-blocking flag, so both flags
    // are asked for here. With the listener non-blocking too, an empty queue fails at once and
    // ends the caller's loop.
    const int fd = accept4(m_listenFd, reinterpret_cast<sockaddr *>(&peer), &length,
                           SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0)
        return std::nullopt;
    const auto *address = reinterpret_cast<const sockaddr *>(&peer);
    if (address->sa_family != AF_UNIX) {
        // On the real connection: libvncserver only ever sees its socket pair.
        const int one = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &one, sizeof one);
        setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &keepIdleSeconds, sizeof keepIdleSeconds);
        setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &keepIntervalSeconds,
                   sizeof keepIntervalSeconds);
        setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &keepCount, sizeof keepCount);
    }
    Connection connection;
    // The stream owns fd from here and closes it when the connection is destroyed.
    connection.stream = std::make_unique<SocketStream>(fd);
    connection.address = socketAddress(address, length, true);
    connection.authKey = addressKey(address);
    connection.local = isLocalPeer(address);
    return connection;
}

// Resetting to -1 makes a second call harmless and keeps a reused descriptor number from being
// closed.
void Admission::stopListening()
{
    if (m_listenFd >= 0)
        ::close(m_listenFd);
    m_listenFd = -1;
}

void Admission::close()
{
    stopListening();
    // A nonzero inode means that bind() made the file and its identity was noted.
    if (m_where.unixSocket && m_socketInode != 0) {
        struct stat info;
        // Another server may have put its own socket at this path since; inode and device must
        // both match before the file is removed.
        if (lstat(m_where.path.c_str(), &info) == 0 && info.st_ino == m_socketInode
            && info.st_dev == m_socketDevice)
            unlink(m_where.path.c_str());
        // Makes a later call, such as the destructor's after an explicit close(), skip the file.
        m_socketInode = 0;
    }
}

} // namespace server
} // namespace korvane
