// SPDX-FileCopyrightText: 2026 The KorvaneGraphics authors
// SPDX-License-Identifier: BSD-3-Clause

// The demo's scene dragged through korvane-render-server on loopback: what the same user as in
// BM_DemoEndToEnd sees when the frames come over RFB, and what the server makes of fast input.

#include "BenchSupport.h"
#include "EndToEnd.h"
#include "RemoteMeasure.h"
#include "RemoteServers.h"

#include <Camera.h>
#include <SceneRenderer.h>

#include <korvane/KorvaneProxy.h>
#include <korvane/RfbBackend.h>

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace korvane {
namespace bench {

namespace {

// Steps the drag at a steady rate, on the event loop: each timeout is armed for the moment
// the next motion is due, so that a late one does not delay the ones after it.
class PacedDrive
{
public:
    PacedDrive(Drag &drag, double perSecond)
        : m_drag(drag),
          m_period(std::chrono::duration_cast<Clock::duration>(
              std::chrono::duration<double>(1.0 / perSecond)))
    {
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.setSingleShot(true);
        QObject::connect(&m_timer, &QTimer::timeout, [this] { tick(); });
    }

    void start()
    {
        m_due = Clock::now();
        tick();
    }
    void stop() { m_timer.stop(); }
    int motions() const { return m_motions; }

private:
    void tick()
    {
        m_drag.step();
        ++m_motions;
        m_due += m_period;
        const Clock::time_point now = Clock::now();
        if (m_due < now - 4 * m_period)
            m_due = now; // far behind: no burst to catch up
        const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(m_due - now);
        m_timer.start(int(std::max<std::chrono::milliseconds::rep>(0, wait.count())));
    }

    Drag &m_drag;
    Clock::duration m_period;
    Clock::time_point m_due;
    QTimer m_timer;
    int m_motions = 0;
};

} // namespace

bool measureRemoteDrag(benchmark::State &state, RemoteDesktop &desktop, const RemoteDrag &how)
{
    constexpr int warmUpMs = 1000;
    constexpr int measureMs = 5000;
    const int w = how.width, h = how.height;

    auto remote = std::make_shared<RfbBackend>(desktop.url(), how.settings);
    auto observed = std::make_shared<ObservedBackend>(remote);
    KorvaneProxy proxy(observed);
    remote->attach(&proxy);
    TimedView view(&proxy, observed->offer);
    remote->connectToServer();
    if (!showWidget(view, w, h)) {
        state.SkipWithError("the widget was not shown at its size");
        return false;
    }
    QElapsedTimer waiting;
    waiting.start();
    while (view.painted.empty() && waiting.elapsed() < 20000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    if (view.painted.empty()) {
        state.SkipWithError(
            ("no frame came from the server: " + remote->stateReason().toStdString()).c_str());
        return false;
    }
    const int socket = socketConnectedTo(desktop.port());

    Drag drag(proxy, w, h);
    drag.press();
    PacedDrive drive(drag, how.motionsPerSecond);
    drive.start();
    runEventLoop(warmUpMs);

    double seconds = 0, cpu = 0, motions = 0;
    std::size_t shown = 0;
    int received = 0;
    std::int64_t bytes = 0;
    for (auto _ : state) {
        view.painted.clear();
        const int firstId = remote->getCurrentImage().second;
        const double cpuBefore = cpuSeconds(desktop.pids());
        const std::int64_t bytesBefore = bytesReceived(socket);
        const int motionsBefore = drive.motions();
        QElapsedTimer wall;
        wall.start();
        runEventLoop(measureMs);
        seconds = static_cast<double>(wall.nsecsElapsed()) * 1e-9;
        motions = drive.motions() - motionsBefore;
        bytes = bytesReceived(socket) - bytesBefore;
        cpu = cpuSeconds(desktop.pids()) - cpuBefore;
        shown = view.painted.size();
        // The backend numbers its frames one by one, one for each update it has received.
        received = remote->getCurrentImage().second - firstId;
    }
    drive.stop();
    int lost = 0;
    const std::vector<double> latencies = pacedDragLatencies(
        drag, view, how.latencyProbes, how.latencyBudgetMs, 2000, &lost, how.latencyQuietMs);
    drag.release();
    QCoreApplication::processEvents();
    remote->disconnectFromServer();

    state.counters["fps"] = static_cast<double>(shown) / seconds;
    state.counters["received_fps"] = static_cast<double>(received) / seconds;
    state.counters["bytes_per_frame"] = received > 0 && socket >= 0
        ? static_cast<double>(bytes) / static_cast<double>(received)
        : 0.0;
    state.counters["server_cpu"] = cpu / seconds;
    state.counters["cpu_ms_per_frame"] = received > 0 ? 1000.0 * cpu / received : 0.0;
    state.counters["bytes_per_motion"] = motions > 0 ? static_cast<double>(bytes) / motions : 0.0;
    state.counters["cpu_ms_per_motion"] = motions > 0 ? 1000.0 * cpu / motions : 0.0;
    state.counters["input_latency_ms_p50"] = percentile(latencies, 0.5);
    state.counters["input_latency_ms_p99"] = percentile(latencies, 0.99);
    state.counters["input_probes"] = static_cast<double>(latencies.size());
    if (socket < 0) {
        state.SkipWithError("the client's socket was not found");
        return false;
    }
    if (lost > 0) {
        state.SkipWithError("a motion brought no frame within 2 s");
        return false;
    }
    return true;
}

namespace {

QString renderServer()
{
#ifdef KORVANE_SERVER_PATH
    return siblingProgram(QStringLiteral("korvane-render-server"), KORVANE_SERVER_PATH);
#else
    return siblingProgram(QStringLiteral("korvane-render-server"), nullptr);
#endif
}

enum class Encoding { Raw, Tight, Zrle, Hextile };

// The case's name for it, which is also the encodings list the backend asks for.
const char *encodingName(Encoding encoding)
{
    switch (encoding) {
    case Encoding::Raw:
        return "raw";
    case Encoding::Tight:
        return "tight";
    case Encoding::Zrle:
        return "zrle";
    case Encoding::Hextile:
        return "hextile";
    }
    return "";
}

void remoteEndToEnd(benchmark::State &state, int w, int h, Encoding encoding)
{
    const QString program = renderServer();
    if (program.isEmpty()) {
        state.SkipWithError("korvane-render-server is neither beside korvane-bench nor in the "
                            "build tree; skipped");
        return;
    }
    RenderServerDesktop server;
    std::string error;
    if (!server.start(program, w, h, &error)) {
        state.SkipWithError(error.c_str());
        return;
    }
    RemoteDrag drag;
    drag.width = w;
    drag.height = h;
    drag.settings.encodings = encodingName(encoding);
    if (encoding == Encoding::Tight)
        drag.settings.jpegQuality = 8;
    state.SetLabel(encoding == Encoding::Tight ? "tight, JPEG quality 8" : encodingName(encoding));
    measureRemoteDrag(state, server, drag);
}

// The interactive frame's render time here, now: the median of a few, as the server renders
// them during a drag.
double renderMilliseconds(int w, int h)
{
    demo::SceneRenderer renderer;
    std::string error;
    if (!renderer.init(&error))
        return 0;
    demo::Camera camera;
    KorvaneProxy::Image frame;
    demo::SceneRenderer::PartIds parts;
    std::vector<double> times;
    for (int i = 0; i < 40; ++i) {
        camera.orbit(1.0f, 0.0f);
        const Clock::time_point start = Clock::now();
        renderer.render(w, h, camera, frame, &parts, demo::SceneRenderer::Quality::Interactive);
        if (i >= 10)
            times.push_back(millisecondsBetween(start, Clock::now()));
    }
    return percentile(times, 0.5);
}

// Fast input: a 250 Hz mouse. The server can show a frame per motion as long as a frame takes
// less than the motions' period; its bound is one frame per render time plus a millisecond.
void remoteFastInput(benchmark::State &state, int w, int h, Encoding encoding)
{
    const QString program = renderServer();
    if (program.isEmpty()) {
        state.SkipWithError("korvane-render-server is neither beside korvane-bench nor in the "
                            "build tree; skipped");
        return;
    }
    const double renderMs = renderMilliseconds(w, h);
    RenderServerDesktop server;
    std::string error;
    if (!server.start(program, w, h, &error)) {
        state.SkipWithError(error.c_str());
        return;
    }
    RemoteDrag drag;
    drag.width = w;
    drag.height = h;
    drag.motionsPerSecond = 250;
    drag.settings.encodings = encoding == Encoding::Raw ? "raw" : "tight";
    if (encoding == Encoding::Tight)
        drag.settings.jpegQuality = 8;
    if (!measureRemoteDrag(state, server, drag))
        return;
    const double bound = renderMs > 0 ? 1000.0 / (renderMs + 1.0) : 0.0;
    state.counters["render_ms"] = renderMs;
    state.counters["bound_fps"] = bound;
    // Never more frames than motions.
    const double reachable = std::min(bound, drag.motionsPerSecond);
    state.counters["of_bound"]
        = reachable > 0 ? state.counters["received_fps"].value / reachable : 0.0;
    state.SetLabel(encoding == Encoding::Raw ? "raw, 250 Hz" : "tight q8, 250 Hz");
}

// Named W/H/ENC, which Google Benchmark's numeric arguments cannot spell. Every encoding the
// server offers at 960x640; at 1920x1080 the two that bound the others, raw and Tight.
const bool registered = [] {
    const struct
    {
        int w, h;
        std::vector<Encoding> encodings;
    } cases[] = {{960, 640, {Encoding::Raw, Encoding::Tight, Encoding::Zrle, Encoding::Hextile}},
                 {1920, 1080, {Encoding::Raw, Encoding::Tight}}};
    for (const auto &size : cases) {
        for (const Encoding encoding : size.encodings) {
            const std::string name = "BM_RemoteEndToEnd/" + std::to_string(size.w) + "/"
                + std::to_string(size.h) + "/" + encodingName(encoding);
            benchmark::RegisterBenchmark(name.c_str(), remoteEndToEnd, size.w, size.h, encoding)
                ->Iterations(1)
                ->UseRealTime()
                ->Unit(benchmark::kMillisecond);
        }
    }
    for (const Encoding encoding : {Encoding::Raw, Encoding::Tight}) {
        const std::string name = std::string("BM_RemoteFastInput/960/640/")
            + (encoding == Encoding::Raw ? "raw" : "tight");
        benchmark::RegisterBenchmark(name.c_str(), remoteFastInput, 960, 640, encoding)
            ->Iterations(1)
            ->UseRealTime()
            ->Unit(benchmark::kMillisecond);
    }
    return true;
}();

} // namespace

} // namespace bench
} // namespace korvane
