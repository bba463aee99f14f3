// SPDX-FileCopyrightText: 2026 The KorvaneGraphics authors
// SPDX-License-Identifier: BSD-3-Clause

// korvane-render-server seen by VNC programs that are not ours: vncsnapshot saves the scene
// with several encodings and with passwords, TigerVNC's vncviewer shows it under Xvfb and
// resizes it, but not while xtightvncviewer, which cannot follow a new size, watches too.

#include "RfbTestClient.h"
#include "ServerProcess.h"

#include <QElapsedTimer>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <rfb/rfbclient.h>

using korvane::test::RfbTestClient;
using korvane::test::ServerProcess;

namespace {

// Runs a program to its end; -1 when it did not end in time.
int runProgram(const QString &program, const QStringList &arguments, int timeoutMs = 30000,
               const QByteArray &input = QByteArray(), QByteArray *output = nullptr)
{
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForStarted(10000))
        return -1;
    if (!input.isNull()) {
        process.write(input);
        process.closeWriteChannel();
    }
    if (!process.waitForFinished(timeoutMs)) {
        process.kill();
        process.waitForFinished();
        return -1;
    }
    if (output)
        *output = process.readAllStandardOutput();
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

double litShare(const QImage &image)
{
    int lit = 0, all = 0;
    for (int y = 0; y < image.height(); y += 2) {
        for (int x = 0; x < image.width(); x += 2, ++all)
            lit += qGray(image.pixel(x, y)) > 40 ? 1 : 0;
    }
    return all ? double(lit) / all : 0.0;
}

// The VNC password file that vncsnapshot and vncviewer read, made by vncpasswd.
bool makeVncPasswordFile(const QString &password, const QString &path)
{
    QByteArray obfuscated;
    if (runProgram(QStringLiteral("vncpasswd"), {"-f"}, 10000, password.toUtf8() + '\n',
                   &obfuscated)
        != 0)
        return false;
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(obfuscated) == obfuscated.size();
}

QString snapshot(const ServerProcess &server, const QTemporaryDir &dir, const QString &encoding,
                 const QStringList &extra = {}, int *status = nullptr)
{
    const QString out = dir.filePath(encoding + QStringLiteral(".jpg"));
    QFile::remove(out);
    const int rc
        = runProgram(QStringLiteral("vncsnapshot"),
                     QStringList {"-quiet", "-allowblank", "-encodings", encoding} + extra
                         + QStringList {QStringLiteral("127.0.0.1::%1").arg(server.port), out});
    if (status)
        *status = rc;
    return out;
}

int finishedUpdates = 0;

void countUpdate(rfbClient *)
{
    ++finishedUpdates;
}

void quietClientLog(const char *, ...) { }

// A private X server, which tells its display number itself; empty when it did not start.
QString startXvfb(QProcess &xvfb)
{
    xvfb.start(QStringLiteral("Xvfb"),
               {"-displayfd", "1", "-screen", "0", "1280x900x24", "-nolisten", "tcp"});
    if (!xvfb.waitForStarted(10000))
        return QString();
    QString display;
    QElapsedTimer timer;
    timer.start();
    while (display.isEmpty() && timer.elapsed() < 20000) {
        xvfb.waitForReadyRead(100);
        display = QString::fromLatin1(xvfb.readAllStandardOutput()).trimmed();
    }
    return display.isEmpty() ? QString() : QStringLiteral(":") + display;
}

// The framebuffer's size as a new client sees it.
QSize probeSize(int port)
{
    RfbTestClient probe;
    if (!probe.connectTcp(port) || !probe.handshake())
        return QSize();
    return QSize(probe.width(), probe.height());
}

} // namespace

class tst_ServerPeers : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void vncsnapshotSavesTheScene_data();
    void vncsnapshotSavesTheScene();
    void passwordsAreCheckedAndFailuresSlowDown();
    void vncviewerShowsAndResizesIt();
    void noViewerIsShownAWrongSize();
    void encodingChangesMidStreamKeepTheStreamIntact();
};

void tst_ServerPeers::initTestCase()
{
    for (const char *program :
         {"vncsnapshot", "vncpasswd", "vncviewer", "xtightvncviewer", "xdotool", "Xvfb"}) {
        if (QStandardPaths::findExecutable(QLatin1String(program)).isEmpty())
            QFAIL(qPrintable(QStringLiteral("%1 is missing; make test installs it").arg(program)));
    }
}

void tst_ServerPeers::vncsnapshotSavesTheScene_data()
{
    // vncsnapshot 1.2a hangs on Tight updates that end with LastRect, so not Tight.
    QTest::addColumn<QString>("encoding");
    QTest::newRow("raw") << "raw";
    QTest::newRow("zrle") << "zrle";
    QTest::newRow("hextile") << "hextile";
}

void tst_ServerPeers::vncsnapshotSavesTheScene()
{
    QFETCH(QString, encoding);
    QTemporaryDir dir;
    ServerProcess server;
    QVERIFY(server.start({"--listen", "127.0.0.1:0"}));
    int status = -1;
    const QString file = snapshot(server, dir, encoding, {}, &status);
    QCOMPARE(status, 0);
    const QImage image(file);
    QCOMPARE(image.size(), QSize(960, 640));
    QVERIFY2(litShare(image) > 0.1, "the scene, not a black screen");
    QCOMPARE(server.stop(), 0);
}

void tst_ServerPeers::passwordsAreCheckedAndFailuresSlowDown()
{
    QTemporaryDir dir;
    const QString secret = QStringLiteral("Pw7-k3y!");
    const QString plain = dir.filePath(QStringLiteral("password"));
    {
        QFile file(plain);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(secret.toUtf8() + "\nignored second line\n");
    }
    const QString good = dir.filePath(QStringLiteral("good.vnc"));
    const QString bad = dir.filePath(QStringLiteral("bad.vnc"));
    QVERIFY(makeVncPasswordFile(secret, good));
    QVERIFY(makeVncPasswordFile(QStringLiteral("wrong"), bad));

    // A password longer than VNC authentication uses is refused, not cut.
    {
        const QString longer = dir.filePath(QStringLiteral("long"));
        QFile file(longer);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("123456789\n");
        file.close();
        QProcess process;
        process.start(QStringLiteral(KORVANE_SERVER_PATH), {"--password-file", longer});
        QVERIFY(process.waitForFinished(30000));
        QCOMPARE(process.exitCode(), 2);
        const QByteArray err = process.readAllStandardError();
        QVERIFY(err.contains("longer than the 8 characters"));
        QVERIFY(!err.contains("123456789"));
    }

    ServerProcess server;
    QVERIFY(
        server.start({"--listen", "127.0.0.1:0", "--password-file", plain, "--size", "320x200"}));

    // A client without the password gets nothing: None is not offered.
    {
        RfbTestClient client;
        QVERIFY(client.connectTcp(server.port));
        QVERIFY(!client.handshake());
    }

    int status = -1;
    QImage image(snapshot(server, dir, QStringLiteral("raw"), {"-passwd", good}, &status));
    QCOMPARE(status, 0);
    QVERIFY(litShare(image) > 0.1);

    // Each failure from the same address makes the next attempt wait longer.
    QElapsedTimer timer;
    qint64 previous = -1;
    for (int attempt = 0; attempt < 3; ++attempt) {
        timer.start();
        snapshot(server, dir, QStringLiteral("raw"), {"-passwd", bad}, &status);
        const qint64 took = timer.elapsed();
        QVERIFY2(status != 0, "a wrong password is refused");
        if (attempt == 1)
            QVERIFY2(took >= 450,
                     qPrintable(QStringLiteral("second attempt took %1 ms").arg(took)));
        if (attempt == 2)
            QVERIFY2(took >= 900 && took > previous,
                     qPrintable(QStringLiteral("third attempt took %1 ms").arg(took)));
        previous = took;
    }
    // The right password still gets in, after its wait.
    image = QImage(snapshot(server, dir, QStringLiteral("zrle"), {"-passwd", good}, &status));
    QCOMPARE(status, 0);
    QVERIFY(litShare(image) > 0.1);

    QCOMPARE(server.stop(), 0);
    const QStringList lines = server.lines();
    QVERIFY(!lines.join(QLatin1Char('\n')).contains(secret));
    QVERIFY(!server.errors().contains(secret));
}

void tst_ServerPeers::vncviewerShowsAndResizesIt()
{
    QProcess xvfb;
    const QString display = startXvfb(xvfb);
    QVERIFY2(!display.isEmpty(), "Xvfb started");
    QElapsedTimer timer;

    ServerProcess server;
    QVERIFY(server.start({"--listen", "127.0.0.1:0", "--size", "640x400"}));

    // Tight with AutoSelect: the viewer changes its encodings while updates flow.
    QProcess viewer;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), display);
    viewer.setProcessEnvironment(env);
    viewer.start(QStringLiteral("vncviewer"),
                 {"-RemoteResize=1", "-geometry", "800x500", "-PreferredEncoding=Tight",
                  "-AutoSelect=1", "-SecurityTypes=None", "-Shared=1",
                  QStringLiteral("127.0.0.1::%1").arg(server.port)});
    QVERIFY(viewer.waitForStarted(10000));
    QVERIFY(server.waitForLine(QRegularExpression(QStringLiteral(" connected$"))));

    // The viewer's window size becomes the framebuffer's: a new client sees 800x500.
    timer.restart();
    int width = 0, height = 0;
    while ((width != 800 || height != 500) && timer.elapsed() < 30000) {
        RfbTestClient probe;
        if (probe.connectTcp(server.port) && probe.handshake()) {
            width = probe.width();
            height = probe.height();
        }
        QTest::qWait(100);
    }
    if (width != 800)
        qWarning("%s\n%s", qPrintable(server.errors()), viewer.readAll().constData());
    QCOMPARE(width, 800);
    QCOMPARE(height, 500);

    // Orbit for a while: many updates to the viewer, which keeps its connection.
    RfbTestClient driver;
    QVERIFY(driver.connectTcp(server.port) && driver.handshake());
    QVERIFY(driver.pointer(1, 300, 200));
    for (int step = 0; step < 40; ++step) {
        QVERIFY(driver.pointer(1, 300 + 5 * step, 200 + (step % 7)));
        QTest::qWait(25);
    }
    QVERIFY(driver.pointer(0, 500, 200));
    QTest::qWait(500);
    QCOMPARE(viewer.state(), QProcess::Running);
    // Only the probes and the driver have left.
    QTRY_COMPARE_WITH_TIMEOUT(server.count(QRegularExpression(QStringLiteral(" left$"))),
                              server.count(QRegularExpression(QStringLiteral(" connected$"))) - 2,
                              10000);

    viewer.terminate();
    viewer.waitForFinished(10000);
    QCOMPARE(server.stop(), 0);
    xvfb.terminate();
    xvfb.waitForFinished(10000);
}

void tst_ServerPeers::noViewerIsShownAWrongSize()
{
    // xtightvncviewer cannot follow a new size: while it watches, TigerVNC's request for its
    // window's size is refused, and both keep the server's size. Once it has gone, TigerVNC's
    // next request (its window resized) goes through.
    QProcess xvfb;
    const QString display = startXvfb(xvfb);
    QVERIFY2(!display.isEmpty(), "Xvfb started");
    ServerProcess server;
    QVERIFY(server.start({"--listen", "127.0.0.1:0", "--size", "640x400"}));
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), display);
    const QString where = QStringLiteral("127.0.0.1::%1").arg(server.port);

    QProcess old;
    old.setProcessEnvironment(env);
    old.start(QStringLiteral("xtightvncviewer"), {"-encodings", "raw", where});
    QVERIFY(old.waitForStarted(10000));
    QVERIFY(server.waitForLine(QRegularExpression(QStringLiteral(" cannot follow a new size"))));

    QProcess tiger;
    tiger.setProcessEnvironment(env);
    tiger.start(
        QStringLiteral("vncviewer"),
        {"-RemoteResize=1", "-geometry", "800x500", "-SecurityTypes=None", "-Shared=1", where});
    QVERIFY(tiger.waitForStarted(10000));
    QVERIFY(server.waitForLine(QRegularExpression(
        QStringLiteral("asked for 800x500: refused, as a viewer cannot follow"))));
    QCOMPARE(probeSize(server.port), QSize(640, 400));
    QCOMPARE(old.state(), QProcess::Running);
    QCOMPARE(tiger.state(), QProcess::Running);
    qInfo("TigerVNC asked for 800x500 while xtightvncviewer watched: refused, both stay at "
          "640x400");

    old.terminate();
    QVERIFY(old.waitForFinished(10000));
    QTRY_VERIFY_WITH_TIMEOUT(server.count(QRegularExpression(QStringLiteral(" left$"))) >= 2,
                             20000);
    // TigerVNC asks again when its window changes size.
    QProcess resize;
    resize.setProcessEnvironment(env);
    resize.start(QStringLiteral("xdotool"),
                 {"search", "--sync", "--name", "TigerVNC", "windowsize", "%@", "900", "560"});
    QVERIFY(resize.waitForFinished(20000));
    QTRY_COMPARE_WITH_TIMEOUT(probeSize(server.port), QSize(900, 560), 30000);
    qInfo("once xtightvncviewer had gone, TigerVNC's window of 900x560 became the server's size");
    QCOMPARE(tiger.state(), QProcess::Running);

    tiger.terminate();
    tiger.waitForFinished(10000);
    QCOMPARE(server.stop(), 0);
    xvfb.terminate();
    xvfb.waitForFinished(10000);
}

void tst_ServerPeers::encodingChangesMidStreamKeepTheStreamIntact()
{
    // libvncclient decodes Tight (ended by LastRect), ZRLE and Hextile while it switches
    // between them, and the view changes all the time: every update must stay well formed.
    ServerProcess server;
    QVERIFY(server.start({"--listen", "127.0.0.1:0", "--size", "480x320"}));
    RfbTestClient driver;
    QVERIFY(driver.connectTcp(server.port) && driver.handshake());
    QVERIFY(driver.pointer(1, 100, 100));

    rfbClientLog = quietClientLog;
    rfbClientErr = quietClientLog;
    rfbClient *client = rfbGetClient(8, 3, 4);
    free(client->serverHost);
    client->serverHost = strdup("127.0.0.1");
    client->serverPort = server.port;
    client->appData.encodingsString = "tight raw";
    client->appData.enableJPEG = TRUE;
    client->appData.qualityLevel = 5;
    client->appData.compressLevel = 6;
    client->FinishedFrameBufferUpdate = countUpdate;
    finishedUpdates = 0;
    // On failure rfbInitClient frees the client itself.
    QVERIFY(rfbInitClient(client, nullptr, nullptr));

    const char *encodings[] = {"tight raw", "zrle raw", "tight zrle raw", "hextile raw"};
    QElapsedTimer timer;
    timer.start();
    bool intact = true;
    int switches = 0;
    // Bounded generously: under a sanitizer on a loaded machine the scene renders slowly.
    for (int step = 0; finishedUpdates < 200 && timer.elapsed() < 120000 && intact; ++step) {
        QVERIFY(driver.pointer(1, 100 + step % 300, 100 + (step / 7) % 50));
        // WaitForMessage does not see what libvncclient has buffered already.
        if (client->buffered > 0 || WaitForMessage(client, 20000) > 0)
            intact = HandleRFBServerMessage(client);
        if (step % 5 == 0) {
            client->appData.encodingsString = encodings[++switches % 4];
            intact = intact && SetFormatAndEncodings(client);
        }
    }
    const int updates = finishedUpdates;
    // rfbClientCleanup leaves the framebuffer, which libvncclient allocated, to its caller.
    free(client->frameBuffer);
    rfbClientCleanup(client);
    QVERIFY2(intact, "every update decoded");
    QVERIFY2(updates >= 200, qPrintable(QStringLiteral("%1 updates").arg(updates)));
    QVERIFY(switches >= 20);
    QCOMPARE(server.stop(), 0);
}

QTEST_GUILESS_MAIN(tst_ServerPeers)
#include "tst_server_peers.moc"
