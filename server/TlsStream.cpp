// SPDX-FileCopyrightText: 2026 The KorvaneGraphics authors
// SPDX-License-Identifier: BSD-3-Clause

#include "TlsStream.h"

#include <gnutls/gnutls.h>
#include <gnutls/x509.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

namespace korvane {
namespace server {

namespace {

// A PEM key or certificate chain is a few kilobytes; this only bounds a wrong file.
constexpr off_t maxPemBytes = 1 << 20;
// Non-fatal alerts in a row that one call skips before it reports WantRead.
constexpr int maxWarnings = 16;

// GnuTLS's own errors are numbered; each public entry point makes sure the library is set up.
bool libraryReady(std::string *error)
{
    static const int status = gnutls_global_init();
    if (status < 0) {
        *error = std::string("cannot start GnuTLS: ") + gnutls_strerror(status);
        return false;
    }
    return true;
}

// The file's bytes, read from one descriptor. For the key, the descriptor's own file is
// checked, so that what is checked is what is loaded.
bool readPem(const char *option, const std::string &file, bool secret, std::vector<char> *bytes,
             std::string *error)
{
    const int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        *error = std::string("cannot read ") + option + " " + file + ": " + std::strerror(errno);
        return false;
    }
    struct stat info;
    bool ok = fstat(fd, &info) == 0;
    if (ok && !S_ISREG(info.st_mode)) {
        *error = std::string(option) + " " + file + " is not a regular file";
        ok = false;
    } else if (ok && secret && (info.st_mode & 077) != 0) {
        char mode[8];
        std::snprintf(mode, sizeof mode, "%04o", unsigned(info.st_mode & 07777));
        *error = std::string(option) + " " + file + " may be read or written by group or others"
            + " (mode " + mode + "): make it private with chmod 600";
        ok = false;
    } else if (ok && info.st_size > maxPemBytes) {
        *error = std::string(option) + " " + file + " is too large for a PEM file";
        ok = false;
    }
    if (ok) {
        bytes->resize(std::size_t(info.st_size) + 1);
        std::size_t have = 0;
        for (;;) {
            const ssize_t got = ::read(fd, bytes->data() + have, bytes->size() - have);
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0) {
                ok = got == 0;
                break;
            }
            have += std::size_t(got);
            if (have == bytes->size()) {
                // Grew since fstat: too large, or not a file to trust.
                ok = false;
                break;
            }
        }
        if (!ok)
            *error = std::string("cannot read ") + option + " " + file;
        bytes->resize(have);
    }
    close(fd);
    return ok;
}

void wipe(std::vector<char> *bytes)
{
    if (!bytes->empty())
        explicit_bzero(bytes->data(), bytes->size());
    bytes->clear();
}

gnutls_datum_t datum(std::vector<char> &bytes)
{
    return {reinterpret_cast<unsigned char *>(bytes.data()), unsigned(bytes.size())};
}

// The transport functions: MSG_NOSIGNAL, so that a peer's early close never raises SIGPIPE
// in a program that did not ignore it; and never a wait, whatever the descriptor's flags.
ssize_t pull(gnutls_transport_ptr_t fd, void *data, size_t size)
{
    const ssize_t got = recv(int(reinterpret_cast<intptr_t>(fd)), data, size, MSG_DONTWAIT);
    return got;
}

ssize_t pushVector(gnutls_transport_ptr_t fd, const giovec_t *vectors, int count)
{
    msghdr message {};
    message.msg_iov = reinterpret_cast<iovec *>(const_cast<giovec_t *>(vectors));
    message.msg_iovlen = std::size_t(count);
    return sendmsg(int(reinterpret_cast<intptr_t>(fd)), &message, MSG_NOSIGNAL | MSG_DONTWAIT);
}

int pullTimeout(gnutls_transport_ptr_t fd, unsigned int)
{
    // Only ever asked whether bytes are there now: the caller's loop does the waiting.
    pollfd poller {int(reinterpret_cast<intptr_t>(fd)), POLLIN, 0};
    const int ready = poll(&poller, 1, 0);
    return ready < 0 ? -1 : ready;
}

} // namespace

const char *TlsCredentials::priorities() const
{
    // GnuTLS's defaults. TLS 1.3 has no anonymous key exchange: a server with anonymous
    // credentials that let a viewer choose 1.3 would fail that viewer's handshake, so those
    // stop at 1.2, with the anonymous exchanges that VeNCrypt's TLS subtypes need.
    return isX509() ? "NORMAL" : "NORMAL:-VERS-TLS1.3:-KX-ALL:+ANON-ECDH:+ANON-DH";
}

std::shared_ptr<TlsCredentials> TlsCredentials::anonymous(std::string *error)
{
    if (!libraryReady(error))
        return nullptr;
    std::shared_ptr<TlsCredentials> result(new TlsCredentials);
    gnutls_anon_server_credentials_t anon = nullptr;
    int status = gnutls_anon_allocate_server_credentials(&anon);
    if (status >= 0) {
        result->m_anonymous = anon;
        status = gnutls_anon_set_server_known_dh_params(anon, GNUTLS_SEC_PARAM_MEDIUM);
    }
    if (status < 0) {
        *error = std::string("cannot make anonymous TLS credentials: ") + gnutls_strerror(status);
        return nullptr;
    }
    return result;
}

std::shared_ptr<TlsCredentials> TlsCredentials::fromFiles(const std::string &certFile,
                                                          const std::string &keyFile,
                                                          std::string *error)
{
    if (!libraryReady(error))
        return nullptr;
    std::vector<char> cert, key;
    if (!readPem("--tls-cert", certFile, false, &cert, error)
        || !readPem("--tls-key", keyFile, true, &key, error)) {
        wipe(&key);
        return nullptr;
    }
    gnutls_datum_t certDatum = datum(cert), keyDatum = datum(key);

    // Each file on its own first, so that the message names the one GnuTLS refused.
    gnutls_x509_crt_t *chain = nullptr;
    unsigned int chainLength = 0;
    int status
        = gnutls_x509_crt_list_import2(&chain, &chainLength, &certDatum, GNUTLS_X509_FMT_PEM, 0);
    if (status < 0) {
        wipe(&key);
        *error = "cannot load --tls-cert " + certFile + ": " + gnutls_strerror(status);
        return nullptr;
    }
    for (unsigned int i = 0; i < chainLength; ++i)
        gnutls_x509_crt_deinit(chain[i]);
    gnutls_free(chain);
    gnutls_x509_privkey_t parsed = nullptr;
    status = gnutls_x509_privkey_init(&parsed);
    if (status >= 0)
        status = gnutls_x509_privkey_import2(parsed, &keyDatum, GNUTLS_X509_FMT_PEM, nullptr, 0);
    if (parsed)
        gnutls_x509_privkey_deinit(parsed);
    if (status < 0) {
        wipe(&key);
        *error = "cannot load --tls-key " + keyFile + ": " + gnutls_strerror(status)
            + (status == GNUTLS_E_DECRYPTION_FAILED
                   ? " (a key protected by a password cannot be used)"
                   : "");
        return nullptr;
    }

    std::shared_ptr<TlsCredentials> result(new TlsCredentials);
    gnutls_certificate_credentials_t credentials = nullptr;
    status = gnutls_certificate_allocate_credentials(&credentials);
    if (status >= 0) {
        result->m_certificate = credentials;
        // Also checks that the key belongs to the certificate.
        status = gnutls_certificate_set_x509_key_mem2(credentials, &certDatum, &keyDatum,
                                                      GNUTLS_X509_FMT_PEM, nullptr, 0);
    }
    wipe(&key);
    if (status >= 0)
        status = gnutls_certificate_set_known_dh_params(credentials, GNUTLS_SEC_PARAM_MEDIUM);
    if (status < 0) {
        *error = "cannot use --tls-cert " + certFile + " with --tls-key " + keyFile + ": "
            + gnutls_strerror(status);
        return nullptr;
    }
    return result;
}

TlsCredentials::~TlsCredentials()
{
    if (m_certificate)
        gnutls_certificate_free_credentials(m_certificate);
    if (m_anonymous)
        gnutls_anon_free_server_credentials(m_anonymous);
}

TlsStream::TlsStream(std::shared_ptr<TlsCredentials> credentials, int fd)
    : m_credentials(std::move(credentials)), m_fd(fd)
{
    if (!libraryReady(&m_error))
        return;
    int status = gnutls_init(&m_session, GNUTLS_SERVER | GNUTLS_NONBLOCK | GNUTLS_NO_SIGNAL);
    if (status < 0) {
        m_session = nullptr;
        m_error = gnutls_strerror(status);
        return;
    }
    const char *errorAt = nullptr;
    status = gnutls_priority_set_direct(m_session, m_credentials->priorities(), &errorAt);
    if (status >= 0)
        status = m_credentials->isX509()
            ? gnutls_credentials_set(m_session, GNUTLS_CRD_CERTIFICATE,
                                     m_credentials->m_certificate)
            : gnutls_credentials_set(m_session, GNUTLS_CRD_ANON, m_credentials->m_anonymous);
    if (status < 0) {
        m_error = gnutls_strerror(status);
        gnutls_deinit(m_session);
        m_session = nullptr;
        return;
    }
    // Client certificates are not asked for: VeNCrypt's subtypes authenticate the server.
    gnutls_certificate_server_set_request(m_session, GNUTLS_CERT_IGNORE);
    gnutls_transport_set_ptr(m_session, reinterpret_cast<gnutls_transport_ptr_t>(intptr_t(fd)));
    gnutls_transport_set_pull_function(m_session, pull);
    gnutls_transport_set_vec_push_function(m_session, pushVector);
    gnutls_transport_set_pull_timeout_function(m_session, pullTimeout);
    // The caller's loop keeps the deadlines.
    gnutls_handshake_set_timeout(m_session, 0);
}

TlsStream::~TlsStream()
{
    if (m_session)
        gnutls_deinit(m_session);
}

TlsIo TlsStream::direction() const
{
    return gnutls_record_get_direction(m_session) == 0 ? TlsIo::WantRead : TlsIo::WantWrite;
}

TlsIo TlsStream::fail(int code)
{
    m_error = gnutls_strerror(code);
    if (code == GNUTLS_E_FATAL_ALERT_RECEIVED)
        m_error += std::string(" (") + gnutls_alert_get_name(gnutls_alert_get(m_session)) + ")";
    return TlsIo::Failed;
}

TlsIo TlsStream::handshake(std::string *reason)
{
    if (!m_session) {
        *reason = m_error;
        return TlsIo::Failed;
    }
    if (m_handshakeDone)
        return TlsIo::Done;
    for (int warnings = 0; warnings < maxWarnings; ++warnings) {
        const int status = gnutls_handshake(m_session);
        if (status == GNUTLS_E_SUCCESS) {
            m_handshakeDone = true;
            return TlsIo::Done;
        }
        if (status == GNUTLS_E_AGAIN)
            return direction();
        if (status == GNUTLS_E_INTERRUPTED || !gnutls_error_is_fatal(status))
            continue;
        const TlsIo io = fail(status);
        *reason = m_error;
        return io;
    }
    return direction();
}

long TlsStream::read(void *data, std::size_t size, TlsIo *io)
{
    if (!m_session || !m_handshakeDone) {
        *io = TlsIo::Failed;
        return -1;
    }
    for (int warnings = 0; warnings < maxWarnings; ++warnings) {
        const ssize_t got = gnutls_record_recv(m_session, data, size);
        if (got > 0) {
            *io = TlsIo::Done;
            return long(got);
        }
        // A peer that just closes its socket, without close_notify, has ended too: RFB has
        // its own framing, so nothing can be cut short unnoticed.
        if (got == 0 || got == GNUTLS_E_PREMATURE_TERMINATION) {
            *io = TlsIo::Closed;
            return 0;
        }
        if (got == GNUTLS_E_AGAIN) {
            *io = direction();
            return -1;
        }
        if (got == GNUTLS_E_INTERRUPTED || !gnutls_error_is_fatal(int(got)))
            continue;
        *io = fail(int(got));
        return -1;
    }
    *io = TlsIo::WantRead;
    return -1;
}

long TlsStream::write(const void *data, std::size_t size, TlsIo *io)
{
    if (!m_session || !m_handshakeDone) {
        *io = TlsIo::Failed;
        return -1;
    }
    if (size == 0 && m_retrySize == 0) {
        *io = TlsIo::Done;
        return 0;
    }
    // After a wait, GnuTLS sends the record it holds and counts the bytes of that record.
    const std::size_t offered = m_retrySize > 0 ? m_retrySize : size;
    for (;;) {
        const ssize_t sent = gnutls_record_send(m_session, data, offered);
        if (sent >= 0) {
            m_retrySize = 0;
            *io = TlsIo::Done;
            return long(sent);
        }
        if (sent == GNUTLS_E_AGAIN) {
            m_retrySize = offered;
            *io = direction();
            return -1;
        }
        if (sent == GNUTLS_E_INTERRUPTED)
            continue;
        *io = fail(int(sent));
        return -1;
    }
}

std::size_t TlsStream::pending() const
{
    return m_session && m_handshakeDone ? gnutls_record_check_pending(m_session) : 0;
}

void TlsStream::bye()
{
    if (m_session && m_handshakeDone)
        gnutls_bye(m_session, GNUTLS_SHUT_WR);
}

std::string TlsStream::description() const
{
    if (!m_session || !m_handshakeDone)
        return std::string();
    const char *version = gnutls_protocol_get_name(gnutls_protocol_get_version(m_session));
    const char *cipher = gnutls_cipher_get_name(gnutls_cipher_get(m_session));
    return std::string(version ? version : "?") + " " + (cipher ? cipher : "?");
}

TlsSocketStream::TlsSocketStream(std::unique_ptr<ClientStream> socket,
                                 std::unique_ptr<TlsStream> tls)
    : m_socket(std::move(socket)), m_tls(std::move(tls))
{ }

TlsSocketStream::~TlsSocketStream()
{
    m_tls->bye();
    m_tls.reset();
    m_socket.reset();
}

ssize_t TlsSocketStream::result(long count, TlsIo io, bool reading)
{
    short &needs = reading ? m_readNeeds : m_writeNeeds;
    needs = 0;
    if (count >= 0)
        return count;
    switch (io) {
    case TlsIo::WantRead:
        needs = POLLIN;
        errno = EAGAIN;
        break;
    case TlsIo::WantWrite:
        needs = POLLOUT;
        errno = EAGAIN;
        break;
    default:
        errno = EPROTO;
        break;
    }
    return -1;
}

ssize_t TlsSocketStream::read(void *buffer, std::size_t size)
{
    TlsIo io;
    const long got = m_tls->read(buffer, size, &io);
    return result(got, io, true);
}

ssize_t TlsSocketStream::write(const void *data, std::size_t size)
{
    TlsIo io;
    const long sent = m_tls->write(data, size, &io);
    return result(sent, io, false);
}

void TlsSocketStream::shutdown()
{
    // Only the socket: the session itself is the pump's, on its own thread.
    m_socket->shutdown();
}

short TlsSocketStream::pollEvents(short wanted) const
{
    short events = 0;
    if (wanted & POLLIN)
        events |= m_readNeeds ? m_readNeeds : POLLIN;
    if (wanted & POLLOUT)
        events |= m_writeNeeds ? m_writeNeeds : POLLOUT;
    return events;
}

} // namespace server
} // namespace korvane
