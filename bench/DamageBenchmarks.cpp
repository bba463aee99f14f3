// SPDX-FileCopyrightText: 2026 The KorvaneGraphics authors
// SPDX-License-Identifier: BSD-3-Clause

// What the render server's compare of two frames costs, and how much of the frame it marks,
// by the size of the blocks it compares: on frames of the demo's scene one drag step apart.

#include <Camera.h>
#include <Damage.h>
#include <SceneRenderer.h>

#include <korvane/KorvaneProxy.h>

#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace {

using korvane::KorvaneProxy;
using korvane::demo::Camera;
using korvane::demo::SceneRenderer;
using korvane::server::changedRects;
using korvane::server::copyChanges;
using korvane::server::DamageRect;

// A drag step of the benchmarks' drag: 3 pixels at the scene's 0.4 degrees a pixel.
constexpr float stepDegrees = 1.2f;
constexpr int frameCount = 4;

struct DragFrames
{
    std::vector<std::vector<std::uint8_t>> rgb; // as rendered, 24 bits a pixel
    std::vector<std::vector<std::uint8_t>> rgbx; // as the server holds them, 32 bits
};

// The byte by byte widening that the server did before.
void widenBytes(const std::uint8_t *from, std::uint8_t *to, std::size_t pixels)
{
    for (std::size_t p = 0; p < pixels; ++p, from += 3, to += 4) {
        to[0] = from[0];
        to[1] = from[1];
        to[2] = from[2];
        to[3] = 0;
    }
}

// Frames of the scene, each one drag step on from the one before. Empty when there is no
// OpenGL.
DragFrames dragFrames(int w, int h, std::string *renderer)
{
    SceneRenderer scene;
    std::string error;
    if (!scene.init(&error))
        return {};
    *renderer = scene.rendererName();
    Camera camera;
    KorvaneProxy::Image image;
    DragFrames frames;
    for (int i = 0; i < frameCount; ++i) {
        camera.orbit(-stepDegrees, 0.0f);
        if (!scene.render(w, h, camera, image, nullptr, SceneRenderer::Quality::Interactive))
            return {};
        std::vector<std::uint8_t> frame(std::size_t(4) * std::size_t(w) * std::size_t(h));
        widenBytes(image.data.data(), frame.data(), std::size_t(w) * std::size_t(h));
        frames.rgb.push_back(image.data);
        frames.rgbx.push_back(std::move(frame));
    }
    return frames;
}

// One compare of two consecutive frames. Counters: the share of the frame marked and the
// rectangles it comes in; for GRAIN 0 the changed pixels themselves (one block a pixel,
// the floor of what any grain can mark).
void BM_FrameDamage(benchmark::State &state)
{
    const int w = int(state.range(0)), h = int(state.range(1)), grain = int(state.range(2));
    std::string renderer;
    const std::vector<std::vector<std::uint8_t>> frames = dragFrames(w, h, &renderer).rgbx;
    if (frames.empty()) {
        state.SkipWithError("no OpenGL for the scene");
        return;
    }
    std::size_t pair = 0;
    double area = 0, rects = 0, compares = 0;
    for (auto _ : state) {
        const std::vector<DamageRect> damage = changedRects(
            frames[pair + 1].data(), frames[pair].data(), w, h, grain > 0 ? grain : 1);
        benchmark::DoNotOptimize(damage.data());
        for (const DamageRect &rect : damage)
            area += double(rect.width) * double(rect.height);
        rects += double(damage.size());
        compares += 1;
        pair = (pair + 1) % (frameCount - 1);
    }
    state.counters["area"] = area / compares / (double(w) * double(h));
    state.counters["rects"] = rects / compares;
    state.SetLabel(renderer);
}
BENCHMARK(BM_FrameDamage)
    ->ArgsProduct({{960}, {640}, {64, 32, 16, 8}})
    ->ArgsProduct({{1920}, {1080}, {64, 32, 16, 8}})
    ->Unit(benchmark::kMicrosecond);
// The floor of the grain: single pixels, one rectangle each (too slow to be the server's).
BENCHMARK(BM_FrameDamage)->Args({960, 640, 0})->Iterations(20)->Unit(benchmark::kMicrosecond);

// What the server does with each new frame before it can swap: widen it to 32 bits into the
// back buffer and find what changed against the front one. WAY 0: as it did before, a byte
// by byte copy and then a compare in 64 x 64 tiles; 1: as it does now, one pass that widens
// and compares 16 x 16 blocks.
void BM_FrameIntake(benchmark::State &state)
{
    const int w = int(state.range(0)), h = int(state.range(1));
    const bool fused = state.range(2) != 0;
    std::string renderer;
    const DragFrames frames = dragFrames(w, h, &renderer);
    if (frames.rgb.empty()) {
        state.SkipWithError("no OpenGL for the scene");
        return;
    }
    std::array<std::vector<std::uint8_t>, 2> buffers {frames.rgbx[0], frames.rgbx[0]};
    std::size_t next = 1, front = 0;
    double area = 0, intakes = 0;
    for (auto _ : state) {
        std::vector<std::uint8_t> &back = buffers[1 - front];
        const std::uint8_t *rgb = frames.rgb[next].data();
        std::vector<DamageRect> damage;
        if (fused) {
            damage = copyChanges(rgb, back.data(), buffers[front].data(), w, h, 16);
        } else {
            widenBytes(rgb, back.data(), std::size_t(w) * std::size_t(h));
            damage = changedRects(back.data(), buffers[front].data(), w, h, 64);
        }
        benchmark::DoNotOptimize(damage.data());
        for (const DamageRect &rect : damage)
            area += double(rect.width) * double(rect.height);
        intakes += 1;
        front = 1 - front;
        next = (next + 1) % frameCount;
    }
    state.counters["area"] = area / intakes / (double(w) * double(h));
    state.SetLabel(fused ? "one pass, 16 x 16" : "copy, then 64 x 64");
}
BENCHMARK(BM_FrameIntake)
    ->ArgsProduct({{960}, {640}, {0, 1}})
    ->ArgsProduct({{1920}, {1080}, {0, 1}})
    ->Unit(benchmark::kMicrosecond);

} // namespace
