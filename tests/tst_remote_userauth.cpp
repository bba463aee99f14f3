// SPDX-FileCopyrightText: 2026 The KorvaneGraphics authors
// SPDX-License-Identifier: BSD-3-Clause

// User names with passwords: VeNCrypt Plain against a scripted server that checks the bytes it
// is sent, and Xvnc's Plain, TLSPlain and X509Plain, which check them with PAM.

#include "RemoteFixture.h"
#include "ScriptedServer.h"

#include <korvane/RfbBackend.h>

#include <QApplication>
#include <QLoggingCategory>
#include <QMutex>
#include <QTest>

#include <memory>

using korvane::RfbBackend;
using remotetest::be32;
using remotetest::keepRemoteMessages;
using remotetest::remoteLog;
using remotetest::RfbServer;
using remotetest::ScriptedPeer;
using remotetest::ScriptedServer;
using remotetest::Viewer;

namespace {

// Logs in with a user name and password over RFB and checks both what the server was sent and what
// the backend reports. One test talks to vencryptPlainServer, a script that plays the server's
// half of the handshake and stores the bytes in a Received, which the test body reads under the
// same mutex. The other starts a real Xvnc for each Plain type and judges by the backend's state,
// its reason and Xvnc's log. Each test function fills its own settings, starts the server first
// and then a Viewer, and waits for a final state before it looks at anything else.
constexpr std::uint32_t vencryptPlain = 256;

// What a scripted VeNCrypt server was sent.
struct Received
{
    // Held by the script while it fills in the fields and by the test while it compares them.
    QMutex mutex;
    // Stays false when the handshake ends early, which tells "nothing was sent" from "empty
    // strings were sent".
    bool credentials = false; // the lengths, the user name and the password came
    QByteArray userName, password;
};

// VeNCrypt 0.2 offering Plain alone; takes the user "alice" with the password "s3cret pw"
// only, and tells any other why.
void vencryptPlainServer(ScriptedPeer &peer, Received *received)
{
    // The whole exchange is one chain of sends and reads: the first step that fails or brings an
    // unexpected choice returns, leaving received untouched. Security type 19 is VeNCrypt; after
    // the version comes a zero byte to accept it, then a count of one and the single subtype. The
    // client's eight bytes are two big-endian lengths, user name first, so "alice" and "s3cret pw"
    // arrive as 5 and 9 followed by 14 bytes of text.
    int chosen = 0;
    QByteArray version, subtype, lengths, user, password;
    if (!peer.offerSecurity(QByteArray(1, char(19)), &chosen) || chosen != 19
        || !peer.send(QByteArray("\x00\x02", 2)) || !peer.read(2, &version)
        || !peer.send(QByteArray(1, '\0'))
        || !peer.send(QByteArray(1, '\x01') + be32(vencryptPlain)) || !peer.read(4, &subtype)
        || remotetest::readBe32(subtype, 0) != vencryptPlain || !peer.read(8, &lengths)
        || !peer.read(int(remotetest::readBe32(lengths, 0)), &user)
        || !peer.read(int(remotetest::readBe32(lengths, 4)), &password))
        return;
    {
        // Recorded before the verdict is sent, so once the backend reports the result the test
        // finds the fields filled in. The inner block releases the lock before the script goes on
        // to wait for the peer.
        QMutexLocker lock(&received->mutex);
        received->credentials = true;
        received->userName = user;
        received->password = password;
    }
    // Both must match, so a right password under another name is refused as well.
    if (user == "alice" && password == "s3cret pw") {
        peer.finishHandshake();
        peer.waitForClose();
        return;
    }
    // A non-zero result means failure in RFB, and the text follows with its length in front, here
    // 29. The backend is expected to quote this text in its own reason.
    const QByteArray reason("invalid user name or password");
    peer.send(be32(1) + be32(std::uint32_t(reason.size())) + reason);
}

} // namespace

class tst_remote_userauth : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void shouldSendTheUserNameAndPasswordForVeNCryptPlain_data();
    void shouldSendTheUserNameAndPasswordForVeNCryptPlain();
    void shouldGiveXvncTheUserNameForEachPlainType_data();
    void shouldGiveXvncTheUserNameForEachPlainType();

private:
    // Made anew for each data row; holds the certificates and Xvnc.log.
    std::unique_ptr<QTemporaryDir> m_dir;
};

void tst_remote_userauth::initTestCase()
{
    // State travels through signals and test columns as a QVariant, which needs the type
    // registered.
    qRegisterMetaType<RfbBackend::State>();
    // Debug output is switched on because the tests search the kept messages for the password;
    // with it off there would be little to search.
    QLoggingCategory::setFilterRules(QStringLiteral("korvane.remote.debug=true"));
    keepRemoteMessages();
    // A failure in initTestCase() keeps Qt Test from running the test functions, so a missing tool
    // is reported once by name.
    for (const char *tool : {"Xvnc", "xdpyinfo", "openssl"}) {
        if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty())
            QFAIL(qPrintable(QStringLiteral("%1 is not installed").arg(QLatin1String(tool))));
    }
}

void tst_remote_userauth::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
}

void tst_remote_userauth::cleanup()
{
    // Servers and viewers are locals of the test functions and are gone by now, so the directory
    // can be deleted. A top-level widget that is still there means a view outlived its test.
    m_dir.reset();
    QVERIFY(QApplication::topLevelWidgets().isEmpty());
}

void tst_remote_userauth::shouldSendTheUserNameAndPasswordForVeNCryptPlain_data()
{
    QTest::addColumn<QByteArray>("userName");
    QTest::addColumn<QByteArray>("password");
    QTest::addColumn<bool>("requireEncryption");
    QTest::addColumn<RfbBackend::State>("expected");
    QTest::addColumn<QString>("reason"); // how the last reason starts
    QTest::addColumn<bool>("sent"); // the server was sent the two

    using State = RfbBackend::State;
    QTest::newRow("right") << QByteArray("alice") << QByteArray("s3cret pw") << false
                           << State::Connected << QStringLiteral("Connected to") << true;
    // The prefix runs on into the quoted server text, so the row also checks that the script's own
    // words reach the user.
    const QString refused = QStringLiteral("Authentication failed: the server refused the user "
                                           "name or password (\u201cinvalid user name or password");
    QTest::newRow("wrong password") << QByteArray("alice") << QByteArray("guess") << false
                                    << State::AuthenticationFailed << refused << true;
    // UTF-8, as VeNCrypt has it.
    QTest::newRow("another user") << QByteArray("j\xc3\xbcrgen") << QByteArray("s3cret pw") << false
                                  << State::AuthenticationFailed << refused << true;
    // The rows with a missing half expect the backend to stop by itself: the reason names which
    // half is missing, and the server must have recorded nothing.
    QTest::newRow("no user name") << QByteArray() << QByteArray("s3cret pw") << false
                                  << State::AuthenticationFailed
                                  << QStringLiteral("Authentication failed: the server asks for a "
                                                    "user name and password, and no user name")
                                  << false;
    QTest::newRow("no password") << QByteArray("alice") << QByteArray() << false
                                 << State::AuthenticationFailed
                                 << QStringLiteral("Authentication failed: the server asks for a "
                                                   "user name and password, and no password")
                                 << false;
    // Plain is not encrypted: refused before either is sent.
    QTest::newRow("encryption required")
        << QByteArray("alice") << QByteArray("s3cret pw") << true << State::Refused
        << QStringLiteral("The server offers no encrypted session") << false;
}

void tst_remote_userauth::shouldSendTheUserNameAndPasswordForVeNCryptPlain()
{
    QFETCH(QByteArray, userName);
    QFETCH(QByteArray, password);
    QFETCH(bool, requireEncryption);
    QFETCH(RfbBackend::State, expected);
    QFETCH(QString, reason);
    QFETCH(bool, sent);

    // Declared before the server, so it is destroyed after it: the script holds a reference to it.
    Received received;
    ScriptedServer server;
    QVERIFY(
        server.start([&received](ScriptedPeer &peer) { vencryptPlainServer(peer, &received); }));
    RfbBackend::Settings settings;
    settings.userName = userName;
    settings.password = password;
    settings.requireEncryption = requireEncryption;
    // The log is shared by all rows; remembering its size limits the later search to this row's
    // lines.
    const int logged = remoteLog().size();
    Viewer viewer(server.url(), settings);
    viewer.backend->connectToServer();
    QTRY_COMPARE_WITH_TIMEOUT(viewer.backend->state(), expected, 10000);
    QVERIFY2(viewer.backend->stateReason().startsWith(reason),
             qPrintable(viewer.backend->stateReason()));
    {
        QMutexLocker lock(&received.mutex);
        QCOMPARE(received.credentials, sent);
        if (sent) {
            QCOMPARE(received.userName, userName);
            QCOMPARE(received.password, password);
        }
    }
    // Neither in a reason nor anywhere in the log, libvncclient's messages included.
    const QStringList log = remoteLog().mid(logged);
    // Guards the search below from passing merely because nothing was logged.
    QVERIFY(log.size() > 3);
    for (const QByteArray &secret : {userName, password}) {
        // Every string contains the empty string, so an empty value would fail the checks below.
        if (secret.isEmpty())
            continue;
        for (const QString &why : qAsConst(viewer.reasons))
            QVERIFY2(!why.contains(QString::fromUtf8(secret)), qPrintable(why));
        for (const QString &line : log)
            QVERIFY2(!line.contains(QString::fromUtf8(secret)), qPrintable(line));
    }
    // The session is ended before the server is stopped, and the connections are counted after
    // both, when no further attempt can add to them.
    viewer.backend->disconnectFromServer();
    server.stop();
    // A refused user name is not tried again.
    if (expected == RfbBackend::State::AuthenticationFailed)
        QCOMPARE(server.connections(), 1);
}

void tst_remote_userauth::shouldGiveXvncTheUserNameForEachPlainType_data()
{
    QTest::addColumn<QString>("security"); // Xvnc's -SecurityTypes
    QTest::addColumn<bool>("certificate"); // X.509, with the test's CA
    // Xvnc checks the user name and the password with PAM, and no user here has a password
    // (the tests create none): it refuses them, after it has been sent them. Without a user
    // name the backend sends nothing and says why.
    QTest::newRow("Plain") << QStringLiteral("Plain") << false;
    QTest::newRow("TLSPlain") << QStringLiteral("TLSPlain") << false;
    QTest::newRow("X509Plain") << QStringLiteral("X509Plain") << true;
}

void tst_remote_userauth::shouldGiveXvncTheUserNameForEachPlainType()
{
    QFETCH(QString, security);
    QFETCH(bool, certificate);
    RfbServer::Options options;
    options.security = security;
    options.tcp = true;
    // Xvnc lets only the listed users log in with the Plain types, so alice has to be on the list
    // for her password to get as far as PAM.
    options.xvncArguments << QStringLiteral("-PlainUsers") << QStringLiteral("alice");
    RfbBackend::Settings settings;
    if (certificate) {
        // Xvnc gets the certificate and its key, the backend only the CA to check them against.
        QVERIFY(remotetest::makeTestCertificates(m_dir->path()));
        options.certFile = m_dir->filePath(QStringLiteral("cert.pem"));
        options.keyFile = m_dir->filePath(QStringLiteral("key.pem"));
        settings.caFile = m_dir->filePath(QStringLiteral("ca.pem"));
        settings.tlsHostName = QStringLiteral("localhost");
    } else {
        settings.acceptUnverified = true; // TLSPlain is anonymous TLS
    }
    RfbServer server(m_dir->path());
    QVERIFY(server.start(options));

    // No user name: nothing is sent.
    settings.password = "s3cret pw";
    {
        // The inner scope ends this viewer before the second one connects. Both attempts finish in
        // AuthenticationFailed, so it is the reason that tells them apart.
        Viewer viewer(server.url(), settings);
        viewer.backend->connectToServer();
        QTRY_COMPARE_WITH_TIMEOUT(viewer.backend->state(), RfbBackend::State::AuthenticationFailed,
                                  10000);
        QVERIFY2(viewer.backend->stateReason().contains(QLatin1String("no user name")),
                 qPrintable(viewer.backend->stateReason()));
    }
    // With one: Xvnc's PAM refuses it, and the session says so.
    settings.userName = "alice";
    Viewer viewer(server.url(), settings);
    viewer.backend->connectToServer();
    QTRY_COMPARE_WITH_TIMEOUT(viewer.backend->state(), RfbBackend::State::AuthenticationFailed,
                              15000);
    QVERIFY2(viewer.backend->stateReason().startsWith(
                 QLatin1String("Authentication failed: the server refused the user name or "
                               "password")),
             qPrintable(viewer.backend->stateReason()));
    QVERIFY2(!viewer.backend->stateReason().contains(QLatin1String("no user name")),
             qPrintable(viewer.backend->stateReason()));
    QFile log(m_dir->filePath(QStringLiteral("Xvnc.log")));
    QVERIFY(log.open(QIODevice::ReadOnly));
    const QByteArray xvncLog = log.readAll();
    // Looks for the first word alone, which also finds a password that was cut at the space.
    QVERIFY2(!xvncLog.contains("s3cret"), xvncLog.constData());
}

QTEST_MAIN(tst_remote_userauth)
#include "tst_remote_userauth.moc"
