// SPDX-FileCopyrightText: 2026 The KorvaneGraphics authors
// SPDX-License-Identifier: BSD-3-Clause

// korvane-render-server: the demo's renderer served over RFB.

#include "ModelLoader.h"
#include "RenderServer.h"
#include "SceneBackend.h"
#include "ServerOptions.h"
#include "TlsStream.h"
#include "WebAssets.h"

#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

static_assert(korvane::server::maximumSide == korvane::demo::SceneBackend::maximumSide,
              "the framebuffer's limit is the renderer's");

void fail(const std::string &message)
{
    std::fprintf(stderr, "korvane-render-server: %s\n", message.c_str());
}

// A bad option or value, or a start that cannot work: the reason and where the usage is.
int startError(const std::string &message)
{
    fail(message);
    std::fputs(korvane::server::usageHint().c_str(), stderr);
    return 2;
}

} // namespace

int main(int argc, char **argv)
{
    using namespace korvane;

    const std::vector<std::string> arguments(argv + 1, argv + argc);
    server::ServerOptions options;
    std::string error;
    if (!server::parseServerOptions(arguments, &options, &error))
        return startError(error);
    if (options.help) {
        std::fputs(server::usage().c_str(), stdout);
        return 0;
    }
    if (options.version) {
        std::printf("korvane-render-server %s\n", KORVANE_VERSION_STRING);
        return 0;
    }

    // Mesa's software rasteriser starts a thread per core; beyond 8 they make frames of these
    // sizes no faster (960x640: 1.9 ms either way on 15 cores) and cost a fifth more CPU
    // time, which a server that serves many viewers pays for every frame. A value that the
    // user set is kept; other drivers ignore it. Set before any thread starts.
    if (std::thread::hardware_concurrency() > 8)
        setenv("LP_NUM_THREADS", "8", 0);

    // Loaded once, before anything else starts: a certificate or key that cannot be used ends
    // the program as a bad option does. The messages never hold the key.
    const std::shared_ptr<server::TlsCredentials> tls = options.tlsCertFile.empty()
        ? server::TlsCredentials::anonymous(&error)
        : server::TlsCredentials::fromFiles(options.tlsCertFile, options.tlsKeyFile, &error);
    if (!tls) {
        fail(error);
        return 2;
    }

    // SIGINT and SIGTERM are read from a descriptor by the serving loop; blocked before any
    // thread starts, so that every thread inherits the mask.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    const int stopFd = signalfd(-1, &stopSignals, SFD_CLOEXEC);
    signal(SIGPIPE, SIG_IGN);

    // The scene that is served: the model file, or the demo's built-in assembly.
    std::shared_ptr<const demo::SceneModel> model;
    if (!options.modelFile.empty()) {
        demo::UpAxis up = demo::UpAxis::Auto;
        demo::parseUpAxis(options.upAxis, &up);
        model = demo::loadModel(options.modelFile, &error, up);
        if (!model) {
            // One line, as the demo gives for the same file.
            fail(error);
            return 2;
        }
    }
    auto scene = std::make_shared<demo::SceneBackend>(model);
    // Each motion's first frame is a quick one, the refined one follows when the view rests:
    // over a network the answer to the first motion is what the user waits for.
    scene->setQuickFirstFrames(true);

    int status = 0;
    {
        server::RenderServer server(scene, options, tls);
        if (!server.listen(&error))
            return startError(error);
        if (options.web && !options.listen.unixSocket
            && !server::web::installedWebFiles().empty()) {
            auto assets = std::make_shared<server::web::WebAssets>();
            const std::string directory = server::web::WebAssets::programDirectory() + "/"
                + server::web::installedWebDirectory();
            if (!assets->load(directory, server::web::installedWebFiles(), &error))
                return startError("cannot serve the web page: " + error
                                  + " (--no-web serves RFB alone)");
            server.serveWebPage(assets);
        }
        // Frames reach the clients as soon as they are rendered; cleared before the server
        // goes, with the render thread still running.
        scene->setFrameListener([&server] { server.notifyFrame(); });
        struct ListenerReset
        {
            demo::SceneBackend &scene;
            ~ListenerReset() { scene.setFrameListener(nullptr); }
        } listenerReset {*scene};
        if (!scene->start(&error))
            return startError("cannot render: " + error);
        if (options.width > scene->maximumSize() || options.height > scene->maximumSize())
            return startError("--size " + std::to_string(options.width) + "x"
                              + std::to_string(options.height)
                              + " is larger than this OpenGL renderer draws (at most "
                              + std::to_string(scene->maximumSize()) + "x"
                              + std::to_string(scene->maximumSize()) + ")");
        scene->setConnected(true);
        if (!server.run(stopFd, &error)) {
            fail(error);
            status = 1;
        }
    }
    scene->stop();
    close(stopFd);
    return status;
}
