// SPDX-FileCopyrightText: 2026 The KorvaneGraphics authors
// SPDX-License-Identifier: BSD-3-Clause

// korvane-demo --connect: the program shows an Xvnc desktop, traces and takes its screenshot
// over the remote path, and says why when it cannot connect.

#include "ProgramRun.h"
#include "RemoteFixture.h"

#include "DemoHost.h"
#include "DemoOptions.h"
#include "MainWindow.h"
#include "RemoteSharing.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QImage>
#include <QTest>

using remotetest::RfbServer;

namespace {

using Run = korvane::test::ProgramRun;

Run runDemo(const QStringList &arguments)
{
    return korvane::test::runProgram(QStringLiteral(KORVANE_DEMO_PATH), arguments,
                                     {QStringLiteral("QT_QPA_PLATFORM=offscreen")}, 30000);
}

} // namespace

class tst_remote_demo : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void shouldShowAnXvncDesktop();
    void shouldSayWhyItCannotConnect();
    void shouldRefuseAnUnusableUrl();
    void shouldPickOverTheRenderServerAsOverItsOwnScene();
    void shouldShowTheStateInTheStatusBar();
    void shouldShareTheCursorAndTheClipboardWithXvnc();
};

void tst_remote_demo::shouldShowAnXvncDesktop()
{
    QTemporaryDir dir;
    const QString passwd = dir.filePath(QStringLiteral("passwd"));
    QVERIFY(remotetest::writeVncPasswordFile(passwd, "secret12"));
    RfbServer server(dir.path());
    RfbServer::Options options;
    options.security = QStringLiteral("VncAuth");
    options.passwordFile = passwd;
    QVERIFY(server.start(options));
    remotetest::paintRoot(server.display(), QStringLiteral("#40c080"));

    const QString passwordFile = dir.filePath(QStringLiteral("password.txt"));
    {
        QFile file(passwordFile);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("secret12\nnot part of it\n");
    }
    const QString shot = dir.filePath(QStringLiteral("shot.png"));
    const QString trace = dir.filePath(QStringLiteral("trace.txt"));
    const Run run
        = runDemo({QStringLiteral("--connect"), server.url(), QStringLiteral("--password-file"),
                   passwordFile, QStringLiteral("--bare"), QStringLiteral("--size"),
                   QStringLiteral("400x300"), QStringLiteral("--trace"), trace,
                   QStringLiteral("--screenshot"), shot, QStringLiteral("--delay"),
                   QStringLiteral("500"), QStringLiteral("--hover"), QStringLiteral("20,30")});
    QVERIFY2(run.exitCode == 0, qPrintable(run.err));
    QVERIFY(!run.err.contains("secret12"));

    const QImage image(shot);
    QCOMPARE(image.size(), QSize(400, 300));
    QCOMPARE(image.pixelColor(200, 150), QColor(0x40, 0xc0, 0x80));
    QCOMPARE(remotetest::screenSizeOf(server.display()), QSize(400, 300));

    QFile traced(trace);
    QVERIFY(traced.open(QIODevice::ReadOnly));
    const QByteArray lines = traced.readAll();
    QVERIFY2(lines.startsWith("postResize 400 300\n"), lines.constData());
    QVERIFY2(lines.contains("postMouseMotionEvent 20 270 0 0\n"), lines.constData());
    QVERIFY(!lines.contains("secret12"));
}

void tst_remote_demo::shouldSayWhyItCannotConnect()
{
    QTemporaryDir dir;
    const QString passwd = dir.filePath(QStringLiteral("passwd"));
    QVERIFY(remotetest::writeVncPasswordFile(passwd, "secret12"));
    RfbServer server(dir.path());
    RfbServer::Options options;
    options.security = QStringLiteral("VncAuth");
    options.passwordFile = passwd;
    QVERIFY(server.start(options));

    const QString passwordFile = dir.filePath(QStringLiteral("password.txt"));
    {
        QFile file(passwordFile);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("wrong-guess\n");
    }
    const Run refused = runDemo(
        {QStringLiteral("--connect"), server.url(), QStringLiteral("--password-file"), passwordFile,
         QStringLiteral("--screenshot"), dir.filePath(QStringLiteral("a.png")),
         QStringLiteral("--delay"), QStringLiteral("1500")});
    QCOMPARE(refused.exitCode, 0);
    QVERIFY2(refused.err.contains("korvane-demo: Authentication failed"), qPrintable(refused.err));
    QCOMPARE(refused.err.count("korvane-demo: Authentication failed"), 1);
    QVERIFY(!refused.err.contains("wrong-guess"));

    const Run missing
        = runDemo({QStringLiteral("--connect"),
                   QStringLiteral("unix:") + dir.filePath(QStringLiteral("none.sock")),
                   QStringLiteral("--screenshot"), dir.filePath(QStringLiteral("b.png")),
                   QStringLiteral("--delay"), QStringLiteral("1500")});
    QCOMPARE(missing.exitCode, 0);
    QVERIFY2(missing.err.contains("korvane-demo: The socket"), qPrintable(missing.err));
    QCOMPARE(missing.err.count("korvane-demo: "), 1); // once, not once for every retry

    const Run unreadable
        = runDemo({QStringLiteral("--connect"), server.url(), QStringLiteral("--password-file"),
                   dir.filePath(QStringLiteral("no-such-file"))});
    QCOMPARE(unreadable.exitCode, 1);
    QVERIFY(unreadable.err.contains("cannot read the password file"));
}

void tst_remote_demo::shouldRefuseAnUnusableUrl()
{
    const Run run = runDemo({QStringLiteral("--connect"), QStringLiteral("vnc://user:pw@host")});
    QCOMPARE(run.exitCode, 2);
    QVERIFY2(run.err.startsWith("korvane-demo: bad value for --connect: the URL carries user"),
             qPrintable(run.err));
    QVERIFY(!run.err.contains("pw@"));

    const Run alone = runDemo({QStringLiteral("--password-file"), QStringLiteral("/dev/null")});
    QCOMPARE(alone.exitCode, 2);
    QVERIFY2(alone.err.startsWith("korvane-demo: --password-file is for --connect"),
             qPrintable(alone.err));
    for (const QStringList &arguments :
         {QStringList {QStringLiteral("--clipboard")},
          QStringList {QStringLiteral("--user"), QStringLiteral("alice")}}) {
        const Run without = runDemo(arguments);
        QCOMPARE(without.exitCode, 2);
        QVERIFY2(without.err.startsWith(
                     QStringLiteral("korvane-demo: %1 is for --connect").arg(arguments.first())),
                 qPrintable(without.err));
        QVERIFY(without.err.contains("--help"));
    }
    QVERIFY(run.err.contains("Usage: korvane-demo"));
}

void tst_remote_demo::shouldPickOverTheRenderServerAsOverItsOwnScene()
{
#ifndef KORVANE_RENDER_SERVER_PATH
    QSKIP("korvane-render-server is not built");
#else
    QTemporaryDir dir;
    const QString socket = dir.filePath(QStringLiteral("render.sock"));
    QProcess server;
    server.setStandardErrorFile(QProcess::nullDevice());
    server.start(QStringLiteral(KORVANE_RENDER_SERVER_PATH),
                 {QStringLiteral("--listen"), QStringLiteral("unix:") + socket,
                  QStringLiteral("--size"), QStringLiteral("640x400")});
    QVERIFY(server.waitForStarted(10000));
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(socket) || server.state() == QProcess::NotRunning,
                             15000);
    QVERIFY(server.state() == QProcess::Running);

    // The same names at the same pixels: the part query goes through the private extension.
    for (const QString &at :
         {QStringLiteral("340,290"), QStringLiteral("260,60"), QStringLiteral("5,5")}) {
        const Run local = runDemo(
            {QStringLiteral("--pick"), at, QStringLiteral("--size"), QStringLiteral("640x400")});
        const Run remote = runDemo({QStringLiteral("--connect"), QStringLiteral("unix:") + socket,
                                    QStringLiteral("--pick"), at, QStringLiteral("--size"),
                                    QStringLiteral("640x400")});
        QCOMPARE(local.exitCode, 0);
        QCOMPARE(remote.exitCode, 0);
        QCOMPARE(remote.out, local.out);
        if (at != QLatin1String("5,5"))
            QVERIFY2(!remote.out.isEmpty(), qPrintable(at));
    }
    remotetest::stopByPid(server);
#endif
}

void tst_remote_demo::shouldShowTheStateInTheStatusBar()
{
    QTemporaryDir dir;
    RfbServer server(dir.path());
    QVERIFY(server.start(RfbServer::Options()));

    korvane::demo::DemoOptions options;
    options.connectUrl = server.url();
    options.connectAfterMs = 0;
    korvane::demo::DemoHost host(options);
    QString error;
    QVERIFY2(host.start(&error), qPrintable(error));
    QVERIFY(host.mainWindow());
    // What the status bar said after each change: the host's own slot ran first.
    QStringList shown;
    QObject::connect(host.remote(), &korvane::RfbBackend::stateChanged, &host,
                     [&] { shown << host.mainWindow()->statusText(); });
    QTRY_VERIFY_WITH_TIMEOUT(
        host.mainWindow()->statusText().startsWith(QLatin1String("Connected to")), 10000);
    QTRY_VERIFY_WITH_TIMEOUT(host.framesShown() > 0, 10000);

    server.kill();
    QTRY_VERIFY_WITH_TIMEOUT(shown.contains(QStringLiteral("The server closed the connection")),
                             10000);
    QVERIFY(!host.isConnected());
    QVERIFY(server.restart());
    QTRY_VERIFY_WITH_TIMEOUT(
        host.mainWindow()->statusText().startsWith(QLatin1String("Connected to")), 15000);
    // File > Disconnect ends it for good.
    host.disconnectBackend();
    QCOMPARE(host.mainWindow()->statusText(), QStringLiteral("Disconnected"));
}

void tst_remote_demo::shouldShareTheCursorAndTheClipboardWithXvnc()
{
    QTemporaryDir dir;
    RfbServer server(dir.path());
    QVERIFY(server.start(RfbServer::Options()));
    const int display = server.display();
    QClipboard *clipboard = QGuiApplication::clipboard();
    clipboard->setText(QStringLiteral("from the host \u2713"));

    korvane::demo::DemoOptions options;
    options.connectUrl = server.url();
    options.connectAfterMs = 0;
    options.clipboard = true;
    korvane::demo::DemoHost host(options);
    QString error;
    QVERIFY2(host.start(&error), qPrintable(error));
    QAction *share = host.mainWindow()->shareClipboardAction();
    QVERIFY(share->isVisible() && share->isChecked());
    QTRY_VERIFY_WITH_TIMEOUT(host.framesShown() > 0, 10000);

    // The host's text went to the server when the session began.
    const auto serverText = [display] {
        return QString::fromUtf8(remotetest::runClient(
            display, QStringLiteral("xclip"),
            {QStringLiteral("-o"), QStringLiteral("-selection"), QStringLiteral("clipboard")}));
    };
    QTRY_COMPARE_WITH_TIMEOUT(serverText(), QStringLiteral("from the host \u2713"), 10000);
    // And the server's comes to the host.
    QProcess owner;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), QStringLiteral(":%1").arg(display));
    owner.setProcessEnvironment(env);
    owner.setStandardOutputFile(QProcess::nullDevice());
    owner.setStandardErrorFile(QProcess::nullDevice());
    owner.start(QStringLiteral("xclip"),
                {QStringLiteral("-i"), QStringLiteral("-selection"), QStringLiteral("clipboard"),
                 QStringLiteral("-quiet")});
    QVERIFY(owner.waitForStarted(5000));
    owner.write(QStringLiteral("from the server \u00e9").toUtf8());
    owner.closeWriteChannel();
    QTRY_COMPARE_WITH_TIMEOUT(clipboard->text(), QStringLiteral("from the server \u00e9"), 10000);
    remotetest::stopByPid(owner);

    // The server's cursor is the view's, once the pointer has moved there.
    host.proxy()->postMouseMotionEvent(100, host.view()->height() - 100, 0, 0);
    remotetest::runClient(display, QStringLiteral("xsetroot"),
                          {QStringLiteral("-cursor_name"), QStringLiteral("crosshair")});
    QTRY_COMPARE_WITH_TIMEOUT(host.view()->cursor().shape(), Qt::BitmapCursor, 10000);
    QVERIFY(!host.view()->cursor().pixmap().isNull());

    // View > Share clipboard off: the backend shares nothing more.
    share->setChecked(false);
    QVERIFY(!host.remote()->isClipboardEnabled());
    host.disconnectBackend();
    QTRY_COMPARE_WITH_TIMEOUT(host.view()->cursor().shape(), Qt::ArrowCursor, 10000);
}

QTEST_MAIN(tst_remote_demo)
#include "tst_remote_demo.moc"
