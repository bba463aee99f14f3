// SPDX-FileCopyrightText: 2026 The KorvaneGraphics authors
// SPDX-License-Identifier: BSD-3-Clause

// A large model from a file: how long it takes to read and to upload, what a frame of it costs,
// and how much memory it takes; plain, and with a texture over every part.

#include <Camera.h>
#include <ModelLoader.h>
#include <SceneModel.h>
#include <SceneRenderer.h>

#include <korvane/KorvaneProxy.h>

#include <benchmark/benchmark.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>

namespace {

using korvane::KorvaneProxy;
using korvane::demo::Camera;
using korvane::demo::SceneModel;
using korvane::demo::ScenePart;
using korvane::demo::SceneRenderer;

// 100 parts of 71 × 71 quads each: 1,008,200 triangles, about 31 MB of OBJ.
constexpr int partsPerSide = 10;
constexpr int quadsPerSide = 71;

// The resident set of this process, in MB.
double residentMB()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0)
            return std::stod(line.substr(6)) / 1024.0;
    }
    return 0.0;
}

// A grid of bumpy tiles, one OBJ group each; with @p textured, UVs and a 1024 × 1024 texture
// that every part shares.
std::string writeLargeModel(const QString &dir, bool textured)
{
    const QString name
        = textured ? QStringLiteral("large-textured.obj") : QStringLiteral("large.obj");
    const QString path = QDir(dir).filePath(name);
    if (QFile::exists(path))
        return QFile::encodeName(path).toStdString();
    if (textured) {
        QImage texture(1024, 1024, QImage::Format_RGB32);
        for (int y = 0; y < texture.height(); ++y)
            for (int x = 0; x < texture.width(); ++x)
                texture.setPixel(x, y, qRgb(x / 4, y / 4, ((x / 64 + y / 64) % 2) * 255));
        texture.save(QDir(dir).filePath(QStringLiteral("tiles.png")));
        std::ofstream mtl(
            QFile::encodeName(QDir(dir).filePath(QStringLiteral("large.mtl"))).constData());
        mtl << "newmtl Tiles\nKd 1 1 1\nmap_Kd tiles.png\n";
    }
    std::FILE *out = std::fopen(QFile::encodeName(path).constData(), "w");
    if (!out)
        return std::string();
    if (textured)
        std::fputs("mtllib large.mtl\nusemtl Tiles\n", out);
    const int corners = quadsPerSide + 1;
    long base = 1;
    for (int part = 0; part < partsPerSide * partsPerSide; ++part) {
        std::fprintf(out, "g Tile %d\n", part + 1);
        const double x0 = 1.1 * (part % partsPerSide), z0 = 1.1 * (part / partsPerSide);
        for (int j = 0; j < corners; ++j) {
            for (int i = 0; i < corners; ++i) {
                const double u = double(i) / quadsPerSide, v = double(j) / quadsPerSide;
                const double y = 0.05 * std::sin(12.0 * u + part) * std::cos(9.0 * v);
                std::fprintf(out, "v %.5f %.5f %.5f\n", x0 + u, y, z0 + v);
                if (textured)
                    std::fprintf(out, "vt %.5f %.5f\n", u, v);
            }
        }
        for (int j = 0; j < quadsPerSide; ++j) {
            for (int i = 0; i < quadsPerSide; ++i) {
                const long a = base + j * corners + i, b = a + 1, c = a + corners + 1,
                           d = a + corners;
                if (textured)
                    std::fprintf(out, "f %ld/%ld %ld/%ld %ld/%ld %ld/%ld\n", a, a, d, d, c, c, b,
                                 b);
                else
                    std::fprintf(out, "f %ld %ld %ld %ld\n", a, d, c, b);
            }
        }
        base += long(corners) * corners;
    }
    std::fclose(out);
    return QFile::encodeName(path).toStdString();
}

std::string largeModel(bool textured)
{
    static QTemporaryDir dir;
    return dir.isValid() ? writeLargeModel(dir.path(), textured) : std::string();
}

// What the model holds in memory: geometry, and any UVs, colours and textures.
double modelMB(const SceneModel &model)
{
    double bytes = 0;
    for (const ScenePart &part : model.parts)
        bytes += double(part.vertices.size() * sizeof(part.vertices[0])
                        + part.indices.size() * sizeof(part.indices[0])
                        + part.uvs.size() * sizeof(part.uvs[0])
                        + part.colours.size() * sizeof(part.colours[0]));
    for (const korvane::demo::SceneTexture &texture : model.textures)
        bytes += double(texture.rgba.size());
    return bytes / (1024.0 * 1024.0);
}

// Reads the model file, as the demo does before it shows it.
void BM_ModelRead(benchmark::State &state)
{
    const std::string file = largeModel(state.range(0) != 0);
    std::shared_ptr<const SceneModel> model;
    std::string error;
    for (auto _ : state) {
        model.reset();
        model = korvane::demo::loadModel(file, &error);
        if (!model) {
            state.SkipWithError(error.c_str());
            return;
        }
    }
    state.counters["triangles"] = double(model->triangleCount());
    state.counters["model_MB"] = modelMB(*model);
}
BENCHMARK(BM_ModelRead)
    ->ArgName("textured")
    ->Arg(0)
    ->Arg(1)
    ->Iterations(3)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// Uploads it, then renders 1920 × 1080 frames of it, turned a little each time, quick (range
// 1 = 0) or multisampled. The resident set grows by what the model, its upload and the frames
// take; run one case a process (--benchmark_filter) for that figure to hold.
void BM_ModelFrame(benchmark::State &state)
{
    const double before = residentMB();
    std::string error;
    std::shared_ptr<const SceneModel> model
        = korvane::demo::loadModel(largeModel(state.range(0) != 0), &error);
    SceneRenderer renderer;
    if (!model || !renderer.init(&error)) {
        state.SkipWithError(error.c_str());
        return;
    }
    QElapsedTimer upload;
    upload.start();
    if (!renderer.setModel(model, &error)) {
        state.SkipWithError(error.c_str());
        return;
    }
    const double uploadMs = double(upload.nsecsElapsed()) * 1e-6;
    KorvaneProxy::Image frame;
    SceneRenderer::PartIds parts;
    Camera camera = model->home;
    // The first frame waits for the upload to be done, as the first one the user sees does.
    QElapsedTimer first;
    first.start();
    renderer.render(1920, 1080, camera, frame, &parts);
    const double firstFrameMs = double(first.nsecsElapsed()) * 1e-6;
    const auto quality
        = state.range(1) ? SceneRenderer::Quality::Final : SceneRenderer::Quality::Interactive;
    bool rendered = true;
    for (auto _ : state) {
        camera.orbit(1.0f, 0.0f);
        rendered = renderer.render(1920, 1080, camera, frame, &parts, quality) && rendered;
    }
    if (!rendered)
        state.SkipWithError("the renderer failed");
    state.counters["upload_ms"] = uploadMs;
    state.counters["first_frame_ms"] = firstFrameMs;
    state.counters["rss_growth_MB"] = residentMB() - before;
}
BENCHMARK(BM_ModelFrame)
    ->ArgNames({"textured", "final"})
    ->Args({0, 0})
    ->Args({0, 1})
    ->Args({1, 0})
    ->Args({1, 1})
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

} // namespace
