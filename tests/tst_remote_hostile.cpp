// SPDX-FileCopyrightText: 2026 The KorvaneGraphics authors
// SPDX-License-Identifier: BSD-3-Clause

// RfbBackend against a server that lies: a fake RFB 3.8 server on loopback that does the
// handshake (security None) and then sends scripted bytes. Whatever it sends, the session
// ends with a reason, the memory the backend takes stays bounded, and the GUI thread never
// waits on it. The event loop's longest gap is printed; its goal is checked by the soak's
// tst_remote_hostile_timing (make soak), since load alone can miss it.

#include "LatencyProbe.h"
#include "ProcStatus.h"
#include "RemoteFixture.h"
#include "Timing.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

using korvane::RfbBackend;
using remotetest::Viewer;

using korvane::test::LatencyProbe;
using korvane::test::Watchdog;

namespace {

QByteArray be16(unsigned value)
{
    QByteArray out(2, '\0');
    out[0] = char(value >> 8);
    out[1] = char(value);
    return out;
}

QByteArray be32(quint32 value)
{
    return be16(value >> 16) + be16(value & 0xFFFF);
}

// A FramebufferUpdate header for @p rects rectangles.
QByteArray update(unsigned rects)
{
    return QByteArray(1, '\0') + QByteArray(1, '\0') + be16(rects);
}

QByteArray rect(unsigned x, unsigned y, unsigned w, unsigned h, qint32 encoding)
{
    return be16(x) + be16(y) + be16(w) + be16(h) + be32(quint32(encoding));
}

QByteArray rawPixels(unsigned w, unsigned h)
{
    return QByteArray(int(4 * w * h), char(0x7f));
}

QByteArray privateMessage(unsigned char subtype)
{
    return QByteArray(1, char(0xE4)) + QByteArray(1, char(subtype));
}

QByteArray hello()
{
    return privateMessage(1) + be16(1) + be32(256);
}

QByteArray replyHeader(quint32 serial, quint32 count, quint32 bodyBytes)
{
    return privateMessage(3) + be16(0) + be32(serial) + be32(count) + be32(bodyBytes);
}

// A fake server on 127.0.0.1, one connection at a time, each given the same script. Every
// wait is bounded, and stop() ends it within a poll interval.
class FakeServer
{
public:
    struct Script
    {
        int width = 64, height = 64;
        quint32 nameLength = 7; // of "hostile"; more is claimed than sent when larger
        QByteArray bytes; // sent after ServerInit
        bool closeAfter = true; // else silence, reading what the client sends
    };

    ~FakeServer() { stop(); }

    bool start(const Script &script)
    {
        m_script = script;
        m_listen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (m_listen < 0 || ::bind(m_listen, reinterpret_cast<sockaddr *>(&address), length) != 0
            || ::listen(m_listen, 4) != 0
            || ::getsockname(m_listen, reinterpret_cast<sockaddr *>(&address), &length) != 0)
            return false;
        m_port = ntohs(address.sin_port);
        m_thread = std::thread([this] { run(); });
        return true;
    }

    void stop()
    {
        m_stopping = true;
        if (m_thread.joinable())
            m_thread.join();
        if (m_listen >= 0)
            ::close(m_listen);
        m_listen = -1;
    }

    // Ends the connection and the server's thread soon, from any thread; stop() still joins.
    void hangUp() { m_stopping = true; }

    QString url() const { return QStringLiteral("vnc://127.0.0.1:%1").arg(m_port); }
    int handshakes() const { return m_handshakes; }
    bool clientClosed() const { return m_clientClosed; }

private:
    void run()
    {
        while (!m_stopping) {
            pollfd fds {m_listen, POLLIN, 0};
            if (::poll(&fds, 1, 50) <= 0)
                continue;
            const int fd = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0)
                continue;
            serve(fd);
            ::close(fd);
        }
    }

    bool sendAll(int fd, const QByteArray &bytes)
    {
        const char *at = bytes.constData();
        std::size_t left = std::size_t(bytes.size());
        while (left > 0) {
            const ssize_t sent = ::send(fd, at, left, MSG_NOSIGNAL);
            if (sent <= 0)
                return false;
            at += sent;
            left -= std::size_t(sent);
        }
        return true;
    }

    bool readAll(int fd, int size)
    {
        char buffer[64];
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (size > 0 && !m_stopping && std::chrono::steady_clock::now() < deadline) {
            pollfd fds {fd, POLLIN, 0};
            if (::poll(&fds, 1, 50) <= 0)
                continue;
            const ssize_t got = ::recv(fd, buffer, std::size_t(std::min(size, 64)), 0);
            if (got <= 0)
                return false;
            size -= int(got);
        }
        return size == 0;
    }

    bool readExact(int fd, QByteArray *bytes)
    {
        int at = 0;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (at < bytes->size() && !m_stopping && std::chrono::steady_clock::now() < deadline) {
            pollfd fds {fd, POLLIN, 0};
            if (::poll(&fds, 1, 50) <= 0)
                continue;
            const ssize_t got = ::recv(fd, bytes->data() + at, std::size_t(bytes->size() - at), 0);
            if (got <= 0)
                return false;
            at += int(got);
        }
        return at == bytes->size();
    }

    void serve(int fd)
    {
        if (!sendAll(fd, QByteArrayLiteral("RFB 003.008\n")) || !readAll(fd, 12)
            || !sendAll(fd, QByteArray("\x01\x01", 2)) || !readAll(fd, 1) || !sendAll(fd, be32(0))
            || !readAll(fd, 1))
            return;
        // 32 bits a pixel, depth 24, little-endian, true colour, red in the lowest byte.
        QByteArray init = be16(unsigned(m_script.width)) + be16(unsigned(m_script.height));
        init += QByteArray("\x20\x18\x00\x01", 4) + be16(255) + be16(255) + be16(255);
        init += QByteArray("\x00\x08\x10\x00\x00\x00", 6);
        init += be32(m_script.nameLength) + QByteArrayLiteral("hostile");
        if (!sendAll(fd, init))
            return;
        ++m_handshakes;
        // What the client sends at once: SetPixelFormat, SetEncodings and its first update
        // request. Cutting the connection before they are in would fail the handshake instead.
        QByteArray encodings(4, '\0');
        if (!readAll(fd, 20) || !readExact(fd, &encodings)
            || !readAll(fd, 4 * ((uchar(encodings[2]) << 8) | uchar(encodings[3])))
            || !readAll(fd, 10))
            return;
        if (!sendAll(fd, m_script.bytes) || m_script.closeAfter)
            return;
        char buffer[256];
        while (!m_stopping) {
            pollfd fds {fd, POLLIN, 0};
            if (::poll(&fds, 1, 50) <= 0)
                continue;
            if (::recv(fd, buffer, sizeof buffer, 0) <= 0) {
                m_clientClosed = true;
                return;
            }
        }
    }

    Script m_script;
    int m_listen = -1;
    int m_port = 0;
    std::thread m_thread;
    std::atomic<bool> m_stopping {false};
    std::atomic<int> m_handshakes {0};
    std::atomic<bool> m_clientClosed {false};
};

// The first state after the session was tried that is neither Connecting nor Connected.
int firstEnd(const Viewer &viewer)
{
    for (int i = 0; i < viewer.states.size(); ++i) {
        if (viewer.states[i] != RfbBackend::State::Connecting
            && viewer.states[i] != RfbBackend::State::Connected)
            return i;
    }
    return -1;
}

constexpr long long memoryMarginKiB = 100 * 1024;
// Far beyond any wait of the backend's own: past it, the GUI thread is taken to be waiting on
// the fake server, which then hangs up to let it go.
constexpr auto rescueAfter = std::chrono::seconds(60);
// A GUI thread that never waits on the server misses no 5 ms tick by more than this on an
// unloaded machine.
constexpr int gapGoalMs = 200;

} // namespace

class tst_remote_hostile : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { qRegisterMetaType<RfbBackend::State>(); }
    void shouldEndWithAReason_data();
    void shouldEndWithAReason();
    void shouldStayLiveBesideASilentServer_data();
    void shouldStayLiveBesideASilentServer();
};

void tst_remote_hostile::shouldEndWithAReason_data()
{
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("height");
    QTest::addColumn<quint32>("nameLength");
    QTest::addColumn<QByteArray>("script");
    QTest::addColumn<bool>("closeAfter");
    QTest::addColumn<RfbBackend::State>("state");
    QTest::addColumn<QString>("reason");

    const auto closed = QStringLiteral("The server closed the connection");
    const auto malformed = QStringLiteral("malformed message");
    const auto unreadable = QStringLiteral("cannot read");
    using S = RfbBackend::State;

    QTest::newRow("framebuffer of 65535x65535") << 65535 << 65535 << 7u << QByteArray() << false
                                                << S::Refused << QStringLiteral("65535\u00d765535");
    QTest::newRow("framebuffer of 65535x1") << 65535 << 1 << 7u << QByteArray() << false
                                            << S::Refused << QStringLiteral("65535\u00d71");
    QTest::newRow("framebuffer of 0x0")
        << 0 << 0 << 7u << QByteArray() << false << S::Refused << QStringLiteral("0\u00d70");
    QTest::newRow("desktop name of 4 GiB")
        << 64 << 64 << 0xFFFFFFFFu << QByteArray() << false << S::Refused << QString();

    QTest::newRow("update header cut short")
        << 64 << 64 << 7u << QByteArray(2, '\0') << true << S::ClosedByServer << closed;
    QTest::newRow("rectangle header cut short")
        << 64 << 64 << 7u << update(1) + be16(0) + be16(0) << true << S::ClosedByServer << closed;
    QTest::newRow("raw pixels cut short")
        << 64 << 64 << 7u << update(1) + rect(0, 0, 16, 16, 0) + rawPixels(16, 2) << true
        << S::ClosedByServer << closed;
    QTest::newRow("raw rectangle beyond the right edge")
        << 64 << 64 << 7u << update(1) + rect(60, 0, 16, 16, 0) + rawPixels(16, 16) << false
        << S::ClosedByServer << unreadable;
    QTest::newRow("raw rectangle of 65535x65535")
        << 64 << 64 << 7u << update(1) + rect(0, 0, 65535, 65535, 0) << false << S::ClosedByServer
        << unreadable;
    QTest::newRow("unknown encoding") << 64 << 64 << 7u << update(1) + rect(0, 0, 16, 16, 0x1234)
                                      << false << S::ClosedByServer << unreadable;
    QTest::newRow("cut text claiming 2 GiB")
        << 64 << 64 << 7u << QByteArray("\x03\x00\x00\x00", 4) + be32(0x7FFFFFFF) << false
        << S::ClosedByServer << QString();

    QTest::newRow("unknown message type")
        << 64 << 64 << 7u << QByteArray("\x77\x01\x02", 3) << false << S::ClosedByServer
        << QStringLiteral("type 119");

    QTest::newRow("reply claiming 2^31 names")
        << 64 << 64 << 7u << hello() + replyHeader(1, 0x80000000u, 0) << false << S::ClosedByServer
        << malformed;
    QTest::newRow("reply body of 2 GiB")
        << 64 << 64 << 7u << hello() + replyHeader(1, 1, 0x7FFFFFFFu) << false << S::ClosedByServer
        << malformed;
    QTest::newRow("reply name longer than its message")
        << 64 << 64 << 7u << hello() + replyHeader(1, 1, 6) + be16(500) + QByteArray("abcd")
        << false << S::ClosedByServer << malformed;
    QTest::newRow("reply with bytes beyond its names")
        << 64 << 64 << 7u << hello() + replyHeader(1, 1, 10) + be16(2) + QByteArray("ab123456")
        << false << S::ClosedByServer << malformed;
    QTest::newRow("reply cut short")
        << 64 << 64 << 7u << hello() + replyHeader(1, 1, 10) + be16(8) + QByteArray("ab") << true
        << S::ClosedByServer << closed;
    QTest::newRow("greeting of version 0")
        << 64 << 64 << 7u << privateMessage(1) + be16(0) + be32(256) << false << S::ClosedByServer
        << malformed;
    QTest::newRow("unknown private subtype")
        << 64 << 64 << 7u << privateMessage(9) + be32(0) << false << S::ClosedByServer << malformed;
}

void tst_remote_hostile::shouldEndWithAReason()
{
    QFETCH(int, width);
    QFETCH(int, height);
    QFETCH(quint32, nameLength);
    QFETCH(QByteArray, script);
    QFETCH(bool, closeAfter);
    QFETCH(RfbBackend::State, state);
    QFETCH(QString, reason);

    FakeServer server;
    QVERIFY(server.start({width, height, nameLength, script, closeAfter}));
    const long long before = korvane::test::procStatus().rssKiB;
    {
        Viewer viewer(server.url(), {}, QSize(320, 240));
        Watchdog watchdog(rescueAfter, [&server] { server.hangUp(); });
        LatencyProbe probe;
        QElapsedTimer clock;
        clock.start();
        viewer.backend->connectToServer();
        QTRY_VERIFY_WITH_TIMEOUT(firstEnd(viewer) >= 0, korvane::test::generousWaitMs);
        QVERIFY2(!watchdog.fired(), "the GUI thread waited on the server until it hung up");
        const int end = firstEnd(viewer);
        qInfo("ended after %lld ms: %s", clock.elapsed(), qPrintable(viewer.reasons[end]));
        QCOMPARE(viewer.states[end], state);
        QVERIFY2(viewer.reasons[end].contains(reason), qPrintable(viewer.reasons[end]));
        QVERIFY(!viewer.proxy->isConnected());
        QVERIFY(server.handshakes() >= 1);
        viewer.backend->disconnectFromServer();
        QCOMPARE(viewer.backend->state(), RfbBackend::State::Disconnected);
        QVERIFY2(!watchdog.fired(), "the GUI thread waited on the server until it hung up");
        KORVANE_TIMING_GOAL("longest event loop gap", probe.worstMs(), gapGoalMs);
    }
    const long long after = korvane::test::procStatus().rssKiB;
    qInfo("resident memory %lld KiB before, %lld KiB after", before, after);
    QVERIFY2(after - before < memoryMarginKiB, qPrintable(QString::number(after - before)));
}

void tst_remote_hostile::shouldStayLiveBesideASilentServer_data()
{
    QTest::addColumn<QByteArray>("script");
    QTest::newRow("silent after the handshake") << QByteArray();
    QTest::newRow("silent after its greeting") << hello();
    // libvncclient skips a copy from outside the framebuffer with a log line and goes on.
    QTest::newRow("silent after a copy from outside")
        << hello() + update(1) + rect(0, 0, 16, 16, 1) + be16(500) + be16(500);
}

// A server that says nothing after the handshake is no fault the client can see: the session
// stays up without a frame from it, and the view, the part query and disconnecting go on. The
// server never answers and never hangs up by itself, so a call that waited for it would not
// return until the watchdog made it hang up.
void tst_remote_hostile::shouldStayLiveBesideASilentServer()
{
    QFETCH(QByteArray, script);
    FakeServer server;
    QVERIFY(server.start({64, 64, 7, script, false}));
    Viewer viewer(server.url(), {}, QSize(320, 240));
    QVERIFY(QTest::qWaitForWindowExposed(viewer.view.get()));
    Watchdog watchdog(rescueAfter, [&server] { server.hangUp(); });
    viewer.backend->connectToServer();
    QTRY_COMPARE_WITH_TIMEOUT(viewer.backend->state(), RfbBackend::State::Connected,
                              korvane::test::generousWaitMs);

    LatencyProbe probe;
    QTest::qWait(1000);
    QCOMPARE(viewer.backend->state(), RfbBackend::State::Connected);
    const auto frame = viewer.backend->getCurrentImage();
    qInfo("after 1 s of silence: frame %s (id %d), worst GUI gap %.1f ms",
          frame.first
              ? qPrintable(QStringLiteral("%1x%2").arg(frame.first->width).arg(frame.first->height))
              : "none",
          frame.second, probe.worstMs());

    // The query is not answered: the wait for it is bounded, and nothing is named.
    QElapsedTimer clock;
    clock.start();
    const auto parts = viewer.backend->partsInsideRectangle(0.4f, 0.4f, 0.6f, 0.6f);
    const qint64 queryMs = clock.elapsed();
    QVERIFY(parts.empty() || parts.at("parts").empty());

    clock.restart();
    viewer.backend->disconnectFromServer();
    const qint64 disconnectMs = clock.elapsed();
    QCOMPARE(viewer.backend->state(), RfbBackend::State::Disconnected);
    QTRY_VERIFY_WITH_TIMEOUT(server.clientClosed(), korvane::test::generousWaitMs);
    watchdog.disarm();
    QVERIFY2(!watchdog.fired(), "the GUI thread waited on the silent server until it hung up");
    // The query's own wait is 100 ms; disconnecting waits for nothing.
    KORVANE_TIMING_GOAL("the part query", queryMs, 1000);
    KORVANE_TIMING_GOAL("disconnecting", disconnectMs, 200);
    KORVANE_TIMING_GOAL("longest event loop gap", probe.worstMs(), gapGoalMs);
}

QTEST_MAIN(tst_remote_hostile)
#include "tst_remote_hostile.moc"
