// SPDX-FileCopyrightText: 2026 The KorvaneGraphics authors
// SPDX-License-Identifier: BSD-3-Clause

// RfbBackend against a server that cannot resize (x11vnc on Xvfb), and against Xvnc's TLS
// security types with certificates the test makes.

#include "RemoteFixture.h"

#include <QApplication>
#include <QTest>

using korvane::RfbBackend;
using remotetest::EventLog;
using remotetest::paintRoot;
using remotetest::RfbServer;
using remotetest::Viewer;

Q_DECLARE_METATYPE(RfbBackend::Settings)

class tst_remote_peers : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void shouldFitAServerThatCannotResize();
    void shouldKeepToTheSecuritySettings_data();
    void shouldKeepToTheSecuritySettings();

private:
    bool makeCertificates();

    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<QTemporaryDir> m_certificates;
    std::unique_ptr<RfbServer> m_server;
};

void tst_remote_peers::initTestCase()
{
    qRegisterMetaType<RfbBackend::State>();
    for (const char *tool : {"Xvnc", "Xvfb", "x11vnc", "xdotool", "xev", "xsetroot", "openssl"}) {
        if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty())
            QFAIL(qPrintable(QStringLiteral("%1 is not installed").arg(QLatin1String(tool))));
    }
    QVERIFY(makeCertificates());
}

bool tst_remote_peers::makeCertificates()
{
    m_certificates = std::make_unique<QTemporaryDir>();
    return remotetest::makeTestCertificates(m_certificates->path());
}

void tst_remote_peers::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
}

void tst_remote_peers::cleanup()
{
    m_server.reset();
    m_dir.reset();
    QVERIFY(QApplication::topLevelWidgets().isEmpty());
}

void tst_remote_peers::shouldFitAServerThatCannotResize()
{
    RfbServer::Options options;
    options.x11vnc = true;
    options.tcp = true;
    options.size = QSize(640, 360);
    m_server = std::make_unique<RfbServer>(m_dir->path());
    QVERIFY(m_server->start(options));
    paintRoot(m_server->display(), QStringLiteral("#ff0000"));

    Viewer viewer(m_server->url(), {}, QSize(400, 300));
    viewer.backend->connectToServer();
    QTRY_COMPARE_WITH_TIMEOUT(viewer.backend->state(), RfbBackend::State::Connected, 10000);
    // 640x360 into 400x300: 400x225, 37 rows of grey above and 38 below.
    QTRY_COMPARE_WITH_TIMEOUT(viewer.shown().pixelColor(200, 150), QColor(255, 0, 0), 10000);
    const QColor grey(0x40, 0x40, 0x40);
    for (const QPoint &p : {QPoint(200, 0), QPoint(200, 36), QPoint(0, 299), QPoint(399, 262)})
        QCOMPARE(viewer.shown().pixelColor(p), grey);
    for (const QPoint &p : {QPoint(0, 37), QPoint(399, 261)})
        QCOMPARE(viewer.shown().pixelColor(p), QColor(255, 0, 0));
    QCOMPARE(remotetest::screenSizeOf(m_server->display()), QSize(640, 360));

    // A click lands on the X pixel that the view shows under it.
    EventLog events(m_server->display());
    QVERIFY(events.waitUntilListening());
    const struct
    {
        QPoint view;
        QPoint x;
    } clicks[] = {{QPoint(100, 150), QPoint(160, 180)}, // (150 - 37) * 360 / 225 = 180.8
                  {QPoint(0, 37), QPoint(0, 0)},
                  {QPoint(399, 261), QPoint(638, 358)},
                  {QPoint(10, 5), QPoint(16, 0)}}; // the grey maps to the nearest edge
    QStringList expected;
    for (const auto &click : clicks) {
        QTest::mouseClick(viewer.view.get(), Qt::LeftButton, Qt::NoModifier, click.view);
        QTRY_COMPARE_WITH_TIMEOUT(remotetest::pointerOn(m_server->display()), click.x, 10000);
        expected << QStringLiteral("ButtonPress 1 at %1,%2").arg(click.x.x()).arg(click.x.y())
                 << QStringLiteral("ButtonRelease 1 at %1,%2").arg(click.x.x()).arg(click.x.y());
    }
    QTRY_COMPARE_WITH_TIMEOUT(events.buttons(), expected, 10000);

    // The view's new size is fitted again.
    viewer.view->resize(300, 400);
    // 640x360 into 300x400: 300x169, 115 rows of grey above.
    QTRY_COMPARE_WITH_TIMEOUT(viewer.shown().pixelColor(150, 114), grey, 10000);
    QCOMPARE(viewer.shown().pixelColor(150, 115), QColor(255, 0, 0));
    QCOMPARE(viewer.shown().pixelColor(150, 200), QColor(255, 0, 0));
    QVERIFY(viewer.backend->isConnected());
}

void tst_remote_peers::shouldKeepToTheSecuritySettings_data()
{
    QTest::addColumn<QString>("security"); // Xvnc's -SecurityTypes
    QTest::addColumn<RfbBackend::Settings>("settings");
    QTest::addColumn<RfbBackend::State>("expected");
    QTest::addColumn<QString>("reason"); // how the reason starts

    const QString ca = m_certificates->filePath(QStringLiteral("ca.pem"));
    RfbBackend::Settings verified;
    verified.caFile = ca;
    QTest::newRow("certificate from the given CA")
        << QStringLiteral("X509None") << verified << RfbBackend::State::Connected
        << QStringLiteral("Connected to");

    RfbBackend::Settings encryptedWithPassword = verified;
    encryptedWithPassword.password = "secret12";
    encryptedWithPassword.requireEncryption = true;
    QTest::newRow("certificate and password, encryption required")
        << QStringLiteral("X509Vnc") << encryptedWithPassword << RfbBackend::State::Connected
        << QStringLiteral("Connected to");

    QTest::newRow("certificate from a CA the system does not know")
        << QStringLiteral("X509None") << RfbBackend::Settings() << RfbBackend::State::Refused
        << QStringLiteral("The secure session could not be set up");

    RfbBackend::Settings otherHost = verified;
    otherHost.tlsHostName = QStringLiteral("elsewhere.example");
    QTest::newRow("certificate for another host")
        << QStringLiteral("X509None") << otherHost << RfbBackend::State::Refused
        << QStringLiteral("The secure session could not be set up");

    QTest::newRow("anonymous TLS by default")
        << QStringLiteral("TLSNone") << RfbBackend::Settings() << RfbBackend::State::Refused
        << QStringLiteral("The server's identity cannot be verified");

    RfbBackend::Settings unverified;
    unverified.acceptUnverified = true;
    unverified.requireEncryption = true;
    QTest::newRow("anonymous TLS when accepted")
        << QStringLiteral("TLSNone") << unverified << RfbBackend::State::Connected
        << QStringLiteral("Connected to");

    RfbBackend::Settings encrypted;
    encrypted.requireEncryption = true;
    QTest::newRow("no encryption when it is required")
        << QStringLiteral("None") << encrypted << RfbBackend::State::Refused
        << QStringLiteral("The server offers no encrypted session");

    RfbBackend::Settings withPassword = encrypted;
    withPassword.password = "secret12";
    QTest::newRow("no password sent unencrypted when encryption is required")
        << QStringLiteral("VncAuth") << withPassword << RfbBackend::State::Refused
        << QStringLiteral("The server offers no encrypted session");
}

void tst_remote_peers::shouldKeepToTheSecuritySettings()
{
    QFETCH(QString, security);
    QFETCH(RfbBackend::Settings, settings);
    QFETCH(RfbBackend::State, expected);
    QFETCH(QString, reason);

    RfbServer::Options options;
    options.tcp = true; // the certificate names 127.0.0.1
    options.security = security;
    options.certFile = m_certificates->filePath(QStringLiteral("cert.pem"));
    options.keyFile = m_certificates->filePath(QStringLiteral("key.pem"));
    if (security.contains(QLatin1String("Vnc"))) {
        options.passwordFile = m_dir->filePath(QStringLiteral("passwd"));
        QVERIFY(remotetest::writeVncPasswordFile(options.passwordFile, "secret12"));
    }
    m_server = std::make_unique<RfbServer>(m_dir->path());
    QVERIFY(m_server->start(options));

    Viewer viewer(m_server->url(), settings);
    viewer.backend->connectToServer();
    QTRY_COMPARE_WITH_TIMEOUT(viewer.backend->state(), expected, 10000);
    QVERIFY2(viewer.backend->stateReason().startsWith(reason),
             qPrintable(viewer.backend->stateReason()));
    if (expected == RfbBackend::State::Connected)
        QTRY_VERIFY_WITH_TIMEOUT(viewer.backend->getCurrentImage().first, 10000);
    else
        QVERIFY(viewer.notifications.isEmpty());
}

QTEST_MAIN(tst_remote_peers)
#include "tst_remote_peers.moc"
