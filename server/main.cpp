// SPDX-FileCopyrightText: 2026 The KorvaneGraphics authors
// SPDX-License-Identifier: BSD-3-Clause

// korvane-render-server: the demo's renderer served over RFB.

#include "ModelLoader.h"
#include "RenderServer.h"
#include "SceneBackend.h"
#include "ServerOptions.h"
#include "TlsStream.h"

#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace {

void fail(const std::string &message)
{
    std::fprintf(stderr, "korvane-render-server: %s\n", message.c_str());
}

} // namespace

int main(int argc, char **argv)
{
    using namespace korvane;

    const std::vector<std::string> arguments(argv + 1, argv + argc);
    server::ServerOptions options;
    std::string error;
    if (!server::parseServerOptions(arguments, &options, &error)) {
        fail(error);
        std::fputs(server::usage().c_str(), stderr);
        return 2;
    }
    if (options.help) {
        std::fputs(server::usage().c_str(), stdout);
        return 0;
    }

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
        model = demo::loadModel(options.modelFile, &error);
        if (!model) {
            fail(error);
            return 2;
        }
    }
    auto scene = std::make_shared<demo::SceneBackend>(model);

    int status = 0;
    {
        server::RenderServer server(scene, options);
        if (!server.listen(&error)) {
            fail(error);
            return 1;
        }
        if (!scene->start(&error)) {
            fail("cannot render: " + error);
            return 1;
        }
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
