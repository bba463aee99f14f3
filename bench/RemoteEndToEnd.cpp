// SPDX-FileCopyrightText: 2026 The KorvaneGraphics authors
// SPDX-License-Identifier: BSD-3-Clause

// The demo's scene dragged through korvane-render-server on loopback: what the same user as in
// BM_DemoEndToEnd sees when the frames come over RFB.

#include "BenchSupport.h"
#include "EndToEnd.h"
#include "ProcessStats.h"

#include <korvane/KorvaneProxy.h>
#include <korvane/RfbBackend.h>

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QTimer>

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

using korvane::KorvaneProxy;
using korvane::RfbBackend;
using korvane::bench::percentile;
using korvane::bench::runEventLoop;

// Beside the benchmark (both installed in the same bin directory), or else in the build tree.
QString serverProgram()
{
    const QString beside
        = QCoreApplication::applicationDirPath() + QStringLiteral("/korvane-render-server");
    if (QFileInfo(beside).isExecutable())
        return beside;
#ifdef KORVANE_SERVER_PATH
    const QString built = QStringLiteral(KORVANE_SERVER_PATH);
    if (QFileInfo(built).isExecutable())
        return built;
#endif
    return QString();
}

// The server, started for one case and stopped by its own PID.
class Server
{
public:
    ~Server()
    {
        if (m_process.state() == QProcess::NotRunning)
            return;
        m_process.terminate();
        if (!m_process.waitForFinished(10000)) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }

    bool start(const QString &program, int width, int height, std::string *error)
    {
        m_process.setProgram(program);
        m_process.setArguments({QStringLiteral("--listen"), QStringLiteral("127.0.0.1:0"),
                                QStringLiteral("--size"),
                                QStringLiteral("%1x%2").arg(width).arg(height)});
        m_process.setProcessChannelMode(QProcess::SeparateChannels);
        m_process.start();
        if (!m_process.waitForStarted(10000)) {
            *error = "korvane-render-server did not start";
            return false;
        }
        QByteArray output;
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < 60000 && m_process.state() == QProcess::Running) {
            m_process.waitForReadyRead(100);
            output += m_process.readAllStandardOutput();
            const int at = output.indexOf("listening on ");
            const int end = at < 0 ? -1 : output.indexOf('\n', at);
            if (end > at) {
                address = QString::fromLatin1(output.mid(at + 13, end - at - 13));
                return true;
            }
        }
        *error = "korvane-render-server did not listen: "
            + m_process.readAllStandardError().trimmed().toStdString();
        return false;
    }

    qint64 pid() const { return m_process.processId(); }

    QString address;

private:
    QProcess m_process;
};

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
    constexpr int warmUpMs = 1000;
    constexpr int measureMs = 5000;
    constexpr int latencyProbes = 400;
    constexpr int latencyBudgetMs = 10000;

    const QString program = serverProgram();
    if (program.isEmpty()) {
        state.SkipWithError("korvane-render-server is neither beside korvane-bench nor in the "
                            "build tree; skipped");
        return;
    }
    Server server;
    std::string error;
    if (!server.start(program, w, h, &error)) {
        state.SkipWithError(error.c_str());
        return;
    }

    RfbBackend::Settings settings;
    settings.encodings = encodingName(encoding);
    if (encoding == Encoding::Tight)
        settings.jpegQuality = 8;
    auto remote = std::make_shared<RfbBackend>(QStringLiteral("vnc://") + server.address, settings);
    auto observed = std::make_shared<korvane::bench::ObservedBackend>(remote);
    KorvaneProxy proxy(observed);
    remote->attach(&proxy);
    korvane::bench::TimedView view(&proxy, observed->offer);
    remote->connectToServer();
    if (!korvane::bench::showWidget(view, w, h)) {
        state.SkipWithError("the widget was not shown at its size");
        return;
    }
    QElapsedTimer waiting;
    waiting.start();
    while (view.painted.empty() && waiting.elapsed() < 20000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    if (view.painted.empty()) {
        state.SkipWithError(
            ("no frame came from the server: " + remote->stateReason().toStdString()).c_str());
        return;
    }

    // The same drag as BM_DemoEndToEnd's: one motion per 8 ms.
    korvane::bench::Drag drag(proxy, w, h);
    drag.press();
    QTimer mouse;
    mouse.setTimerType(Qt::PreciseTimer);
    QObject::connect(&mouse, &QTimer::timeout, [&drag] { drag.step(); });
    mouse.start(8);
    runEventLoop(warmUpMs);

    double seconds = 0;
    std::size_t shown = 0;
    int received = 0;
    std::int64_t bytes = 0;
    double serverCpu = 0;
    for (auto _ : state) {
        view.painted.clear();
        const int firstId = remote->getCurrentImage().second;
        const korvane::test::ProcessStats before = korvane::test::processStats(server.pid());
        QElapsedTimer wall;
        wall.start();
        runEventLoop(measureMs);
        seconds = static_cast<double>(wall.nsecsElapsed()) * 1e-9;
        const korvane::test::ProcessStats after = korvane::test::processStats(server.pid());
        shown = view.painted.size();
        // The backend numbers its frames one by one, one for each update it has received.
        received = remote->getCurrentImage().second - firstId;
        bytes = after.bytesWritten - before.bytesWritten;
        serverCpu = (after.cpuSeconds - before.cpuSeconds) / seconds;
    }
    mouse.stop();
    int lost = 0;
    const std::vector<double> latencies = korvane::bench::pacedDragLatencies(
        drag, view, latencyProbes, latencyBudgetMs, 2000, &lost);
    drag.release();
    QCoreApplication::processEvents();
    remote->disconnectFromServer();

    state.counters["fps"] = static_cast<double>(shown) / seconds;
    state.counters["received_fps"] = static_cast<double>(received) / seconds;
    state.counters["bytes_per_frame"]
        = received > 0 ? static_cast<double>(bytes) / static_cast<double>(received) : 0.0;
    state.counters["server_cpu"] = serverCpu;
    state.counters["input_latency_ms_p50"] = percentile(latencies, 0.5);
    state.counters["input_latency_ms_p99"] = percentile(latencies, 0.99);
    state.counters["input_probes"] = static_cast<double>(latencies.size());
    state.SetLabel(encoding == Encoding::Tight ? "tight, JPEG quality 8" : encodingName(encoding));
    if (lost > 0)
        state.SkipWithError("a motion brought no frame within 2 s");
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
    return true;
}();

} // namespace
