// SPDX-FileCopyrightText: 2026 The KorvaneGraphics authors
// SPDX-License-Identifier: BSD-3-Clause

// The render server's TLS: TlsStream against a GnuTLS client over a socket pair (handshakes,
// data both ways, decrypted bytes that poll() cannot see, peers that break off or send
// something else) and the transport relaying through it.

#include "TlsFixture.h"
#include "TlsStream.h"
#include "Transport.h"

#include <QElapsedTimer>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QtTest>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>

using korvane::server::TlsCredentials;
using korvane::server::TlsIo;
using korvane::server::TlsSocketStream;
using korvane::server::TlsStream;
using korvane::test::anonymousFiniteFieldDhAllowed;
using korvane::test::realClientHello;
using korvane::test::TestCertificate;
using korvane::test::TlsTestClient;
using korvane::test::waitFor;

Q_DECLARE_METATYPE(TlsIo)

namespace {

constexpr int stepTimeoutMs = 20000;

// A connected, non-blocking pair: [0] the server's end, [1] the client's.
struct SocketPair
{
    int fds[2] = {-1, -1};
    SocketPair() { socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, fds); }
    ~SocketPair()
    {
        closeServer();
        closeClient();
    }
    void closeServer()
    {
        if (fds[0] >= 0)
            close(fds[0]);
        fds[0] = -1;
    }
    void closeClient()
    {
        if (fds[1] >= 0)
            close(fds[1]);
        fds[1] = -1;
    }
    int server() const { return fds[0]; }
    int client() const { return fds[1]; }
};

bool terminal(TlsIo io)
{
    return io == TlsIo::Done || io == TlsIo::Failed || io == TlsIo::Closed;
}

struct Handshake
{
    TlsIo server = TlsIo::WantRead;
    int client = GNUTLS_E_AGAIN;
    std::string reason;
};

// Steps both sides until each is done or has failed, or until nothing moves for a while.
Handshake handshakeBoth(TlsStream &server, TlsTestClient &client, const SocketPair &pair)
{
    Handshake result;
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < stepTimeoutMs) {
        if (!terminal(result.server))
            result.server = server.handshake(&result.reason);
        if (result.client == GNUTLS_E_AGAIN)
            result.client = client.handshakeStep();
        const bool clientEnded = result.client != GNUTLS_E_AGAIN;
        if (terminal(result.server) && clientEnded)
            break;
        // A client that failed may have said why; a server that failed has nothing to wait for.
        if (result.server == TlsIo::Failed)
            break;
        pollfd fds[2] = {{terminal(result.server) ? -1 : pair.server(), POLLIN, 0},
                         {clientEnded ? -1 : pair.client(), POLLIN, 0}};
        if (poll(fds, 2, 2000) == 0 && clientEnded)
            break;
    }
    return result;
}

QByteArray randomBytes(int size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i)
        bytes[i] = char(QRandomGenerator::global()->bounded(256));
    return bytes;
}

// Moves @p up from the client to the server and @p down back, both at once, until each side
// has all of it; false when nothing moves for a while or a side fails.
bool exchange(TlsStream &server, TlsTestClient &client, const SocketPair &pair,
              const QByteArray &up, const QByteArray &down, QByteArray *gotUp, QByteArray *gotDown)
{
    qsizetype upAt = 0, downAt = 0;
    char buffer[8192];
    QElapsedTimer idle;
    idle.start();
    while (gotUp->size() < up.size() || gotDown->size() < down.size()) {
        if (idle.elapsed() > stepTimeoutMs)
            return false;
        bool moved = false;
        if (upAt < up.size()) {
            const std::size_t chunk = std::size_t(qMin<qsizetype>(up.size() - upAt, 16384));
            const ssize_t sent = gnutls_record_send(client.session(), up.constData() + upAt, chunk);
            if (sent < 0 && sent != GNUTLS_E_AGAIN)
                return false;
            if (sent > 0) {
                upAt += sent;
                moved = true;
            }
        }
        if (downAt < down.size()) {
            TlsIo io;
            const long sent
                = server.write(down.constData() + downAt, std::size_t(down.size() - downAt), &io);
            if (sent < 0 && io == TlsIo::Failed)
                return false;
            if (sent > 0) {
                downAt += sent;
                moved = true;
            }
        }
        for (;;) {
            TlsIo io;
            const long got = server.read(buffer, sizeof buffer, &io);
            if (got <= 0) {
                if (io == TlsIo::Failed || io == TlsIo::Closed)
                    return false;
                break;
            }
            gotUp->append(buffer, int(got));
            moved = true;
        }
        const qsizetype before = gotDown->size();
        if (!client.readSome(gotDown))
            return false;
        moved = moved || gotDown->size() > before;
        if (moved) {
            idle.restart();
        } else {
            pollfd fds[2] = {{pair.server(), POLLIN | POLLOUT, 0}, {pair.client(), POLLIN, 0}};
            poll(fds, 2, 100);
        }
    }
    return *gotUp == up && *gotDown == down;
}

} // namespace

class tst_Server_Tls : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void handshakesAndCarriesDataBothWays_data();
    void handshakesAndCarriesDataBothWays();
    void aCertificateTheClientCannotTrustIsRefused_data();
    void aCertificateTheClientCannotTrustIsRefused();
    void decryptedBytesWaitInPendingNotInTheSocket();
    void brokenHandshakesFailWithAReason_data();
    void brokenHandshakesFailWithAReason();
    void aPeerThatStopsMidHandshakeLeavesItWaiting();
    void renegotiationEndsTheSession();
    void theTransportRelaysThroughTls();

private:
    std::shared_ptr<TlsCredentials> credentials(bool x509);

    QTemporaryDir m_dir;
    TestCertificate m_certificate;
    TestCertificate m_otherCertificate;
    std::shared_ptr<TlsCredentials> m_x509;
    std::shared_ptr<TlsCredentials> m_anonymous;
};

void tst_Server_Tls::initTestCase()
{
    QVERIFY(m_dir.isValid());
    QVERIFY2(m_certificate.make(m_dir), qPrintable(m_certificate.error));
    QVERIFY2(m_otherCertificate.make(m_dir, QStringLiteral("other")),
             qPrintable(m_otherCertificate.error));
    std::string error;
    m_x509 = TlsCredentials::fromFiles(m_certificate.cert.toStdString(),
                                       m_certificate.key.toStdString(), &error);
    QVERIFY2(m_x509, error.c_str());
    QVERIFY(m_x509->isX509());
    m_anonymous = TlsCredentials::anonymous(&error);
    QVERIFY2(m_anonymous, error.c_str());
    QVERIFY(!m_anonymous->isX509());
}

std::shared_ptr<TlsCredentials> tst_Server_Tls::credentials(bool x509)
{
    return x509 ? m_x509 : m_anonymous;
}

void tst_Server_Tls::handshakesAndCarriesDataBothWays_data()
{
    QTest::addColumn<bool>("x509"); // the server's credentials: certificate, or anonymous
    QTest::addColumn<QByteArray>("priorities"); // the client's
    QTest::addColumn<QString>("version"); // what they settle on
    QTest::addColumn<bool>("agreed"); // whether they can agree on anything on this machine

    const QByteArray viewer = TlsTestClient::viewerPriorities;
    QTest::newRow("anonymous") << false << viewer << "TLS1.2" << true;
    QTest::newRow("anonymous, finite-field DH only")
        << false << QByteArray("NORMAL:-KX-ALL:+ANON-DH:-VERS-TLS1.3") << "TLS1.2"
        << anonymousFiniteFieldDhAllowed();
    QTest::newRow("certificate") << true << viewer << "TLS1.3" << true;
    QTest::newRow("certificate, TLS 1.2")
        << true << QByteArray("NORMAL:-VERS-TLS1.3") << "TLS1.2" << true;
}

void tst_Server_Tls::handshakesAndCarriesDataBothWays()
{
    QFETCH(bool, x509);
    QFETCH(QByteArray, priorities);
    QFETCH(QString, version);
    QFETCH(bool, agreed);

    SocketPair pair;
    TlsStream server(credentials(x509), pair.server());
    TlsTestClient client(pair.client(), x509 ? m_certificate.cert : QString(),
                         priorities.constData());
    QElapsedTimer timer;
    timer.start();
    const Handshake handshake = handshakeBoth(server, client, pair);
    const qint64 handshakeNs = timer.nsecsElapsed();
    if (!agreed) {
        // The machine's policy took the only exchange the client offers away: the server
        // refuses it, with GnuTLS's reason, as any client it shares no cipher suite with.
        QVERIFY(handshake.server == TlsIo::Failed);
        QVERIFY(!handshake.reason.empty());
        return;
    }
    QVERIFY2(handshake.server == TlsIo::Done, handshake.reason.c_str());
    QCOMPARE(handshake.client, GNUTLS_E_SUCCESS);
    QCOMPARE(QString::fromStdString(client.version()), version);
    QVERIFY(QString::fromStdString(server.description()).startsWith(version));
    if (!x509)
        QVERIFY(client.keyExchange() == GNUTLS_KX_ANON_ECDH
                || client.keyExchange() == GNUTLS_KX_ANON_DH);

    // More than fits the socket's buffers either way, so that both sides wait in turn.
    const QByteArray up = randomBytes(1 << 20), down = randomBytes(3 << 20);
    QByteArray gotUp, gotDown;
    timer.restart();
    QVERIFY(exchange(server, client, pair, up, down, &gotUp, &gotDown));
    // For the record, not a bound: both ends on this one thread.
    qInfo("%s: handshake %.2f ms, 4 MiB both ways in %.1f ms", server.description().c_str(),
          double(handshakeNs) * 1e-6, double(timer.nsecsElapsed()) * 1e-6);

    // close_notify reaches the server as the stream's end.
    gnutls_bye(client.session(), GNUTLS_SHUT_WR);
    QVERIFY(waitFor(pair.server(), POLLIN, stepTimeoutMs));
    char byte;
    TlsIo io;
    QCOMPARE(server.read(&byte, 1, &io), 0L);
    QCOMPARE(io, TlsIo::Closed);
}

void tst_Server_Tls::aCertificateTheClientCannotTrustIsRefused_data()
{
    QTest::addColumn<bool>("otherCa"); // the client trusts another certificate
    QTest::addColumn<QByteArray>("hostName"); // the name the client checks

    QTest::newRow("unknown issuer") << true << QByteArray("localhost");
    QTest::newRow("another host's name") << false << QByteArray("gpu7.example");
}

void tst_Server_Tls::aCertificateTheClientCannotTrustIsRefused()
{
    QFETCH(bool, otherCa);
    QFETCH(QByteArray, hostName);

    SocketPair pair;
    TlsStream server(m_x509, pair.server());
    TlsTestClient client(pair.client(), otherCa ? m_otherCertificate.cert : m_certificate.cert,
                         TlsTestClient::viewerPriorities, hostName.constData());
    const Handshake handshake = handshakeBoth(server, client, pair);
    QCOMPARE(handshake.client, GNUTLS_E_CERTIFICATE_VERIFICATION_ERROR);
    QCOMPARE(handshake.server, TlsIo::Failed);
    QVERIFY2(QString::fromStdString(handshake.reason).contains(QLatin1String("Certificate is bad")),
             handshake.reason.c_str());
}

void tst_Server_Tls::decryptedBytesWaitInPendingNotInTheSocket()
{
    SocketPair pair;
    TlsStream server(m_anonymous, pair.server());
    TlsTestClient client(pair.client());
    QCOMPARE(handshakeBoth(server, client, pair).server, TlsIo::Done);
    QCOMPARE(server.pending(), std::size_t(0));

    // One record, read a little at a time: once the first read has it, the socket is empty
    // and only pending() tells that there is more.
    const QByteArray record = randomBytes(4000);
    QVERIFY(client.sendAll(record));
    QVERIFY(waitFor(pair.server(), POLLIN, stepTimeoutMs));
    QByteArray got;
    char buffer[100];
    TlsIo io;
    long count = server.read(buffer, sizeof buffer, &io);
    QCOMPARE(count, long(sizeof buffer));
    got.append(buffer, int(count));
    QCOMPARE(server.pending(), std::size_t(record.size()) - sizeof buffer);
    QVERIFY(!waitFor(pair.server(), POLLIN, 0));
    while (server.pending() > 0) {
        count = server.read(buffer, sizeof buffer, &io);
        QVERIFY(count > 0);
        got.append(buffer, int(count));
    }
    QCOMPARE(got, record);
    QCOMPARE(server.read(buffer, sizeof buffer, &io), -1L);
    QCOMPARE(io, TlsIo::WantRead);
}

void tst_Server_Tls::brokenHandshakesFailWithAReason_data()
{
    QTest::addColumn<QByteArray>("bytes"); // what the client sends before it closes
    QTest::addColumn<bool>("closes"); // whether it closes after them

    const QByteArray hello = realClientHello();
    QVERIFY(hello.size() > 40 && hello.at(0) == 0x16);
    QTest::newRow("half a ClientHello, then gone") << hello.left(hello.size() / 2) << true;
    QTest::newRow("gone at once") << QByteArray() << true;
    QTest::newRow("an HTTP request") << QByteArray("GET / HTTP/1.1\r\nHost: x\r\n\r\n") << false;
    QTest::newRow("an RFB version") << QByteArray("RFB 003.008\n") << false;
    QTest::newRow("a record too long")
        << QByteArray::fromHex("16030348ff") + QByteArray(1024, 'x') << false;
    QTest::newRow("an alert instead") << QByteArray::fromHex("15030300020228") << false;
}

void tst_Server_Tls::brokenHandshakesFailWithAReason()
{
    QFETCH(QByteArray, bytes);
    QFETCH(bool, closes);

    SocketPair pair;
    TlsStream server(m_anonymous, pair.server());
    if (!bytes.isEmpty())
        QCOMPARE(write(pair.client(), bytes.constData(), std::size_t(bytes.size())),
                 ssize_t(bytes.size()));
    if (closes)
        pair.closeClient();
    std::string reason;
    TlsIo io = TlsIo::WantRead;
    QElapsedTimer timer;
    timer.start();
    while (!terminal(io) && timer.elapsed() < stepTimeoutMs) {
        io = server.handshake(&reason);
        if (io == TlsIo::WantRead)
            waitFor(pair.server(), POLLIN, 1000);
    }
    QCOMPARE(io, TlsIo::Failed);
    QVERIFY(!reason.empty());
    qInfo("%s", reason.c_str());
    // A failed stream stays failed and safe to use.
    char byte;
    QCOMPARE(server.read(&byte, 1, &io), -1L);
    QCOMPARE(io, TlsIo::Failed);
    QCOMPARE(server.pending(), std::size_t(0));
    server.bye();
}

void tst_Server_Tls::aPeerThatStopsMidHandshakeLeavesItWaiting()
{
    // The ClientHello and not one byte more: the server answers and then waits, for as long as
    // its caller lets it (the caller keeps the deadline).
    SocketPair pair;
    TlsStream server(m_x509, pair.server());
    TlsTestClient client(pair.client(), m_certificate.cert);
    QCOMPARE(client.handshakeStep(), GNUTLS_E_AGAIN);
    std::string reason;
    TlsIo io = TlsIo::WantWrite;
    for (int step = 0; step < 20 && io != TlsIo::Failed; ++step) {
        io = server.handshake(&reason);
        if (io == TlsIo::WantRead && waitFor(pair.server(), POLLIN, 0))
            QFAIL("the client sent nothing after its ClientHello");
    }
    QCOMPARE(io, TlsIo::WantRead);
    QVERIFY(waitFor(pair.client(), POLLIN, 0)); // the server's first flight is there

    pair.closeClient();
    QVERIFY(waitFor(pair.server(), POLLIN, stepTimeoutMs));
    QCOMPARE(server.handshake(&reason), TlsIo::Failed);
    QVERIFY(!reason.empty());
}

void tst_Server_Tls::renegotiationEndsTheSession()
{
    SocketPair pair;
    TlsStream server(m_x509, pair.server());
    TlsTestClient client(pair.client(), m_certificate.cert, "NORMAL:-VERS-TLS1.3");
    QCOMPARE(handshakeBoth(server, client, pair).server, TlsIo::Done);

    // A new handshake in the middle of the session: the server never does one.
    QCOMPARE(gnutls_handshake(client.session()), GNUTLS_E_AGAIN);
    QVERIFY(waitFor(pair.server(), POLLIN, stepTimeoutMs));
    char buffer[64];
    TlsIo io;
    QCOMPARE(server.read(buffer, sizeof buffer, &io), -1L);
    QCOMPARE(io, TlsIo::Failed);
    QVERIFY(!server.error().empty());
}

void tst_Server_Tls::theTransportRelaysThroughTls()
{
    SocketPair pair;
    auto tls = std::make_unique<TlsStream>(m_anonymous, pair.server());
    TlsTestClient client(pair.client());
    QCOMPARE(handshakeBoth(*tls, client, pair).server, TlsIo::Done);
    // The stream owns the server's end from here on.
    auto transport = std::make_unique<korvane::server::Transport>(
        std::make_unique<TlsSocketStream>(
            std::make_unique<korvane::server::SocketStream>(pair.server()), std::move(tls)),
        [] { return std::size_t(1) << 20; }, std::string("\1"));
    pair.fds[0] = -1;
    const int inner = transport->open();
    QVERIFY(inner >= 0);
    transport->start();

    // The test is libvncserver on the inner end: its side of the pump's plain handshake
    // first (version 3.8, None), then the relay, which starts with the client's ClientInit.
    char theirs[12];
    QVERIFY(waitFor(inner, POLLIN, stepTimeoutMs));
    QCOMPARE(read(inner, theirs, sizeof theirs), ssize_t(sizeof theirs));
    QCOMPARE(QByteArray(theirs, 12), QByteArray("RFB 003.008\n"));
    QCOMPARE(write(inner, "RFB 003.008\n\1\1", 14), ssize_t(14));
    char none;
    QVERIFY(waitFor(inner, POLLIN, stepTimeoutMs));
    QCOMPARE(read(inner, &none, 1), ssize_t(1));
    QCOMPARE(none, '\1');
    QCOMPARE(write(inner, "\0\0\0\0", 4), ssize_t(4));
    fcntl(inner, F_SETFL, fcntl(inner, F_GETFL) | O_NONBLOCK);

    // Small records up, in many pieces, leave decrypted bytes waiting in the pump's session:
    // they must come through all the same.
    const QByteArray up = randomBytes(1 << 20), down = randomBytes(3 << 20);
    QByteArray gotUp, gotDown;
    qsizetype upAt = 0, downAt = 0;
    QElapsedTimer idle, took;
    idle.start();
    took.start();
    char buffer[65536];
    while ((gotUp.size() < up.size() + 1 || gotDown.size() < down.size())
           && idle.elapsed() < stepTimeoutMs) {
        bool moved = false;
        if (upAt < up.size()) {
            const std::size_t chunk = std::size_t(qMin<qsizetype>(up.size() - upAt, 700));
            const ssize_t sent = gnutls_record_send(client.session(), up.constData() + upAt, chunk);
            QVERIFY(sent >= 0 || sent == GNUTLS_E_AGAIN);
            if (sent > 0) {
                upAt += sent;
                moved = true;
            }
        }
        if (downAt < down.size()) {
            const ssize_t sent
                = write(inner, down.constData() + downAt, std::size_t(down.size() - downAt));
            if (sent > 0) {
                downAt += sent;
                moved = true;
            }
        }
        const ssize_t got = read(inner, buffer, sizeof buffer);
        if (got > 0) {
            gotUp.append(buffer, int(got));
            moved = true;
        }
        const qsizetype before = gotDown.size();
        QVERIFY(client.readSome(&gotDown));
        moved = moved || gotDown.size() > before;
        if (moved) {
            idle.restart();
        } else {
            pollfd fds[2] = {{inner, POLLIN, 0}, {pair.client(), POLLIN, 0}};
            poll(fds, 2, 100);
        }
    }
    QCOMPARE(gotUp.size(), up.size() + 1);
    QVERIFY(gotUp == "\1" + up);
    QCOMPARE(gotDown.size(), down.size());
    QVERIFY(gotDown == down);
    qInfo("1 MiB up in 700-byte records and 3 MiB down through the pump in %.1f ms",
          double(took.nsecsElapsed()) * 1e-6);

    // The client's close_notify ends libvncserver's side, and the pump ends.
    gnutls_bye(client.session(), GNUTLS_SHUT_WR);
    QVERIFY(waitFor(inner, POLLIN, stepTimeoutMs));
    QCOMPARE(read(inner, buffer, sizeof buffer), ssize_t(0));
    close(inner);
    QTRY_VERIFY_WITH_TIMEOUT(transport->finished(), stepTimeoutMs);
    transport.reset();
}

QTEST_GUILESS_MAIN(tst_Server_Tls)
#include "tst_server_tls.moc"
