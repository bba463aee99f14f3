// SPDX-FileCopyrightText: 2026 The KorvaneGraphics authors
// SPDX-License-Identifier: BSD-3-Clause

#ifndef KORVANE_BENCH_REMOTEMEASURE_H
#define KORVANE_BENCH_REMOTEMEASURE_H

// One RFB client dragging the view of a remote desktop, and what it measures: frames shown and
// received, input-to-frame latency, bytes on its socket, the server's CPU time.

#include <korvane/RfbBackend.h>

#include <benchmark/benchmark.h>

namespace korvane {
namespace bench {

class RemoteDesktop;

struct RemoteDrag
{
    int width = 960;
    int height = 640;
    /// Pointer motions a second during the drag.
    double motionsPerSecond = 125;
    RfbBackend::Settings settings;
    /// The latency's motions: at most this many, for at most this long, each once no frame
    /// has been painted for latencyQuietMs (0: 0 to 10 ms after the last frame's paint).
    int latencyProbes = 400;
    int latencyBudgetMs = 10000;
    int latencyQuietMs = 0;
};

/// Connects an RfbBackend under a RenderWidget of the drag's size to @p desktop, drags for a
/// second, then measures 5 s of the drag and the paced motions of the latency. Sets the
/// counters `fps` (frames painted a second), `received_fps` (updates received a second),
/// `bytes_per_frame` (what the client's socket received, per update), `server_cpu` (the
/// desktop's processes, in cores), `cpu_ms_per_frame` (their CPU time per update received),
/// `bytes_per_motion` and `cpu_ms_per_motion` (the same per motion of the drag) and
/// `input_latency_ms_p50` and `_p99`. False, with the case skipped, when it cannot.
bool measureRemoteDrag(benchmark::State &state, RemoteDesktop &desktop, const RemoteDrag &drag);

} // namespace bench
} // namespace korvane

#endif // KORVANE_BENCH_REMOTEMEASURE_H
