// SPDX-FileCopyrightText: 2026 The KorvaneGraphics authors
// SPDX-License-Identifier: BSD-3-Clause

// How korvane-render-server's updates reach its viewers: a viewer that comes late gets the
// whole frame and then what changes, and viewers that share an encoding (whose rectangles are
// encoded once for all) see the scene as a Raw viewer does.

#include "RfbTestClient.h"
#include "ServerProcess.h"

#include <QElapsedTimer>
#include <QImage>
#include <QScopeGuard>
#include <QtTest>

#include <rfb/rfbclient.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

using korvane::test::connectAndInit;
using korvane::test::differingPixels;
using korvane::test::RfbTestClient;
using korvane::test::ServerProcess;

namespace {

// No update for this long: the scene has rendered its multisampled frame (on a software
// rasteriser under the sanitizers too).
constexpr int settleMs = 3000;

void quietClientLog(const char *, ...) { }

} // namespace

class tst_ServerUpdates : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void aLateViewerGetsTheWholeFrameThenWhatChanges();
    void viewersOfOneEncodingSeeTheScene_data();
    void viewersOfOneEncodingSeeTheScene();
};

void tst_ServerUpdates::aLateViewerGetsTheWholeFrameThenWhatChanges()
{
    ServerProcess server;
    QVERIFY(server.start({"--listen", "127.0.0.1:0", "--size", "320x240"}));
    RfbTestClient a, late;
    QVERIFY(connectAndInit(a, server.port));
    // The home view's multisampled frame, which the scene shows again once it rests there.
    QVERIFY(a.settle(settleMs));
    const QImage home = a.image();
    const std::size_t whole = 320 * 240;

    // The view turns before the late viewer comes.
    QVERIFY(a.pointer(0, 100, 100) && a.pointer(1, 100, 100) && a.pointer(1, 160, 110)
            && a.pointer(0, 160, 110));
    QVERIFY(a.requestUpdate(true));
    QElapsedTimer timer;
    timer.start();
    while (differingPixels(a.image(), home) < 100 && timer.elapsed() < 20000) {
        QVERIFY(a.waitForUpdate());
        QVERIFY(a.requestUpdate(true));
    }
    QVERIFY(differingPixels(a.image(), home) >= 100);

    // Its first update is the whole frame, in one update.
    QVERIFY(connectAndInit(late, server.port));
    QCOMPARE(late.lastUpdatePixels, whole);

    // Then only what changes: back at the home view, its picture, made of increments, is the
    // first one to the pixel.
    QVERIFY(a.key(true, 'r') && a.key(false, 'r'));
    QVERIFY(late.requestUpdate(true));
    std::size_t smallest = whole;
    timer.restart();
    while (differingPixels(late.image(), home) > 0 && timer.elapsed() < 20000) {
        QVERIFY(late.waitForUpdate());
        if (late.lastUpdatePixels > 0)
            smallest = std::min(smallest, late.lastUpdatePixels);
        QVERIFY(late.requestUpdate(true));
    }
    QCOMPARE(differingPixels(late.image(), home), 0);
    QVERIFY2(smallest < whole / 2,
             qPrintable(QStringLiteral("the smallest increment was %1 of "
                                       "%2 pixels")
                            .arg(smallest)
                            .arg(whole)));
    QCOMPARE(server.stop(), 0);
}

void tst_ServerUpdates::viewersOfOneEncodingSeeTheScene_data()
{
    QTest::addColumn<QByteArray>("encodings"); // libvncclient's list
    QTest::addColumn<int>("quality"); // JPEG quality level; -1: none
    QTest::addColumn<double>("meanError"); // the largest mean difference of a channel allowed

    // Raw, and Tight with JPEG, are encoded once for all the viewers that ask for the same.
    QTest::newRow("raw") << QByteArray("raw") << -1 << 0.0;
    QTest::newRow("tight, JPEG quality 5") << QByteArray("tight") << 5 << 3.0;
    QTest::newRow("tight, JPEG quality 8") << QByteArray("tight") << 8 << 1.5;
    QTest::newRow("tight, lossless") << QByteArray("tight") << -1 << 0.0;
    QTest::newRow("zrle") << QByteArray("zrle") << -1 << 0.0;
}

void tst_ServerUpdates::viewersOfOneEncodingSeeTheScene()
{
    QFETCH(QByteArray, encodings);
    QFETCH(int, quality);
    QFETCH(double, meanError);

    // Three libvncclient viewers of one encoding follow a drag and the way back to the home
    // view; each ends with the picture that a Raw client of the test's own got at the start.
    ServerProcess server;
    QVERIFY(server.start({"--listen", "127.0.0.1:0", "--size", "480x320"}));
    RfbTestClient driver;
    QVERIFY(connectAndInit(driver, server.port));
    // The home view's multisampled frame, which the scene shows again once it rests there.
    QVERIFY(driver.settle(settleMs));
    const QImage home = driver.image().convertToFormat(QImage::Format_RGB888);

    rfbClientLog = quietClientLog;
    rfbClientErr = quietClientLog;
    std::vector<rfbClient *> viewers;
    for (int i = 0; i < 3; ++i) {
        rfbClient *client = rfbGetClient(8, 3, 4);
        free(client->serverHost);
        client->serverHost = strdup("127.0.0.1");
        client->serverPort = server.port;
        client->appData.encodingsString = encodings.constData();
        client->appData.enableJPEG = quality >= 0 ? TRUE : FALSE;
        if (quality >= 0)
            client->appData.qualityLevel = quality;
        // On failure rfbInitClient frees the client itself.
        QVERIFY(rfbInitClient(client, nullptr, nullptr));
        viewers.push_back(client);
    }
    const auto cleanup = qScopeGuard([&viewers] {
        for (rfbClient *client : viewers) {
            free(client->frameBuffer);
            rfbClientCleanup(client);
        }
    });
    // The mean difference of a channel between a viewer's picture and the home view.
    const auto error = [&home](rfbClient *client) {
        double sum = 0;
        for (int y = 0; y < home.height(); ++y) {
            const uchar *want = home.constScanLine(y);
            const uint8_t *got = client->frameBuffer + std::size_t(y) * 4 * home.width();
            for (int x = 0; x < home.width(); ++x)
                for (int c = 0; c < 3; ++c)
                    sum += std::abs(int(want[3 * x + c]) - int(got[4 * x + c]));
        }
        return sum / (3.0 * home.width() * home.height());
    };
    const auto pump = [&viewers](int ms) {
        bool intact = true;
        QElapsedTimer timer;
        timer.start();
        while (intact && timer.elapsed() < ms) {
            for (rfbClient *client : viewers) {
                // WaitForMessage does not see what libvncclient has buffered already.
                if (client->buffered > 0 || WaitForMessage(client, 5000) > 0)
                    intact = intact && HandleRFBServerMessage(client);
            }
        }
        return intact;
    };

    for (int step = 0; step < 30; ++step) {
        QVERIFY(driver.pointer(1, 100 + 4 * step, 150));
        QVERIFY(pump(30));
    }
    QVERIFY(driver.pointer(0, 220, 150));
    QVERIFY(pump(500));
    QVERIFY2(error(viewers[0]) > 4 * meanError + 1, "the view turned");
    QVERIFY(driver.key(true, 'r') && driver.key(false, 'r'));
    QElapsedTimer timer;
    timer.start();
    const auto settled = [&] {
        for (rfbClient *client : viewers) {
            if (error(client) > meanError)
                return false;
        }
        return true;
    };
    while (!settled() && timer.elapsed() < 60000)
        QVERIFY2(pump(200), "every update decoded");
    for (rfbClient *client : viewers)
        QVERIFY2(error(client) <= meanError,
                 qPrintable(QStringLiteral("mean error %1").arg(error(client))));
    QCOMPARE(server.stop(), 0);
}

QTEST_GUILESS_MAIN(tst_ServerUpdates)
#include "tst_server_updates.moc"
