// SPDX-FileCopyrightText: 2026 The KorvaneGraphics authors
// SPDX-License-Identifier: BSD-3-Clause

// korvane-demo: a host of korvane::RenderWidget over a renderer of a small machine or a model.

#include "DemoHost.h"
#include "DemoOptions.h"
#include "ModelLoader.h"
#include "SceneBackend.h"

#include <QApplication>
#include <QFile>
#include <QRegularExpression>

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

// What Qt says while QApplication starts, held back until the demo is sure to start: a bad
// option or a missing display gets its one line, not Qt's remarks about the environment first.
QStringList heldMessages;
QStringList heldTexts; // the same, without the category, to find out why Qt could not start

int startError(const QString &message)
{
    std::fprintf(stderr, "korvane-demo: %s\n%s", qPrintable(message),
                 qPrintable(korvane::demo::demoUsageHint()));
    return 2;
}

// One line for what made Qt give up while it started, from what it said before.
QString whyQtCannotStart(const QString &fatal)
{
    static const QRegularExpression noDisplay(
        QStringLiteral("could not connect to display ?(.*)$"));
    static const QRegularExpression noPlugin(
        QStringLiteral("Could not find the Qt platform plugin \"([^\"]*)\""));
    static const QRegularExpression failedPlugin(
        QStringLiteral("Could not load the Qt platform plugin \"([^\"]*)\""));
    static const QRegularExpression available(
        QStringLiteral("Available platform plugins are: ([^\\n]*[^.\\n])"));
    for (const QString &text : qAsConst(heldTexts)) {
        const QRegularExpressionMatch display = noDisplay.match(text);
        if (!display.hasMatch())
            continue;
        const QString name = display.captured(1).trimmed();
        if (name.isEmpty())
            return QStringLiteral("no display: set DISPLAY, or QT_QPA_PLATFORM=offscreen for "
                                  "scripts");
        return QStringLiteral("cannot open display '%1'").arg(name);
    }
    for (const QString &text : qAsConst(heldTexts)) {
        const QRegularExpressionMatch missing = noPlugin.match(text);
        if (missing.hasMatch()) {
            const QString plugins = available.match(fatal).captured(1);
            return QStringLiteral("Qt has no platform plugin '%1'%2")
                .arg(missing.captured(1),
                     plugins.isEmpty() ? QString() : QStringLiteral(" (it has: %1)").arg(plugins));
        }
        const QRegularExpressionMatch failed = failedPlugin.match(text);
        if (failed.hasMatch())
            return QStringLiteral("Qt's platform plugin '%1' cannot start").arg(failed.captured(1));
    }
    return fatal.section(QLatin1Char('\n'), 0, 0);
}

void holdMessage(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (type == QtFatalMsg) {
        // Qt would abort next, without a word: the display or the platform plugin cannot be
        // used, which is a start that cannot work.
        startError(whyQtCannotStart(message));
        std::fflush(stderr);
        ::_exit(2);
    }
    heldMessages << qFormatLogMessage(type, context, message);
    heldTexts << message;
}

void releaseMessages()
{
    qInstallMessageHandler(nullptr);
    for (const QString &message : qAsConst(heldMessages))
        std::fprintf(stderr, "%s\n", qPrintable(message));
    heldMessages.clear();
    heldTexts.clear();
}

} // namespace

int main(int argc, char **argv)
{
    // --help, --version and a model file that cannot be read need no display, so they are
    // answered before QApplication, which would need one. Qt's options all start with a single
    // dash, the demo's with two.
    const char *modelFile = nullptr;
    const char *upAxis = "auto";
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0) {
            std::fputs(qPrintable(korvane::demo::demoUsage()), stdout);
            return 0;
        }
        if (std::strcmp(argv[i], "--version") == 0) {
            std::printf("korvane-demo %s\n", KORVANE_VERSION_STRING);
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
    QCoreApplication::setOrganizationName(QStringLiteral("KorvaneGraphics"));
    QCoreApplication::setApplicationName(QStringLiteral("korvane-demo"));
    QCoreApplication::setApplicationVersion(QStringLiteral(KORVANE_VERSION_STRING));
    QStringList arguments = QCoreApplication::arguments();
    arguments.removeFirst();
    korvane::demo::DemoOptions options;
    QString error;
    if (!korvane::demo::parseDemoOptions(arguments, &options, &error))
        return startError(error);
    // The password file is read once, when the host connects (a pipe has nothing to give a
    // second time); a file that cannot be read ends the start there, with status 2.

    std::FILE *trace = nullptr;
    const auto closeTrace = [&trace] {
        if (trace && trace != stdout)
            std::fclose(trace);
        trace = nullptr;
    };
    if (options.traceFile == QLatin1String("-")) {
        trace = stdout;
    } else if (!options.traceFile.isEmpty()) {
        trace = std::fopen(QFile::encodeName(options.traceFile).constData(), "w");
        if (!trace)
            return startError(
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
        closeTrace();
        return startError(QStringLiteral("cannot render the scene with OpenGL: %1")
                              .arg(QString::fromStdString(reason)));
    }
    if (scene
        && (options.size.width() > scene->maximumSize()
            || options.size.height() > scene->maximumSize())) {
        closeTrace();
        return startError(QStringLiteral("--size %1x%2 is larger than this OpenGL renderer draws "
                                         "(at most %3x%3)")
                              .arg(options.size.width())
                              .arg(options.size.height())
                              .arg(scene->maximumSize()));
    }

    int status = 2;
    {
        korvane::demo::DemoHost host(options, trace, scene);
        scene.reset();
        if (host.start(&error)) {
            releaseMessages();
            QObject::connect(&host, &korvane::demo::DemoHost::finished, &app,
                             &QCoreApplication::exit);
            status = app.exec();
        } else {
            startError(error);
        }
    }
    closeTrace();
    return status;
}
