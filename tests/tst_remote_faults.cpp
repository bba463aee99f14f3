// SPDX-FileCopyrightText: 2026 The KorvaneGraphics authors
// SPDX-License-Identifier: BSD-3-Clause

// A view over RfbBackend on korvane-render-server while the server fails: killed and started
// again, over and over, and stopped for seconds. The view goes to its message and back to
// frames each time, the process keeps no memory, threads or descriptors from the lost
// sessions, and the GUI thread never waits on the stopped server. How long each step took is
// printed; the goals for those figures are checked by the soak's tst_remote_faults_timing
// (make soak), since load alone can miss them.

#include "LatencyProbe.h"
#include "ProcStatus.h"
#include "Sanitizers.h"
#include "RemoteFixture.h"
#include "ServerProcess.h"
#include "Timing.h"

#include <QElapsedTimer>
#include <QMouseEvent>
#include <QTest>
#include <QTimer>

#include <signal.h>
#include <sys/types.h>

#include <algorithm>
#include <memory>

using korvane::RfbBackend;
using korvane::test::procStatus;
using korvane::test::ServerProcess;
using remotetest::Viewer;

using korvane::test::generousWaitMs;
using korvane::test::LatencyProbe;
using korvane::test::Watchdog;

namespace {

#ifdef KORVANE_UNDER_ASAN
constexpr bool sanitized = true;
#else
constexpr bool sanitized = false;
#endif

constexpr long long memoryMarginKiB = 16 * 1024;
// Far beyond any wait of the backend's own: past it, the GUI thread is taken to be waiting on
// the stopped server, which is then resumed to let it go.
constexpr auto rescueAfter = std::chrono::seconds(60);

QStringList serverArguments(int port)
{
    return {QStringLiteral("--listen"), QStringLiteral("127.0.0.1:%1").arg(port),
            QStringLiteral("--size"), QStringLiteral("640x480")};
}

// Whether every thread of the process has stopped: SIGSTOP takes effect a moment after kill().
bool allThreadsStopped(pid_t pid)
{
    const QDir tasks(QStringLiteral("/proc/%1/task").arg(pid));
    const QStringList ids = tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &id : ids) {
        QFile stat(tasks.filePath(id + QStringLiteral("/stat")));
        if (!stat.open(QIODevice::ReadOnly))
            return false;
        const QByteArray line = stat.readAll();
        const int end = line.lastIndexOf(')'); // the name may hold spaces and parentheses
        if (end < 0 || line.mid(end + 2, 1) != "T")
            return false;
    }
    return !ids.isEmpty();
}

void sendMouse(QWidget *widget, QEvent::Type type, QPoint at, Qt::MouseButtons buttons)
{
    const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
    QMouseEvent event(type, at, widget->mapToGlobal(at), button, buttons, Qt::NoModifier);
    QCoreApplication::sendEvent(widget, &event);
}

} // namespace

class tst_remote_faults : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void shouldComeBackAfterEachKill();
    void shouldStayLiveWhileTheServerIsStopped();
    void shouldLetGoOfAStoppedServer_data();
    void shouldLetGoOfAStoppedServer();
    void shouldNotFreezeTheViewOverAStoppedServer();
};

void tst_remote_faults::shouldComeBackAfterEachKill()
{
    auto server = std::make_unique<ServerProcess>();
    QVERIFY(server->start(serverArguments(0)));
    const int port = server->port;
    QVERIFY(port > 0);

    Viewer viewer(QStringLiteral("vnc://127.0.0.1:%1").arg(port), {}, QSize(640, 480));
    QVERIFY(QTest::qWaitForWindowExposed(viewer.view.get()));
    // Nothing connected yet: what the view shows is its message.
    const QImage message = viewer.shown();
    const auto showsMessage = [&] { return viewer.shown() == message; };
    viewer.backend->connectToServer();
    QTRY_VERIFY_WITH_TIMEOUT(!showsMessage(), 30000);

    constexpr int cycles = 20;
    constexpr int baselineCycle = 3;
    korvane::test::ProcStatus baseline;
    QStringList times;
    qint64 worstRecoveryMs = 0;
    for (int cycle = 1; cycle <= cycles; ++cycle) {
        const qint64 pid = server->pid();
        QVERIFY(pid > 0);
        QCOMPARE(::kill(pid_t(pid), SIGKILL), 0);
        server.reset(); // reaps it
        QElapsedTimer lost;
        lost.start();
        QTRY_VERIFY_WITH_TIMEOUT(showsMessage(), generousWaitMs);
        const qint64 messageMs = lost.elapsed();
        QCOMPARE(viewer.notifications.count(QStringLiteral("disconnected")), cycle);

        QElapsedTimer restart;
        restart.start();
        server = std::make_unique<ServerProcess>();
        QVERIFY2(server->start(serverArguments(port)), qPrintable(server->errors()));
        const qint64 listeningMs = restart.elapsed();
        QElapsedTimer ready;
        ready.start();
        // The backend's delay between attempts doubles up to 5 s while the server is away.
        QTRY_VERIFY_WITH_TIMEOUT(viewer.backend->state() == RfbBackend::State::Connected
                                     && !showsMessage(),
                                 generousWaitMs);
        const qint64 framesMs = ready.elapsed();
        worstRecoveryMs = std::max(worstRecoveryMs, framesMs);
        times << QStringLiteral("%1: message after %2 ms, listening after %3 ms, frames %4 ms "
                                "later")
                     .arg(cycle)
                     .arg(messageMs)
                     .arg(listeningMs)
                     .arg(framesMs);
        if (cycle == baselineCycle)
            baseline = procStatus();
    }
    const korvane::test::ProcStatus end = procStatus();
    for (const QString &line : times)
        qInfo("%s", qPrintable(line));
    KORVANE_TIMING_GOAL("worst wait for frames after the server listened again", worstRecoveryMs,
                        2000);
    qInfo("after cycle %d: %lld KiB resident, %d threads, %d descriptors", baselineCycle,
          baseline.rssKiB, baseline.threads, baseline.fds);
    qInfo("after cycle %d: %lld KiB resident, %d threads, %d descriptors", cycles, end.rssKiB,
          end.threads, end.fds);
    QCOMPARE(viewer.states.count(RfbBackend::State::ClosedByServer), cycles);
    // AddressSanitizer keeps freed memory in quarantine (up to 256 MiB), so resident memory
    // grows under it without a leak; there LeakSanitizer looks for leaks at the end instead.
    if (!sanitized)
        QVERIFY2(end.rssKiB - baseline.rssKiB < memoryMarginKiB,
                 qPrintable(QString::number(end.rssKiB - baseline.rssKiB)));
    QVERIFY(end.threads <= baseline.threads + 2);
    QVERIFY(end.fds <= baseline.fds + 2);
}

void tst_remote_faults::shouldStayLiveWhileTheServerIsStopped()
{
    ServerProcess server;
    QVERIFY(server.start(serverArguments(0)));
    Viewer viewer(QStringLiteral("vnc://127.0.0.1:%1").arg(server.port), {}, QSize(640, 480));
    QVERIFY(QTest::qWaitForWindowExposed(viewer.view.get()));
    viewer.backend->connectToServer();
    QTRY_COMPARE_WITH_TIMEOUT(viewer.backend->state(), RfbBackend::State::Connected, 30000);
    QTRY_VERIFY_WITH_TIMEOUT(viewer.backend->getCurrentImage().first, 30000);
    QWidget *view = viewer.view.get();

    QCOMPARE(::kill(pid_t(server.pid()), SIGSTOP), 0);
    const pid_t serverPid = pid_t(server.pid());
    Watchdog watchdog(rescueAfter, [serverPid] { ::kill(serverPid, SIGCONT); });
    const int idBefore = viewer.backend->getCurrentImage().second;
    int worstQueue = 0;
    int posted = 0;
    double worstGapMs = 0;
    {
        LatencyProbe probe;
        QElapsedTimer stalled;
        stalled.start();
        // A drag that orbits the camera, and keys that the scene ignores, until the socket
        // to the stopped server is full and the queue has reached its bound.
        sendMouse(view, QEvent::MouseButtonPress, QPoint(100, 200), Qt::LeftButton);
        int x = 100;
        while (stalled.elapsed() < 5000) {
            x = x >= 500 ? 100 : x + 4;
            sendMouse(view, QEvent::MouseMove, QPoint(x, 200), Qt::LeftButton);
            for (int i = 0; i < 200 && posted < 400000; ++i, ++posted) {
                viewer.backend->postKeyPressEvent(x, 200, Qt::Key_X, 0);
                viewer.backend->postKeyReleaseEvent(x, 200, Qt::Key_X, 0);
            }
            worstQueue = std::max(worstQueue, viewer.backend->queuedInputEvents());
            QTest::qWait(5);
        }
        sendMouse(view, QEvent::MouseButtonRelease, QPoint(x, 200), Qt::NoButton);
        worstGapMs = probe.worstMs();
        QCOMPARE(viewer.backend->state(), RfbBackend::State::Connected);
    }
    // The one call that waits on the server, the part query under the tooltip, is bounded.
    QElapsedTimer query;
    query.start();
    const auto parts = viewer.backend->partsInsideRectangle(0.45f, 0.45f, 0.55f, 0.55f);
    const qint64 queryMs = query.elapsed();
    QVERIFY(parts.empty() || parts.at("parts").empty());
    // The GUI thread never waited on the stopped server: such a wait ends only when the server
    // runs again.
    watchdog.disarm();
    QVERIFY2(!watchdog.fired(), "the GUI thread waited on the stopped server until it was resumed");
    QCOMPARE(::kill(pid_t(server.pid()), SIGCONT), 0);
    qInfo("stalled 5 s: %d key presses and as many releases posted, the queue held %d at most "
          "(bound %d)",
          posted, worstQueue, RfbBackend::maxQueuedInput);
    QVERIFY(worstQueue <= RfbBackend::maxQueuedInput);
    KORVANE_TIMING_GOAL("a part query to the stopped server", queryMs, 1000);
    KORVANE_TIMING_GOAL("longest event loop gap while the server was stopped", worstGapMs, 200);

    // Frames come again once the server runs: the drag turned the camera.
    QElapsedTimer resumed;
    resumed.start();
    QTRY_VERIFY_WITH_TIMEOUT(viewer.backend->getCurrentImage().second != idBefore, generousWaitMs);
    qInfo("a new frame %lld ms after SIGCONT", resumed.elapsed());
    QCOMPARE(viewer.backend->state(), RfbBackend::State::Connected);
    QCOMPARE(viewer.backend->queuedInputEvents() <= RfbBackend::maxQueuedInput, true);
}

void tst_remote_faults::shouldLetGoOfAStoppedServer_data()
{
    QTest::addColumn<bool>("destroy");
    QTest::newRow("disconnecting") << false;
    QTest::newRow("destroying the backend") << true;
}

// The host lets go of a server that has stopped while the socket to it was full: the
// connection ends within moments all the same.
void tst_remote_faults::shouldLetGoOfAStoppedServer()
{
    QFETCH(bool, destroy);
    ServerProcess server;
    QVERIFY(server.start(serverArguments(0)));
    auto viewer = std::make_unique<Viewer>(QStringLiteral("vnc://127.0.0.1:%1").arg(server.port),
                                           RfbBackend::Settings(), QSize(640, 480));
    QVERIFY(QTest::qWaitForWindowExposed(viewer->view.get()));
    const int descriptorsBefore = procStatus().fds;
    viewer->backend->connectToServer();
    QTRY_COMPARE_WITH_TIMEOUT(viewer->backend->state(), RfbBackend::State::Connected, 30000);
    QTRY_VERIFY_WITH_TIMEOUT(viewer->backend->getCurrentImage().first, 30000);

    QCOMPARE(::kill(pid_t(server.pid()), SIGSTOP), 0);
    // Keys until the socket is full and the queue has stayed at its bound for a while: the
    // network thread is then held in a write to the stopped server.
    QElapsedTimer clock;
    clock.start();
    QElapsedTimer full;
    bool blocked = false;
    while (!blocked && clock.elapsed() < generousWaitMs) {
        for (int i = 0; i < 1000; ++i) {
            viewer->backend->postKeyPressEvent(10, 10, Qt::Key_X, 0);
            viewer->backend->postKeyReleaseEvent(10, 10, Qt::Key_X, 0);
        }
        if (viewer->backend->queuedInputEvents() < RfbBackend::maxQueuedInput)
            full.invalidate();
        else if (!full.isValid())
            full.start();
        blocked = full.isValid() && full.elapsed() > 300;
        QTest::qWait(1);
    }
    qInfo("the input queue %s after %lld ms", blocked ? "stayed full" : "never stayed full",
          clock.elapsed());
    QVERIFY(blocked);

    const pid_t serverPid = pid_t(server.pid());
    Watchdog watchdog(rescueAfter, [serverPid] { ::kill(serverPid, SIGCONT); });
    clock.restart();
    if (destroy)
        viewer.reset();
    else
        viewer->backend->disconnectFromServer();
    const qint64 returnedMs = clock.elapsed();
    // The connection's two descriptors (the socket and the backend's duplicate) are closed
    // while the server is still stopped.
    QTRY_VERIFY_WITH_TIMEOUT(procStatus().fds <= descriptorsBefore || watchdog.fired(),
                             generousWaitMs);
    const qint64 closedMs = clock.elapsed();
    watchdog.disarm();
    QVERIFY2(!watchdog.fired(), "letting go waited on the stopped server until it was resumed");
    QVERIFY(procStatus().fds <= descriptorsBefore);
    if (viewer)
        QCOMPARE(viewer->backend->state(), RfbBackend::State::Disconnected);
    QCOMPARE(::kill(pid_t(server.pid()), SIGCONT), 0);
    KORVANE_TIMING_GOAL("letting go of the stopped server", returnedMs, 1000);
    // The backend cuts the socket 500 ms after it asked the network thread to end.
    KORVANE_TIMING_GOAL("closing its connection", closedMs, 5000);
}

// Hovering (the tooltip's part query) and dragging over a server that has stopped: after one
// query that finds it so, no query waits on it until it sends again. Prints the longest pause
// of the event loop beside the same over the live server.
void tst_remote_faults::shouldNotFreezeTheViewOverAStoppedServer()
{
    ServerProcess server;
    QVERIFY(server.start(serverArguments(0)));
    Viewer viewer(QStringLiteral("vnc://127.0.0.1:%1").arg(server.port), {}, QSize(640, 480));
    QVERIFY(QTest::qWaitForWindowExposed(viewer.view.get()));
    viewer.backend->connectToServer();
    QTRY_VERIFY_WITH_TIMEOUT(viewer.backend->getCurrentImage().first, 30000);
    QTRY_VERIFY_WITH_TIMEOUT(!viewer.proxy->partsInsideRectangle(0.5f, 0.5f, 0.5f, 0.5f).empty(),
                             30000);
    QWidget *view = viewer.view.get();
    // Rests long enough for the tooltip's query (500 ms), then a short drag, a few times over.
    const auto hoverAndDrag = [view] {
        for (int i = 0; i < 4; ++i) {
            const QPoint rest(200 + 40 * i, 240);
            QTest::mouseMove(view, rest);
            QTest::qWait(700);
            sendMouse(view, QEvent::MouseButtonPress, rest, Qt::LeftButton);
            for (int step = 1; step <= 25; ++step) {
                sendMouse(view, QEvent::MouseMove, rest + QPoint(4 * step, 0), Qt::LeftButton);
                QTest::qWait(8);
            }
            sendMouse(view, QEvent::MouseButtonRelease, rest + QPoint(100, 0), Qt::NoButton);
        }
    };
    double liveMs = 0;
    {
        LatencyProbe probe;
        hoverAndDrag();
        liveMs = probe.worstMs();
    }

    QCOMPARE(::kill(pid_t(server.pid()), SIGSTOP), 0);
    const pid_t serverPid = pid_t(server.pid());
    Watchdog watchdog(rescueAfter, [serverPid] { ::kill(serverPid, SIGCONT); });
    QTRY_VERIFY_WITH_TIMEOUT(allThreadsStopped(serverPid), 30000);
    // The query that finds the server stopped waits for its bound, once.
    QElapsedTimer clock;
    clock.start();
    QVERIFY(viewer.proxy->partsInsideRectangle(0.5f, 0.5f, 0.5f, 0.5f).empty());
    const double firstMs = double(clock.nsecsElapsed()) / 1e6;
    double stoppedMs = 0;
    {
        LatencyProbe probe;
        hoverAndDrag();
        stoppedMs = probe.worstMs();
    }
    QCOMPARE(viewer.backend->state(), RfbBackend::State::Connected);
    watchdog.disarm();
    QVERIFY2(!watchdog.fired(), "the GUI thread waited on the stopped server until it resumed");
    QCOMPARE(::kill(serverPid, SIGCONT), 0);
    qInfo("longest event loop pause while hovering and dragging: %.1f ms over the live server, "
          "%.1f ms over the stopped one after the one query that waited %.1f ms",
          liveMs, stoppedMs, firstMs);
    KORVANE_TIMING_GOAL("longest pause hovering and dragging over the stopped server", stoppedMs,
                        20);
    // Once the server sends again, it is asked again, and answers.
    QTRY_VERIFY_WITH_TIMEOUT(!viewer.proxy->partsInsideRectangle(0.5f, 0.5f, 0.5f, 0.5f).empty(),
                             30000);
    QCOMPARE(viewer.backend->state(), RfbBackend::State::Connected);
}

QTEST_MAIN(tst_remote_faults)
#include "tst_remote_faults.moc"
