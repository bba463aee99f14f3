// SPDX-FileCopyrightText: 2026 The KorvaneGraphics authors
// SPDX-License-Identifier: BSD-3-Clause

#ifndef KORVANE_SERVER_TLSSTREAM_H
#define KORVANE_SERVER_TLSSTREAM_H

#include "ClientStream.h"

#include <cstddef>
#include <memory>
#include <string>

struct gnutls_session_int;
struct gnutls_certificate_credentials_st;
struct gnutls_anon_server_credentials_st;

namespace korvane {
namespace server {

/**
 * @brief The server's TLS identity: an X.509 certificate and its key, or none (anonymous
 * Diffie-Hellman, as VeNCrypt's TLSNone and TLSVnc use).
 *
 * Loaded once at start and shared by every session: GnuTLS lets any number of sessions, on
 * any threads, use one set of credentials once it is set up.
 *
 * @code
 * std::string error;
 * auto credentials = options.tlsCertFile.empty()
 *     ? TlsCredentials::anonymous(&error)
 *     : TlsCredentials::fromFiles(options.tlsCertFile, options.tlsKeyFile, &error);
 * if (!credentials)
 *     return fail(error); // one line, never the key
 * @endcode
 */
class TlsCredentials
{
public:
    /// Anonymous Diffie-Hellman credentials with GnuTLS's known parameters; null, with the
    /// reason, when GnuTLS cannot make them.
    static std::shared_ptr<TlsCredentials> anonymous(std::string *error);
    /// The certificate chain in @p certFile and its private key in @p keyFile, both PEM. The
    /// key file must be a regular file that neither group nor others may read or write; the
    /// key is read from the descriptor that was checked. Null, with one line that names the
    /// file and says why (GnuTLS's reason where it refused), otherwise. The key's bytes are
    /// wiped from memory once GnuTLS has them and never appear in @p error.
    static std::shared_ptr<TlsCredentials>
    fromFiles(const std::string &certFile, const std::string &keyFile, std::string *error);
    ~TlsCredentials();

    TlsCredentials(const TlsCredentials &) = delete;
    TlsCredentials &operator=(const TlsCredentials &) = delete;

    /// True for a certificate and key, false for anonymous credentials.
    bool isX509() const { return m_certificate != nullptr; }

    /// The priority string that sessions with these credentials use.
    const char *priorities() const;

private:
    friend class TlsStream;
    TlsCredentials() = default;

    // One of the two.
    gnutls_certificate_credentials_st *m_certificate = nullptr;
    gnutls_anon_server_credentials_st *m_anonymous = nullptr;
};

/// What a TLS step did, or what it waits for.
enum class TlsIo {
    Done, ///< the step is complete (handshake), or bytes moved (read, write)
    WantRead, ///< call again once the descriptor is readable
    WantWrite, ///< call again once the descriptor is writable
    Closed, ///< the peer ended the session (close_notify, or the connection's end)
    Failed ///< a fatal TLS error, or a descriptor that failed
};

/**
 * @brief A GnuTLS server session over a non-blocking descriptor, stepped by a poll loop.
 *
 * The descriptor stays the caller's: the stream never closes it. One thread at a time drives
 * a stream. After WantRead or WantWrite, poll for that direction and call the same function
 * again; a write that wanted a direction must be called again with the same bytes at the
 * front of its buffer (more may follow them). Bytes that GnuTLS has already decrypted do not
 * make the descriptor readable: drain pending() before polling again.
 *
 * Renegotiation is never done: a TLS 1.2 client that starts one loses its session (GnuTLS
 * takes the new ClientHello for an unexpected packet).
 *
 * @code
 * TlsStream tls(credentials, fd);
 * std::string reason;
 * TlsIo io;
 * while ((io = tls.handshake(&reason)) == TlsIo::WantRead || io == TlsIo::WantWrite)
 *     waitFor(fd, io);
 * if (io != TlsIo::Done)
 *     return drop(reason);
 * char buffer[4096];
 * const long got = tls.read(buffer, sizeof buffer, &io); // > 0, or io says why not
 * @endcode
 */
class TlsStream
{
public:
    TlsStream(std::shared_ptr<TlsCredentials> credentials, int fd);
    ~TlsStream();

    TlsStream(const TlsStream &) = delete;
    TlsStream &operator=(const TlsStream &) = delete;

    /// One step of the handshake: Done, WantRead, WantWrite, or Failed with GnuTLS's reason
    /// (also when the peer left in the middle). Call until Done or Failed.
    TlsIo handshake(std::string *reason);
    /// Reads up to @p size decrypted bytes: their count (> 0), or 0 with Closed, or -1 with
    /// WantRead, WantWrite or Failed in @p io.
    long read(void *data, std::size_t size, TlsIo *io);
    /// Encrypts and sends up to @p size bytes: the count taken (> 0), or -1 with WantRead,
    /// WantWrite or Failed in @p io. Zero bytes take nothing and return 0 with Done.
    long write(const void *data, std::size_t size, TlsIo *io);
    /// Decrypted bytes waiting in the session, which poll() cannot see.
    std::size_t pending() const;
    /// Sends close_notify without waiting for the peer's; a step that cannot go now is left.
    void bye();

    /// The descriptor the session runs over.
    int descriptor() const { return m_fd; }
    /// The negotiated protocol and cipher, for a log line: "TLS1.3 AES-256-GCM"; empty before
    /// the handshake is done.
    std::string description() const;
    /// The last fatal error's text, for a log line.
    const std::string &error() const { return m_error; }

private:
    TlsIo direction() const;
    TlsIo fail(int code);

    std::shared_ptr<TlsCredentials> m_credentials;
    int m_fd;
    gnutls_session_int *m_session = nullptr;
    std::string m_error;
    // The size of a record that GnuTLS holds after a send that had to wait: it must be
    // offered again before anything new.
    std::size_t m_retrySize = 0;
    bool m_handshakeDone = false;
};

/**
 * @brief A connection that carries a TLS session, as the transport relays it: the socket's
 * stream underneath, owned, and the session over its descriptor.
 *
 * The handshake has been done (by the front door) before the stream is made. Closing the
 * stream sends close_notify if it can, then closes the stream underneath.
 */
class TlsSocketStream final : public ClientStream
{
public:
    /// Takes @p socket and @p tls, which runs over the socket's descriptor.
    TlsSocketStream(std::unique_ptr<ClientStream> socket, std::unique_ptr<TlsStream> tls);
    ~TlsSocketStream() override;

    int descriptor() const override { return m_socket->descriptor(); }
    ssize_t read(void *buffer, std::size_t size) override;
    ssize_t write(const void *data, std::size_t size) override;
    void shutdown() override;
    std::size_t pending() const override { return m_tls->pending(); }
    short pollEvents(short wanted) const override;

private:
    ssize_t result(long count, TlsIo io, bool reading);

    std::unique_ptr<ClientStream> m_socket;
    std::unique_ptr<TlsStream> m_tls;
    // The direction that the last read or write waits for, when it is not its own.
    short m_readNeeds = 0;
    short m_writeNeeds = 0;
};

} // namespace server
} // namespace korvane

#endif // KORVANE_SERVER_TLSSTREAM_H
