// SPDX-FileCopyrightText: 2026 The KorvaneGraphics authors
// SPDX-License-Identifier: BSD-3-Clause

// korvane-render-server against what a user would run without it: the demo inside a desktop
// VNC server (TigerVNC's Xvnc, default settings), both dragged at 60 Hz by the same
// libvncclient client and measured the same way, side by side in one table.

#include "RemoteMeasure.h"
#include "RemoteServers.h"

#include <benchmark/benchmark.h>

#include <QStandardPaths>

#include <memory>
#include <string>

namespace korvane {
namespace bench {

namespace {

enum class Side { Server, Xvnc };

struct Encoding
{
    const char *name; // in the case's name
    const char *label;
    const char *encodings; // as libvncclient names them
    int jpegQuality;
};

const Encoding encodings[] = {
    {"raw", "raw", "raw", -1},
    {"tight5", "tight, JPEG quality 5", "tight", 5},
    {"tight8", "tight, JPEG quality 8", "tight", 8},
    {"zrle", "zrle", "zrle", -1},
};

void remoteVsXvnc(benchmark::State &state, int w, int h, Encoding encoding, Side side)
{
    std::unique_ptr<RemoteDesktop> desktop;
    std::string error;
    if (side == Side::Server) {
#ifdef KORVANE_SERVER_PATH
        const QString program
            = siblingProgram(QStringLiteral("korvane-render-server"), KORVANE_SERVER_PATH);
#else
        const QString program = siblingProgram(QStringLiteral("korvane-render-server"), nullptr);
#endif
        auto server = std::make_unique<RenderServerDesktop>();
        if (program.isEmpty() || !server->start(program, w, h, &error)) {
            state.SkipWithError(program.isEmpty() ? "korvane-render-server was not found"
                                                  : error.c_str());
            return;
        }
        desktop = std::move(server);
    } else {
#ifdef KORVANE_DEMO_PATH
        const QString demo = siblingProgram(QStringLiteral("korvane-demo"), KORVANE_DEMO_PATH);
#else
        const QString demo = siblingProgram(QStringLiteral("korvane-demo"), nullptr);
#endif
        if (demo.isEmpty() || QStandardPaths::findExecutable(QStringLiteral("Xvnc")).isEmpty()) {
            state.SkipWithError("needs korvane-demo and Xvnc (tigervnc-standalone-server)");
            return;
        }
        auto xvnc = std::make_unique<XvncDesktop>();
        if (!xvnc->start(demo, w, h, &error)) {
            state.SkipWithError(error.c_str());
            return;
        }
        desktop = std::move(xvnc);
    }
    RemoteDrag drag;
    drag.width = w;
    drag.height = h;
    drag.motionsPerSecond = 60;
    drag.settings.encodings = encoding.encodings;
    drag.settings.jpegQuality = encoding.jpegQuality;
    // Xvnc splits a frame over several updates as the demo's paint reaches it, and after a
    // change it sends its Tight rectangles again losslessly, as many small updates: the next
    // update after a motion need not show it. So each motion of the latency starts from rest,
    // once nothing has come for longer than that takes.
    drag.latencyProbes = 80;
    drag.latencyBudgetMs = 60000;
    drag.latencyQuietMs = 300;
    state.SetLabel(std::string(side == Side::Server ? "server, " : "demo in Xvnc, ")
                   + encoding.label);
    measureRemoteDrag(state, *desktop, drag);
}

// BM_RemoteVsXvnc/W/H/ENC/{server,xvnc}, the two sides of each comparison one after the other.
const bool registered = [] {
    const struct
    {
        int w, h;
    } sizes[] = {{960, 640}, {1920, 1080}};
    for (const auto &size : sizes) {
        for (const Encoding &encoding : encodings) {
            for (const Side side : {Side::Server, Side::Xvnc}) {
                const std::string name = "BM_RemoteVsXvnc/" + std::to_string(size.w) + "/"
                    + std::to_string(size.h) + "/" + encoding.name
                    + (side == Side::Server ? "/server" : "/xvnc");
                benchmark::RegisterBenchmark(name.c_str(), remoteVsXvnc, size.w, size.h, encoding,
                                             side)
                    ->Iterations(1)
                    ->UseRealTime()
                    ->Unit(benchmark::kMillisecond);
            }
        }
    }
    return true;
}();

} // namespace

} // namespace bench
} // namespace korvane
