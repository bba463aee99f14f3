// SPDX-FileCopyrightText: 2026 The KorvaneGraphics authors
// SPDX-License-Identifier: BSD-3-Clause

#ifndef KORVANE_TESTS_TLSFIXTURE_H
#define KORVANE_TESTS_TLSFIXTURE_H

// TLS for the server's tests: a self-signed certificate made with openssl in a temporary
// folder, and a GnuTLS client stepped by hand over a non-blocking descriptor.

#include <QByteArray>
#include <QFile>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>

#include <gnutls/gnutls.h>
#include <gnutls/x509.h>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <string>

namespace korvane {
namespace test {

// Whether this machine's GnuTLS policy (/etc/gnutls/config, or the file that
// GNUTLS_SYSTEM_PRIORITY_FILE names) leaves anonymous finite-field Diffie-Hellman (ANON-DH) in
// use. An administrator may turn it off for every program at once; then neither our server
// nor a viewer on this machine can agree on it.
inline bool anonymousFiniteFieldDhAllowed()
{
    gnutls_priority_t priority = nullptr;
    if (gnutls_priority_init(&priority, "NORMAL:+ANON-DH", nullptr) != GNUTLS_E_SUCCESS)
        return false;
    const unsigned *exchanges = nullptr;
    const int count = gnutls_priority_kx_list(priority, &exchanges);
    bool allowed = false;
    for (int i = 0; i < count; ++i)
        allowed = allowed || exchanges[i] == GNUTLS_KX_ANON_DH;
    gnutls_priority_deinit(priority);
    return allowed;
}

// A self-signed certificate (for localhost and 127.0.0.1 unless told) and its key (mode
// 0600), made by openssl.
struct TestCertificate
{
    QString cert;
    QString key;
    QString error;

    bool make(const QTemporaryDir &dir, const QString &name = QStringLiteral("server"),
              const QString &altNames = QStringLiteral("DNS:localhost,IP:127.0.0.1"))
    {
        cert = dir.filePath(name + QStringLiteral("-cert.pem"));
        key = dir.filePath(name + QStringLiteral("-key.pem"));
        QProcess openssl;
        openssl.start(QStringLiteral("openssl"),
                      {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                       "-nodes", "-days", "2", "-subj", "/CN=korvane test " + name, "-addext",
                       "subjectAltName=" + altNames, "-keyout", key, "-out", cert});
        if (!openssl.waitForFinished(60000) || openssl.exitStatus() != QProcess::NormalExit
            || openssl.exitCode() != 0) {
            error = QString::fromLocal8Bit(openssl.readAllStandardError());
            return false;
        }
        return QFile::setPermissions(key, QFile::ReadOwner | QFile::WriteOwner);
    }
};

// Waits until @p fd is ready for @p events, at most @p timeoutMs.
inline bool waitFor(int fd, short events, int timeoutMs)
{
    pollfd poller {fd, events, 0};
    return poll(&poller, 1, timeoutMs) > 0;
}

// The client's side of a TLS session, as the viewers set theirs up: anonymous key exchanges
// allowed, and, with a CA file, the server's certificate checked against it and the name.
class TlsTestClient
{
public:
    static constexpr const char *viewerPriorities = "NORMAL:+ANON-ECDH:+ANON-DH";

    TlsTestClient(int fd, const QString &caFile = QString(),
                  const char *priorities = viewerPriorities, const char *hostName = "localhost")
        : m_fd(fd)
    {
        gnutls_init(&m_session, GNUTLS_CLIENT | GNUTLS_NONBLOCK | GNUTLS_NO_SIGNAL);
        gnutls_priority_set_direct(m_session, priorities, nullptr);
        gnutls_anon_allocate_client_credentials(&m_anon);
        gnutls_credentials_set(m_session, GNUTLS_CRD_ANON, m_anon);
        gnutls_certificate_allocate_credentials(&m_cert);
        if (!caFile.isEmpty()) {
            gnutls_certificate_set_x509_trust_file(m_cert, caFile.toLocal8Bit().constData(),
                                                   GNUTLS_X509_FMT_PEM);
            gnutls_session_set_verify_cert(m_session, hostName, 0);
        }
        gnutls_credentials_set(m_session, GNUTLS_CRD_CERTIFICATE, m_cert);
        gnutls_transport_set_int(m_session, fd);
    }

    ~TlsTestClient()
    {
        gnutls_deinit(m_session);
        gnutls_anon_free_client_credentials(m_anon);
        gnutls_certificate_free_credentials(m_cert);
    }

    TlsTestClient(const TlsTestClient &) = delete;
    TlsTestClient &operator=(const TlsTestClient &) = delete;

    // One step: GNUTLS_E_SUCCESS, GNUTLS_E_AGAIN, or a fatal error, which the client tells
    // the server with an alert, as viewers do.
    int handshakeStep()
    {
        int status;
        do {
            status = gnutls_handshake(m_session);
        } while (status < 0 && status != GNUTLS_E_AGAIN && !gnutls_error_is_fatal(status));
        if (status < 0 && status != GNUTLS_E_AGAIN)
            gnutls_alert_send_appropriate(m_session, status);
        return status;
    }

    // Sends all of @p bytes, waiting for room; false on a fatal error.
    bool sendAll(const QByteArray &bytes, int timeoutMs = 20000)
    {
        qsizetype at = 0;
        while (at < bytes.size()) {
            const ssize_t sent = gnutls_record_send(m_session, bytes.constData() + at,
                                                    std::size_t(bytes.size() - at));
            if (sent == GNUTLS_E_AGAIN) {
                if (!waitFor(m_fd, POLLOUT, timeoutMs))
                    return false;
                continue;
            }
            if (sent < 0)
                return false;
            at += sent;
        }
        return true;
    }

    // Reads what is there now (also what GnuTLS has decrypted already): the bytes, appended
    // to @p into; false once the session has ended or failed.
    bool readSome(QByteArray *into)
    {
        char buffer[65536];
        for (;;) {
            const ssize_t got = gnutls_record_recv(m_session, buffer, sizeof buffer);
            if (got > 0) {
                into->append(buffer, int(got));
                if (gnutls_record_check_pending(m_session) == 0)
                    return true;
                continue;
            }
            if (got == GNUTLS_E_AGAIN || got == GNUTLS_E_INTERRUPTED)
                return true;
            if (got < 0 && !gnutls_error_is_fatal(int(got)))
                continue;
            return false;
        }
    }

    std::string version() const
    {
        return gnutls_protocol_get_name(gnutls_protocol_get_version(m_session));
    }
    gnutls_kx_algorithm_t keyExchange() const { return gnutls_kx_get(m_session); }
    gnutls_session_t session() const { return m_session; }

private:
    int m_fd;
    gnutls_session_t m_session = nullptr;
    gnutls_anon_client_credentials_t m_anon = nullptr;
    gnutls_certificate_credentials_t m_cert = nullptr;
};

// What a client's first flight looks like on the wire.
inline QByteArray realClientHello()
{
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, fds) != 0)
        return QByteArray();
    QByteArray hello(65536, Qt::Uninitialized);
    {
        TlsTestClient client(fds[1]);
        client.handshakeStep();
        const ssize_t got = read(fds[0], hello.data(), std::size_t(hello.size()));
        hello.resize(got > 0 ? int(got) : 0);
    }
    close(fds[0]);
    close(fds[1]);
    return hello;
}

} // namespace test
} // namespace korvane

#endif // KORVANE_TESTS_TLSFIXTURE_H
