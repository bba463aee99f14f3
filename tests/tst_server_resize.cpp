// SPDX-FileCopyrightText: 2026 The KorvaneGraphics authors
// SPDX-License-Identifier: BSD-3-Clause

// korvane-render-server resized by its clients (ExtendedDesktopSize), seen with an RFB client
// of the test's own: every client follows, a size out of bounds is refused, and nobody gets
// another size while a client that cannot follow one is connected.

#include "RfbTestClient.h"
#include "ServerProcess.h"

#include <QElapsedTimer>
#include <QRegularExpression>
#include <QtTest>

using korvane::test::connectAndInit;
using korvane::test::litShare;
using korvane::test::RfbTestClient;
using korvane::test::ServerProcess;

namespace { } // namespace

class tst_ServerResize : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void aClientResizesTheFramebufferForAll();
    void noResizeWhileAViewerCannotFollowIt();
};

void tst_ServerResize::aClientResizesTheFramebufferForAll()
{
    ServerProcess server;
    QVERIFY(server.start({"--listen", "127.0.0.1:0", "--size", "320x240"}));
    RfbTestClient a, b;
    QVERIFY(connectAndInit(a, server.port, {RfbTestClient::encodingExtDesktopSize}));
    QVERIFY(connectAndInit(b, server.port, {RfbTestClient::encodingExtDesktopSize}));

    QVERIFY(a.setDesktopSize(400, 300));
    QElapsedTimer timer;
    timer.start();
    while (a.width() != 400 && timer.elapsed() < 20000)
        QVERIFY(a.requestUpdate(true) && a.waitForUpdate());
    QCOMPARE(a.width(), 400);
    QCOMPARE(a.height(), 300);
    QCOMPARE(a.lastResizeReason, 1); // asked by this client
    QCOMPARE(a.lastResizeStatus, 0);

    timer.restart();
    while (b.width() != 400 && timer.elapsed() < 20000)
        QVERIFY(b.requestUpdate(true) && b.waitForUpdate());
    QCOMPARE(b.height(), 300);
    QCOMPARE(b.lastResizeReason, 2); // asked by another client

    // The frame at the new size follows, and it is the scene.
    timer.restart();
    while (litShare(b.image()) <= 0.1 && timer.elapsed() < 20000)
        QVERIFY(b.requestUpdate(false) && b.waitForUpdate());
    QVERIFY(litShare(b.image()) > 0.1);

    // A size out of bounds is refused, and nothing changes.
    QVERIFY(a.setDesktopSize(9000, 300));
    timer.restart();
    while (a.lastResizeStatus == 0 && timer.elapsed() < 20000)
        QVERIFY(a.requestUpdate(true) && a.waitForUpdate());
    QCOMPARE(a.lastResizeStatus, 2); // out of resources
    QCOMPARE(a.width(), 400);
    QCOMPARE(server.stop(), 0);
}

void tst_ServerResize::noResizeWhileAViewerCannotFollowIt()
{
    ServerProcess server;
    QVERIFY(server.start({"--listen", "127.0.0.1:0", "--size", "320x240"}));
    RfbTestClient asking, old;
    QVERIFY(connectAndInit(asking, server.port, {RfbTestClient::encodingExtDesktopSize}));
    // Raw alone: no DesktopSize, no ExtendedDesktopSize.
    QVERIFY(connectAndInit(old, server.port));

    // Refused as prohibited, and nobody's size changes. (The first update told the size
    // already, with reason 0.)
    asking.lastResizeReason = asking.lastResizeStatus = -1;
    QVERIFY(asking.setDesktopSize(400, 300));
    QElapsedTimer timer;
    timer.start();
    while (asking.lastResizeReason != 1 && timer.elapsed() < 20000)
        QVERIFY(asking.requestUpdate(true) && asking.waitForUpdate());
    QCOMPARE(asking.lastResizeStatus, 1);
    QCOMPARE(asking.lastResizeReason, 1);
    QCOMPARE(asking.width(), 320);
    QVERIFY(server.waitForLine(QRegularExpression(
        QStringLiteral("^client 127\\.0\\.0\\.1:[0-9]+ asked for 400x300: refused, as a "
                       "viewer cannot follow a new size$"))));
    QVERIFY(old.requestUpdate(false) && old.waitForUpdate());
    QCOMPARE(old.width(), 320);
    QCOMPARE(old.image().size(), QSize(320, 240));

    // Once it has left, the same request goes through, and the size stays after the asking
    // client has left too.
    old.disconnect();
    QTRY_COMPARE_WITH_TIMEOUT(server.count(QRegularExpression(QStringLiteral(" left$"))), 1, 20000);
    asking.lastResizeReason = asking.lastResizeStatus = -1;
    QVERIFY(asking.setDesktopSize(400, 300));
    timer.restart();
    while (asking.width() != 400 && timer.elapsed() < 20000)
        QVERIFY(asking.requestUpdate(true) && asking.waitForUpdate());
    QCOMPARE(asking.lastResizeStatus, 0);
    QCOMPARE(asking.height(), 300);
    asking.disconnect();
    RfbTestClient later;
    QVERIFY(connectAndInit(later, server.port));
    QCOMPARE(later.width(), 400);
    QCOMPARE(later.height(), 300);
    QCOMPARE(server.stop(), 0);
}

QTEST_GUILESS_MAIN(tst_ServerResize)
#include "tst_server_resize.moc"
