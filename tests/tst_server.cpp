// SPDX-FileCopyrightText: 2026 The KorvaneGraphics authors
// SPDX-License-Identifier: BSD-3-Clause

// korvane-render-server as a program, checked from outside with an RFB client of the test's
// own: options and exit codes, frames, shared input, resize, the part query, Unix sockets,
// and clients that misbehave.

#include "ProgramRun.h"
#include "RfbTestClient.h"
#include "ServerProcess.h"

#include <QColor>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <signal.h>
#include <cmath>
#include <cstring>
#include <limits>
#include <sys/stat.h>

using korvane::test::connectAndInit;
using korvane::test::differingPixels;
using korvane::test::litShare;
using korvane::test::RfbTestClient;
using korvane::test::ServerProcess;

namespace {

using Run = korvane::test::ProgramRun;

Run runServer(const QStringList &arguments)
{
    return korvane::test::runProgram(QStringLiteral(KORVANE_SERVER_PATH), arguments);
}

QString writeFile(const QTemporaryDir &dir, const QString &name, const QByteArray &content)
{
    const QString path = dir.filePath(name);
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    file.write(content);
    return path;
}

} // namespace

class tst_Server : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void badStartsEndWithOneLineAndStatus2_data();
    void badStartsEndWithOneLineAndStatus2();
    void helpPrintsTheUsage();
    void versionPrintsTheVersion();
    void servesTheSceneAndEndsOnSignal_data();
    void servesTheSceneAndEndsOnSignal();
    void shutsDownWithClientsConnected();
    void clientsShareOneView();
    void partQueryNamesThePartUnderAPixel();
    void replyMatchesTheProtocolDocument();
    void misbehavingClientsAreDroppedWhileOthersAreServed();
    void aClientThatDoesNotReadSlowsNobody();
    void servesAModelFile();
    void unixSocketIsPrivate();
    void unixSocketPathIsCheckedFirst();
};

void tst_Server::badStartsEndWithOneLineAndStatus2_data()
{
    QTest::addColumn<QStringList>("arguments"); // %DIR% is a temporary folder
    QTest::addColumn<QString>("message"); // what the first line of standard error starts with

    QTest::newRow("unknown option") << QStringList {"--bogus"} << "unknown option --bogus";
    QTest::newRow("unknown single-dash option") << QStringList {"-x"} << "unknown option -x";
    QTest::newRow("one dash for a server option")
        << QStringList {"-listen", "127.0.0.1:0"}
        << "unknown option -listen (the options start with two dashes: --listen)";
    QTest::newRow("missing value") << QStringList {"--listen"} << "option --listen needs a value";
    QTest::newRow("help with a value")
        << QStringList {"--help=1"} << "option --help takes no value";
    QTest::newRow("listen without port")
        << QStringList {"--listen", "127.0.0.1"} << "bad value '127.0.0.1' for --listen";
    QTest::newRow("port too large")
        << QStringList {"--listen", "127.0.0.1:65536"}
        << "bad value '127.0.0.1:65536' for --listen: the port must be a number from 0 to 65535";
    QTest::newRow("an IPv4 address that is not one")
        << QStringList {"--listen", "256.1.1.1:5900"}
        << "bad value '256.1.1.1:5900' for --listen: 256.1.1.1 is not a valid IPv4 address";
    QTest::newRow("an IPv4 address with three parts")
        << QStringList {"--listen", "127.0.1:5900"}
        << "bad value '127.0.1:5900' for --listen: 127.0.1 is not a valid IPv4 address";
    QTest::newRow("an IPv6 address that is not one")
        << QStringList {"--listen", "[::g]:5900"}
        << "bad value '[::g]:5900' for --listen: ::g is not a valid IPv6 address";
    QTest::newRow("a host name with a space")
        << QStringList {"--listen", "my host:5900"}
        << "bad value 'my host:5900' for --listen: 'my host' is not a valid host name";
    QTest::newRow("IPv6 without brackets")
        << QStringList {"--listen", "::1:5900"} << "bad value '::1:5900' for --listen";
    QTest::newRow("empty unix path")
        << QStringList {"--listen=unix:"} << "bad value 'unix:' for --listen";
    QTest::newRow("size too small")
        << QStringList {"--size", "8x8"}
        << "bad value '8x8' for --size: expected WIDTHxHEIGHT, each 16 to 8192, e.g. 960x640";
    QTest::newRow("size one beyond the renderer's limit")
        << QStringList {"--size", "8193x100"} << "bad value '8193x100' for --size";
    QTest::newRow("size without height")
        << QStringList {"--size", "960"} << "bad value '960' for --size";
    QTest::newRow("up axis not an axis")
        << QStringList {"--up", "w"} << "bad value 'w' for --up: expected x, y, z or auto";
    QTest::newRow("any address without a password")
        << QStringList {"--listen", "0.0.0.0:0"} << "--listen 0.0.0.0 is not a loopback address";
    QTest::newRow("a name without a password") << QStringList {"--listen", "example.org:5900"}
                                               << "--listen example.org is not a loopback address";
    QTest::newRow("missing password file")
        << QStringList {"--password-file", "/nonexistent/password"}
        << "--password-file /nonexistent/password does not exist";
    QTest::newRow("password file that is a directory")
        << QStringList {"--password-file", "%DIR%"}
        << "--password-file %DIR% is a directory, not a file";
    QTest::newRow("empty password file")
        << QStringList {"--password-file", "/dev/null"} << "--password-file /dev/null is empty";
    QTest::newRow("argument") << QStringList {"stray"} << "unexpected argument 'stray'";
    QTest::newRow("no-web with a value")
        << QStringList {"--no-web=yes"} << "option --no-web takes no value";
    // A start that cannot work.
    QTest::newRow("a file where the socket goes")
        << QStringList {"--listen", "unix:%DIR%/file"} << "%DIR%/file exists and is not a socket";
}

void tst_Server::badStartsEndWithOneLineAndStatus2()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, message);
    QTemporaryDir dir;
    writeFile(dir, QStringLiteral("file"), "keep");
    arguments.replaceInStrings(QStringLiteral("%DIR%"), dir.path());
    message.replace(QStringLiteral("%DIR%"), dir.path());

    const Run run = runServer(arguments);
    // -1 would be a crash or an abort.
    QCOMPARE(run.exitCode, 2);
    QCOMPARE(run.out, QString());
    QVERIFY2(run.err.endsWith(QLatin1Char('\n')), qPrintable(run.err));
    const QStringList lines = run.err.chopped(1).split(QLatin1Char('\n'));
    QVERIFY2(lines.first().startsWith(QStringLiteral("korvane-render-server: ") + message),
             qPrintable(lines.first()));
    QCOMPARE(lines.size(), 2);
    QCOMPARE(lines.at(1), QStringLiteral("Try 'korvane-render-server --help' for the usage."));
}

void tst_Server::helpPrintsTheUsage()
{
    const Run run = runServer({"--help"});
    QCOMPARE(run.exitCode, 0);
    QVERIFY(run.out.startsWith(QLatin1String("Usage: korvane-render-server")));
    for (const char *option : {"--listen ADDR", "--password-file FILE", "--size WxH",
                               "--model FILE", "--no-web", "--version", "--help", "16 to 8192"})
        QVERIFY2(run.out.contains(QLatin1String(option)), option);
    QCOMPARE(run.err, QString());
}

void tst_Server::versionPrintsTheVersion()
{
    const Run run = runServer({"--version"});
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(run.out, QStringLiteral("korvane-render-server " KORVANE_VERSION "\n"));
    QCOMPARE(run.err, QString());
}

void tst_Server::servesTheSceneAndEndsOnSignal_data()
{
    QTest::addColumn<int>("signalNumber");
    QTest::newRow("SIGTERM") << int(SIGTERM);
    QTest::newRow("SIGINT") << int(SIGINT);
}

void tst_Server::servesTheSceneAndEndsOnSignal()
{
    QFETCH(int, signalNumber);
    ServerProcess server;
    QVERIFY(server.start({"--listen", "127.0.0.1:0", "--size", "320x200"}));
    QVERIFY(server.address.startsWith(QLatin1String("127.0.0.1:")));
    QVERIFY(server.port > 0);

    RfbTestClient client;
    QVERIFY(connectAndInit(client, server.port));
    QCOMPARE(client.width(), 320);
    QCOMPARE(client.height(), 200);
    QVERIFY2(litShare(client.image()) > 0.1, "the frame is the scene, not black");
    QVERIFY(server.waitForLine(
        QRegularExpression(QStringLiteral("^client 127\\.0\\.0\\.1:[0-9]+ connected$"))));
    client.disconnect();
    QVERIFY(server.waitForLine(
        QRegularExpression(QStringLiteral("^client 127\\.0\\.0\\.1:[0-9]+ left$"))));

    ::kill(static_cast<pid_t>(server.pid()), signalNumber);
    QCOMPARE(server.stop(), 0);
    // Nothing on standard error for a client that came and went (libvncserver's complaint
    // about TCP_NODELAY on its socket pair included).
    QCOMPARE(server.errors(), QString());
}

void tst_Server::shutsDownWithClientsConnected()
{
    for (int round = 0; round < 3; ++round) {
        ServerProcess server;
        QVERIFY(server.start({"--listen", "127.0.0.1:0", "--size", "160x120"}));
        RfbTestClient a, b, connecting, silent;
        QVERIFY(connectAndInit(a, server.port));
        QVERIFY(connectAndInit(b, server.port));
        // One in the middle of its handshake, one that never says anything.
        QVERIFY(connecting.connectTcp(server.port));
        char version[12];
        QVERIFY(connecting.readBytes(version, sizeof version));
        QVERIFY(connecting.sendBytes("RFB 003.008\n", 12));
        QVERIFY(silent.connectTcp(server.port));
        QVERIFY(a.pointer(1, 10, 10) && a.pointer(1, 60, 30));
        QTRY_COMPARE_WITH_TIMEOUT(server.count(QRegularExpression(QStringLiteral(" connected$"))),
                                  4, 20000);
        QCOMPARE(server.stop(), 0);
        QCOMPARE(server.count(QRegularExpression(QStringLiteral(" left$"))), 4);
        QVERIFY(a.waitForClose());
    }
}

void tst_Server::clientsShareOneView()
{
    ServerProcess server;
    QVERIFY(server.start({"--listen", "127.0.0.1:0", "--size", "320x240"}));
    RfbTestClient a, b;
    QVERIFY(connectAndInit(a, server.port));
    QVERIFY(connectAndInit(b, server.port));
    // The server's first frame is a quick one; the multisampled one follows.
    QVERIFY(a.settle(3000) && b.settle(3000));
    const QImage before = b.image();
    QCOMPARE(differingPixels(a.image(), before), 0);

    // A drags with the left button: the view orbits, and B sees it.
    QVERIFY(a.pointer(0, 100, 100) && a.pointer(1, 100, 100) && a.pointer(1, 180, 120)
            && a.pointer(0, 180, 120));
    QVERIFY(b.requestUpdate(true));
    QElapsedTimer timer;
    timer.start();
    while (differingPixels(b.image(), before) < 100 && timer.elapsed() < 20000) {
        QVERIFY(b.waitForUpdate());
        QVERIFY(b.requestUpdate(true));
    }
    QVERIFY2(differingPixels(b.image(), before) >= 100, "the other client's view changed");

    // B's key 'r' brings the home view back, for both.
    QVERIFY(b.key(true, 'r') && b.key(false, 'r'));
    QVERIFY(a.requestUpdate(true));
    timer.restart();
    while (differingPixels(a.image(), before) > 0 && timer.elapsed() < 20000) {
        QVERIFY(a.waitForUpdate());
        QVERIFY(a.requestUpdate(true));
    }
    QCOMPARE(differingPixels(a.image(), before), 0);
    QCOMPARE(server.stop(), 0);
}

void tst_Server::partQueryNamesThePartUnderAPixel()
{
    ServerProcess server;
    QVERIFY(server.start({"--listen", "127.0.0.1:0"}));
    RfbTestClient plain;
    QVERIFY(connectAndInit(plain, server.port));
    RfbTestClient client;
    QVERIFY(connectAndInit(client, server.port, {RfbTestClient::partQueryEncoding}));
    QVERIFY2(client.helloSeen(), "the server greets a client that announced the extension");

    std::vector<std::string> names;
    QVERIFY(client.query(1, 0.0f, 0.0f, 1.0f, 1.0f, &names));
    const std::vector<std::string> all = names;
    QVERIFY(std::find(all.begin(), all.end(), "Arm") != all.end());
    QVERIFY(std::find(all.begin(), all.end(), "Base plate") != all.end());

    // The top-left corner is background.
    QVERIFY(client.query(2, 0.001f, 0.999f, 0.001f, 0.999f, &names));
    QVERIFY(names.empty());

    // An orange pixel is the arm's, and the query names the arm alone.
    const QImage image = client.image();
    QPoint orange(-1, -1);
    for (int y = 0; y < image.height() && orange.x() < 0; y += 3) {
        for (int x = 0; x < image.width(); x += 3) {
            const QColor c(image.pixel(x, y));
            if (c.hsvSaturation() > 150 && c.value() > 120 && c.hsvHue() >= 20 && c.hsvHue() < 34) {
                // Well inside the arm, not on its edge.
                bool inside = true;
                for (const QPoint d : {QPoint(3, 0), QPoint(-3, 0), QPoint(0, 3), QPoint(0, -3)}) {
                    const QColor n(image.pixel(qBound(0, x + d.x(), image.width() - 1),
                                               qBound(0, y + d.y(), image.height() - 1)));
                    inside
                        = inside && n.hsvHue() >= 20 && n.hsvHue() < 34 && n.hsvSaturation() > 150;
                }
                if (inside) {
                    orange = QPoint(x, y);
                    break;
                }
            }
        }
    }
    QVERIFY2(orange.x() >= 0, "the arm is in view");
    const float nx = (orange.x() + 0.5f) / float(image.width());
    const float ny = 1.0f - (orange.y() + 0.5f) / float(image.height());
    QVERIFY(client.query(3, nx, ny, nx, ny, &names));
    QCOMPARE(names, std::vector<std::string> {"Arm"});

    // Corners that are not finite numbers, and rectangles off the framebuffer, name nothing;
    // the connection stays.
    const float inf = std::numeric_limits<float>::infinity();
    const float corners[][4] = {{std::nanf(""), 0.5f, 0.5f, 0.5f},
                                {0.0f, 0.0f, inf, 1.0f},
                                {1.5f, 0.5f, 2.0f, 0.6f},
                                {0.2f, -0.5f, 0.8f, -0.1f}};
    for (const auto &c : corners) {
        QVERIFY(client.query(4, c[0], c[1], c[2], c[3], &names));
        QVERIFY(names.empty());
    }
    // A rectangle partly off the framebuffer names what is on it.
    QVERIFY(client.query(5, -1.0f, -1.0f, 2.0f, 2.0f, &names));
    QCOMPARE(names, all);

    // The client that did not announce the extension saw no private message: its updates
    // still parse, and it is still connected.
    QVERIFY(plain.requestUpdate(false) && plain.waitForUpdate());
    QVERIFY(!plain.helloSeen());
    QCOMPARE(server.stop(), 0);
}

void tst_Server::replyMatchesTheProtocolDocument()
{
    // The document's example, byte for byte.
    QFile document(QStringLiteral(KORVANE_SOURCE_DIR "/docs/remote-protocol.md"));
    QVERIFY(document.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(document.readAll());
    const QRegularExpressionMatch example
        = QRegularExpression(QStringLiteral("```\\n(e4 03[0-9a-f ]+)\\n```")).match(text);
    QVERIFY(example.hasMatch());
    QByteArray exampleBytes
        = QByteArray::fromHex(example.captured(1).remove(QLatin1Char(' ')).toLatin1());
    QCOMPARE(exampleBytes.size(), 21);

    // A reply captured from the server, decoded with the offsets the document gives.
    ServerProcess server;
    QVERIFY(server.start({"--listen", "127.0.0.1:0", "--size", "320x240"}));
    RfbTestClient client;
    QVERIFY(connectAndInit(client, server.port, {RfbTestClient::partQueryEncoding}));
    std::vector<std::string> names;
    QVERIFY(client.query(7, 0.0f, 0.0f, 1.0f, 1.0f, &names));
    const std::vector<unsigned char> &reply = client.lastReply();
    const auto be32 = [&](std::size_t at) {
        return (quint32(reply[at]) << 24) | (quint32(reply[at + 1]) << 16)
            | (quint32(reply[at + 2]) << 8) | quint32(reply[at + 3]);
    };
    QVERIFY(reply.size() >= 16);
    QCOMPARE(int(reply[0]), 0xE4);
    QCOMPARE(int(reply[1]), 3);
    QCOMPARE(int(reply[2]) + int(reply[3]), 0);
    QCOMPARE(be32(4), quint32(7));
    const quint32 count = be32(8);
    QCOMPARE(std::size_t(be32(12)), reply.size() - 16);
    std::size_t at = 16;
    QStringList decoded;
    for (quint32 i = 0; i < count; ++i) {
        const std::size_t n = (std::size_t(reply[at]) << 8) | reply[at + 1];
        decoded << QString::fromUtf8(reinterpret_cast<const char *>(reply.data() + at + 2), int(n));
        at += 2 + n;
    }
    QCOMPARE(at, reply.size());
    QVERIFY(decoded.contains(QStringLiteral("Arm")));
    QCOMPARE(int(count), int(names.size()));

    // The same layout as the example: its header says one name of five body bytes, "Arm".
    QCOMPARE(exampleBytes.mid(0, 2), QByteArray::fromHex("e403"));
    QCOMPARE(exampleBytes.mid(16),
             QByteArray("\x00\x03"
                        "Arm",
                        5));
    QCOMPARE(server.stop(), 0);
}

void tst_Server::misbehavingClientsAreDroppedWhileOthersAreServed()
{
    ServerProcess server;
    QVERIFY(server.start({"--listen", "127.0.0.1:0", "--size", "160x120"}));
    RfbTestClient good;
    QVERIFY(connectAndInit(good, server.port, {RfbTestClient::partQueryEncoding}));

    // Random bytes instead of a handshake, and random bytes after one.
    QRandomGenerator random(42);
    for (int round = 0; round < 2; ++round) {
        RfbTestClient garbage;
        QVERIFY(garbage.connectTcp(server.port));
        if (round == 1)
            QVERIFY(garbage.handshake());
        QByteArray noise(4096, '\0');
        for (char &c : noise)
            c = static_cast<char>(random.bounded(256));
        noise[0] = char(0xC7); // not a message type of RFB's
        garbage.sendBytes(noise.constData(), std::size_t(noise.size()));
        QVERIFY2(garbage.waitForClose(), "the garbage sender is dropped");
    }

    // A query before the greeting, from a client that never announced the extension.
    {
        RfbTestClient early;
        QVERIFY(connectAndInit(early, server.port));
        QVERIFY(early.sendQuery(1, 0, 0, 1, 1));
        QVERIFY(early.waitForClose());
    }

    // Stopping in the middle of a message: the others are served meanwhile.
    RfbTestClient stalled, stalledQuery;
    QVERIFY(connectAndInit(stalled, server.port));
    QVERIFY(stalled.sendBytes("\x05\x01\x00", 3)); // 3 of a PointerEvent's 6 bytes
    QVERIFY(connectAndInit(stalledQuery, server.port, {RfbTestClient::partQueryEncoding}));
    QVERIFY(stalledQuery.sendBytes("\xe4\x02\x00\x00\x00\x00", 6)); // 6 of a Query's 24
    std::vector<std::string> names;
    QVERIFY(good.query(9, 0, 0, 1, 1, &names));
    QVERIFY(!names.empty());
    QVERIFY(good.requestUpdate(false) && good.waitForUpdate());
    RfbTestClient later;
    QVERIFY(connectAndInit(later, server.port));

    // Leaving mid-message ends that client alone: the two garbage senders, the early query
    // and these two have left, the others are still there.
    stalled.disconnect();
    stalledQuery.disconnect();
    QTRY_COMPARE_WITH_TIMEOUT(server.count(QRegularExpression(QStringLiteral(" left$"))), 5, 20000);
    QVERIFY(good.query(10, 0, 0, 1, 1, &names));
    QCOMPARE(server.stop(), 0);
}

void tst_Server::aClientThatDoesNotReadSlowsNobody()
{
    ServerProcess server;
    QVERIFY(server.start({"--listen", "127.0.0.1:0", "--size", "640x400"}));
    RfbTestClient reader, stuck, driver;
    QVERIFY(connectAndInit(reader, server.port));
    QVERIFY(connectAndInit(stuck, server.port));
    QVERIFY(driver.connectTcp(server.port) && driver.handshake());
    QVERIFY(driver.pointer(1, 100, 100));

    // The stuck client asks for whole frames over and over and reads none of them, while the
    // view keeps changing; the reader still gets its updates.
    QElapsedTimer timer;
    timer.start();
    int updates = 0;
    QImage last = reader.image();
    // Bounded generously: under a sanitizer on a loaded machine the scene renders slowly.
    for (int step = 0; updates < 40 && timer.elapsed() < 120000; ++step) {
        QVERIFY(driver.pointer(1, 107 + (step * 7) % 400, 100 + step % 30));
        for (int i = 0; i < 5; ++i)
            stuck.requestUpdate(false);
        QVERIFY(reader.requestUpdate(true) && reader.waitForUpdate());
        if (differingPixels(reader.image(), last) > 0) {
            ++updates;
            last = reader.image();
        }
    }
    qInfo("40 new frames for the reader in %lld ms beside the stuck client", timer.elapsed());
    QVERIFY2(updates >= 40, qPrintable(QStringLiteral("%1 new frames in 120 s").arg(updates)));
    // Having asked for far more than it took, the stuck client is dropped.
    QVERIFY(server.waitForLine(QRegularExpression(QStringLiteral(" left$"))));
    QCOMPARE(server.count(QRegularExpression(QStringLiteral(" left$"))), 1);
    QVERIFY(reader.requestUpdate(false) && reader.waitForUpdate());
    QCOMPARE(server.stop(), 0);
}

void tst_Server::servesAModelFile()
{
    // A file that cannot be read: one line that names it, before any client is served.
    const Run bad = runServer({"--model", "/nonexistent/model.glb"});
    QCOMPARE(bad.exitCode, 2);
    QCOMPARE(bad.out, QString());
    QVERIFY2(bad.err.startsWith(QLatin1String("korvane-render-server: "))
                 && bad.err.contains(QLatin1String("/nonexistent/model.glb")),
             qPrintable(bad.err));
    QCOMPARE(bad.err.count(QLatin1Char('\n')), 1);

    ServerProcess server;
    QVERIFY(server.start({"--listen", "127.0.0.1:0", "--size", "320x240", "--model",
                          QStringLiteral(KORVANE_SOURCE_DIR "/demo/models/pump.gltf")}));
    RfbTestClient client;
    QVERIFY(connectAndInit(client, server.port, {RfbTestClient::partQueryEncoding}));
    QVERIFY(litShare(client.image()) > 0.05);
    // The model's own part names, UTF-8 included, come through the part query.
    std::vector<std::string> names;
    QVERIFY(client.query(1, 0.0f, 0.0f, 1.0f, 1.0f, &names));
    QVERIFY(std::find(names.begin(), names.end(), "Flansch \u00d880") != names.end());
    QVERIFY(std::find(names.begin(), names.end(), "Arm") == names.end());
    QCOMPARE(server.stop(), 0);
}

void tst_Server::unixSocketIsPrivate()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("server.sock"));
    ServerProcess server;
    QVERIFY(server.start({"--listen", "unix:" + path, "--size", "200x150"}));
    QCOMPARE(server.address, "unix:" + path);
    struct stat info;
    QCOMPARE(::lstat(QFile::encodeName(path).constData(), &info), 0);
    QVERIFY(S_ISSOCK(info.st_mode));
    QCOMPARE(int(info.st_mode & 07777), 0600);

    RfbTestClient client;
    QVERIFY(client.connectUnix(QFile::encodeName(path).toStdString()));
    QVERIFY(client.handshake() && client.setEncodings({0}) && client.requestUpdate(false)
            && client.waitForUpdate());
    QCOMPARE(client.width(), 200);
    QVERIFY(litShare(client.image()) > 0.1);
    QVERIFY(server.waitForLine(QRegularExpression(QStringLiteral("^client unix connected$"))));
    client.disconnect();
    QVERIFY(server.waitForLine(QRegularExpression(QStringLiteral("^client unix left$"))));
    QCOMPARE(server.stop(), 0);
    QVERIFY2(!QFileInfo::exists(path), "the server removes its socket");
}

void tst_Server::unixSocketPathIsCheckedFirst()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());

    // A file that is not a socket, or a link someone put there, is left alone.
    const QString file = writeFile(dir, QStringLiteral("file"), "keep");
    Run run = runServer({"--listen", "unix:" + file});
    QCOMPARE(run.exitCode, 2);
    QVERIFY2(run.err.contains(QLatin1String("exists and is not a socket")), qPrintable(run.err));
    const QString link = dir.filePath(QStringLiteral("link"));
    QVERIFY(QFile::link(dir.filePath(QStringLiteral("elsewhere")), link));
    run = runServer({"--listen", "unix:" + link});
    QCOMPARE(run.exitCode, 2);
    QVERIFY(!QFileInfo::exists(dir.filePath(QStringLiteral("elsewhere"))));
    QFile kept(file);
    QVERIFY(kept.open(QIODevice::ReadOnly));
    QCOMPARE(kept.readAll(), QByteArray("keep"));

    // A socket that a live server holds is not taken; a stale one is replaced.
    const QString path = dir.filePath(QStringLiteral("s"));
    {
        ServerProcess first;
        QVERIFY(first.start({"--listen", "unix:" + path, "--size", "64x64"}));
        run = runServer({"--listen", "unix:" + path});
        QCOMPARE(run.exitCode, 2);
        QVERIFY2(run.err.contains(QLatin1String("in use")), qPrintable(run.err));
        // Killed outright, it leaves its socket behind.
        ::kill(static_cast<pid_t>(first.pid()), SIGKILL);
    }
    QVERIFY(QFileInfo::exists(path));
    ServerProcess second;
    QVERIFY(second.start({"--listen", "unix:" + path, "--size", "64x64"}));
    QCOMPARE(second.stop(), 0);
}

QTEST_GUILESS_MAIN(tst_Server)
#include "tst_server.moc"
