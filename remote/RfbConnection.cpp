// SPDX-FileCopyrightText: 2026 The KorvaneGraphics authors
// SPDX-License-Identifier: BSD-3-Clause

#include "RfbConnection.h"

#include "RfbClipboard.h"

#include <QFile>

#include <gnutls/gnutls.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace korvane::remote {

namespace {

constexpr const char *systemCaFile = "/etc/ssl/certs/ca-certificates.crt";

// The key under which each rfbClient carries its connection.
char clientDataTag;

void put16(unsigned char *out, unsigned value)
{
    out[0] = static_cast<unsigned char>(value >> 8);
    out[1] = static_cast<unsigned char>(value);
}

QString errnoText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// Waits up to timeoutMs for events on fd or for a wake-up, which it takes. 1: fd has news; 0:
// it has not; -1: poll failed (errno says why).
int pollOrWake(int fd, short events, const WakeSignal &wake, int timeoutMs)
{
    pollfd fds[2] = {{fd, events, 0}, {wake.fd(), POLLIN, 0}};
    if (::poll(fds, 2, timeoutMs) < 0)
        return -1;
    if (fds[1].revents)
        wake.drain();
    return fds[0].revents ? 1 : 0;
}

// The error of a non-blocking connect() under way on fd, once it has finished.
int waitConnected(int fd, int timeoutMs, const WakeSignal &wake,
                  const std::function<bool()> &cancelled)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              deadline - std::chrono::steady_clock::now())
                              .count();
        if (left <= 0)
            return ETIMEDOUT;
        const int ready = pollOrWake(fd, POLLOUT, wake, int(std::min<long long>(left, 100)));
        if (ready < 0 && errno != EINTR)
            return errno;
        if (ready > 0) {
            int error = 0;
            socklen_t size = sizeof error;
            ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size);
            return error;
        }
        if (cancelled())
            return ECANCELED;
    }
}

// Starts a non-blocking connect() and waits for it; 0 or the error. A Unix socket whose
// listener's backlog is full says EAGAIN, and may be waited for like one in progress.
int connectWithin(int fd, const sockaddr *name, socklen_t size, int timeoutMs,
                  const WakeSignal &wake, const std::function<bool()> &cancelled)
{
    if (::connect(fd, name, size) == 0)
        return 0;
    const int error = errno;
    if (error == EINPROGRESS || (error == EAGAIN && name->sa_family == AF_UNIX))
        return waitConnected(fd, timeoutMs, wake, cancelled);
    return error;
}

int connectUnix(const RfbAddress &address, int timeoutMs, const WakeSignal &wake,
                const std::function<bool()> &cancelled, Outcome *outcome)
{
    const QString where = address.describe();
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        *outcome = {State::Unreachable,
                    QStringLiteral("Cannot make a socket: %1").arg(errnoText(errno))};
        return -1;
    }
    sockaddr_un name {};
    name.sun_family = AF_UNIX;
    std::memcpy(name.sun_path, address.path.c_str(), address.path.size() + 1);
    const int error = connectWithin(fd, reinterpret_cast<sockaddr *>(&name), sizeof name, timeoutMs,
                                    wake, cancelled);
    if (error == 0)
        return fd;
    ::close(fd);
    if (error == ECONNREFUSED)
        *outcome = {State::Refused, QStringLiteral("Nothing accepts connections at %1").arg(where)};
    else
        *outcome
            = {State::Unreachable,
               QStringLiteral("The socket %1 cannot be reached: %2").arg(where, errnoText(error))};
    if (error == ECANCELED)
        outcome->state = State::Disconnected;
    return -1;
}

int connectTcp(const RfbAddress &address, int timeoutMs, const WakeSignal &wake,
               const std::function<bool()> &cancelled, HostLookup &lookup, Outcome *outcome)
{
    const QString where = address.describe();
    const QString host = QString::fromStdString(address.host);
    addrinfo hints {};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    const std::string service = std::to_string(address.port);
    // Not on this thread: a name server that never answers would hold it, and with it the
    // host's disconnecting and the backend's destruction.
    const HostLookup::Result found
        = lookup.lookUp(address.host, service, hints, timeoutMs, wake.fd(), cancelled);
    switch (found.status) {
    case HostLookup::Status::Found:
        break;
    case HostLookup::Status::Cancelled:
        *outcome = {State::Disconnected, QStringLiteral("Disconnected")};
        return -1;
    case HostLookup::Status::TimedOut:
        *outcome = {State::Unreachable,
                    QStringLiteral("The host %1 cannot be found: no answer from the name service "
                                   "within %2 ms")
                        .arg(host)
                        .arg(timeoutMs)};
        return -1;
    case HostLookup::Status::Failed:
        *outcome = {State::Unreachable,
                    QStringLiteral("The host %1 cannot be found: %2")
                        .arg(host, QString::fromLocal8Bit(gai_strerror(found.error)))};
        return -1;
    }
    int error = EHOSTUNREACH;
    int fd = -1;
    for (addrinfo *ai = found.addresses.get(); ai && fd < 0; ai = ai->ai_next) {
        const int candidate = ::socket(
            ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, ai->ai_protocol);
        if (candidate < 0) {
            error = errno;
            continue;
        }
        error = connectWithin(candidate, ai->ai_addr, ai->ai_addrlen, timeoutMs, wake, cancelled);
        if (error == 0)
            fd = candidate;
        else
            ::close(candidate);
        if (error == ECANCELED)
            break;
    }
    if (fd < 0) {
        if (error == ECONNREFUSED)
            *outcome = {State::Refused,
                        address.port < 100
                            // Some viewers take a display number where a port belongs.
                            ? QStringLiteral("The connection to %1 was refused (if %2 is a VNC "
                                             "display number, its port is %3)")
                                  .arg(where)
                                  .arg(address.port)
                                  .arg(5900 + address.port)
                            : QStringLiteral("The connection to %1 was refused").arg(where)};
        else if (error == ETIMEDOUT)
            *outcome
                = {State::Unreachable, QStringLiteral("Connecting to %1 timed out").arg(where)};
        else if (error == ECANCELED)
            *outcome = {State::Disconnected, QStringLiteral("Disconnected")};
        else
            *outcome = {State::Unreachable,
                        QStringLiteral("%1 cannot be reached: %2").arg(where, errnoText(error))};
        return -1;
    }
    // Keepalive notices a peer that went away without a word; small input must not wait.
    const int on = 1, idle = 10, interval = 5, count = 3;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    ::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &count, sizeof count);
    return fd;
}

} // namespace

// --- WakeSignal ------------------------------------------------------------------------------

WakeSignal::WakeSignal() : m_fd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) { }

WakeSignal::~WakeSignal()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

void WakeSignal::notify() const
{
    const std::uint64_t one = 1;
    if (m_fd >= 0) {
        const ssize_t written = ::write(m_fd, &one, sizeof one);
        (void)written; // a full counter wakes the thread as well
    }
}

void WakeSignal::drain() const
{
    std::uint64_t count;
    const ssize_t got = ::read(m_fd, &count, sizeof count);
    (void)got;
}

// --- RfbConnection ---------------------------------------------------------------------------

int RfbConnection::connectSocket(const RfbAddress &address, int timeoutMs, const WakeSignal &wake,
                                 const std::function<bool()> &cancelled, HostLookup &lookup,
                                 Outcome *outcome)
{
    // The socket stays non-blocking: libvncclient then waits for the rest of a message itself,
    // where on a blocking socket it would wait in read() beyond anybody's reach.
    timeoutMs = std::max(timeoutMs, 1);
    return address.unixSocket ? connectUnix(address, timeoutMs, wake, cancelled, outcome)
                              : connectTcp(address, timeoutMs, wake, cancelled, lookup, outcome);
}

RfbConnection *RfbConnection::of(rfbClient *client)
{
    return static_cast<RfbConnection *>(rfbClientGetClientData(client, &clientDataTag));
}

bool RfbConnection::open(int fd, const RfbAddress &address, const RfbBackend::Settings &settings,
                         SessionFailure *failure)
{
    m_settings = &settings;
    m_failure = failure;
    m_requestedWidth = m_requestedHeight = 0;
    rfbClient *cl = rfbGetClient(8, 3, 4); // R, G, B, X in memory
    if (!cl) {
        ::close(fd);
        return false;
    }
    rfbClientSetClientData(cl, &clientDataTag, this);
    cl->GetPassword = getPassword; // the default reads the terminal
    cl->GetCredential = getCredential;
    if (settings.requireEncryption) {
        // libvncclient takes the first type of the server's list that it knows: a server
        // that lists a plain type before VeNCrypt would otherwise get a session refused for
        // want of an encryption that it offers.
        static const std::uint32_t encrypted[] = {rfbVeNCrypt, rfbTLS};
        SetClientAuthSchemes(cl, encrypted, 2);
    }
    cl->canHandleNewFBSize = 1;
    // The server sends its cursor's shape rather than painting it into the frames, unless the
    // host wants it painted.
    cl->appData.useRemoteCursor = settings.remoteCursor ? TRUE : FALSE;
    cl->appData.shareDesktop = TRUE;
    cl->appData.encodingsString = settings.encodings.isEmpty()
        ? "copyrect tight zrle hextile zlib raw"
        : settings.encodings.constData();
    cl->appData.enableJPEG = settings.jpegQuality >= 0 ? TRUE : FALSE;
    if (settings.jpegQuality >= 0)
        cl->appData.qualityLevel = std::clamp(settings.jpegQuality, 0, 9);
    cl->programName = "korvane";
    // The socket is ours, connected with a timeout that the host set and that we can cut
    // short; libvncclient takes it as an accepted connection.
    cl->listenSpecified = TRUE;
    cl->sock = fd;
    cl->connectTimeout = unsigned(std::max(1, settings.connectTimeoutMs / 1000));
    // A server that accepts but never speaks must not hold the handshake for longer than
    // connecting may take.
    cl->readTimeout = unsigned(std::max(1, (settings.connectTimeoutMs + 999) / 1000));
    const std::string tlsHost = !settings.tlsHostName.isEmpty() ? settings.tlsHostName.toStdString()
        : address.unixSocket                                    ? std::string("localhost")
                                                                : address.host;
    std::free(cl->serverHost);
    cl->serverHost = strdup(tlsHost.c_str()); // TLS checks the certificate against it
    cl->serverPort = address.unixSocket ? 5900 : address.port;
    m_client = cl;
    return true;
}

bool RfbConnection::handshake(SessionLog &log)
{
    // On failure rfbInitClient frees the client and closes the socket itself.
    rfbClient *cl = m_client;
    if (!log.record([cl] { return rfbInitClient(cl, nullptr, nullptr); })) {
        m_client = nullptr;
        return false;
    }
    cl->readTimeout = 30; // mid-message only: between messages the session waits itself
    return true;
}

bool RfbConnection::encryptionAllowed()
{
    if (!m_client->tlsSession) {
        if (m_settings->requireEncryption) {
            m_failure->refuse(State::Refused,
                              QStringLiteral("The server offers no encrypted session, and "
                                             "encryption is required"));
            return false;
        }
        return true;
    }
    const auto session = static_cast<gnutls_session_t>(m_client->tlsSession);
    if (gnutls_auth_get_type(session) != GNUTLS_CRD_CERTIFICATE && !m_settings->acceptUnverified) {
        m_failure->refuse(State::Refused,
                          QStringLiteral("The server's identity cannot be verified (anonymous "
                                         "TLS), and unverified servers are not accepted"));
        return false;
    }
    return true;
}

char *RfbConnection::getPassword(rfbClient *cl)
{
    RfbConnection *c = of(cl);
    if (!c || !c->encryptionAllowed())
        return nullptr;
    if (c->m_settings->password.isEmpty()) {
        c->m_failure->refuse(State::AuthenticationFailed,
                             QStringLiteral("Authentication failed: the server asks for a "
                                            "password, and none was given"));
        return nullptr;
    }
    // libvncclient frees the copy with free().
    const QByteArray &password = c->m_settings->password;
    char *copy = static_cast<char *>(std::malloc(std::size_t(password.size()) + 1));
    if (copy) {
        std::memcpy(copy, password.constData(), std::size_t(password.size()));
        copy[password.size()] = '\0';
        // A failed SecurityResult from here on is the server's verdict on this password.
        c->m_failure->credentialSent = true;
    }
    return copy;
}

rfbCredential *RfbConnection::getCredential(rfbClient *cl, int type)
{
    RfbConnection *c = of(cl);
    if (!c)
        return nullptr;
    if (type == rfbCredentialTypeUser)
        return c->userCredential();
    if (type != rfbCredentialTypeX509)
        return nullptr;
    // libvncclient frees the credential and its strings with free().
    auto *credential = static_cast<rfbCredential *>(std::calloc(1, sizeof(rfbCredential)));
    if (!credential)
        return nullptr;
    const QByteArray ca = c->m_settings->caFile.isEmpty()
        ? QByteArray(systemCaFile)
        : QFile::encodeName(c->m_settings->caFile);
    credential->x509Credential.x509CACertFile = strdup(ca.constData());
    return credential;
}

rfbCredential *RfbConnection::userCredential()
{
    if (!encryptionAllowed())
        return nullptr;
    // VeNCrypt Plain sends both in the clear: to this machine only, where nobody can listen in.
    if (!m_client->tlsSession && !peerIsLocal(m_client->sock)) {
        m_failure->refuse(State::Refused,
                          QStringLiteral("The server asks for a user name and password without "
                                         "encryption (VeNCrypt Plain), which this client sends "
                                         "only to a server on this machine"));
        return nullptr;
    }
    const QByteArray &user = m_settings->userName;
    const QByteArray &password = m_settings->password;
    if (user.isEmpty() || password.isEmpty()) {
        m_failure->refuse(State::AuthenticationFailed,
                          QStringLiteral("Authentication failed: the server asks for a user name "
                                         "and password, and %1 given")
                              .arg(user.isEmpty() ? QStringLiteral("no user name was")
                                                  : QStringLiteral("no password was")));
        return nullptr;
    }
    // libvncclient frees the credential and its strings with free().
    auto *credential = static_cast<rfbCredential *>(std::calloc(1, sizeof(rfbCredential)));
    if (!credential)
        return nullptr;
    credential->userCredential.username = strndup(user.constData(), std::size_t(user.size()));
    credential->userCredential.password
        = strndup(password.constData(), std::size_t(password.size()));
    // A failed SecurityResult from here on is the server's verdict on the two.
    m_failure->credentialSent = true;
    m_failure->userNameSent = true;
    return credential;
}

bool RfbConnection::peerIsLocal(int fd)
{
    sockaddr_storage peer {};
    socklen_t size = sizeof peer;
    if (::getpeername(fd, reinterpret_cast<sockaddr *>(&peer), &size) != 0)
        return false;
    if (peer.ss_family == AF_UNIX)
        return true;
    if (peer.ss_family == AF_INET) {
        const auto *v4 = reinterpret_cast<const sockaddr_in *>(&peer);
        return (ntohl(v4->sin_addr.s_addr) >> 24) == 127;
    }
    if (peer.ss_family == AF_INET6) {
        const in6_addr &v6 = reinterpret_cast<const sockaddr_in6 *>(&peer)->sin6_addr;
        return IN6_IS_ADDR_LOOPBACK(&v6) || (IN6_IS_ADDR_V4MAPPED(&v6) && v6.s6_addr[12] == 127);
    }
    return false;
}

RfbConnection::Wait RfbConnection::waitForMessage(const WakeSignal &wake, int timeoutMs)
{
    // libvncclient's WaitForMessage looks at the socket only: bytes it has already read into
    // cl->buffered, or a record GnuTLS has already decrypted, would sit there until more came.
    // Both are checked first, here and nowhere else.
    rfbClient *cl = m_client;
    if (cl->buffered > 0
        || (cl->tlsSession
            && gnutls_record_check_pending(static_cast<gnutls_session_t>(cl->tlsSession)) > 0))
        return Wait::Ready;
    const int ready = pollOrWake(cl->sock, POLLIN, wake, timeoutMs);
    if (ready < 0 && errno != EINTR)
        return Wait::Failed;
    return ready > 0 ? Wait::Ready : Wait::Idle;
}

bool RfbConnection::handleMessage(SessionLog &log)
{
    rfbClient *cl = m_client;
    ClipboardClient *clipboard = m_clipboard;
    return log.record([cl, clipboard] {
        if (clipboard) {
            switch (clipboard->readIfCutText(cl)) {
            case ClipboardClient::Read::Handled:
                return true;
            case ClipboardClient::Read::Failed:
                return false;
            case ClipboardClient::Read::NotCutText:
                break;
            }
        }
        return HandleRFBServerMessage(cl) != FALSE;
    }) && !m_failure->extensionFailed;
}

bool RfbConnection::requestSize(int width, int height)
{
    // Only a server that told us its screens (ExtendedDesktopSize) is asked to resize: others
    // may drop the connection on a message they do not know.
    if (width <= 0 || height <= 0 || m_client->screen.width <= 0
        || (width == m_requestedWidth && height == m_requestedHeight))
        return true;
    m_requestedWidth = width;
    m_requestedHeight = height;
    if (width == m_client->width && height == m_client->height)
        return true;
    return sendDesktopSize(width, height);
}

bool RfbConnection::sendDesktopSize(int width, int height)
{
    // Written by hand: libvncclient's SendExtDesktopSize sends the screen's id, position and
    // flags uninitialised, and Xvnc ignores such a request. One screen, with the server's id.
    unsigned char message[8 + 16] = {};
    message[0] = rfbSetDesktopSize;
    put16(message + 2, unsigned(width));
    put16(message + 4, unsigned(height));
    message[6] = 1;
    // libvncclient keeps the screen as it came off the wire, in network byte order.
    std::memcpy(message + 8, &m_client->screen.id, 4);
    put16(message + 16, unsigned(width));
    put16(message + 18, unsigned(height));
    std::memcpy(message + 20, &m_client->screen.flags, 4);
    qCDebug(lcRemote, "asking the server for %dx%d (screen %u)", width, height,
            unsigned(message[8] << 24 | message[9] << 16 | message[10] << 8 | message[11]));
    return WriteToRFBServer(m_client, reinterpret_cast<const char *>(message), sizeof message);
}

void RfbConnection::close()
{
    rfbClient *cl = m_client;
    if (!cl)
        return;
    // libvncclient 0.9.14 keeps the server's cursor shape in rcSource and rcMask but never frees
    // them; clearing the pointers keeps this right for a version that does.
    std::free(cl->rcSource);
    std::free(cl->rcMask);
    cl->rcSource = nullptr;
    cl->rcMask = nullptr;
    rfbClientCleanup(cl); // closes the socket
    m_client = nullptr;
}

} // namespace korvane::remote
