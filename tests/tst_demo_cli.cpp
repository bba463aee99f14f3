// SPDX-FileCopyrightText: 2026 The KorvaneGraphics authors
// SPDX-License-Identifier: BSD-3-Clause

// korvane-demo as a program: its options, its screenshot, its trace and its exit codes.

#include "ProgramRun.h"
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

namespace {

constexpr int runTimeoutMs = 60000;

using Run = korvane::test::ProgramRun;

// Runs korvane-demo with @p arguments on the offscreen platform, with @p environment added.
Run runDemo(const QStringList &arguments, const QStringList &environment = {})
{
    return korvane::test::runProgram(
        QStringLiteral(KORVANE_DEMO_PATH), arguments,
        QStringList(QStringLiteral("QT_QPA_PLATFORM=offscreen")) + environment, runTimeoutMs);
}

// Counts the pixels of @p image near each of the scene's own colours, lit or in shade.
struct Palette
{
    int red = 0; // the gripper
    int blue = 0; // the motor
    int brass = 0; // the gear
    int orange = 0; // the arm
};

Palette paletteOf(const QImage &image)
{
    Palette palette;
    const QImage rgb = image.convertToFormat(QImage::Format_RGB32);
    for (int y = 0; y < rgb.height(); ++y) {
        for (int x = 0; x < rgb.width(); ++x) {
            const QColor c(rgb.pixel(x, y));
            if (c.hsvSaturation() < 120 || c.value() < 60)
                continue;
            const int hue = c.hsvHue();
            if (hue <= 8 || hue >= 350)
                ++palette.red;
            else if (hue >= 210 && hue <= 235)
                ++palette.blue;
            else if (hue >= 38 && hue <= 50)
                ++palette.brass;
            else if (hue >= 20 && hue < 34)
                ++palette.orange;
        }
    }
    return palette;
}

} // namespace

class tst_DemoCli : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void shouldPrintTheUsageForHelp();
    void shouldRefuseABadOptionWithItsNameAndTheUsage_data();
    void shouldRefuseABadOptionWithItsNameAndTheUsage();
    void shouldSaveAScreenshotOfTheScene_data();
    void shouldSaveAScreenshotOfTheScene();
    void shouldShowTheMessageUntilConnected();
    void shouldTraceToStandardOutput();
    void shouldLeaveQtsOwnOptionsToQt_data();
    void shouldLeaveQtsOwnOptionsToQt();
    void shouldShowThePartNameInTheScreenshotWhenHovering();
    void shouldFailWithOneLineWithoutOpenGL();
};

void tst_DemoCli::shouldPrintTheUsageForHelp()
{
    // No platform at all: --help must not need one.
    const Run run = runDemo({QStringLiteral("--help")}, {QStringLiteral("QT_QPA_PLATFORM=none")});
    QCOMPARE(run.exitCode, 0);
    QVERIFY(run.err.isEmpty());
    QVERIFY(run.out.startsWith(QStringLiteral("Usage: korvane-demo")));
    for (const char *option :
         {"--size WxH", "--bare", "--connect-after MS", "--trace FILE", "--screenshot FILE",
          "--delay MS", "--hover X,Y", "--model FILE", "--pick X,Y", "--help"})
        QVERIFY2(run.out.contains(QLatin1String(option)), option);
}

void tst_DemoCli::shouldRefuseABadOptionWithItsNameAndTheUsage_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("line"); // the first line on standard error

    QTest::newRow("unknown option")
        << QStringList {"--frobnicate"} << "korvane-demo: Unknown option 'frobnicate'.";
    QTest::newRow("unknown single-dash option")
        << QStringList {"-x"} << "korvane-demo: Unknown option 'x'.";
    QTest::newRow("unknown option after good ones")
        << QStringList {"--bare", "--size", "400x300", "--colour", "red"}
        << "korvane-demo: Unknown option 'colour'.";
    QTest::newRow("stray argument")
        << QStringList {"scene.obj"} << "korvane-demo: unexpected argument 'scene.obj'";
    QTest::newRow("size without a value")
        << QStringList {"--size"} << "korvane-demo: Missing value after '--size'.";
    QTest::newRow("size without a height")
        << QStringList {"--size", "640"}
        << "korvane-demo: bad value '640' for --size: expected WIDTHxHEIGHT, each 200 to 16384, "
           "e.g. 960x640";
    QTest::newRow("size with a capital X")
        << QStringList {"--size", "640X480"}
        << "korvane-demo: bad value '640X480' for --size: expected WIDTHxHEIGHT, each 200 to "
           "16384, e.g. 960x640";
    QTest::newRow("size below the view's minimum")
        << QStringList {"--size=199x480"}
        << "korvane-demo: bad value '199x480' for --size: expected WIDTHxHEIGHT, each 200 to "
           "16384, e.g. 960x640";
    QTest::newRow("size too large")
        << QStringList {"--size", "20000x480"}
        << "korvane-demo: bad value '20000x480' for --size: expected WIDTHxHEIGHT, each 200 to "
           "16384, e.g. 960x640";
    QTest::newRow("negative size")
        << QStringList {"--size", "-640x480"}
        << "korvane-demo: bad value '-640x480' for --size: expected WIDTHxHEIGHT, each 200 to "
           "16384, e.g. 960x640";
    QTest::newRow("connect-after not a number")
        << QStringList {"--connect-after", "soon"}
        << "korvane-demo: bad value 'soon' for --connect-after: expected milliseconds, 0 to "
           "86400000";
    QTest::newRow("connect-after negative")
        << QStringList {"--connect-after", "-1"}
        << "korvane-demo: bad value '-1' for --connect-after: expected milliseconds, 0 to "
           "86400000";
    QTest::newRow("delay with a fraction")
        << QStringList {"--delay", "1.5"}
        << "korvane-demo: bad value '1.5' for --delay: expected milliseconds, 0 to 86400000";
    QTest::newRow("delay past a day")
        << QStringList {"--delay=86400001"}
        << "korvane-demo: bad value '86400001' for --delay: expected milliseconds, 0 to 86400000";
    QTest::newRow("delay without a value") << QStringList {"--screenshot", "a.png", "--delay"}
                                           << "korvane-demo: Missing value after '--delay'.";
    QTest::newRow("bare with a value")
        << QStringList {"--bare=yes"} << "korvane-demo: Unexpected value after '--bare'.";
    QTest::newRow("empty screenshot name")
        << QStringList {"--screenshot="}
        << "korvane-demo: bad value '' for --screenshot: expected a file name";
    QTest::newRow("trace into a missing folder")
        << QStringList {"--trace", "/nonexistent-folder/trace.txt"}
        << "korvane-demo: cannot write the trace to /nonexistent-folder/trace.txt: No such file "
           "or directory";
    QTest::newRow("pick with a negative coordinate")
        << QStringList {"--pick", "-3,4"}
        << "korvane-demo: bad value '-3,4' for --pick: expected X,Y in the view, e.g. 480,300";
    QTest::newRow("model without a value")
        << QStringList {"--model"} << "korvane-demo: Missing value after '--model'.";
    QTest::newRow("empty model name")
        << QStringList {"--model="}
        << "korvane-demo: bad value '' for --model: expected a model file";
    QTest::newRow("up axis not an axis")
        << QStringList {"--up", "sideways"}
        << "korvane-demo: bad value 'sideways' for --up: expected x, y, z or auto";
    QTest::newRow("up axis with a sign")
        << QStringList {"--model", "any.stl", "--up=-z"}
        << "korvane-demo: bad value '-z' for --up: expected x, y, z or auto";
    QTest::newRow("hover without a comma")
        << QStringList {"--hover", "12"}
        << "korvane-demo: bad value '12' for --hover: expected X,Y in the view, e.g. 480,300";
}

void tst_DemoCli::shouldRefuseABadOptionWithItsNameAndTheUsage()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, line);

    const Run run = runDemo(arguments);
    QCOMPARE(run.exitCode, 2);
    QVERIFY(run.out.isEmpty());
    QCOMPARE(run.err.section(QLatin1Char('\n'), 0, 0), line);
    QCOMPARE(run.err.section(QLatin1Char('\n'), 1), runDemo({QStringLiteral("--help")}).out);
}

void tst_DemoCli::shouldSaveAScreenshotOfTheScene_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QSize>("view");
    QTest::addColumn<bool>("bare");

    QTest::newRow("window") << QStringList {"--size", "480x320"} << QSize(480, 320) << false;
    QTest::newRow("bare") << QStringList {"--bare", "--size=400x300"} << QSize(400, 300) << true;
    QTest::newRow("defaults") << QStringList() << QSize(960, 640) << false;
}

void tst_DemoCli::shouldSaveAScreenshotOfTheScene()
{
    QFETCH(QStringList, arguments);
    QFETCH(QSize, view);
    QFETCH(bool, bare);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString file = dir.filePath(QStringLiteral("shot.png"));
    const Run run = runDemo(arguments + QStringList {"--screenshot", file, "--delay", "600"});
    QCOMPARE(run.exitCode, 0);

    const QImage shot(file, "PNG");
    QVERIFY(!shot.isNull());
    if (bare) {
        QCOMPARE(shot.size(), view);
    } else {
        // The menu and status bars come on top of the view's own size.
        QCOMPARE(shot.width(), view.width());
        QVERIFY(shot.height() > view.height() + 20);
    }
    // Every coloured part shows, each with a good number of pixels.
    const Palette palette = paletteOf(shot);
    const int some = view.width() * view.height() / 1000;
    QVERIFY2(palette.red > some && palette.blue > some && palette.brass > some
                 && palette.orange > some,
             qPrintable(QStringLiteral("%1 %2 %3 %4")
                            .arg(palette.red)
                            .arg(palette.blue)
                            .arg(palette.brass)
                            .arg(palette.orange)));
}

void tst_DemoCli::shouldShowTheMessageUntilConnected()
{
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("message.png"));
    const Run run = runDemo({"--bare", "--size", "400x300", "--connect-after", "60000",
                             "--screenshot", file, "--delay", "300"});
    QCOMPARE(run.exitCode, 0);
    const QImage shot(file, "PNG");
    QCOMPARE(shot.size(), QSize(400, 300));
    const Palette palette = paletteOf(shot);
    QCOMPARE(palette.red + palette.blue + palette.brass + palette.orange, 0);
    // Dark text on the light background, in the middle.
    const QImage middle = shot.copy(100, 130, 200, 40).convertToFormat(QImage::Format_RGB32);
    int dark = 0;
    for (int y = 0; y < middle.height(); ++y)
        for (int x = 0; x < middle.width(); ++x)
            dark += qGray(middle.pixel(x, y)) < 80 ? 1 : 0;
    QVERIFY(dark > 100);
}

void tst_DemoCli::shouldLeaveQtsOwnOptionsToQt_data()
{
    QTest::addColumn<QStringList>("qtOptions"); // before, between or after the demo's own

    QTest::newRow("platform") << QStringList {"-platform", "offscreen"};
    QTest::newRow("style") << QStringList {"-style", "fusion"};
    QTest::newRow("QML debugger, with its value after =")
        << QStringList {"-qmljsdebugger=port:3768"};
    QTest::newRow("several") << QStringList {"-reverse", "-platform", "offscreen", "-style=fusion"};
}

void tst_DemoCli::shouldLeaveQtsOwnOptionsToQt()
{
    QFETCH(QStringList, qtOptions);

    const Run run = runDemo(qtOptions + QStringList {"--bare", "--pick", "480,400"});
    QVERIFY2(!run.err.contains(QStringLiteral("korvane-demo:")), qPrintable(run.err));
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(run.out, QStringLiteral("Base plate\n"));
}

void tst_DemoCli::shouldTraceToStandardOutput()
{
    QTemporaryDir dir;
    const Run run
        = runDemo({"--bare", "--size", "300x200", "--trace", "-", "--hover", "150,100",
                   "--screenshot", dir.filePath(QStringLiteral("t.png")), "--delay", "300"});
    QCOMPARE(run.exitCode, 0);
    const QStringList lines = run.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QVERIFY(!lines.isEmpty());
    QCOMPARE(lines.first(), QStringLiteral("postResize 300 200"));
    // The hover moved the pointer to the middle of the view, and the view asked what is there.
    QVERIFY(lines.contains(QStringLiteral("postMouseMotionEvent 150 100 0 0")));
    QVERIFY(lines.contains(QStringLiteral("partsInsideRectangle 0.5 0.5 0.5 0.5")));
    const QRegularExpression format(QStringLiteral(
        "^(post(Resize|Mouse(Down|Up|Motion)Event|Wheel(Begin|Motion|End)Event|"
        "Key(Press|Release)Event)( -?[0-9]+)+|partsInsideRectangle( [-+.e0-9]+){4})$"));
    for (const QString &line : lines)
        QVERIFY2(format.match(line).hasMatch(), qPrintable(line));
}

void tst_DemoCli::shouldShowThePartNameInTheScreenshotWhenHovering()
{
    QTemporaryDir dir;
    const QString plain = dir.filePath(QStringLiteral("plain.png"));
    const QString hovered = dir.filePath(QStringLiteral("hovered.png"));
    // At (160, 140) a 400 x 300 view at the home view shows the column.
    const QStringList common {"--bare", "--size", "400x300", "--delay", "300", "--screenshot"};
    QCOMPARE(runDemo(common + QStringList {plain}).exitCode, 0);
    QCOMPARE(runDemo(common + QStringList {hovered, "--hover", "160,140"}).exitCode, 0);
    const QImage a(plain, "PNG"), b(hovered, "PNG");
    QCOMPARE(a.size(), b.size());
    QVERIFY(a != b);
}

void tst_DemoCli::shouldFailWithOneLineWithoutOpenGL()
{
    // glvnd finds no EGL driver through a vendor list that does not exist.
    const Run run = runDemo({"--size", "400x300"},
                            {QStringLiteral("__EGL_VENDOR_LIBRARY_FILENAMES=/nonexistent.json")});
    QCOMPARE(run.exitCode, 1);
    QVERIFY(run.out.isEmpty());
    QVERIFY2(
        run.err.startsWith(QStringLiteral("korvane-demo: cannot render the scene with OpenGL: ")),
        qPrintable(run.err));
    QCOMPARE(run.err.count(QLatin1Char('\n')), 1);
    QVERIFY(run.err.endsWith(QLatin1Char('\n')));
}

QTEST_GUILESS_MAIN(tst_DemoCli)
#include "tst_demo_cli.moc"
