// SPDX-FileCopyrightText: 2026 The KorvaneGraphics authors
// SPDX-License-Identifier: BSD-3-Clause

#ifndef KORVANE_DEMO_DEMOOPTIONS_H
#define KORVANE_DEMO_DEMOOPTIONS_H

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
    bool pick = false; ///< print the parts at pickAt once a frame shows, then exit
    QPoint pickAt; ///< in the view, from its top-left corner
    bool help = false;
    QString connectUrl; ///< empty: the built-in scene; otherwise the RFB server to show
    QString passwordFile; ///< for connectUrl: the password is the file's first line
    QString userName; ///< for connectUrl: the user name, for servers that ask for one
    bool clipboard
        = false; ///< for connectUrl: the server's clipboard and the host's follow each other
};

/**
 * Reads the options from @p arguments (without the program's name). On a bad option or value
 * returns false with one line in @p error that names it; options that Qt itself takes
 * ("-platform offscreen", "-style fusion", ...) are left for QApplication.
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

} // namespace demo
} // namespace korvane

#endif // KORVANE_DEMO_DEMOOPTIONS_H
