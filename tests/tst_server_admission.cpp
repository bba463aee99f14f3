// SPDX-FileCopyrightText: 2026 The KorvaneGraphics authors
// SPDX-License-Identifier: BSD-3-Clause

// korvane-render-server's front door under attack, on loopback: attackers from 127.0.0.2 (and
// further 127/8 addresses) hold connections at each step of the handshake or in the middle of
// a web request, flood it with connections, or guess passwords, while a viewer (libvncclient, from
// 127.0.0.1) logs in with the right password and waits for its first frame. Each row prints the
// viewer's wait and the server's threads and descriptors; afterwards they are back where they were.
// With KORVANE_ADMISSION_GOALS set (the soak), the goals are checked too: the first frame within 2
// s, the server settled within 10 s of the attack's end.

#include "ProcStatus.h"
#include "RfbTestClient.h"
#include "Sanitizers.h"
#include "ServerProcess.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QSet>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QtTest>

#include <rfb/rfbclient.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <limits>
#include <thread>
#include <vector>

using korvane::test::procStatus;
using korvane::test::ProcStatus;
using korvane::test::RfbTestClient;
using korvane::test::ServerProcess;

extern char **environ;

namespace {

#ifdef KORVANE_UNDER_ASAN
constexpr bool sanitized = true;
#else
constexpr bool sanitized = false;
#endif

const char secret[] = "Pw7-k3y!";
// Generous: the server shares this machine with other tests.
constexpr int firstFrameBoundMs = 60000;
constexpr int settleBoundMs = 60000;
constexpr long long memoryMarginKiB = 24 * 1024;

bool goals()
{
    return qEnvironmentVariableIsSet("KORVANE_ADMISSION_GOALS");
}

void quietClientLog(const char *, ...) { }

char *givePassword(rfbClient *)
{
    return strdup(secret);
}

void countFrame(rfbClient *client)
{
    ++*static_cast<std::atomic<int> *>(rfbClientGetClientData(client, nullptr));
}

// A viewer from 127.0.0.1 (libvncclient, VNC authentication): the milliseconds from its
// connect to its first whole frame, or -1.
qint64 viewerFirstFrameMs(int port)
{
    QElapsedTimer clock;
    clock.start();
    std::atomic<int> frames {0};
    rfbClient *client = rfbGetClient(8, 3, 4);
    free(client->serverHost);
    client->serverHost = strdup("127.0.0.1");
    client->serverPort = port;
    client->appData.encodingsString = "raw";
    client->GetPassword = givePassword;
    client->FinishedFrameBufferUpdate = countFrame;
    rfbClientSetClientData(client, nullptr, &frames);
    // On failure rfbInitClient frees the client itself.
    if (!rfbInitClient(client, nullptr, nullptr))
        return -1;
    while (frames == 0 && clock.elapsed() < firstFrameBoundMs) {
        const int ready = client->buffered > 0 ? 1 : WaitForMessage(client, 100000);
        if (ready < 0 || (ready > 0 && !HandleRFBServerMessage(client)))
            break;
    }
    const qint64 took = frames > 0 ? clock.elapsed() : -1;
    free(client->frameBuffer);
    rfbClientCleanup(client);
    return took;
}

// A non-blocking TCP connection from @p source to 127.0.0.1:port, started.
int openFrom(const char *source, int port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_in from {};
    from.sin_family = AF_INET;
    inet_pton(AF_INET, source, &from.sin_addr);
    sockaddr_in to {};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<std::uint16_t>(port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<sockaddr *>(&from), sizeof from) != 0) {
        ::close(fd);
        return -1;
    }
    ::connect(fd, reinterpret_cast<sockaddr *>(&to), sizeof to);
    return fd;
}

// Attackers' connections, closed with the object.
struct Attack
{
    std::vector<int> fds;
    ~Attack() { end(); }
    void end()
    {
        for (const int fd : fds)
            ::close(fd);
        fds.clear();
    }
    // Waits (bounded) until the connections are made; the server may close some at once.
    int waitConnected(int timeoutMs)
    {
        QElapsedTimer clock;
        clock.start();
        int connected = 0;
        do {
            std::vector<pollfd> polls;
            for (const int fd : fds)
                polls.push_back({fd, POLLOUT, 0});
            ::poll(polls.data(), polls.size(), 50);
            connected = 0;
            for (const pollfd &p : polls)
                connected += (p.revents & POLLOUT) ? 1 : 0;
        } while (connected < int(fds.size()) && clock.elapsed() < timeoutMs);
        return connected;
    }
    void sendAll(const QByteArray &bytes)
    {
        for (const int fd : fds)
            ::send(fd, bytes.constData(), std::size_t(bytes.size()), MSG_NOSIGNAL);
    }
};

QString writePasswordFile(const QTemporaryDir &dir)
{
    const QString path = dir.filePath(QStringLiteral("password"));
    QFile file(path);
    if (file.open(QIODevice::WriteOnly))
        file.write(QByteArray(secret) + '\n');
    return path;
}

bool settled(qint64 pid, const ProcStatus &before)
{
    const ProcStatus now = procStatus(pid);
    return now.threads <= before.threads && now.fds <= before.fds;
}

// One guesser's connection, driven by poll: it answers every challenge with a wrong response
// and reads the result.
struct Guess
{
    int fd = -1;
    QByteArray received;
    bool responded = false;
};

} // namespace

class tst_ServerAdmission : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void aViewerGetsInDuringAnAttack_data();
    void aViewerGetsInDuringAnAttack();
    void aGuesserIsCheckedAtMostTenTimesInThirtySeconds();
    void anUnreadStandardOutputStopsNothing();
    void sixtyFourViewersAreServedAndTheNextIsToldWhy();
    void libvncserverIsReachedOnlyThroughTheFrontDoor();

private:
    bool startServer(ServerProcess &server);
    QTemporaryDir m_dir;
};

void tst_ServerAdmission::initTestCase()
{
    QVERIFY(m_dir.isValid());
    rfbClientLog = quietClientLog;
    rfbClientErr = quietClientLog;
    // A thousand connections of the test's own at once.
    rlimit limit {};
    getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = std::min<rlim_t>(limit.rlim_max, 8192);
    setrlimit(RLIMIT_NOFILE, &limit);
    signal(SIGPIPE, SIG_IGN);
}

bool tst_ServerAdmission::startServer(ServerProcess &server)
{
    return server.start({QStringLiteral("--listen"), QStringLiteral("127.0.0.1:0"),
                         QStringLiteral("--size"), QStringLiteral("320x240"),
                         QStringLiteral("--password-file"), writePasswordFile(m_dir)});
}

void tst_ServerAdmission::aViewerGetsInDuringAnAttack_data()
{
    QTest::addColumn<QString>("act"); // what each attacker's connection does
    QTest::addColumn<int>("count"); // how many connections
    QTest::addColumn<int>("addresses"); // from how many addresses (127.0.0.2 onwards)

    for (const int count : {16, 64, 256}) {
        QTest::addRow("%d silent after connect", count) << "silent" << count << 1;
        QTest::addRow("%d stopped in the version", count) << "half-version" << count << 1;
        QTest::addRow("%d silent after the security type", count) << "after-type" << count << 1;
    }
    QTest::newRow("256 stopped in an HTTP request") << "half-http" << 256 << 1;
    QTest::newRow("256 silent, from eight addresses") << "silent" << 256 << 8;
    QTest::newRow("1000 opened and dropped") << "flood" << 1000 << 1;
}

void tst_ServerAdmission::aViewerGetsInDuringAnAttack()
{
    QFETCH(QString, act);
    QFETCH(int, count);
    QFETCH(int, addresses);

    ServerProcess server;
    QVERIFY(startServer(server));
    // A first viewer warms the server up (encoders, buffers); what it holds then is the
    // figure to come back to.
    QVERIFY(viewerFirstFrameMs(server.port) >= 0);
    QTRY_VERIFY_WITH_TIMEOUT(server.count(QRegularExpression(QStringLiteral(" left$"))) == 1,
                             20000);
    const ProcStatus before = procStatus(server.pid());

    Attack attack;
    for (int i = 0; i < count; ++i) {
        const QByteArray source = "127.0.0." + QByteArray::number(2 + i % addresses);
        attack.fds.push_back(openFrom(source.constData(), server.port));
        QVERIFY(attack.fds.back() >= 0);
    }
    if (act == QLatin1String("half-version"))
        attack.sendAll("RFB 003");
    else if (act == QLatin1String("after-type"))
        attack.sendAll("RFB 003.008\n\x02");
    else if (act == QLatin1String("half-http"))
        attack.sendAll("GET / HTTP/1.1\r\nHost: 127.0");
    const int connected = attack.waitConnected(10000);
    server.lines();
    ProcStatus during = procStatus(server.pid());

    // The viewer logs in while the attack holds (or, for the flood, while it is dropped).
    std::atomic<qint64> took {-2};
    std::thread viewer([&] { took = viewerFirstFrameMs(server.port); });
    if (act == QLatin1String("flood"))
        attack.end();
    QElapsedTimer waiting;
    waiting.start();
    while (took == -2 && waiting.elapsed() < 2 * firstFrameBoundMs) {
        server.lines(); // keeps the server's output flowing
        QTest::qWait(20);
    }
    viewer.join();
    if (act != QLatin1String("flood"))
        during = procStatus(server.pid());
    qInfo("%s: %d of %d connected; the viewer's first frame after %lld ms; server threads %d "
          "before, %d during; descriptors %d before, %d during",
          qPrintable(act), connected, count, (long long)took.load(), before.threads, during.threads,
          before.fds, during.fds);
    QVERIFY2(took >= 0, "the viewer got its first frame");
    if (goals())
        QVERIFY2(took <= 2000, qPrintable(QString::number(took)));
    // No thread for a connection in its handshake: the viewer that has left is the only
    // change.
    QVERIFY2(during.threads <= before.threads + 2, qPrintable(QString::number(during.threads)));

    attack.end();
    QElapsedTimer settling;
    settling.start();
    QTRY_VERIFY_WITH_TIMEOUT((server.lines(), settled(server.pid(), before)), settleBoundMs);
    const qint64 settleMs = settling.elapsed();
    const ProcStatus after = procStatus(server.pid());
    qInfo("settled after %lld ms: %d threads, %d descriptors, %lld KiB resident (%lld KiB "
          "before)",
          (long long)settleMs, after.threads, after.fds, after.rssKiB, before.rssKiB);
    if (goals())
        QVERIFY2(settleMs <= 10000, qPrintable(QString::number(settleMs)));
    // AddressSanitizer's quarantine keeps freed memory resident; LeakSanitizer checks instead.
    if (!sanitized)
        QVERIFY2(after.rssKiB - before.rssKiB < memoryMarginKiB,
                 qPrintable(QString::number(after.rssKiB - before.rssKiB)));
    QCOMPARE(server.stop(), 0);
}

void tst_ServerAdmission::aGuesserIsCheckedAtMostTenTimesInThirtySeconds()
{
    ServerProcess server;
    QVERIFY(startServer(server));
    // As in the attacks above: what the server holds once a viewer has come and gone (its
    // front door's thread starts just after the "listening on" line).
    QVERIFY(viewerFirstFrameMs(server.port) >= 0);
    QTRY_VERIFY_WITH_TIMEOUT(server.count(QRegularExpression(QStringLiteral(" left$"))) == 1,
                             20000);
    const ProcStatus before = procStatus(server.pid());

    // 16 connections at a time from 127.0.0.2, each answering its challenge at once with a
    // wrong response; a connection that has its answer is replaced by a new one.
    std::vector<Guess> guesses(16);
    int failuresAnswered = 0, otherEnds = 0;
    QRandomGenerator random(7);
    std::atomic<qint64> took {-2};
    std::thread viewer;
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < 30000) {
        std::vector<pollfd> polls;
        for (Guess &guess : guesses) {
            if (guess.fd < 0) {
                guess = Guess();
                guess.fd = openFrom("127.0.0.2", server.port);
                QVERIFY(guess.fd >= 0);
                ::send(guess.fd, "RFB 003.008\n\x02", 13, MSG_NOSIGNAL);
            }
            polls.push_back({guess.fd, POLLIN, 0});
        }
        ::poll(polls.data(), polls.size(), 50);
        for (std::size_t i = 0; i < guesses.size(); ++i) {
            Guess &guess = guesses[i];
            if (!(polls[i].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            char buffer[256];
            const ssize_t got = ::recv(guess.fd, buffer, sizeof buffer, 0);
            if (got > 0)
                guess.received.append(buffer, int(got));
            // Version (12), the type list (its count, then VncAuth and VeNCrypt), the
            // challenge (16), then the result.
            const int challengeEnd = guess.received.size() > 12
                ? 13 + int(static_cast<unsigned char>(guess.received.at(12))) + 16
                : std::numeric_limits<int>::max();
            if (!guess.responded && guess.received.size() >= challengeEnd) {
                QByteArray wrong(16, '\0');
                for (char &c : wrong)
                    c = char(random.bounded(256));
                ::send(guess.fd, wrong.constData(), 16, MSG_NOSIGNAL);
                guess.responded = true;
            }
            if (got <= 0) {
                const QByteArray result = guess.received.mid(challengeEnd, 4);
                if (result == QByteArray("\0\0\0\1", 4)
                    && guess.received.contains("authentication failed"))
                    ++failuresAnswered;
                else
                    ++otherEnds;
                ::close(guess.fd);
                guess.fd = -1;
            }
        }
        // A few seconds into the guessing, the right password from another address.
        if (clock.elapsed() > 5000 && !viewer.joinable())
            viewer = std::thread([&] { took = viewerFirstFrameMs(server.port); });
        server.lines();
    }
    for (Guess &guess : guesses)
        ::close(guess.fd);
    viewer.join();
    const ProcStatus during = procStatus(server.pid());
    qInfo("guesses checked in 30 s: %d (%d connections ended otherwise); the right password "
          "from 127.0.0.1 got its first frame after %lld ms; server threads %d before, %d "
          "during",
          failuresAnswered, otherEnds, (long long)took.load(), before.threads, during.threads);
    QVERIFY2(failuresAnswered <= 10, qPrintable(QString::number(failuresAnswered)));
    QVERIFY2(failuresAnswered >= 1, "the guesses are checked");
    QVERIFY2(took >= 0, "the right password gets in meanwhile");
    if (goals())
        QVERIFY2(took <= 2000, qPrintable(QString::number(took)));
    QVERIFY(server.count(QRegularExpression(QStringLiteral("failed to authenticate$")))
            >= failuresAnswered);
    QTRY_VERIFY_WITH_TIMEOUT((server.lines(), settled(server.pid(), before)), settleBoundMs);
    QCOMPARE(server.stop(), 0);
    QVERIFY(!server.lines().join(QLatin1Char('\n')).contains(QLatin1String(secret)));
}

void tst_ServerAdmission::anUnreadStandardOutputStopsNothing()
{
    // The server's standard output is a small pipe that the test never reads after the
    // "listening on" line; every client's lines would fill it many times over. Without the
    // web page, so that no client waits for the server to look at its first bytes.
    int pipeFds[2];
    QVERIFY(::pipe2(pipeFds, O_CLOEXEC) == 0);
    ::fcntl(pipeFds[1], F_SETPIPE_SZ, 4096);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
    const QByteArray program = KORVANE_SERVER_PATH;
    const char *argv[] = {program.constData(), "--listen", "127.0.0.1:0", "--size",
                          "160x120",           "--no-web", nullptr};
    pid_t pid = -1;
    QCOMPARE(posix_spawn(&pid, program.constData(), &actions, nullptr,
                         const_cast<char *const *>(argv), environ),
             0);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeFds[1]);

    QByteArray first;
    QElapsedTimer clock;
    clock.start();
    while (!first.contains('\n') && clock.elapsed() < ServerProcess::startTimeoutMs) {
        pollfd ready {pipeFds[0], POLLIN, 0};
        char c;
        if (::poll(&ready, 1, 100) > 0 && ::read(pipeFds[0], &c, 1) == 1)
            first += c;
    }
    QVERIFY2(first.startsWith("listening on 127.0.0.1:"), first.constData());
    const int port = first.mid(first.lastIndexOf(':') + 1).trimmed().toInt();

    int served = 0;
    for (int i = 0; i < 200; ++i) {
        RfbTestClient client;
        if (client.connectTcp(port) && client.handshake() && client.setEncodings({0})
            && client.requestUpdate(false) && client.waitForUpdate())
            ++served;
    }
    qInfo("%d of 200 clients served while nobody read the server's output", served);
    QCOMPARE(served, 200);

    // It still ends on SIGTERM, with its output still unread.
    ::kill(pid, SIGTERM);
    int status = -1;
    bool ended = false;
    QTRY_VERIFY_WITH_TIMEOUT(ended || (ended = ::waitpid(pid, &status, WNOHANG) == pid), 60000);
    QVERIFY(WIFEXITED(status));
    QCOMPARE(WEXITSTATUS(status), 0);
    QByteArray rest;
    char buffer[4096];
    ssize_t got;
    while ((got = ::read(pipeFds[0], buffer, sizeof buffer)) > 0)
        rest.append(buffer, int(got));
    ::close(pipeFds[0]);
    QVERIFY(rest.contains("client 127.0.0.1:"));
}

void tst_ServerAdmission::sixtyFourViewersAreServedAndTheNextIsToldWhy()
{
    ServerProcess server;
    QVERIFY(server.start({QStringLiteral("--listen"), QStringLiteral("127.0.0.1:0"),
                          QStringLiteral("--size"), QStringLiteral("160x120")}));
    std::vector<std::unique_ptr<RfbTestClient>> viewers;
    for (int i = 0; i < 64; ++i) {
        viewers.push_back(std::make_unique<RfbTestClient>());
        RfbTestClient &viewer = *viewers.back();
        QVERIFY2(viewer.connectTcp(server.port) && viewer.handshake()
                     && viewer.setEncodings({RfbTestClient::encodingRaw})
                     && viewer.requestUpdate(false) && viewer.waitForUpdate(),
                 qPrintable(QString::number(i)));
        server.lines();
    }
    // The 65th authenticates (None) and is told in its SecurityResult.
    RfbTestClient extra;
    QVERIFY(extra.connectTcp(server.port));
    char version[12];
    QVERIFY(extra.readBytes(version, 12) && extra.sendBytes("RFB 003.008\n", 12));
    // The list's length, then None (and VeNCrypt after it).
    unsigned char count = 0, types[255];
    QVERIFY(extra.readBytes(&count, 1) && count > 0 && extra.readBytes(types, count));
    QCOMPARE(int(types[0]), 1);
    QVERIFY(extra.sendBytes("\x01", 1));
    unsigned char result[8];
    QVERIFY(extra.readBytes(result, 8));
    QCOMPARE(int(result[3]), 1);
    QByteArray reason(int(result[7]), '\0');
    QVERIFY(extra.readBytes(reason.data(), std::size_t(reason.size())));
    QCOMPARE(reason, QByteArray("too many viewers"));
    QVERIFY(extra.waitForClose());
    // Every viewer is still served; when one leaves, there is room again.
    for (const auto &viewer : viewers)
        QVERIFY(viewer->requestUpdate(false) && viewer->waitForUpdate());
    viewers.pop_back();
    // (QTRY_VERIFY evaluates its condition once more at the end.)
    RfbTestClient next;
    bool in = false;
    QTRY_VERIFY_WITH_TIMEOUT(in
                                 || (server.lines(), next.disconnect(),
                                     in = next.connectTcp(server.port) && next.handshake()),
                             20000);
    viewers.clear();
    QCOMPARE(server.stop(), 0);
}

void tst_ServerAdmission::libvncserverIsReachedOnlyThroughTheFrontDoor()
{
    // The server listens on one socket, the front door's; libvncserver opens none.
    ServerProcess server;
    QVERIFY(startServer(server));
    QSet<QString> inodes;
    const QString fdDir = QStringLiteral("/proc/%1/fd").arg(server.pid());
    for (const QString &name : QDir(fdDir).entryList(QDir::NoDotAndDotDot | QDir::System)) {
        char target[256] = {};
        const QByteArray link = QFile::encodeName(fdDir + QLatin1Char('/') + name);
        if (::readlink(link.constData(), target, sizeof target - 1) > 0
            && std::strncmp(target, "socket:[", 8) == 0)
            inodes.insert(QString::fromLatin1(target + 8).chopped(1));
    }
    int listening = 0;
    for (const char *table : {"tcp", "tcp6"}) {
        QFile file(QStringLiteral("/proc/%1/net/%2").arg(server.pid()).arg(QLatin1String(table)));
        QVERIFY(file.open(QIODevice::ReadOnly));
        for (const QByteArray &line : file.readAll().split('\n')) {
            const QList<QByteArray> fields = line.simplified().split(' ');
            // st 0A is LISTEN; the inode is the tenth field.
            if (fields.size() > 9 && fields[3] == "0A"
                && inodes.contains(QString::fromLatin1(fields[9])))
                ++listening;
        }
    }
    QCOMPARE(listening, 1);
    // And a client that does not authenticate gets nothing but the refusal.
    RfbTestClient client;
    QVERIFY(client.connectTcp(server.port));
    QVERIFY(!client.handshake());
    QCOMPARE(server.stop(), 0);
}

QTEST_GUILESS_MAIN(tst_ServerAdmission)
#include "tst_server_admission.moc"
