// SPDX-FileCopyrightText: 2026 The KorvaneGraphics authors
// SPDX-License-Identifier: BSD-3-Clause

// The remote view through a slow link: 50 ms each way between the backend and
// korvane-render-server, made by a relay of the test's own on loopback. Frames flow, every
// motion brings a frame, the part query answers or gives up and the session goes on. Prints
// the frame rate, the input-to-frame latency over the link, the part query's time and the
// event loop's longest gaps; the goals for those (the GUI never waits for a round trip, the
// query keeps its bound) are checked by the soak's tst_remote_slowlink_timing (make soak),
// since load alone can miss them.

#include "DelayRelay.h"
#include "EndToEnd.h"
#include "ServerProcess.h"
#include "Timing.h"

#include <korvane/KorvaneProxy.h>
#include <korvane/RfbBackend.h>

#include <QElapsedTimer>
#include <QTimer>
#include <QtTest>

#include <algorithm>
#include <chrono>
#include <memory>
#include <vector>

using korvane::KorvaneProxy;
using korvane::RfbBackend;
using korvane::bench::Clock;
using korvane::test::DelayRelay;
using korvane::test::generousWaitMs;
using korvane::test::ServerProcess;

namespace {

constexpr auto oneWayDelay = std::chrono::milliseconds(50);
// No wait for a round trip over the link (100 ms) may happen on the GUI thread; the part
// query's own wait is 100 ms at most.
constexpr int blockedBoundMs = 100;
constexpr int queryBoundMs = 100;

// The longest the event loop went without running a 5 ms timer, since the last take().
class LoopLatency
{
public:
    LoopLatency()
    {
        m_timer.setTimerType(Qt::PreciseTimer);
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            const Clock::time_point now = Clock::now();
            m_longest = std::max(m_longest, korvane::bench::millisecondsBetween(m_last, now));
            m_last = now;
        });
    }
    void start()
    {
        m_last = Clock::now();
        m_longest = 0;
        m_timer.start(5);
    }
    double take()
    {
        const double longest = m_longest;
        m_longest = 0;
        return longest;
    }

private:
    QTimer m_timer;
    Clock::time_point m_last;
    double m_longest = 0;
};

} // namespace

class tst_RemoteSlowLink : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void shouldStayResponsiveOverASlowLink();
};

void tst_RemoteSlowLink::shouldStayResponsiveOverASlowLink()
{
    constexpr int width = 640, height = 400;
    ServerProcess server;
    QVERIFY2(
        server.start({QStringLiteral("--listen"), QStringLiteral("127.0.0.1:0"),
                      QStringLiteral("--size"), QStringLiteral("%1x%2").arg(width).arg(height)}),
        qPrintable(server.errors()));
    DelayRelay relay(oneWayDelay, server.port);
    QVERIFY(relay.start());

    auto remote
        = std::make_shared<RfbBackend>(QStringLiteral("vnc://127.0.0.1:%1").arg(relay.port()));
    auto observed = std::make_shared<korvane::bench::ObservedBackend>(remote);
    KorvaneProxy proxy(observed);
    remote->attach(&proxy);
    korvane::bench::TimedView view(&proxy, observed->offer);
    view.resize(width, height);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    LoopLatency loop;
    loop.start();
    remote->connectToServer();
    QTRY_VERIFY_WITH_TIMEOUT(!view.painted.empty(), generousWaitMs);
    QCOMPARE(remote->state(), RfbBackend::State::Connected);
    // The link really is slow: the handshake alone takes several round trips.
    QVERIFY(relay.bytesToClients() > 0);
    const double connecting = loop.take();

    // A drag, one motion per 8 ms: frames flow, and the GUI never waits for the link.
    korvane::bench::Drag drag(proxy, width, height);
    drag.press();
    QTimer mouse;
    mouse.setTimerType(Qt::PreciseTimer);
    connect(&mouse, &QTimer::timeout, [&drag] { drag.step(); });
    mouse.start(8);
    QTest::qWait(500);
    view.painted.clear();
    loop.take();
    const int firstId = remote->getCurrentImage().second;
    // For 3 s at least, and until a few frames have come however slow the machine is.
    QElapsedTimer wall;
    wall.start();
    QTRY_VERIFY_WITH_TIMEOUT(wall.elapsed() >= 3000 && view.painted.size() >= 3,
                             3000 + generousWaitMs);
    const double seconds = double(wall.elapsed()) / 1000.0;
    const double dragging = loop.take();
    const std::size_t shown = view.painted.size();
    const int received = remote->getCurrentImage().second - firstId;
    mouse.stop();

    // Input to frame over the link: one motion at a time, each from rest, as a frame takes
    // about as long as the scene waits before it refines a still view.
    int lost = 0;
    const std::vector<double> latencies = korvane::bench::pacedDragLatencies(
        drag, view, 12, 2 * generousWaitMs, generousWaitMs, &lost, 300);
    drag.release();
    QCOMPARE(lost, 0);
    QVERIFY(!latencies.empty());
    const double probing = loop.take();

    // The part query: each answer comes or is dropped at the bound; a late answer that
    // arrives afterwards is dropped and the session goes on.
    double longestQuery = 0;
    int answered = 0;
    for (int i = 0; i < 5; ++i) {
        QElapsedTimer clock;
        clock.start();
        const auto parts = proxy.partsInsideRectangle(0.45f, 0.45f, 0.55f, 0.55f);
        const double took = double(clock.nsecsElapsed()) / 1e6;
        longestQuery = std::max(longestQuery, took);
        answered += parts.empty() ? 0 : 1;
        QTest::qWait(200);
    }
    loop.take();
    // The view's own tooltip, through the same query, while the pointer rests on the view.
    QTest::mouseMove(&view, QPoint(width / 2, height / 2));
    QTest::qWait(1500);
    const double hovering = loop.take();
    QCOMPARE(remote->state(), RfbBackend::State::Connected);
    const std::size_t before = view.painted.size();
    drag.press();
    drag.step();
    QTRY_VERIFY_WITH_TIMEOUT(view.painted.size() > before, generousWaitMs);
    drag.release();

    qInfo("over %lld ms each way: %.1f frames shown per second, %.1f received; input to frame "
          "%.1f ms median, %.1f ms at most (%d motions from rest); part queries answered %d of 5",
          static_cast<long long>(oneWayDelay.count()), double(shown) / seconds,
          double(received) / seconds, korvane::bench::percentile(latencies, 0.5),
          korvane::bench::percentile(latencies, 1.0), int(latencies.size()), answered);
    KORVANE_TIMING_GOAL("the longest part query", longestQuery, queryBoundMs + 50);
    KORVANE_TIMING_GOAL("longest event loop gap connecting", connecting, blockedBoundMs);
    KORVANE_TIMING_GOAL("longest event loop gap dragging", dragging, blockedBoundMs);
    KORVANE_TIMING_GOAL("longest event loop gap probing", probing, blockedBoundMs);
    KORVANE_TIMING_GOAL("longest event loop gap hovering", hovering, queryBoundMs + blockedBoundMs);

    remote->disconnectFromServer();
    QCOMPARE(server.stop(), 0);
}

QTEST_MAIN(tst_RemoteSlowLink)
#include "tst_remote_slowlink.moc"
