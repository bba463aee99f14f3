// SPDX-FileCopyrightText: 2026 The KorvaneGraphics authors
// SPDX-License-Identifier: BSD-3-Clause

// A refused password is known from the server's SecurityResult, whatever words come with it:
// the state says that authentication failed, with the server's reason, and nothing is retried
// until the host gives another password. Against a scripted server (each status, RFB 3.3 and
// 3.8, refusals that are no verdict on a password) and against korvane-render-server, Xvnc
// and x11vnc.

#include "FakeRfbServer.h"
#include "RemoteFixture.h"
#include "ServerProcess.h"
#include "Timing.h"

#include <QTest>

using korvane::RfbBackend;
using korvane::test::ServerProcess;
using remotetest::FakeServer;
using remotetest::RfbServer;
using remotetest::Viewer;

namespace {

// The first state after the session was tried that is neither Connecting nor Connected.
int firstEnd(const Viewer &viewer)
{
    // The index found here is used for both states and reasons, so the two lists have to run in
    // step.
    for (int i = 0; i < viewer.states.size(); ++i) {
        if (viewer.states[i] != RfbBackend::State::Connecting
            && viewer.states[i] != RfbBackend::State::Connected)
            return i;
    }
    // Still connecting or connected. Callers poll until the result is 0 or more before they index
    // with it.
    return -1;
}

// A retry would come 250 ms after a failure: four times that without one means none.
constexpr int noRetryWindowMs = 1000;

} // namespace

// Qt Test runs each slot once per row of the _data slot that shares its name, so the two names
// must be renamed together.
class tst_remote_auth : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void shouldReadTheSecurityResult_data();
    void shouldReadTheSecurityResult();
    void shouldStopAtAWrongPassword_data();
    void shouldStopAtAWrongPassword();
};

// A failure here keeps every test function from running, so a missing tool shows up as a failed
// run and not as skipped rows.
void tst_remote_auth::initTestCase()
{
    qRegisterMetaType<RfbBackend::State>();
    for (const char *tool : {"Xvnc", "Xvfb", "x11vnc", "vncpasswd", "xdpyinfo"}) {
        if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty())
            QFAIL(qPrintable(QStringLiteral("%1 is not installed").arg(QLatin1String(tool))));
    }
}

void tst_remote_auth::shouldReadTheSecurityResult_data()
{
    QTest::addColumn<QByteArray>("version");
    QTest::addColumn<int>("security"); // the one type offered: 1 none, 2 VNC, 0 a refusal
    // The column type is exact: rows must stream 1u, not 1, because Qt Test checks each value's
    // type against its column.
    QTest::addColumn<quint32>("result"); // the SecurityResult
    QTest::addColumn<QByteArray>("serverReason");
    QTest::addColumn<RfbBackend::State>("state");
    QTest::addColumn<QString>("reason");

    // An RFB version message is exactly 12 bytes, counting the newline.
    const QByteArray v38 = QByteArrayLiteral("RFB 003.008\n");
    const QByteArray v33 = QByteArrayLiteral("RFB 003.003\n");
    using S = RfbBackend::State;
    // The rows with status 1 after VNC authentication share this prefix. A server reason, where
    // there is one, follows in brackets and curly quotes.
    const QString refused
        = QStringLiteral("Authentication failed: the server refused the password");

    QTest::newRow("failed, as libvncserver says it")
        << v38 << 2 << 1u << QByteArrayLiteral("password check failed!") << S::AuthenticationFailed
        << refused + QStringLiteral(" (\u201cpassword check failed!\u201d)");
    QTest::newRow("failed, in words of its own")
        << v38 << 2 << 1u << QByteArrayLiteral("Nope.") << S::AuthenticationFailed
        << refused + QStringLiteral(" (\u201cNope.\u201d)");
    // Each control character is expected as one space: ESC before "[2J" and the newline before
    // "entry" give "no [2J entry". The length 12 counts both of them as single bytes.
    QTest::newRow("failed, with control characters in the reason")
        << v38 << 2 << 1u << QByteArray("no\x1b[2J\nentry", 12) << S::AuthenticationFailed
        << refused + QStringLiteral(" (\u201cno [2J entry\u201d)");
    QTest::newRow("failed, RFB 3.3 (no reason)")
        << v33 << 2 << 1u << QByteArray() << S::AuthenticationFailed << refused;
    // Status 2 has a wording of its own, and with an empty reason no brackets follow it.
    QTest::newRow("too many attempts")
        << v38 << 2 << 2u << QByteArray() << S::AuthenticationFailed
        << QStringLiteral("Authentication failed: the server refuses further attempts for now "
                          "(too many)");
    // 7 stands for any status without a meaning of its own: it must still count as a failure,
    // never as success.
    QTest::newRow("an unknown status")
        << v38 << 2 << 7u << QByteArray() << S::AuthenticationFailed
        << QStringLiteral("Authentication failed: the server did not accept the password (an "
                          "unknown result)");
    // No password was sent: the refusal is no verdict on one, whatever its words.
    QTest::newRow("failed without authentication")
        << v38 << 1 << 1u << QByteArrayLiteral("VNC authentication failed") << S::Refused
        << QStringLiteral("The server refused the session (\u201cVNC authentication "
                          "failed\u201d)");
    // The refusal comes in place of a list of security types, so the text speaks of the
    // connection, where the row before speaks of the session.
    QTest::newRow("refused before any security type")
        << v38 << 0 << 0u << QByteArrayLiteral("Too many security failures") << S::Refused
        << QStringLiteral("The server refused the connection (\u201cToo many security "
                          "failures\u201d)");
}

void tst_remote_auth::shouldReadTheSecurityResult()
{
    QFETCH(QByteArray, version);
    QFETCH(int, security);
    QFETCH(quint32, result);
    QFETCH(QByteArray, serverReason);
    QFETCH(RfbBackend::State, state);
    QFETCH(QString, reason);

    FakeServer::Script script;
    script.version = version;
    script.security = security;
    script.securityResult = result;
    script.failReason = serverReason;
    FakeServer server;
    QVERIFY(server.start(script));
    RfbBackend::Settings settings;
    // Set for every row, including those where no password is asked for, so a Refused state there
    // cannot come from a missing password.
    settings.password = "guess-me";
    Viewer viewer(server.url(), settings, QSize(320, 240));
    viewer.backend->connectToServer();
    QTRY_VERIFY_WITH_TIMEOUT(firstEnd(viewer) >= 0, korvane::test::generousWaitMs);
    // Kept once: later retries only append states, so this index goes on pointing at the first
    // failure.
    const int end = firstEnd(viewer);
    QCOMPARE(viewer.states[end], state);
    QCOMPARE(viewer.reasons[end], reason);
    QVERIFY(viewer.notifications.isEmpty());
    if (state == RfbBackend::State::AuthenticationFailed) {
        // That nothing happens cannot be polled for, so the whole window has to pass before the
        // count is read.
        QTest::qWait(noRetryWindowMs);
        QCOMPARE(server.connections(), 1);
        QCOMPARE(viewer.backend->state(), state);
    } else {
        // A refusal of the session is tried again, as any loss is.
        QTRY_VERIFY_WITH_TIMEOUT(server.connections() >= 2, korvane::test::generousWaitMs);
    }
    // Ends the retries of the refused rows before the viewer and the server go out of scope.
    viewer.backend->disconnectFromServer();
}

void tst_remote_auth::shouldStopAtAWrongPassword_data()
{
    QTest::addColumn<QString>("peer");
    QTest::newRow("korvane-render-server") << QStringLiteral("render-server");
    QTest::newRow("Xvnc, VncAuth") << QStringLiteral("Xvnc");
    QTest::newRow("x11vnc, -rfbauth") << QStringLiteral("x11vnc");
}

void tst_remote_auth::shouldStopAtAWrongPassword()
{
    QFETCH(QString, peer);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // VNC authentication uses only the first 8 characters of a password. This one has exactly 8,
    // and "wrong-one" cut to "wrong-on" still differs from it.
    const QByteArray password = "secret12";
    // Both servers are built for each row but only one is started. They are declared before the
    // viewer, so they outlive it.
    ServerProcess renderServer;
    RfbServer xServer(dir.path());
    QString url;
    if (peer == QLatin1String("render-server")) {
        const QString file = dir.filePath(QStringLiteral("password.txt"));
        QFile out(file);
        QVERIFY(out.open(QIODevice::WriteOnly));
        // Closing the file flushes it, which must happen before the server process starts and
        // reads it.
        out.write(password + '\n');
        out.close();
        // Port 0 lets the system pick a free port, so the URL can be built only after the start.
        QVERIFY2(
            renderServer.start({QStringLiteral("--listen"), QStringLiteral("127.0.0.1:0"),
                                QStringLiteral("--password-file"), file, QStringLiteral("--size"),
                                QStringLiteral("320x240"), QStringLiteral("--no-web")}),
            qPrintable(renderServer.errors()));
        url = QStringLiteral("vnc://127.0.0.1:%1").arg(renderServer.port);
    } else {
        RfbServer::Options options;
        options.tcp = true;
        // Any peer name other than "render-server" and "x11vnc" ends up as Xvnc.
        options.x11vnc = peer == QLatin1String("x11vnc");
        options.security = QStringLiteral("VncAuth");
        options.passwordFile = dir.filePath(QStringLiteral("passwd"));
        QVERIFY(remotetest::writeVncPasswordFile(options.passwordFile, password));
        QVERIFY(xServer.start(options));
        url = xServer.url();
    }

    RfbBackend::Settings settings;
    settings.password = "wrong-one";
    Viewer viewer(url, settings, QSize(320, 240));
    viewer.backend->connectToServer();
    QTRY_VERIFY_WITH_TIMEOUT(firstEnd(viewer) >= 0, korvane::test::generousWaitMs);
    const int end = firstEnd(viewer);
    qInfo("%s: %s", qPrintable(peer), qPrintable(viewer.reasons[end]));
    QCOMPARE(viewer.states[end], RfbBackend::State::AuthenticationFailed);
    // Only the start is compared, since each server may add its own words after it.
    QVERIFY2(viewer.reasons[end].startsWith(
                 QLatin1String("Authentication failed: the server refused the password")),
             qPrintable(viewer.reasons[end]));
    // The reason may be shown or logged, so it must not carry the password that was tried.
    QVERIFY(!viewer.reasons[end].contains(QLatin1String("wrong-one")));
    // Nothing more is tried with the refused password.
    const int changes = viewer.states.size();
    QTest::qWait(noRetryWindowMs);
    // Counting the changes also catches a retry that failed again and came back to the same state,
    // which comparing the state alone would miss.
    QCOMPARE(viewer.states.size(), changes);

    // Asked again, the user gives the right one.
    settings.password = password;
    // The same backend is used again: the new password has to be set before the connection is
    // asked for.
    viewer.backend->setSettings(settings);
    viewer.backend->connectToServer();
    // The current state is polled here, because firstEnd would still return the earlier failure.
    QTRY_COMPARE_WITH_TIMEOUT(viewer.backend->state(), RfbBackend::State::Connected,
                              korvane::test::generousWaitMs);
    viewer.backend->disconnectFromServer();
}

// The moc include after this is needed because the Q_OBJECT class is defined in a .cpp file.
QTEST_MAIN(tst_remote_auth)
#include "tst_remote_auth.moc"
