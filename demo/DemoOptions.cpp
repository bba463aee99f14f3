// SPDX-FileCopyrightText: 2026 The KorvaneGraphics authors
// SPDX-License-Identifier: BSD-3-Clause

#include "DemoOptions.h"

#include <korvane/RfbBackend.h>

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QRegularExpression>

namespace korvane {
namespace demo {

namespace {

// The view cannot be smaller than the widget's minimum; nor larger than a renderbuffer.
constexpr int minimumSide = 200;
constexpr int maximumSide = 16384;
// A day: enough for any delay, and far from overflowing a timer.
constexpr int maximumMs = 24 * 60 * 60 * 1000;

bool readMilliseconds(const QString &value, int *out)
{
    static const QRegularExpression digits(QStringLiteral("^[0-9]{1,9}$"));
    if (!digits.match(value).hasMatch())
        return false;
    const int ms = value.toInt();
    if (ms > maximumMs)
        return false;
    *out = ms;
    return true;
}

bool readSize(const QString &value, QSize *out)
{
    static const QRegularExpression pattern(QStringLiteral("^([0-9]{1,5})x([0-9]{1,5})$"));
    const QRegularExpressionMatch match = pattern.match(value);
    if (!match.hasMatch())
        return false;
    const int width = match.captured(1).toInt();
    const int height = match.captured(2).toInt();
    if (width < minimumSide || height < minimumSide || width > maximumSide || height > maximumSide)
        return false;
    *out = QSize(width, height);
    return true;
}

bool readPoint(const QString &value, QPoint *out)
{
    static const QRegularExpression pattern(QStringLiteral("^([0-9]{1,5}),([0-9]{1,5})$"));
    const QRegularExpressionMatch match = pattern.match(value);
    if (!match.hasMatch())
        return false;
    *out = QPoint(match.captured(1).toInt(), match.captured(2).toInt());
    return true;
}

} // namespace

bool parseDemoOptions(const QStringList &arguments, DemoOptions *options, QString *error)
{
    // Qt's own options are gone already: QApplication took them from the command line.
    QCommandLineParser parser;
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    const auto flag = [&parser](const char *name) {
        QCommandLineOption option(QString::fromLatin1(name));
        parser.addOption(option);
        return option;
    };
    const auto valued = [&parser](const char *name, const char *valueName) {
        QCommandLineOption option(QString::fromLatin1(name), QString(),
                                  QString::fromLatin1(valueName));
        parser.addOption(option);
        return option;
    };
    const QCommandLineOption help = flag("help");
    const QCommandLineOption bare = flag("bare");
    const QCommandLineOption size = valued("size", "WxH");
    const QCommandLineOption connectAfter = valued("connect-after", "MS");
    const QCommandLineOption delay = valued("delay", "MS");
    const QCommandLineOption trace = valued("trace", "FILE");
    const QCommandLineOption screenshot = valued("screenshot", "FILE");
    const QCommandLineOption connect = valued("connect", "URL");
    const QCommandLineOption passwordFile = valued("password-file", "FILE");
    const QCommandLineOption user = valued("user", "NAME");
    const QCommandLineOption clipboard = flag("clipboard");
    const QCommandLineOption hover = valued("hover", "X,Y");
    const QCommandLineOption model = valued("model", "FILE");
    const QCommandLineOption pick = valued("pick", "X,Y");

    if (!parser.parse(QStringList(QStringLiteral("korvane-demo")) + arguments)) {
        *error = parser.errorText();
        return false;
    }
    if (!parser.positionalArguments().isEmpty()) {
        *error
            = QStringLiteral("unexpected argument '%1'").arg(parser.positionalArguments().first());
        return false;
    }

    DemoOptions result;
    // The last of an option given twice counts, as with most programs.
    const auto value = [&parser](const QCommandLineOption &option) {
        return parser.values(option).value(parser.values(option).size() - 1);
    };
    const auto badValue = [&](const QCommandLineOption &option, const char *expected) {
        *error = QStringLiteral("bad value '%1' for --%2: expected %3")
                     .arg(value(option), option.names().first(), QLatin1String(expected));
        return false;
    };
    result.help = parser.isSet(help);
    result.bare = parser.isSet(bare);
    if (parser.isSet(size) && !readSize(value(size), &result.size))
        return badValue(size, "WIDTHxHEIGHT, each 200 to 16384, e.g. 960x640");
    if (parser.isSet(connectAfter)
        && !readMilliseconds(value(connectAfter), &result.connectAfterMs))
        return badValue(connectAfter, "milliseconds, 0 to 86400000");
    if (parser.isSet(delay) && !readMilliseconds(value(delay), &result.delayMs))
        return badValue(delay, "milliseconds, 0 to 86400000");
    if (parser.isSet(trace)) {
        result.traceFile = value(trace);
        if (result.traceFile.isEmpty())
            return badValue(trace, "a file name, or - for standard output");
    }
    if (parser.isSet(screenshot)) {
        result.screenshotFile = value(screenshot);
        if (result.screenshotFile.isEmpty())
            return badValue(screenshot, "a file name");
    }
    if (parser.isSet(connect)) {
        QString why;
        if (!RfbBackend::isValidUrl(value(connect), &why)) {
            // The URL itself is not repeated: it may carry a password.
            *error = QStringLiteral("bad value for --connect: %1").arg(why);
            return false;
        }
        result.connectUrl = value(connect);
    }
    if (parser.isSet(passwordFile)) {
        result.passwordFile = value(passwordFile);
        if (result.passwordFile.isEmpty())
            return badValue(passwordFile, "a file name");
    }
    if (parser.isSet(user)) {
        result.userName = value(user);
        if (result.userName.isEmpty())
            return badValue(user, "a user name");
    }
    result.clipboard = parser.isSet(clipboard);
    if (parser.isSet(hover)) {
        if (!readPoint(value(hover), &result.hoverAt))
            return badValue(hover, "X,Y in the view, e.g. 480,300");
        result.hover = true;
    }
    if (parser.isSet(model)) {
        result.modelFile = value(model);
        if (result.modelFile.isEmpty())
            return badValue(model, "a model file");
    }
    if (parser.isSet(pick)) {
        if (!readPoint(value(pick), &result.pickAt))
            return badValue(pick, "X,Y in the view, e.g. 480,300");
        result.pick = true;
    }
    if (!result.connectUrl.isEmpty() && !result.modelFile.isEmpty()) {
        *error = QStringLiteral("--model and --connect exclude each other: a remote server "
                                "shows its own scene");
        return false;
    }
    if (!result.passwordFile.isEmpty() && result.connectUrl.isEmpty()) {
        *error = QStringLiteral("--password-file is for --connect, which is not given");
        return false;
    }
    if (result.connectUrl.isEmpty() && (!result.userName.isEmpty() || result.clipboard)) {
        *error
            = QStringLiteral("%1 is for --connect, which is not given")
                  .arg(result.clipboard ? QStringLiteral("--clipboard") : QStringLiteral("--user"));
        return false;
    }
    *options = result;
    return true;
}

QString demoUsage()
{
    return QStringLiteral(
        "Usage: korvane-demo [options]\n"
        "Shows a small machine, or a model file, rendered with OpenGL, in a\n"
        "korvane::RenderWidget.\n"
        "Drag with the left button to orbit, with the middle button (or Shift and left) to pan;\n"
        "the wheel zooms, the arrow keys orbit in steps and R resets the view.\n"
        "\n"
        "Options:\n"
        "  --size WxH           the view's size at start (default 960x640)\n"
        "  --bare               show the view alone as the window, without menu or status bar\n"
        "  --connect-after MS   connect the renderer MS milliseconds after start (default 300)\n"
        "  --trace FILE         write a line for each call that reaches the renderer to FILE\n"
        "                       (- for standard output)\n"
        "  --screenshot FILE    save the window as a PNG file once the delay has passed (and,\n"
        "                       if connected, a frame shows), then exit\n"
        "  --delay MS           the delay before the screenshot (default 1000)\n"
        "  --hover X,Y          for --screenshot: rest the pointer at X,Y in the view (from its\n"
        "                       top-left corner) so that the part's name shows\n"
        "  --model FILE         show the model FILE instead of the machine: glTF, OBJ, STL, PLY,\n"
        "                       Collada, FBX and the other formats that Assimp reads\n"
        "  --pick X,Y           once a frame shows, print the names of the parts at X,Y in the\n"
        "                       view (from its top-left corner), one a line, and exit\n"
        "  --connect URL        show the RFB (VNC) server at URL instead of the scene:\n"
        "                       vnc://HOST[:PORT] or unix:PATH\n"
        "  --password-file FILE for --connect: the password is the first line of FILE\n"
        "  --user NAME          for --connect: the user name, for servers that ask for one\n"
        "  --clipboard          for --connect: the server's clipboard and this one follow each\n"
        "                       other (also View > Share clipboard)\n"
        "  --help               show this text and exit\n");
}

} // namespace demo
} // namespace korvane
