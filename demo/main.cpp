// SPDX-FileCopyrightText: 2026 The KorvaneGraphics authors
// SPDX-License-Identifier: BSD-3-Clause

// korvane-demo: a host of korvane::RenderWidget over a renderer of a small machine or a model.

#include "DemoHost.h"
#include "DemoOptions.h"
#include "ModelLoader.h"
#include "SceneBackend.h"

#include <QApplication>
#include <QFile>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

// What Qt says while QApplication starts, held back until the demo is sure to start: a bad
// option or a missing model gets its one line (and the usage), not Qt's remarks about the
// environment first.
QStringList heldMessages;

void holdMessage(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    heldMessages << qFormatLogMessage(type, context, message);
}

void releaseMessages()
{
    qInstallMessageHandler(nullptr);
    for (const QString &message : qAsConst(heldMessages))
        std::fprintf(stderr, "%s\n", qPrintable(message));
    heldMessages.clear();
}

int usageError(const QString &message)
{
    std::fprintf(stderr, "korvane-demo: %s\n%s", qPrintable(message),
                 qPrintable(korvane::demo::demoUsage()));
    return 2;
}

} // namespace

int main(int argc, char **argv)
{
    // --help needs no display, so it is answered before QApplication, which would need one.
    // --help and a model file that cannot be read need no display either, so they are
    // answered before QApplication, which would need one. Qt's options all start with a single
    // dash, the demo's with two.
    const char *modelFile = nullptr;
    const char *upAxis = "auto";
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0) {
            std::fputs(qPrintable(korvane::demo::demoUsage()), stdout);
            return 0;
        }
        if (std::strcmp(argv[i], "--model") == 0 && i + 1 < argc)
            modelFile = argv[i + 1];
        else if (std::strncmp(argv[i], "--model=", 8) == 0)
            modelFile = argv[i] + 8;
        else if (std::strcmp(argv[i], "--up") == 0 && i + 1 < argc)
            upAxis = argv[i + 1];
        else if (std::strncmp(argv[i], "--up=", 5) == 0)
            upAxis = argv[i] + 5;
    }
    std::shared_ptr<const korvane::demo::SceneModel> model;
    std::string reason;
    // A bad --up is for the option parser below to name.
    korvane::demo::UpAxis up = korvane::demo::UpAxis::Auto;
    if (modelFile && *modelFile && korvane::demo::parseUpAxis(upAxis, &up)) {
        model = korvane::demo::loadModel(modelFile, &reason, up);
        if (!model) {
            std::fprintf(stderr, "korvane-demo: %s\n", reason.c_str());
            return 2;
        }
    }

    // QApplication takes Qt's own options (-platform, -style, -qmljsdebugger=..., ...) off the
    // command line; the demo reads what is left.
    qInstallMessageHandler(holdMessage);
    QApplication app(argc, argv);
    QStringList arguments = QCoreApplication::arguments();
    arguments.removeFirst();
    korvane::demo::DemoOptions options;
    QString error;
    if (!korvane::demo::parseDemoOptions(arguments, &options, &error)) {
        qInstallMessageHandler(nullptr);
        return usageError(error);
    }
    if (options.help) {
        std::fputs(qPrintable(korvane::demo::demoUsage()), stdout);
        return 0;
    }

    std::FILE *trace = nullptr;
    if (options.traceFile == QLatin1String("-")) {
        trace = stdout;
    } else if (!options.traceFile.isEmpty()) {
        trace = std::fopen(QFile::encodeName(options.traceFile).constData(), "w");
        if (!trace)
            return usageError(
                QStringLiteral("cannot write the trace to %1: %2")
                    .arg(options.traceFile, QString::fromLocal8Bit(std::strerror(errno))));
    }

    // OpenGL comes first as well: without it there is nothing to show. A remote server needs
    // none.
    std::shared_ptr<korvane::demo::SceneBackend> scene;
    if (options.connectUrl.isEmpty())
        scene = std::make_shared<korvane::demo::SceneBackend>(std::move(model));
    model.reset();
    if (scene && !scene->start(&reason)) {
        std::fprintf(stderr, "korvane-demo: cannot render the scene with OpenGL: %s\n",
                     reason.c_str());
        if (trace && trace != stdout)
            std::fclose(trace);
        return 1;
    }

    releaseMessages();
    int status = 1;
    {
        korvane::demo::DemoHost host(options, trace, scene);
        scene.reset();
        if (host.start(&error)) {
            QObject::connect(&host, &korvane::demo::DemoHost::finished, &app,
                             &QCoreApplication::exit);
            status = app.exec();
        } else {
            std::fprintf(stderr, "korvane-demo: %s\n", qPrintable(error));
        }
    }
    if (trace && trace != stdout)
        std::fclose(trace);
    return status;
}
