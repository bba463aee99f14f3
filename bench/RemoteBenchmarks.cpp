// SPDX-FileCopyrightText: 2026 The KorvaneGraphics authors
// SPDX-License-Identifier: BSD-3-Clause

// The remote backend's share of a frame, through its own entry point: the whole 32-bit
// framebuffer rendered into the proxy's 24-bit frame. Its conversion alone is BM_RemoteConvert,
// against BM_RemoteMemcpy (both in WidgetBenchmarks.cpp). BM_RemoteFit and BM_RemoteFitTile
// fit a framebuffer of another size, and measure themselves against memcpy and Qt.

#include "RfbFrame.h"

#include "BenchSupport.h"
#include "PhotoFrame.h"

#include <Pixels.h>

#include <QImage>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <vector>

namespace {

void remoteSizes(benchmark::internal::Benchmark *benchmark)
{
    benchmark->Args({640, 480})->Args({1920, 1080})->Args({3840, 2160});
}

std::vector<unsigned char> makeFramebuffer(int width, int height)
{
    std::vector<unsigned char> pixels(std::size_t(4) * width * height);
    for (std::size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = static_cast<unsigned char>(i * 31 + 7);
    return pixels;
}

// One whole frame changed, converted pixel for pixel.
void BM_RemoteRender(benchmark::State &state)
{
    const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
    const std::vector<unsigned char> source = makeFramebuffer(w, h);
    std::vector<unsigned char> frame(std::size_t(3) * w * h);
    const korvane::remote::FitLayout layout = korvane::remote::makeFitLayout(w, h, w, h);
    for (auto _ : state) {
        korvane::remote::renderRect(layout, source.data(), frame.data(), {0, 0, w, h});
        benchmark::DoNotOptimize(frame.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * std::int64_t(frame.size()));
}
BENCHMARK(BM_RemoteRender)->Apply(remoteSizes)->Unit(benchmark::kMicrosecond);

// Arguments: the framebuffer's and the view's size.
void fitSizes(benchmark::internal::Benchmark *benchmark)
{
    benchmark->Args({1920, 1080, 1280, 720})
        ->Args({1280, 720, 1920, 1080})
        ->Args({1280, 720, 640, 480})
        ->Args({1280, 720, 3840, 2160})
        ->Args({3840, 2160, 1920, 1080});
}

struct FitCase
{
    int srcWidth, srcHeight, dstWidth, dstHeight;
    korvane::remote::FitLayout layout;
    // Photo-like framebuffers in turn, so that no iteration finds its source in the cache
    // that the previous one left.
    std::array<QImage, korvane::bench::frameRotation> sources;
    std::vector<unsigned char> frame;

    explicit FitCase(const benchmark::State &state)
        : srcWidth(int(state.range(0))),
          srcHeight(int(state.range(1))),
          dstWidth(int(state.range(2))),
          dstHeight(int(state.range(3))),
          layout(korvane::remote::makeFitLayout(srcWidth, srcHeight, dstWidth, dstHeight)),
          frame(std::size_t(3) * dstWidth * dstHeight)
    {
        sources[0] = korvane::test::photoFramebuffer(srcWidth, srcHeight);
        for (std::size_t i = 1; i < sources.size(); ++i)
            sources[i] = sources[0].copy(); // a deep copy: other memory, same pixels
    }
    std::size_t sourceBytes() const { return std::size_t(4) * srcWidth * srcHeight; }
    void fit(int index, const korvane::remote::Rect &rect)
    {
        korvane::remote::renderRect(layout, sources[std::size_t(index)].constBits(), frame.data(),
                                    rect);
    }
    // Against QImage::scaled(..., Qt::SmoothTransformation) over the fitted area.
    double psnr()
    {
        fit(0, {0, 0, dstWidth, dstHeight});
        const QImage shown(frame.data(), dstWidth, dstHeight, 3 * dstWidth, QImage::Format_RGB888);
        const QRect area(layout.fitX, layout.fitY, layout.fitWidth, layout.fitHeight);
        const QImage reference
            = sources[0]
                  .convertToFormat(QImage::Format_RGB32)
                  .scaled(area.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        return korvane::test::psnr(shown, reference, area);
    }
};

// How long @p work takes, in µs.
template<typename Work>
double microseconds(Work &&work)
{
    const auto start = std::chrono::steady_clock::now();
    work();
    const auto end = std::chrono::steady_clock::now();
    return std::chrono::duration<double, std::micro>(end - start).count();
}

// A framebuffer that cannot be resized, fitted whole into a view of another size. Counters:
// psnr_db against Qt's smooth scaling; fit_us and memcpy_us, the shortest of interleaved
// timings of a whole fit and of a memcpy of the framebuffer's bytes; memcpy_ratio, their ratio.
void BM_RemoteFit(benchmark::State &state)
{
    FitCase c(state);
    const korvane::remote::Rect whole = {0, 0, c.dstWidth, c.dstHeight};
    int next = 0;
    for (auto _ : state) {
        c.fit(next, whole);
        next = (next + 1) % korvane::bench::frameRotation;
        benchmark::DoNotOptimize(c.frame.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * std::int64_t(c.sourceBytes()));

    // Interleaved, and the shortest of each: on a busy machine the least disturbed. The copy
    // reads framebuffers of its own, so that neither finds its source where the other left it.
    std::array<QImage, korvane::bench::frameRotation> copySources;
    for (QImage &source : copySources)
        source = c.sources[0].copy();
    std::vector<unsigned char> copy(c.sourceBytes());
    double fitUs = 1e300, memcpyUs = 1e300;
    for (int round = 0; round < 30; ++round) {
        const int index = round % korvane::bench::frameRotation;
        fitUs = std::min(fitUs, microseconds([&] { c.fit(index, whole); }));
        benchmark::DoNotOptimize(c.frame.data());
        const unsigned char *source = copySources[std::size_t(index)].constBits();
        memcpyUs = std::min(memcpyUs, microseconds([&] {
                                korvane::pixels::clearUpperState();
                                std::memcpy(copy.data(), source, c.sourceBytes());
                            }));
        benchmark::DoNotOptimize(copy.data());
    }
    state.counters["fit_us"] = fitUs;
    state.counters["memcpy_us"] = memcpyUs;
    state.counters["memcpy_ratio"] = fitUs / memcpyUs;
    state.counters["psnr_db"] = c.psnr();
}
BENCHMARK(BM_RemoteFit)->Apply(fitSizes)->Unit(benchmark::kMicrosecond);

// One 64 x 64 tile of the framebuffer changed: the view's pixels that show it repainted, with
// the filter's footprint around them, at a new place each time.
void BM_RemoteFitTile(benchmark::State &state)
{
    FitCase c(state);
    c.fit(0, {0, 0, c.dstWidth, c.dstHeight});
    int tile = 0;
    const int across = std::max(1, c.srcWidth / 64), down = std::max(1, c.srcHeight / 64);
    for (auto _ : state) {
        const korvane::remote::Rect changed
            = {tile % across * 64, tile / across % down * 64, 64, 64};
        c.fit(0, korvane::remote::sourceToDestination(c.layout, changed));
        tile = (tile + 7) % (across * down);
        benchmark::DoNotOptimize(c.frame.data());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_RemoteFitTile)->Args({1920, 1080, 1280, 720})->Args({1280, 720, 1920, 1080});

} // namespace
