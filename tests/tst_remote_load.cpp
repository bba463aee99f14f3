// SPDX-FileCopyrightText: 2026 The KorvaneGraphics authors
// SPDX-License-Identifier: BSD-3-Clause

// Many viewers on one render server for a minute while one of them orbits the camera: every
// viewer keeps getting frames (at least a rate of its row's, where it gives one) and the
// server's memory stays flat. Prints the frame rate of each viewer and the server's CPU time.
// KORVANE_LOAD_SECONDS shortens or lengthens each run.

#include "Sanitizers.h"
#include "ProcessStats.h"
#include "ServerProcess.h"

#include <korvane/KorvaneProxy.h>
#include <korvane/RenderWidget.h>
#include <korvane/RfbBackend.h>

#include <QElapsedTimer>
#include <QTimer>
#include <QtTest>

#include <algorithm>
#include <memory>
#include <vector>

using korvane::KorvaneProxy;
using korvane::RenderWidget;
using korvane::RfbBackend;
using korvane::test::ProcessStats;
using korvane::test::ServerProcess;

namespace {

// Frames are checked for in every slice; memory is compared from the second slice on, as
// every client's encoder and buffers are made in the first.
constexpr int sliceSeconds = 10;
#ifdef KORVANE_UNDER_ASAN
// The allocator's quarantine and its records of allocation stacks shift with what the run
// allocates; LeakSanitizer looks after leaks there.
constexpr qint64 allowedGrowthKiB = 32 * 1024;
#else
// Far less than one frame more for each of the clients (2.3 MiB each at this size) would take.
constexpr qint64 allowedGrowthKiB = 12 * 1024;
#endif

struct Viewer
{
    std::shared_ptr<RfbBackend> backend;
    std::unique_ptr<KorvaneProxy> proxy;
    std::unique_ptr<RenderWidget> view;
    int firstId = 0;
    std::vector<int> idAtSecond; // the newest frame id at each second of the run
};

int runSeconds()
{
    const int seconds = qEnvironmentVariableIntValue("KORVANE_LOAD_SECONDS");
    return seconds > 0 ? std::clamp(seconds, 2 * sliceSeconds, 3600) : 60;
}

} // namespace

class tst_RemoteLoad : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void shouldServeManyViewersWhileOneOrbits_data();
    void shouldServeManyViewersWhileOneOrbits();
};

void tst_RemoteLoad::shouldServeManyViewersWhileOneOrbits_data()
{
    QTest::addColumn<int>("viewerCount");
    QTest::addColumn<QByteArray>("encodings"); // the viewers' list; empty: the default
    QTest::addColumn<int>("jpegQuality"); // -1: lossless
    QTest::addColumn<double>("minimumFps"); // each viewer's over the whole run; 0: any

    QTest::newRow("16 viewers, lossless") << 16 << QByteArray() << -1 << 0.0;
    // As many as the server admits, all asking for the same encoding: encoded once for all.
    QTest::newRow("64 viewers, tight JPEG quality 8") << 64 << QByteArray("tight") << 8 << 30.0;
}

void tst_RemoteLoad::shouldServeManyViewersWhileOneOrbits()
{
    QFETCH(int, viewerCount);
    QFETCH(QByteArray, encodings);
    QFETCH(int, jpegQuality);
    QFETCH(double, minimumFps);
    constexpr int width = 960, height = 640;
    ServerProcess server;
    QVERIFY2(
        server.start({QStringLiteral("--listen"), QStringLiteral("127.0.0.1:0"),
                      QStringLiteral("--size"), QStringLiteral("%1x%2").arg(width).arg(height)}),
        qPrintable(server.errors()));
    const QString url = QStringLiteral("vnc://%1").arg(server.address);

    RfbBackend::Settings settings;
    settings.encodings = encodings;
    settings.jpegQuality = jpegQuality;
    std::vector<Viewer> viewers(static_cast<std::size_t>(viewerCount));
    for (Viewer &viewer : viewers) {
        viewer.backend = std::make_shared<RfbBackend>(url, settings);
        viewer.proxy = std::make_unique<KorvaneProxy>(viewer.backend);
        viewer.backend->attach(viewer.proxy.get());
        viewer.view = std::make_unique<RenderWidget>(viewer.proxy.get());
        viewer.view->resize(width, height);
        viewer.view->show();
        viewer.backend->connectToServer();
    }
    for (Viewer &viewer : viewers) {
        QVERIFY(QTest::qWaitForWindowExposed(viewer.view.get()));
        QTRY_COMPARE_WITH_TIMEOUT(viewer.backend->state(), RfbBackend::State::Connected, 30000);
        QTRY_VERIFY_WITH_TIMEOUT(viewer.backend->getCurrentImage().first, 30000);
    }

    // Viewer 0 drags to and fro across the view, one motion per 8 ms as from a 125 Hz mouse.
    KorvaneProxy &orbiter = *viewers[0].proxy;
    int x = width / 2, direction = 1;
    const int y = height / 2;
    orbiter.postMouseDownEvent(x, y, 1, 1, 0);
    QTimer mouse;
    mouse.setTimerType(Qt::PreciseTimer);
    connect(&mouse, &QTimer::timeout, [&] {
        if (x + 3 * direction > width - width / 8 || x + 3 * direction < width / 8)
            direction = -direction;
        x += 3 * direction;
        orbiter.postMouseMotionEvent(x, y, 1, 0);
    });
    mouse.start(8);

    const int seconds = runSeconds();
    std::vector<ProcessStats> serverAt;
    const auto sample = [&] {
        serverAt.push_back(korvane::test::processStats(server.pid()));
        for (Viewer &viewer : viewers)
            viewer.idAtSecond.push_back(viewer.backend->getCurrentImage().second);
    };
    QElapsedTimer wall;
    wall.start();
    sample();
    QTimer each;
    each.setTimerType(Qt::PreciseTimer);
    connect(&each, &QTimer::timeout, sample);
    each.start(1000);
    QTRY_VERIFY_WITH_TIMEOUT(int(serverAt.size()) > seconds, (seconds + 30) * 1000);
    each.stop();
    const double elapsed = double(wall.elapsed()) / 1000.0;
    mouse.stop();
    orbiter.postMouseUpEvent(x, y, 1, 0, 0);

    // Every viewer, connected all along, got frames in every slice of the run.
    for (int i = 0; i < viewerCount; ++i) {
        const Viewer &viewer = viewers[std::size_t(i)];
        QCOMPARE(viewer.backend->state(), RfbBackend::State::Connected);
        for (int start = 0; start + sliceSeconds <= seconds; start += sliceSeconds) {
            const int frames = viewer.idAtSecond[std::size_t(start + sliceSeconds)]
                - viewer.idAtSecond[std::size_t(start)];
            QVERIFY2(frames > 0,
                     qPrintable(QStringLiteral("viewer %1 got no frame from second %2 to %3")
                                    .arg(i)
                                    .arg(start)
                                    .arg(start + sliceSeconds)));
        }
    }

    // The server's memory: the highest of the second slice against the highest of the last.
    const auto highest = [&serverAt](int from, int to) {
        qint64 most = 0;
        for (int s = from; s <= to && s < int(serverAt.size()); ++s)
            most = std::max<qint64>(most, serverAt[std::size_t(s)].residentKiB);
        return most;
    };
    const qint64 baseline = highest(sliceSeconds, 2 * sliceSeconds);
    const qint64 final = highest(seconds - sliceSeconds, seconds);

    QStringList rates;
    double lowest = 1e9, sum = 0;
    for (const Viewer &viewer : viewers) {
        const double fps = double(viewer.idAtSecond.back() - viewer.idAtSecond.front()) / elapsed;
        rates << QString::number(fps, 'f', 1);
        lowest = std::min(lowest, fps);
        sum += fps;
    }
    const ProcessStats &first = serverAt.front(), &last = serverAt.back();
    qInfo("%d viewers for %.1f s; frames per second of each: %s (mean %.1f, lowest %.1f)",
          viewerCount, elapsed, qPrintable(rates.join(QStringLiteral(" "))), sum / viewerCount,
          lowest);
    qInfo("server: CPU %.2f cores (%.1f s of %.1f s), %lld threads, resident %.1f MiB after "
          "%d s and %.1f MiB at the end, %.1f MiB written to its clients",
          (last.cpuSeconds - first.cpuSeconds) / elapsed, last.cpuSeconds - first.cpuSeconds,
          elapsed, static_cast<long long>(last.threads), double(baseline) / 1024.0,
          2 * sliceSeconds, double(final) / 1024.0,
          double(last.bytesWritten - first.bytesWritten) / (1024.0 * 1024.0));
    QVERIFY(baseline > 0);
    QVERIFY2(final - baseline <= allowedGrowthKiB,
             qPrintable(QStringLiteral("the server grew by %1 KiB").arg(final - baseline)));
#ifdef KORVANE_UNDER_ASAN
    // The sanitizers' server renders on softpipe, a few frames a second.
    minimumFps = 0;
#endif
    QVERIFY2(lowest >= minimumFps,
             qPrintable(QStringLiteral("a viewer got %1 frames a second").arg(lowest)));

    for (Viewer &viewer : viewers)
        viewer.backend->disconnectFromServer();
    viewers.clear();
    QCOMPARE(server.stop(), 0);
}

QTEST_MAIN(tst_RemoteLoad)
#include "tst_remote_load.moc"
