// SPDX-FileCopyrightText: 2026 The KorvaneGraphics authors
// SPDX-License-Identifier: BSD-3-Clause

#ifndef KORVANE_DEMO_DEMOOPTIONS_H
#define KORVANE_DEMO_DEMOOPTIONS_H

#include "ModelLoader.h"

#include <QByteArray>
#include <QPoint>
#include <QSize>
#include <QString>
#include <QStringList>

namespace korvane {
namespace demo {

/// What the command line of korvane-demo asks for.
struct DemoOptions
{
    QSize size {960, 640}; ///< the view's size at start
    bool bare = false; ///< the view alone as the window
    int connectAfterMs = 300;
    QString traceFile; ///< empty: no trace; "-": standard output
    QString screenshotFile; ///< empty: run until quit
    int delayMs = 1000;
    bool hover = false; ///< rest the pointer on hoverAt before the screenshot
    QPoint hoverAt; ///< in the view, from its top-left corner
    QString modelFile; ///< empty: the built-in assembly
    UpAxis upAxis = UpAxis::Auto; ///< which axis of the model file points up
    bool pick = false; ///< print the parts at pickAt once a frame shows, then exit
    QPoint pickAt; ///< in the view, from its top-left corner
    bool help = false;
    bool version = false;
    bool viewOnly = false; ///< no input goes to the backend
    QString connectUrl; ///< empty: the built-in scene; otherwise the RFB server to show
    QString passwordFile; ///< for connectUrl: the password is the file's first line
    QString userName; ///< for connectUrl: the user name, for servers that ask for one
    /// for connectUrl: the server's clipboard and the host's follow each other
    bool clipboard = false;
};

/// The smallest width and height of the view: the RenderWidget's minimum.
constexpr int minimumViewSide = 200;

/**
 * Reads the options from @p arguments (without the program's name), which QApplication has
 * already taken its own options ("-platform offscreen", "-style fusion", ...) from. Anything
 * else that is not one of the demo's options is refused, a single-dash word too. On a bad
 * option or value returns false with one line in @p error that names it.
 *
 * @code
 * korvane::demo::DemoOptions options;
 * QString error;
 * if (!korvane::demo::parseDemoOptions(arguments, &options, &error))
 *     return usageError(error);
 * @endcode
 */
bool parseDemoOptions(const QStringList &arguments, DemoOptions *options, QString *error);

/// The usage text that --help prints, ending with a newline.
QString demoUsage();

/// The line after a usage error that points to --help, ending with a newline.
QString demoUsageHint();

/**
 * Reads the password for --password-file: the first line of @p file, without its line end.
 * False, with one line in @p error that names the file and says what is wrong with it (missing,
 * a directory, unreadable, empty) but never shows its content.
 */
bool readPasswordFile(const QString &file, QByteArray *password, QString *error);

/// Whether @p url carries user information (a password, perhaps) before its host: the backend
/// refuses it, and the demo says how to give a password instead.
bool urlCarriesUserInfo(const QString &url);

} // namespace demo
} // namespace korvane

#endif // KORVANE_DEMO_DEMOOPTIONS_H
