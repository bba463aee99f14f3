// SPDX-FileCopyrightText: 2026 The KorvaneGraphics authors
// SPDX-License-Identifier: BSD-3-Clause

// The demo's scene: what one frame costs to render, and what a user dragging the view sees.

#include "BenchSupport.h"
#include "EndToEnd.h"

#include "ProcStatus.h"

#include <Camera.h>
#include <ModelLoader.h>
#include <SceneBackend.h>
#include <SceneModel.h>
#include <SceneRenderer.h>

#include <korvane/KorvaneProxy.h>
#include <korvane/RenderWidget.h>

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QSize>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

namespace {

using korvane::KorvaneProxy;
using korvane::bench::Clock;
using korvane::demo::Camera;
using korvane::demo::SceneBackend;
using korvane::demo::SceneRenderer;

void sceneSizes(benchmark::internal::Benchmark *bench)
{
    bench->Args({960, 640})->Args({1920, 1080});
}

// As the scene's backend renders each frame: with the part ids, turned a little each time.
void renderFrames(benchmark::State &state, SceneRenderer::Quality quality)
{
    const int w = static_cast<int>(state.range(0));
    const int h = static_cast<int>(state.range(1));
    SceneRenderer renderer;
    std::string error;
    if (!renderer.init(&error)) {
        state.SkipWithError(error.c_str());
        return;
    }
    Camera camera;
    KorvaneProxy::Image frame;
    SceneRenderer::PartIds parts;
    bool rendered = true;
    for (auto _ : state) {
        camera.orbit(1.0f, 0.0f);
        rendered = renderer.render(w, h, camera, frame, &parts, quality) && rendered;
    }
    if (!rendered)
        state.SkipWithError("the renderer failed");
    state.SetLabel(renderer.rendererName());
}

// What the backend renders while the view is being dragged. Time is the wall time of a frame;
// the CPU column counts this thread only, while the rasteriser works on threads of its own.
void BM_SceneFrame(benchmark::State &state)
{
    renderFrames(state, SceneRenderer::Quality::Interactive);
}
BENCHMARK(BM_SceneFrame)->Apply(sceneSizes)->Unit(benchmark::kMillisecond);

// What it renders once the view has settled: multisampled.
void BM_SceneFrameFinal(benchmark::State &state)
{
    renderFrames(state, SceneRenderer::Quality::Final);
}
BENCHMARK(BM_SceneFrameFinal)->Apply(sceneSizes)->Unit(benchmark::kMillisecond);

// Writes an OBJ of @p parts groups, each a gently waved sheet of @p trianglesPerPart triangles,
// the groups side by side. Returns the file's size in bytes, or -1.
long long writeLargeObj(const std::string &path, int parts, int trianglesPerPart)
{
    std::FILE *file = std::fopen(path.c_str(), "w");
    if (!file)
        return -1;
    const int columns = 100;
    const int rows = trianglesPerPart / (2 * columns);
    long long firstVertex = 1;
    for (int part = 0; part < parts; ++part) {
        const float x0 = float(part % 10) * 1.1f, y0 = float(part / 10) * 1.1f;
        std::fprintf(file, "g part_%03d\n", part + 1);
        for (int r = 0; r <= rows; ++r) {
            for (int c = 0; c <= columns; ++c) {
                const float x = x0 + float(c) / float(columns), y = y0 + float(r) / float(rows);
                std::fprintf(file, "v %.5f %.5f %.5f\n", x, y,
                             0.05f * std::sin(12.0f * x) * std::cos(9.0f * y));
            }
        }
        for (int r = 0; r < rows; ++r) {
            for (int c = 0; c < columns; ++c) {
                const long long a = firstVertex + r * (columns + 1) + c, b = a + 1;
                const long long d = a + columns + 1, e = d + 1;
                std::fprintf(file, "f %lld %lld %lld\nf %lld %lld %lld\n", a, b, e, a, e, d);
            }
        }
        firstVertex += (rows + 1) * (columns + 1);
    }
    const long long size = std::ftell(file);
    return std::fclose(file) == 0 ? size : -1;
}

// A large model file as a user opens one: an OBJ of 100 parts and 1 million triangles,
// written beforehand into a temporary directory. One iteration reads it as the demo does
// (read_ms), uploads it (upload_ms), renders a first 1920x1080 frame (first_frame_ms), then
// frames of it orbiting (frame_ms, as while dragged) and settled (final_ms, multisampled),
// each an average; resident_mib is this process's resident memory with it loaded, and file_mb
// the file's size.
void BM_ModelFile(benchmark::State &state)
{
    constexpr int parts = 100, trianglesPerPart = 10000, w = 1920, h = 1080;
    QTemporaryDir dir;
    const std::string path = dir.filePath(QStringLiteral("large.obj")).toStdString();
    const long long bytes = dir.isValid() ? writeLargeObj(path, parts, trianglesPerPart) : -1;
    if (bytes < 0) {
        state.SkipWithError("the model file could not be written");
        return;
    }
    const auto millisecondsSince = [](Clock::time_point start) {
        return korvane::bench::millisecondsBetween(start, Clock::now());
    };
    double readMs = 0, uploadMs = 0, firstFrameMs = 0, frameMs = 0, finalMs = 0;
    long long residentKiB = 0;
    std::size_t triangles = 0;
    for (auto _ : state) {
        std::string error;
        Clock::time_point start = Clock::now();
        const std::shared_ptr<const korvane::demo::SceneModel> model
            = korvane::demo::loadModel(path, &error);
        readMs = millisecondsSince(start);
        SceneRenderer renderer;
        if (!model || !renderer.init(&error)) {
            state.SkipWithError(error.c_str());
            return;
        }
        triangles = model->triangleCount();
        start = Clock::now();
        if (!renderer.setModel(model, &error)) {
            state.SkipWithError(error.c_str());
            return;
        }
        uploadMs = millisecondsSince(start);
        Camera camera = model->home;
        KorvaneProxy::Image frame;
        SceneRenderer::PartIds ids;
        const auto average = [&](SceneRenderer::Quality quality, int count) {
            const Clock::time_point from = Clock::now();
            for (int i = 0; i < count; ++i) {
                camera.orbit(1.0f, 0.0f);
                renderer.render(w, h, camera, frame, &ids, quality);
            }
            return millisecondsSince(from) / count;
        };
        // OpenGL may take the upload's data only when the first frame draws it.
        firstFrameMs = average(SceneRenderer::Quality::Interactive, 1);
        frameMs = average(SceneRenderer::Quality::Interactive, 10);
        finalMs = average(SceneRenderer::Quality::Final, 5);
        residentKiB = korvane::test::procStatus().rssKiB;
        state.SetLabel(renderer.rendererName());
    }
    state.counters["read_ms"] = readMs;
    state.counters["upload_ms"] = uploadMs;
    state.counters["first_frame_ms"] = firstFrameMs;
    state.counters["frame_ms"] = frameMs;
    state.counters["final_ms"] = finalMs;
    state.counters["resident_mib"] = double(residentKiB) / 1024.0;
    state.counters["file_mb"] = double(bytes) / 1e6;
    state.counters["triangles"] = double(triangles);
}
BENCHMARK(BM_ModelFile)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

// Notes when each frame id first became visible to getCurrentImage(): the scene keeps no time
// of publication of its own, so a thread of ours looks often enough to stand in for it, and the
// widget's own polls count as looks too.
class PublicationLog
{
public:
    void seen(int id)
    {
        const Clock::time_point now = Clock::now();
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_published.emplace(id, now);
    }

    bool published(int id, Clock::time_point *when)
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        const auto found = m_published.find(id);
        if (found == m_published.end())
            return false;
        *when = found->second;
        return true;
    }

    std::size_t count()
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        return m_published.size();
    }

private:
    std::mutex m_mutex;
    std::unordered_map<int, Clock::time_point> m_published;
};

// The scene's backend, remembering which frame the widget was offered last.
class ObservedScene : public SceneBackend
{
public:
    std::pair<std::shared_ptr<KorvaneProxy::Image>, int> getCurrentImage() override
    {
        auto frame = SceneBackend::getCurrentImage();
        if (frame.second != offer.id) {
            log.seen(frame.second);
            offer.id = frame.second;
        }
        offer.size = frame.first ? QSize(frame.first->width, frame.first->height) : QSize();
        return frame;
    }

    PublicationLog log;
    korvane::bench::Offer offer;
};

class PublicationWatcher
{
public:
    explicit PublicationWatcher(ObservedScene &scene)
        : m_thread([this, &scene] {
              int last = 0;
              while (!m_stop.load(std::memory_order_relaxed)) {
                  const int id = scene.SceneBackend::getCurrentImage().second;
                  if (id != last) {
                      last = id;
                      scene.log.seen(id);
                  }
                  std::this_thread::sleep_for(std::chrono::microseconds(200));
              }
          })
    { }

    ~PublicationWatcher()
    {
        m_stop = true;
        m_thread.join();
    }

private:
    std::atomic<bool> m_stop {false};
    std::thread m_thread;
};

using korvane::bench::percentile;
using korvane::bench::runEventLoop;

void BM_DemoEndToEnd(benchmark::State &state)
{
    constexpr int warmUpMs = 1000;
    constexpr int measureMs = 5000;
    constexpr int latencyProbes = 400;
    constexpr int latencyBudgetMs = 10000;
    const int w = static_cast<int>(state.range(0));
    const int h = static_cast<int>(state.range(1));

    auto scene = std::make_shared<ObservedScene>();
    std::string error;
    if (!scene->start(&error)) {
        state.SkipWithError(error.c_str());
        return;
    }
    {
        KorvaneProxy proxy(scene);
        korvane::bench::TimedView view(&proxy, scene->offer);
        scene->setConnected(true);
        proxy.notifyConnected();
        if (!korvane::bench::showWidget(view, w, h)) {
            state.SkipWithError("the widget was not shown at its size");
            scene->stop();
            return;
        }
        QElapsedTimer waiting;
        waiting.start();
        while (view.painted.empty() && waiting.elapsed() < 10000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        if (view.painted.empty()) {
            state.SkipWithError("no frame of the scene was shown");
            scene->stop();
            return;
        }

        // A left drag that keeps orbiting, one motion per 8 ms as from a 125 Hz mouse: not in
        // step with the 10 ms poll, so that publications fall at every phase of it.
        korvane::bench::Drag drag(proxy, w, h);
        drag.press();
        QTimer mouse;
        mouse.setTimerType(Qt::PreciseTimer);
        QObject::connect(&mouse, &QTimer::timeout, [&drag] { drag.step(); });
        mouse.start(8);

        PublicationWatcher watcher(*scene);
        runEventLoop(warmUpMs);

        double seconds = 0;
        std::size_t shown = 0;
        std::size_t published = 0;
        std::vector<double> latencies;
        for (auto _ : state) {
            view.painted.clear();
            const std::size_t publishedBefore = scene->log.count();
            QElapsedTimer wall;
            wall.start();
            runEventLoop(measureMs);
            seconds = static_cast<double>(wall.nsecsElapsed()) * 1e-9;
            shown = view.painted.size();
            published = scene->log.count() - publishedBefore;
            for (const auto &[id, paintedAt] : view.painted) {
                Clock::time_point publishedAt;
                if (scene->log.published(id, &publishedAt))
                    latencies.push_back(
                        std::chrono::duration<double, std::milli>(paintedAt - publishedAt).count());
            }
        }
        mouse.stop();
        int lost = 0;
        const std::vector<double> inputLatencies = korvane::bench::pacedDragLatencies(
            drag, view, latencyProbes, latencyBudgetMs, 2000, &lost);
        drag.release();
        scene->stop();

        state.counters["fps"] = static_cast<double>(shown) / seconds;
        state.counters["published_fps"] = static_cast<double>(published) / seconds;
        state.counters["latency_ms_p50"] = percentile(latencies, 0.5);
        state.counters["latency_ms_p99"] = percentile(latencies, 0.99);
        state.counters["input_latency_ms_p50"] = percentile(inputLatencies, 0.5);
        state.counters["input_latency_ms_p99"] = percentile(inputLatencies, 0.99);
        state.counters["input_probes"] = static_cast<double>(inputLatencies.size());
        if (lost > 0)
            state.SkipWithError("a motion brought no frame within 2 s");
    }
}
BENCHMARK(BM_DemoEndToEnd)
    ->Apply(sceneSizes)
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

} // namespace
