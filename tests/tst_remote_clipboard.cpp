// SPDX-FileCopyrightText: 2026 The KorvaneGraphics authors
// SPDX-License-Identifier: BSD-3-Clause

// The clipboard shared with the server, both ways: against TigerVNC's Xvnc (the extended
// clipboard, UTF-8) and x11vnc (classic cut text, Latin-1), with xclip in the server's X
// session; and against a scripted server for the bounds and the extended clipboard's actions.

#include "RemoteFixture.h"
#include "ScriptedServer.h"

#include <korvane/RfbBackend.h>

#include <QApplication>
#include <QMutex>
#include <QSignalSpy>
#include <QTest>

#include <memory>

#include <zlib.h>

using korvane::RfbBackend;
using remotetest::be32;
using remotetest::RfbServer;
using remotetest::ScriptedPeer;
using remotetest::ScriptedServer;
using remotetest::Viewer;

namespace {

constexpr std::uint32_t extendedClipboard = 0xC0A1E5CE;
constexpr std::uint32_t text = 1, caps = 1u << 24, request = 1u << 25, notify = 1u << 27,
                        provide = 1u << 28;

// Warnings of the backend, kept for the test to read.
QMutex g_logMutex;
QStringList g_warnings;
QtMessageHandler g_previousHandler = nullptr;

void keepWarnings(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (context.category && qstrcmp(context.category, "korvane.remote") == 0
        && type == QtWarningMsg) {
        QMutexLocker lock(&g_logMutex);
        g_warnings << message;
        return;
    }
    g_previousHandler(type, context, message);
}

QStringList warnings()
{
    QMutexLocker lock(&g_logMutex);
    return g_warnings;
}

// What xclip reads from the CLIPBOARD selection of @p display: UTF8_STRING, or STRING (Latin-1)
// from a server that holds that alone (x11vnc gives its Latin-1 bytes for any target).
QString serverClipboard(int display, bool asString = false)
{
    QStringList arguments {QStringLiteral("-o"), QStringLiteral("-selection"),
                           QStringLiteral("clipboard")};
    if (asString)
        arguments << QStringLiteral("-t") << QStringLiteral("STRING");
    const QByteArray bytes = remotetest::runClient(display, QStringLiteral("xclip"), arguments);
    return asString ? QString::fromLatin1(bytes) : QString::fromUtf8(bytes);
}

// ServerCutText, classic or extended (a negative length).
QByteArray serverCutText(const QByteArray &payload, bool extended)
{
    return QByteArray("\x03\x00\x00\x00", 4)
        + be32(extended ? std::uint32_t(-std::int32_t(payload.size()))
                        : std::uint32_t(payload.size()))
        + payload;
}

// An extended Provide of @p bytes as text (given whole: UTF-8 with its null, or not).
QByteArray providePayload(const QByteArray &bytes)
{
    const QByteArray raw = be32(std::uint32_t(bytes.size())) + bytes;
    // qCompress puts the size first, then a zlib stream: the stream is what RFB wants.
    return be32(provide | text) + qCompress(raw).mid(4);
}

// The text of an extended Provide payload, or a null array. The stream may be flushed rather
// than finished, as TigerVNC sends it.
QByteArray providedText(const QByteArray &payload)
{
    if (payload.size() < 4 || remotetest::readBe32(payload, 0) != (provide | text))
        return QByteArray();
    QByteArray raw(RfbBackend::maxClipboardBytes + 8, '\0');
    z_stream stream {};
    if (inflateInit(&stream) != Z_OK)
        return QByteArray();
    const QByteArray compressed = payload.mid(4);
    stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(compressed.constData()));
    stream.avail_in = uInt(compressed.size());
    stream.next_out = reinterpret_cast<Bytef *>(raw.data());
    stream.avail_out = uInt(raw.size());
    const int result = inflate(&stream, Z_SYNC_FLUSH);
    raw.resize(int(stream.total_out));
    inflateEnd(&stream);
    if ((result != Z_OK && result != Z_STREAM_END) || raw.size() < 4)
        return QByteArray();
    return raw.mid(4, int(remotetest::readBe32(raw, 0)));
}

} // namespace

class tst_remote_clipboard : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void shouldPassTheServersClipboardToTheHost_data();
    void shouldPassTheServersClipboardToTheHost();
    void shouldPutTheHostsTextOnTheServersClipboard_data();
    void shouldPutTheHostsTextOnTheServersClipboard();
    void shouldShareNothingWhileOff();
    void shouldDropTextsOverTheBound_data();
    void shouldDropTextsOverTheBound();
    void shouldSpeakTheExtendedClipboardAsTheServerAsks_data();
    void shouldSpeakTheExtendedClipboardAsTheServerAsks();

private:
    bool startServer(bool x11vnc);
    // Owns the server's CLIPBOARD selection with @p text, through xclip, until cleanup: as
    // UTF8_STRING, or as STRING (Latin-1) for a server that asks for nothing else.
    bool ownServerClipboard(const QString &text, bool asString = false);

    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<RfbServer> m_server;
    std::unique_ptr<QProcess> m_owner;
};

void tst_remote_clipboard::initTestCase()
{
    qRegisterMetaType<RfbBackend::State>();
    g_previousHandler = qInstallMessageHandler(keepWarnings);
    for (const char *tool : {"Xvnc", "Xvfb", "x11vnc", "xclip", "xdpyinfo"}) {
        if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty())
            QFAIL(qPrintable(QStringLiteral("%1 is not installed").arg(QLatin1String(tool))));
    }
}

void tst_remote_clipboard::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    QMutexLocker lock(&g_logMutex);
    g_warnings.clear();
}

void tst_remote_clipboard::cleanup()
{
    if (m_owner)
        remotetest::stopByPid(*m_owner);
    m_owner.reset();
    m_server.reset();
    m_dir.reset();
    QVERIFY(QApplication::topLevelWidgets().isEmpty());
}

bool tst_remote_clipboard::startServer(bool x11vnc)
{
    RfbServer::Options options;
    options.x11vnc = x11vnc;
    options.tcp = x11vnc; // x11vnc listens on a port only
    m_server = std::make_unique<RfbServer>(m_dir->path());
    return m_server->start(options);
}

bool tst_remote_clipboard::ownServerClipboard(const QString &text, bool asString)
{
    if (m_owner)
        remotetest::stopByPid(*m_owner);
    m_owner = std::make_unique<QProcess>();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), QStringLiteral(":%1").arg(m_server->display()));
    m_owner->setProcessEnvironment(env);
    m_owner->setStandardOutputFile(QProcess::nullDevice());
    m_owner->setStandardErrorFile(QProcess::nullDevice());
    // -quiet keeps it in the foreground, where it serves the selection until it is stopped.
    m_owner->start(QStringLiteral("xclip"),
                   {QStringLiteral("-i"), QStringLiteral("-selection"), QStringLiteral("clipboard"),
                    QStringLiteral("-t"),
                    asString ? QStringLiteral("STRING") : QStringLiteral("UTF8_STRING"),
                    QStringLiteral("-quiet")});
    if (!m_owner->waitForStarted(5000))
        return false;
    // xclip serves the bytes it is given, whatever the target.
    m_owner->write(asString ? text.toLatin1() : text.toUtf8());
    m_owner->closeWriteChannel();
    return true;
}

void tst_remote_clipboard::shouldPassTheServersClipboardToTheHost_data()
{
    QTest::addColumn<bool>("x11vnc"); // else Xvnc
    QTest::addColumn<QString>("onServer"); // what the server's session copies
    QTest::addColumn<QString>("expected"); // what the host is given

    const QString latin1 = QStringLiteral("Gr\u00fc\u00dfe, caf\u00e9 \u00b1 1");
    const QString wider = QStringLiteral("\u2713 \u6f22\u5b57 \u20ac 5");
    QTest::newRow("Xvnc, ASCII") << false << QStringLiteral("plain text")
                                 << QStringLiteral("plain text");
    QTest::newRow("Xvnc, Latin-1") << false << latin1 << latin1;
    QTest::newRow("Xvnc, beyond Latin-1 as UTF-8") << false << wider << wider;
    QTest::newRow("Xvnc, lines") << false << QStringLiteral("one\ntwo\n")
                                 << QStringLiteral("one\ntwo\n");
    QTest::newRow("x11vnc, ASCII")
        << true << QStringLiteral("plain text") << QStringLiteral("plain text");
    QTest::newRow("x11vnc, Latin-1") << true << latin1 << latin1;
}

void tst_remote_clipboard::shouldPassTheServersClipboardToTheHost()
{
    QFETCH(bool, x11vnc);
    QFETCH(QString, onServer);
    QFETCH(QString, expected);
    QVERIFY(startServer(x11vnc));
    Viewer viewer(m_server->url(), {});
    viewer.backend->setClipboardEnabled(true);
    QStringList received;
    QObject::connect(viewer.backend.get(), &RfbBackend::serverCutText, viewer.backend.get(),
                     [&received](const QString &text) { received << text; });
    viewer.backend->connectToServer();
    QTRY_COMPARE_WITH_TIMEOUT(viewer.backend->state(), RfbBackend::State::Connected, 10000);
    QTRY_VERIFY_WITH_TIMEOUT(viewer.backend->getCurrentImage().first, 10000);

    // x11vnc asks for STRING only, which is Latin-1.
    QVERIFY(ownServerClipboard(onServer, x11vnc));
    // x11vnc polls the selection, and sends nothing in its first 15 seconds.
    QTRY_VERIFY_WITH_TIMEOUT(received.contains(expected), 45000);
    QVERIFY2(warnings().isEmpty(), qPrintable(warnings().join(QLatin1Char('\n'))));
}

void tst_remote_clipboard::shouldPutTheHostsTextOnTheServersClipboard_data()
{
    QTest::addColumn<bool>("x11vnc");
    QTest::addColumn<QString>("sent"); // what the host sends
    QTest::addColumn<QString>("expected"); // what xclip reads on the server

    const QString latin1 = QStringLiteral("Gr\u00fc\u00dfe, caf\u00e9 \u00b1 1");
    const QString wider = QStringLiteral("\u2713 \u6f22\u5b57 \u20ac 5");
    QTest::newRow("Xvnc, ASCII") << false << QStringLiteral("plain text")
                                 << QStringLiteral("plain text");
    QTest::newRow("Xvnc, Latin-1") << false << latin1 << latin1;
    QTest::newRow("Xvnc, beyond Latin-1 as UTF-8") << false << wider << wider;
    QTest::newRow("Xvnc, lines") << false << QStringLiteral("one\ntwo")
                                 << QStringLiteral("one\ntwo");
    QTest::newRow("x11vnc, ASCII")
        << true << QStringLiteral("plain text") << QStringLiteral("plain text");
    QTest::newRow("x11vnc, Latin-1") << true << latin1 << latin1;
    // Classic cut text is Latin-1: what it cannot carry goes as '?'.
    QTest::newRow("x11vnc, beyond Latin-1 as ?")
        << true << QStringLiteral("a\u2713b\u20acc") << QStringLiteral("a?b?c");
}

void tst_remote_clipboard::shouldPutTheHostsTextOnTheServersClipboard()
{
    QFETCH(bool, x11vnc);
    QFETCH(QString, sent);
    QFETCH(QString, expected);
    QVERIFY(startServer(x11vnc));
    Viewer viewer(m_server->url(), {});
    viewer.backend->setClipboardEnabled(true);
    viewer.backend->connectToServer();
    QTRY_COMPARE_WITH_TIMEOUT(viewer.backend->state(), RfbBackend::State::Connected, 10000);
    QTRY_VERIFY_WITH_TIMEOUT(viewer.backend->getCurrentImage().first, 10000);

    // x11vnc takes part in the selections once it has made a window for them, a moment after a
    // client connects, which nothing shows from outside: the text goes again until it is there.
    bool there = false;
    for (int attempt = 0; attempt < 15 && !there; ++attempt) {
        viewer.backend->sendClientCutText(sent);
        there = QTest::qWaitFor(
            [&] { return serverClipboard(m_server->display(), x11vnc) == expected; }, 2000);
    }
    QCOMPARE(serverClipboard(m_server->display(), x11vnc), expected);
    // The session goes on after the extended form too: a change on the screen still comes.
    remotetest::paintRoot(m_server->display(), QStringLiteral("#306090"));
    QTRY_COMPARE_WITH_TIMEOUT(viewer.framePixel(320, 240), QColor(0x30, 0x60, 0x90), 10000);
    QCOMPARE(viewer.backend->state(), RfbBackend::State::Connected);
    QVERIFY2(warnings().isEmpty(), qPrintable(warnings().join(QLatin1Char('\n'))));
}

void tst_remote_clipboard::shouldShareNothingWhileOff()
{
    QVERIFY(startServer(false));
    Viewer viewer(m_server->url(), {});
    QVERIFY(!viewer.backend->isClipboardEnabled());
    QStringList received;
    QObject::connect(viewer.backend.get(), &RfbBackend::serverCutText, viewer.backend.get(),
                     [&received](const QString &text) { received << text; });
    viewer.backend->connectToServer();
    QTRY_COMPARE_WITH_TIMEOUT(viewer.backend->state(), RfbBackend::State::Connected, 10000);
    QTRY_VERIFY_WITH_TIMEOUT(viewer.backend->getCurrentImage().first, 10000);

    // Off: the host's text stays at home, and the server's does not come. A change of the
    // frames after each shows that the session has gone past it.
    viewer.backend->sendClientCutText(QStringLiteral("kept at home"));
    QVERIFY(ownServerClipboard(QStringLiteral("kept on the server")));
    for (const char *colour : {"#102030", "#203040"}) {
        remotetest::paintRoot(m_server->display(), QString::fromLatin1(colour));
        QTRY_COMPARE_WITH_TIMEOUT(viewer.framePixel(10, 10), QColor(QString::fromLatin1(colour)),
                                  10000);
    }
    QCOMPARE(serverClipboard(m_server->display()), QStringLiteral("kept on the server"));
    QVERIFY(received.isEmpty());

    // On: the text the server said it holds is asked for at once.
    viewer.backend->setClipboardEnabled(true);
    QTRY_COMPARE_WITH_TIMEOUT(received, QStringList {QStringLiteral("kept on the server")}, 15000);
}

void tst_remote_clipboard::shouldDropTextsOverTheBound_data()
{
    QTest::addColumn<QByteArray>("message"); // sent by the server before a small text
    QTest::addColumn<QString>("expected"); // what the host is given first
    QTest::addColumn<bool>("warned"); // a warning names the drop

    const int bound = RfbBackend::maxClipboardBytes;
    const QByteArray small = serverCutText(QByteArrayLiteral("small"), false);
    QTest::newRow("classic at the bound") << serverCutText(QByteArray(bound, 'a'), false) + small
                                          << QString(bound, QLatin1Char('a')) << false;
    QTest::newRow("classic over the bound")
        << serverCutText(QByteArray(bound + 1, 'a'), false) + small << QStringLiteral("small")
        << true;
    // The extended clipboard's bound is on the text with its null.
    QByteArray atBound(bound - 1, 'b');
    atBound.append('\0');
    QTest::newRow("extended at the bound") << serverCutText(providePayload(atBound), true) + small
                                           << QString(bound - 1, QLatin1Char('b')) << false;
    QTest::newRow("extended over the bound")
        << serverCutText(providePayload(QByteArray(bound, 'b') + '\0'), true) + small
        << QStringLiteral("small") << true;
    QTest::newRow("extended message over the bound")
        << serverCutText(be32(provide | text) + QByteArray(bound, '\0'), true) + small
        << QStringLiteral("small") << true;
    QTest::newRow("extended message that cannot be read")
        << serverCutText(be32(provide | text) + QByteArray(16, '\x55'), true) + small
        << QStringLiteral("small") << true;
}

void tst_remote_clipboard::shouldDropTextsOverTheBound()
{
    QFETCH(QByteArray, message);
    QFETCH(QString, expected);
    QFETCH(bool, warned);
    ScriptedServer server;
    std::atomic<bool> closedByClient {false};
    QVERIFY(server.start([&](ScriptedPeer &peer) {
        int chosen = 0;
        if (!peer.offerSecurity(QByteArray(1, '\x01'), &chosen) || chosen != 1
            || !peer.finishHandshake() || !peer.send(message))
            return;
        closedByClient = peer.waitForClose();
    }));
    Viewer viewer(server.url(), {});
    viewer.backend->setClipboardEnabled(true);
    QStringList received;
    QObject::connect(viewer.backend.get(), &RfbBackend::serverCutText, viewer.backend.get(),
                     [&received](const QString &text) { received << text; });
    viewer.backend->connectToServer();
    QTRY_VERIFY_WITH_TIMEOUT(!received.isEmpty(), 15000);
    QCOMPARE(received.first().size(), expected.size());
    QCOMPARE(received.first(), expected);
    // The session goes on: nothing but the drop went wrong.
    QCOMPARE(viewer.backend->state(), RfbBackend::State::Connected);
    QCOMPARE(!warnings().isEmpty(), warned);
    if (warned)
        QVERIFY2(warnings().first().startsWith(QLatin1String("dropped")),
                 qPrintable(warnings().first()));
    viewer.backend->disconnectFromServer();
    QTRY_VERIFY_WITH_TIMEOUT(closedByClient, 10000);
    server.stop();
}

void tst_remote_clipboard::shouldSpeakTheExtendedClipboardAsTheServerAsks_data()
{
    QTest::addColumn<std::uint32_t>("serverMaxText"); // in the server's caps; 0: no bound named
    QTest::addColumn<QString>("sent"); // by the host
    // A server that names a size is given the text at once; one that names none (as Xvnc) is
    // told that there is text, asks for it, and is given it then.
    QTest::newRow("provided at once")
        << std::uint32_t(1 << 20) << QStringLiteral("caf\u00e9\n\u2713");
    QTest::newRow("announced, then asked for")
        << std::uint32_t(0) << QStringLiteral("caf\u00e9\n\u2713");
}

void tst_remote_clipboard::shouldSpeakTheExtendedClipboardAsTheServerAsks()
{
    QFETCH(std::uint32_t, serverMaxText);
    QFETCH(QString, sent);
    ScriptedServer server;
    QMutex mutex;
    QStringList steps; // what the server saw, in order
    QByteArray providedBytes, classicBytes;
    const auto log = [&](const QString &step) {
        QMutexLocker lock(&mutex);
        steps << step;
    };
    QVERIFY(server.start([&](ScriptedPeer &peer) {
        int chosen = 0;
        if (!peer.offerSecurity(QByteArray(1, '\x01'), &chosen) || !peer.finishHandshake())
            return;
        const bool announced = std::find(peer.encodings.begin(), peer.encodings.end(),
                                         std::int32_t(extendedClipboard))
            != peer.encodings.end();
        log(announced ? QStringLiteral("announced") : QStringLiteral("not announced"));
        // TigerVNC's capabilities: text, and every action.
        const QByteArray serverCaps
            = be32(caps | request | (1u << 26) | notify | provide | text) + be32(serverMaxText);
        if (!peer.send(serverCutText(serverCaps, true)))
            return;
        std::int32_t length;
        QByteArray payload;
        while (peer.readClientCutText(&length, &payload)) {
            if (length >= 0) {
                log(QStringLiteral("classic"));
                QMutexLocker lock(&mutex);
                classicBytes = payload;
                continue;
            }
            const std::uint32_t flags = remotetest::readBe32(payload, 0);
            if (flags & caps) {
                log(QStringLiteral("caps 0x%1 %2")
                        .arg(flags, 8, 16, QLatin1Char('0'))
                        .arg(remotetest::readBe32(payload, 4)));
            } else if (flags == (notify | text)) {
                log(QStringLiteral("notify"));
                if (!peer.send(serverCutText(be32(request | text), true)))
                    return;
            } else if (flags == (provide | text)) {
                log(QStringLiteral("provide"));
                QMutexLocker lock(&mutex);
                providedBytes = providedText(payload);
            } else {
                log(QStringLiteral("flags 0x%1").arg(flags, 8, 16, QLatin1Char('0')));
            }
        }
    }));
    Viewer viewer(server.url(), {});
    viewer.backend->setClipboardEnabled(true);
    viewer.backend->connectToServer();
    QTRY_COMPARE_WITH_TIMEOUT(viewer.backend->state(), RfbBackend::State::Connected, 10000);
    // The client's caps: it takes text up to the bound, and every action but caps.
    const QString clientCaps
        = QStringLiteral("caps 0x1f000001 %1").arg(RfbBackend::maxClipboardBytes);
    QTRY_COMPARE_WITH_TIMEOUT(
        [&] {
            QMutexLocker lock(&mutex);
            return steps;
        }(),
        (QStringList {QStringLiteral("announced"), clientCaps}), 10000);

    viewer.backend->sendClientCutText(sent);
    // Classic cut text first, for servers that drop extended texts (x11vnc), then the whole
    // text in the extended form.
    const QStringList expected = serverMaxText > 0
        ? QStringList {QStringLiteral("announced"), clientCaps, QStringLiteral("classic"),
                       QStringLiteral("provide")}
        : QStringList {QStringLiteral("announced"), clientCaps, QStringLiteral("classic"),
                       QStringLiteral("notify"), QStringLiteral("provide")};
    QTRY_COMPARE_WITH_TIMEOUT(
        [&] {
            QMutexLocker lock(&mutex);
            return steps;
        }(),
        expected, 10000);
    QMutexLocker lock(&mutex);
    // Latin-1, "\n" line ends, '?' for what Latin-1 has not.
    QCOMPARE(classicBytes, QByteArray("caf\xe9\n?"));
    // UTF-8, "\r\n" line ends, and a null at the end.
    QCOMPARE(providedBytes, QByteArray("caf\xc3\xa9\r\n\xe2\x9c\x93", 10) + '\0');
    lock.unlock();
    viewer.backend->disconnectFromServer();
    server.stop();
}

QTEST_MAIN(tst_remote_clipboard)
#include "tst_remote_clipboard.moc"
