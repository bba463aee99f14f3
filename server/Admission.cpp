// SPDX-FileCopyrightText: 2026 The KorvaneGraphics authors
// SPDX-License-Identifier: BSD-3-Clause

#include "Admission.h"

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

// Failed authentications from one address: each new attempt waits longer, up to the cap,
// until the address has had no failure for a while.
constexpr std::chrono::milliseconds firstAuthDelay(500);
constexpr std::chrono::milliseconds maxAuthDelay(16000);
constexpr std::chrono::minutes authMemory(10);
constexpr std::size_t maxAuthRecords = 1024;
constexpr int backlog = 16;

std::string socketAddress(const sockaddr *address, socklen_t length, bool withPort)
{
    if (address->sa_family == AF_UNIX)
        return "unix";
    char host[NI_MAXHOST] = {};
    char port[NI_MAXSERV] = {};
    if (getnameinfo(address, length, host, sizeof host, port, sizeof port,
                    NI_NUMERICHOST | NI_NUMERICSERV)
        != 0)
        return "unknown";
    std::string text = address->sa_family == AF_INET6 ? "[" + std::string(host) + "]" : host;
    if (withPort)
        text += ":" + std::string(port);
    return text;
}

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
    m_listenFd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_un address = unixAddress(path);
    // The socket file is made with mode 0600 from the start: no moment in which others
    // could connect.
    const mode_t mask = umask(0177);
    const int bound
        = bind(m_listenFd, reinterpret_cast<const sockaddr *>(&address), sizeof address);
    const int bindErrno = errno;
    umask(mask);
    if (bound != 0) {
        *error = "cannot listen on unix:" + path + ": " + std::strerror(bindErrno);
        return false;
    }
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
    std::unique_ptr<addrinfo, void (*)(addrinfo *)> addresses(found, freeaddrinfo);
    m_listenFd = socket(found->ai_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (m_listenFd < 0) {
        *error = std::string("cannot make a socket: ") + std::strerror(errno);
        return false;
    }
    const int one = 1;
    setsockopt(m_listenFd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (found->ai_family == AF_INET6)
        setsockopt(m_listenFd, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one);
    if (bind(m_listenFd, found->ai_addr, found->ai_addrlen) != 0
        || ::listen(m_listenFd, backlog) != 0) {
        *error = "cannot listen on " + m_where.host + ":" + std::to_string(m_where.port) + ": "
            + std::strerror(errno);
        return false;
    }
    sockaddr_storage bound {};
    socklen_t length = sizeof bound;
    getsockname(m_listenFd, reinterpret_cast<sockaddr *>(&bound), &length);
    m_address = socketAddress(reinterpret_cast<sockaddr *>(&bound), length, true);
    return true;
}

std::optional<Connection> Admission::accept(std::size_t clients)
{
    sockaddr_storage peer {};
    socklen_t length = sizeof peer;
    const int fd = accept4(m_listenFd, reinterpret_cast<sockaddr *>(&peer), &length, SOCK_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    if (clients >= maxClients) {
        ::close(fd);
        return std::nullopt;
    }
    const int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    Connection connection;
    connection.stream = std::make_unique<SocketStream>(fd);
    connection.address = socketAddress(reinterpret_cast<sockaddr *>(&peer), length, true);
    connection.authKey = socketAddress(reinterpret_cast<sockaddr *>(&peer), length, false);
    return connection;
}

void Admission::stopListening()
{
    if (m_listenFd >= 0)
        ::close(m_listenFd);
    m_listenFd = -1;
}

void Admission::close()
{
    stopListening();
    if (m_where.unixSocket && m_socketInode != 0) {
        struct stat info;
        if (lstat(m_where.path.c_str(), &info) == 0 && info.st_ino == m_socketInode
            && info.st_dev == m_socketDevice)
            unlink(m_where.path.c_str());
        m_socketInode = 0;
    }
}

std::chrono::milliseconds Admission::authDelay(const std::string &key)
{
    std::lock_guard<std::mutex> lock(m_authMutex);
    const auto found = m_authRecords.find(key);
    if (found == m_authRecords.end())
        return std::chrono::milliseconds(0);
    if (std::chrono::steady_clock::now() - found->second.lastFailure > authMemory) {
        m_authRecords.erase(found);
        return std::chrono::milliseconds(0);
    }
    const int doublings = std::min(found->second.failures - 1, 16);
    return std::min(maxAuthDelay, firstAuthDelay * (1 << doublings));
}

void Admission::recordAuth(const std::string &key, bool ok)
{
    std::lock_guard<std::mutex> lock(m_authMutex);
    if (ok) {
        m_authRecords.erase(key);
        return;
    }
    AuthRecord &record = m_authRecords[key];
    ++record.failures;
    record.lastFailure = std::chrono::steady_clock::now();
    // Bounded memory: the oldest records go first.
    while (m_authRecords.size() > maxAuthRecords) {
        auto oldest = std::min_element(m_authRecords.begin(), m_authRecords.end(),
                                       [](const auto &a, const auto &b) {
                                           return a.second.lastFailure < b.second.lastFailure;
                                       });
        m_authRecords.erase(oldest);
    }
}

bool Admission::waitUnlessStopping(std::chrono::milliseconds delay)
{
    std::unique_lock<std::mutex> lock(m_authMutex);
    return !m_authWake.wait_for(lock, delay, [this] { return m_stopping.load(); });
}

void Admission::stop()
{
    {
        // Under the lock: a wait that has just found m_stopping false is already waiting
        // when the notification comes.
        std::lock_guard<std::mutex> lock(m_authMutex);
        m_stopping = true;
    }
    m_authWake.notify_all();
}

} // namespace server
} // namespace korvane
