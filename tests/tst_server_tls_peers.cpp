// SPDX-FileCopyrightText: 2026 The KorvaneGraphics authors
// SPDX-License-Identifier: BSD-3-Clause

// korvane-render-server's VeNCrypt seen by viewers that are not ours and by RfbBackend:
// TigerVNC's vncviewer and gvncviewer show the scene through TLS under Xvfb, RfbBackend keeps
// to its CA file and to required encryption, a relay sees neither pixels nor password in the
// encrypted stream (and sees the pixels without TLS), and on an address that is not a
// loopback one, in a network namespace of the test's own, only encrypted types are offered.

#include "DelayRelay.h"
#include "ServerProcess.h"
#include "TlsFixture.h"

#include <korvane/RfbBackend.h>

#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <thread>

using korvane::RfbBackend;
using korvane::test::anonymousFiniteFieldDhAllowed;
using korvane::test::DelayRelay;
using korvane::test::ServerProcess;
using korvane::test::TestCertificate;

Q_DECLARE_METATYPE(RfbBackend::Settings)
Q_DECLARE_METATYPE(RfbBackend::State)

namespace {

constexpr int waitMs = 30000;
const QByteArray password = "Pw4tls!";
// The scene's background at the framebuffer's top and bottom rows.
const QColor backgroundTop(69, 79, 97);
const QColor backgroundBottom(204, 209, 217);

// Runs a program to its end: its exit status, -1 when it did not end in time.
int run(const QString &program, const QStringList &arguments, QByteArray *output = nullptr,
        const QByteArray &input = QByteArray(), const QString &display = QString())
{
    QProcess process;
    if (!display.isEmpty()) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DISPLAY"), display);
        process.setProcessEnvironment(env);
    }
    process.start(program, arguments);
    if (!process.waitForStarted(10000))
        return -1;
    if (!input.isNull())
        process.write(input);
    process.closeWriteChannel();
    if (!process.waitForFinished(waitMs)) {
        process.kill();
        process.waitForFinished();
        return -1;
    }
    if (output)
        *output = process.readAllStandardOutput();
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

// An X screen of its own, which picks its display number itself.
class XServer
{
public:
    ~XServer()
    {
        m_process.terminate();
        if (!m_process.waitForFinished(10000))
            m_process.kill();
    }
    bool start()
    {
        m_process.start(QStringLiteral("Xvfb"),
                        {"-displayfd", "1", "-screen", "0", "1280x900x24", "-nolisten", "tcp"});
        if (!m_process.waitForStarted(10000))
            return false;
        QElapsedTimer timer;
        timer.start();
        while (display.isEmpty() && timer.elapsed() < waitMs) {
            m_process.waitForReadyRead(100);
            const QString number = QString::fromLatin1(m_process.readAllStandardOutput()).trimmed();
            if (!number.isEmpty())
                display = QLatin1Char(':') + number;
        }
        return !display.isEmpty();
    }
    QString display;

private:
    QProcess m_process;
};

// A program on the X screen, stopped by its PID at the end.
class XClient
{
public:
    ~XClient() { stop(); }
    bool start(const QString &display, const QString &program, const QStringList &arguments)
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DISPLAY"), display);
        m_process.setProcessEnvironment(env);
        m_process.setProcessChannelMode(QProcess::MergedChannels);
        m_process.start(program, arguments);
        return m_process.waitForStarted(10000);
    }
    void stop()
    {
        if (m_process.state() == QProcess::NotRunning)
            return;
        m_process.terminate();
        if (!m_process.waitForFinished(10000)) {
            m_process.kill();
            m_process.waitForFinished();
        }
    }
    bool running() const { return m_process.state() == QProcess::Running; }
    QByteArray output() { return m_process.readAll(); }

private:
    QProcess m_process;
};

// An XWD dump (xwd's ZPixmap at 32 bits per pixel, as Xvfb's 24-bit screen gives) as an image.
QImage readXwd(const QByteArray &dump)
{
    const auto field = [&](int index) {
        const auto *p = reinterpret_cast<const uchar *>(dump.constData()) + 4 * index;
        return quint32(p[0]) << 24 | quint32(p[1]) << 16 | quint32(p[2]) << 8 | quint32(p[3]);
    };
    if (dump.size() < 100 || field(1) != 7 || field(2) != 2 || field(11) != 32)
        return QImage();
    const int width = int(field(4)), height = int(field(5));
    const bool bigEndian = field(7) != 0;
    const qsizetype bytesPerLine = field(12);
    const qsizetype start = qsizetype(field(0)) + 12 * qsizetype(field(19));
    if (width <= 0 || height <= 0 || start + bytesPerLine * height > dump.size())
        return QImage();
    const quint32 masks[3] = {field(14), field(15), field(16)};
    QImage image(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y) {
        const auto *row
            = reinterpret_cast<const uchar *>(dump.constData()) + start + bytesPerLine * y;
        for (int x = 0; x < width; ++x) {
            const uchar *p = row + 4 * x;
            const quint32 pixel = bigEndian
                ? quint32(p[0]) << 24 | quint32(p[1]) << 16 | quint32(p[2]) << 8 | p[3]
                : quint32(p[3]) << 24 | quint32(p[2]) << 16 | quint32(p[1]) << 8 | p[0];
            int channels[3];
            for (int c = 0; c < 3; ++c) {
                const quint32 mask = masks[c];
                channels[c] = mask ? int((pixel & mask) >> __builtin_ctz(mask)) : 0;
            }
            image.setPixel(x, y, qRgb(channels[0], channels[1], channels[2]));
        }
    }
    return image;
}

bool near(const QColor &a, const QColor &b)
{
    return qAbs(a.red() - b.red()) <= 8 && qAbs(a.green() - b.green()) <= 8
        && qAbs(a.blue() - b.blue()) <= 8;
}

// Whether the window whose name contains @p name shows the scene's framebuffer: its
// background's top and bottom rows at the left edge.
bool windowShowsTheScene(const QString &display, const QString &name, QString *seen)
{
    QByteArray ids;
    if (run(QStringLiteral("xdotool"), {"search", "--name", name}, &ids, QByteArray(), display) != 0
        || ids.trimmed().isEmpty())
        return false;
    for (const QByteArray &id : ids.trimmed().split('\n')) {
        QByteArray dump;
        run(QStringLiteral("xwd"), {"-silent", "-id", QString::fromLatin1(id)}, &dump, QByteArray(),
            display);
        const QImage image = readXwd(dump);
        if (image.width() < 100 || image.height() < 100)
            continue;
        // A viewer may have a menu bar above the framebuffer (gvncviewer has).
        int firstRow = 0;
        while (firstRow < 60 && !near(image.pixelColor(2, firstRow), backgroundTop))
            ++firstRow;
        const QColor top = image.pixelColor(2, qMin(firstRow, image.height() - 1)),
                     bottom = image.pixelColor(2, image.height() - 3);
        *seen = QStringLiteral("%1x%2, corners %3 %4")
                    .arg(image.width())
                    .arg(image.height())
                    .arg(top.name(), bottom.name());
        if (near(top, backgroundTop) && near(bottom, backgroundBottom))
            return true;
    }
    return false;
}

// Waits, within waitMs and while @p viewer runs, until its window @p name shows the scene.
bool viewerShowsTheScene(const QString &display, const QString &name, const XClient &viewer,
                         QString *seen)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < waitMs && viewer.running()) {
        if (windowShowsTheScene(display, name, seen))
            return true;
        QTest::qWait(200);
    }
    return false;
}

// The VNC password file that TigerVNC's viewer and vncsnapshot read.
bool makeVncPasswordFile(const QString &path)
{
    QByteArray obfuscated;
    if (run(QStringLiteral("vncpasswd"), {"-f"}, &obfuscated, password + '\n') != 0)
        return false;
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(obfuscated) == obfuscated.size();
}

QString writePasswordFile(const QTemporaryDir &dir)
{
    const QString path = dir.filePath(QStringLiteral("password"));
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    file.write(password + '\n');
    file.close();
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner);
    return path;
}

// A server on a loopback port of 5900 or more, for gvncviewer, which takes a display number.
bool startOnDisplayPort(ServerProcess &server, const QStringList &arguments)
{
    for (int attempt = 0; attempt < 50; ++attempt) {
        const int port = 5900 + int(QRandomGenerator::global()->bounded(100));
        if (server.start(QStringList {"--listen", QStringLiteral("127.0.0.1:%1").arg(port)}
                         + arguments))
            return true;
    }
    return false;
}

// Whether the bytes hold @p pixel (R, G, B, then a byte of padding, as libvncclient asks for
// them) @p count times in a row.
bool holdsRunOf(const std::string &bytes, const QColor &pixel, int count)
{
    const char rgb[3] = {char(pixel.red()), char(pixel.green()), char(pixel.blue())};
    for (std::size_t at = bytes.find(rgb, 0, 3); at != std::string::npos;
         at = bytes.find(rgb, at + 1, 3)) {
        int run = 0;
        while (run < count && at + 4 * std::size_t(run) + 3 <= bytes.size()
               && bytes.compare(at + 4 * std::size_t(run), 3, rgb, 3) == 0)
            ++run;
        if (run >= count)
            return true;
    }
    return false;
}

// Runs @p work on a thread of its own inside the network namespace @p name.
bool inNamespace(const QString &name, const std::function<void()> &work)
{
    bool entered = false;
    std::thread thread([&] {
        const int fd = open(qPrintable(QStringLiteral("/run/netns/") + name), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            return;
        entered = setns(fd, CLONE_NEWNET) == 0;
        close(fd);
        if (entered)
            work();
    });
    thread.join();
    return entered;
}

// The security types that the server at @p host:@p port offers an RFB 3.8 client.
QList<int> offeredTypes(const char *host, int port)
{
    QList<int> types;
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons(quint16(port));
    inet_pton(AF_INET, host, &address.sin_addr);
    timeval timeout {10, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    char version[12];
    unsigned char count = 0, list[255];
    if (::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0
        && recv(fd, version, 12, MSG_WAITALL) == 12 && send(fd, "RFB 003.008\n", 12, 0) == 12
        && recv(fd, &count, 1, 0) == 1 && count > 0 && recv(fd, list, count, MSG_WAITALL) == count)
        for (int i = 0; i < count; ++i)
            types << list[i];
    close(fd);
    return types;
}

} // namespace

class tst_ServerTlsPeers : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void vncviewerShowsTheSceneOverTls_data();
    void vncviewerShowsTheSceneOverTls();
    void gvncviewerShowsTheSceneOverTls();
    void rfbBackendKeepsToItsSecuritySettings_data();
    void rfbBackendKeepsToItsSecuritySettings();
    void theRelayedBytesAreEncrypted_data();
    void theRelayedBytesAreEncrypted();
    void offNetworkOnlyEncryptedTypesAreOffered();

private:
    QTemporaryDir m_dir;
    TestCertificate m_certificate;
    QString m_passwordFile;
    QString m_vncPasswordFile;
};

void tst_ServerTlsPeers::initTestCase()
{
    for (const char *program :
         {"vncviewer", "gvncviewer", "vncpasswd", "vncsnapshot", "Xvfb", "xdotool", "xwd"}) {
        if (QStandardPaths::findExecutable(QLatin1String(program)).isEmpty())
            QFAIL(qPrintable(QStringLiteral("%1 is missing; make test installs it").arg(program)));
    }
    QVERIFY(m_dir.isValid());
    QVERIFY2(m_certificate.make(m_dir), qPrintable(m_certificate.error));
    m_passwordFile = writePasswordFile(m_dir);
    m_vncPasswordFile = m_dir.filePath(QStringLiteral("password.vnc"));
    QVERIFY(makeVncPasswordFile(m_vncPasswordFile));
}

void tst_ServerTlsPeers::vncviewerShowsTheSceneOverTls_data()
{
    QTest::addColumn<bool>("certificate"); // the server has one: X.509, else anonymous TLS
    QTest::addColumn<bool>("withPassword");
    QTest::addColumn<QString>("securityType"); // the only type the viewer takes

    QTest::newRow("X509Vnc") << true << true << "X509Vnc";
    QTest::newRow("X509None") << true << false << "X509None";
    QTest::newRow("TLSVnc") << false << true << "TLSVnc";
    QTest::newRow("TLSNone") << false << false << "TLSNone";
}

void tst_ServerTlsPeers::vncviewerShowsTheSceneOverTls()
{
    QFETCH(bool, certificate);
    QFETCH(bool, withPassword);
    QFETCH(QString, securityType);

    XServer x;
    QVERIFY2(x.start(), "Xvfb started");
    QStringList arguments {"--listen", "127.0.0.1:0", "--size", "640x400", "--no-web"};
    if (certificate)
        arguments << "--tls-cert" << m_certificate.cert << "--tls-key" << m_certificate.key;
    if (withPassword)
        arguments << "--password-file" << m_passwordFile;
    ServerProcess server;
    QVERIFY(server.start(arguments));

    QStringList viewerArguments {"-SecurityTypes", securityType, "-AutoSelect=0",
                                 "-PreferredEncoding=ZRLE", "-Shared=1"};
    if (certificate)
        viewerArguments << "-X509CA" << m_certificate.cert;
    if (withPassword)
        viewerArguments << "-passwd" << m_vncPasswordFile;
    XClient viewer;
    QVERIFY(viewer.start(x.display, QStringLiteral("vncviewer"),
                         viewerArguments << QStringLiteral("127.0.0.1::%1").arg(server.port)));
    QVERIFY(server.waitForLine(QRegularExpression(QStringLiteral(" connected$"))));
    QString seen;
    const bool shown
        = viewerShowsTheScene(x.display, QStringLiteral("korvane-render-server"), viewer, &seen);
    QVERIFY2(shown,
             qPrintable(seen + QLatin1Char('\n') + QString::fromLocal8Bit(viewer.output())
                        + server.errors()));
    const QByteArray log = viewer.output();
    QVERIFY2(!log.contains("rror"), log.constData());
    viewer.stop();
    QVERIFY(server.waitForLine(QRegularExpression(QStringLiteral(" left$"))));
    QCOMPARE(server.stop(), 0);
}

void tst_ServerTlsPeers::gvncviewerShowsTheSceneOverTls()
{
    // gvncviewer prefers VeNCrypt to None even where None comes first; it has no option for
    // a CA file (it reads the user's and the system's), so anonymous TLS here.
    XServer x;
    QVERIFY2(x.start(), "Xvfb started");
    ServerProcess server;
    QVERIFY(startOnDisplayPort(server, {"--size", "640x400", "--no-web"}));
    XClient viewer;
    QVERIFY(
        viewer.start(x.display, QStringLiteral("gvncviewer"),
                     {"--gtk-vnc-debug", QStringLiteral("127.0.0.1:%1").arg(server.port - 5900)}));
    QVERIFY(server.waitForLine(QRegularExpression(QStringLiteral(" connected$"))));
    if (!anonymousFiniteFieldDhAllowed()) {
        // gvncviewer's anonymous TLS offers finite-field DH alone, which this machine's GnuTLS
        // policy has turned off: no program here can agree on it. The server says why it
        // dropped the viewer, and goes on.
        QVERIFY(server.waitForLine(QRegularExpression(
            QStringLiteral("dropped: TLS handshake failed: No supported cipher suites"))));
        QByteArray log;
        QTRY_VERIFY_WITH_TIMEOUT((log += viewer.output()).contains("Failed to complete handshake"),
                                 waitMs);
        viewer.stop();
        QCOMPARE(server.stop(), 0);
        return;
    }
    QString seen;
    const bool shown = viewerShowsTheScene(x.display, QStringLiteral("GVncViewer"), viewer, &seen);
    const QByteArray log = viewer.output();
    QVERIFY2(shown, qPrintable(seen));
    QVERIFY2(log.contains("Completed TLS setup"), log.right(2000).constData());
    viewer.stop();
    QCOMPARE(server.stop(), 0);
}

void tst_ServerTlsPeers::rfbBackendKeepsToItsSecuritySettings_data()
{
    QTest::addColumn<bool>("certificate"); // the server has one, else anonymous TLS
    QTest::addColumn<RfbBackend::Settings>("settings");
    QTest::addColumn<RfbBackend::State>("expected");
    QTest::addColumn<QString>("reason"); // how the backend's reason starts

    // The server lists VNC authentication before VeNCrypt for a peer on this machine.
    RfbBackend::Settings verified;
    verified.password = password;
    verified.caFile = m_certificate.cert;
    verified.requireEncryption = true;
    QTest::newRow("certificate from the CA file, encryption required")
        << true << verified << RfbBackend::State::Connected << "Connected to";
    RfbBackend::Settings unknownCa = verified;
    unknownCa.caFile.clear();
    QTest::newRow("certificate from a CA the system does not know")
        << true << unknownCa << RfbBackend::State::Refused
        << "The secure session could not be set up";
    RfbBackend::Settings anonymous;
    anonymous.password = password;
    anonymous.requireEncryption = true;
    QTest::newRow("anonymous TLS not accepted") << false << anonymous << RfbBackend::State::Refused
                                                << "The server's identity cannot be verified";
    anonymous.acceptUnverified = true;
    QTest::newRow("anonymous TLS accepted")
        << false << anonymous << RfbBackend::State::Connected << "Connected to";
    RfbBackend::Settings plain;
    plain.password = password;
    QTest::newRow("no encryption asked for: VNC authentication on loopback")
        << true << plain << RfbBackend::State::Connected << "Connected to";
}

void tst_ServerTlsPeers::rfbBackendKeepsToItsSecuritySettings()
{
    QFETCH(bool, certificate);
    QFETCH(RfbBackend::Settings, settings);
    QFETCH(RfbBackend::State, expected);
    QFETCH(QString, reason);

    QStringList arguments {"--listen", "127.0.0.1:0",     "--size",      "640x400",
                           "--no-web", "--password-file", m_passwordFile};
    if (certificate)
        arguments << "--tls-cert" << m_certificate.cert << "--tls-key" << m_certificate.key;
    ServerProcess server;
    QVERIFY(server.start(arguments));
    auto backend = std::make_shared<RfbBackend>(
        QStringLiteral("vnc://127.0.0.1:%1").arg(server.port), settings);
    backend->postResize(640, 400);
    backend->connectToServer();
    QTRY_COMPARE_WITH_TIMEOUT(backend->state(), expected, waitMs);
    QVERIFY2(backend->stateReason().startsWith(reason), qPrintable(backend->stateReason()));
    if (expected == RfbBackend::State::Connected) {
        QTRY_VERIFY_WITH_TIMEOUT(backend->getCurrentImage().first, waitMs);
        const auto frame = backend->getCurrentImage().first;
        QCOMPARE(frame->width, 640);
        const unsigned char *corner = frame->data.data();
        QVERIFY(near(QColor(corner[0], corner[1], corner[2]), backgroundTop));
    }
    backend.reset();
    QCOMPARE(server.stop(), 0);
    QVERIFY(!server.lines().join(QLatin1Char('\n')).contains(QString::fromLatin1(password)));
    QVERIFY(!server.errors().contains(QString::fromLatin1(password)));
}

void tst_ServerTlsPeers::theRelayedBytesAreEncrypted_data()
{
    QTest::addColumn<bool>("encrypted"); // the client asks for TLS; else VNC authentication

    QTest::newRow("TLS") << true;
    QTest::newRow("plain, the control") << false;
}

void tst_ServerTlsPeers::theRelayedBytesAreEncrypted()
{
    QFETCH(bool, encrypted);

    ServerProcess server;
    QVERIFY(server.start({"--listen", "127.0.0.1:0", "--size", "640x400", "--no-web",
                          "--password-file", m_passwordFile, "--tls-cert", m_certificate.cert,
                          "--tls-key", m_certificate.key}));
    DelayRelay relay(std::chrono::milliseconds(0), server.port);
    relay.record();
    QVERIFY(relay.start());

    RfbBackend::Settings settings;
    settings.password = password;
    settings.encodings = "raw"; // the pixels as they are, each row of background one run
    settings.caFile = m_certificate.cert;
    settings.requireEncryption = encrypted;
    auto backend = std::make_shared<RfbBackend>(
        QStringLiteral("vnc://127.0.0.1:%1").arg(relay.port()), settings);
    backend->postResize(640, 400);
    backend->connectToServer();
    QTRY_VERIFY_WITH_TIMEOUT(backend->getCurrentImage().first, waitMs);
    const auto frame = backend->getCurrentImage().first;
    const QColor corner(frame->data[0], frame->data[1], frame->data[2]);
    QVERIFY2(near(corner, backgroundTop), qPrintable(corner.name()));
    // A whole frame has come through the relay.
    QTRY_VERIFY_WITH_TIMEOUT(relay.bytesToClients() > 640 * 400, waitMs);
    backend.reset();

    const std::string down = relay.recorded(true), up = relay.recorded(false);
    QCOMPARE(holdsRunOf(down, corner, 64), !encrypted);
    const std::string secret = password.toStdString();
    QVERIFY(up.find(secret) == std::string::npos && down.find(secret) == std::string::npos);
    qInfo("%zu bytes to the client, %zu to the server", down.size(), up.size());
    QCOMPARE(server.stop(), 0);
}

void tst_ServerTlsPeers::offNetworkOnlyEncryptedTypesAreOffered()
{
    // A network namespace of the test's own, with a veth pair whose addresses exist only in
    // there: the server listens on one of them, the clients come from inside too.
    const QString name = QStringLiteral("korvane-tls-%1").arg(QCoreApplication::applicationPid());
    const QString host = QStringLiteral("10.213.77.1");
    if (run(QStringLiteral("ip"), {"netns", "add", name}) != 0)
        QSKIP("no network namespace can be made here (CAP_SYS_ADMIN and CAP_NET_ADMIN are "
              "needed); the policy is checked by tst_server_tls's options table");
    const auto cleanup = qScopeGuard([&] { run(QStringLiteral("ip"), {"netns", "del", name}); });
    for (const QStringList &step :
         QList<QStringList> {{"link", "set", "lo", "up"},
                             {"link", "add", "kgtls0", "type", "veth", "peer", "name", "kgtls1"},
                             {"addr", "add", host + "/30", "dev", "kgtls0"},
                             {"addr", "add", "10.213.77.2/30", "dev", "kgtls1"},
                             {"link", "set", "kgtls0", "up"},
                             {"link", "set", "kgtls1", "up"}})
        QCOMPARE(run(QStringLiteral("ip"), QStringList {"-n", name} + step), 0);
    const QStringList launcher {"ip", "netns", "exec", name};

    TestCertificate certificate;
    QVERIFY2(certificate.make(m_dir, QStringLiteral("netns"), "IP:" + host),
             qPrintable(certificate.error));
    const QStringList common {"--listen",       host + ":0",       "--size",       "640x400",
                              "--no-web",       "--password-file", m_passwordFile, "--tls-cert",
                              certificate.cert, "--tls-key",       certificate.key};
    {
        ServerProcess server;
        QVERIFY2(server.start(common, launcher), qPrintable(server.errors()));
        QList<int> types;
        QVERIFY(inNamespace(name, [&] { types = offeredTypes("10.213.77.1", server.port); }));
        QCOMPARE(types, QList<int> {19});

        // A viewer that knows only None and VNC authentication gets nothing.
        const QString snapshot = m_dir.filePath(QStringLiteral("netns.jpg"));
        const int status
            = run(QStringLiteral("ip"),
                  QStringList {"netns", "exec", name, "vncsnapshot", "-quiet", "-allowblank",
                               "-encodings", "raw", "-passwd", m_vncPasswordFile,
                               host + "::" + QString::number(server.port), snapshot});
        QVERIFY(status != 0);
        QVERIFY(!QFile::exists(snapshot));

        // TigerVNC's viewer with X509Vnc gets in and shows the scene.
        XServer x;
        QVERIFY2(x.start(), "Xvfb started");
        XClient viewer;
        QVERIFY(viewer.start(x.display, QStringLiteral("ip"),
                             {"netns", "exec", name, "vncviewer", "-SecurityTypes", "X509Vnc",
                              "-X509CA", certificate.cert, "-passwd", m_vncPasswordFile,
                              host + "::" + QString::number(server.port)}));
        QString seen;
        const bool shown = viewerShowsTheScene(x.display, QStringLiteral("korvane-render-server"),
                                               viewer, &seen);
        QVERIFY2(shown, qPrintable(seen + QString::fromLocal8Bit(viewer.output())));
        viewer.stop();
        QCOMPARE(server.stop(), 0);
    }
    {
        // Allowed outright: the plain type comes after VeNCrypt.
        ServerProcess server;
        QVERIFY(server.start(common + QStringList {"--allow-unencrypted"}, launcher));
        QList<int> types;
        QVERIFY(inNamespace(name, [&] { types = offeredTypes("10.213.77.1", server.port); }));
        QCOMPARE(types, (QList<int> {19, 2}));
        QCOMPARE(server.stop(), 0);
    }
}

QTEST_MAIN(tst_ServerTlsPeers)
#include "tst_server_tls_peers.moc"
