// SPDX-FileCopyrightText: 2026 The KorvaneGraphics authors
// SPDX-License-Identifier: BSD-3-Clause

// The client half of the part query, against a small libvncserver-based server of the test's
// own that speaks the private extension (or, in one case, keeps quiet about it).

#include <korvane/KorvaneProxy.h>
#include <korvane/RfbBackend.h>

#include "PartQueryCodec.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTest>

#include <rfb/rfb.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

using korvane::KorvaneProxy;
using korvane::RfbBackend;
namespace partquery = korvane::partquery;

namespace {

// How the fake server answers a Query.
enum class Mode { Answer, Late, Silent, Oversized };

class FakeServer;
FakeServer *g_server = nullptr; // libvncserver's extension hooks carry no context of ours

class FakeServer
{
public:
    std::atomic<Mode> mode {Mode::Answer};
    std::mutex mutex;
    std::vector<partquery::Query> queries;

    FakeServer()
    {
        g_server = this;
        static int encodings[] = {partquery::pseudoEncoding, 0};
        static rfbProtocolExtension extension = {};
        extension.newClient = [](rfbClientPtr, void **) -> rfbBool { return TRUE; };
        extension.pseudoEncodings = encodings;
        extension.enablePseudoEncoding = &FakeServer::enable;
        extension.handleMessage = &FakeServer::handle;
        static std::once_flag once;
        std::call_once(once, [] { rfbRegisterProtocolExtension(&extension); });

        m_screen = rfbGetScreen(nullptr, nullptr, 64, 48, 8, 3, 4);
        m_frame.assign(64 * 48 * 4, 0x80);
        m_screen->frameBuffer = reinterpret_cast<char *>(m_frame.data());
        // libvncserver opens no listener on port 0: the test listens itself, on loopback.
        m_screen->port = 0;
        m_screen->ipv6port = 0;
        m_screen->autoPort = FALSE;
        m_screen->listenInterface = htonl(INADDR_LOOPBACK);
        rfbInitServer(m_screen);

        m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        ::bind(m_listener, reinterpret_cast<sockaddr *>(&address), size);
        ::listen(m_listener, 4);
        ::getsockname(m_listener, reinterpret_cast<sockaddr *>(&address), &size);
        m_port = ntohs(address.sin_port);
        m_thread = std::thread([this] { run(); });
    }

    ~FakeServer()
    {
        m_stop = true;
        m_thread.join();
        ::close(m_listener);
        rfbClientIteratorPtr it = rfbGetClientIterator(m_screen);
        while (rfbClientPtr client = rfbClientIteratorNext(it))
            rfbCloseClient(client);
        rfbReleaseClientIterator(it);
        for (int i = 0; i < 3; ++i)
            rfbProcessEvents(m_screen, 0); // lets the closed clients go
        rfbScreenCleanup(m_screen);
        g_server = nullptr;
    }

    QString url() const { return QStringLiteral("vnc://127.0.0.1:%1").arg(m_port); }

    std::vector<partquery::Query> received()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return queries;
    }

private:
    void run()
    {
        // Bounded by the owner: it sets m_stop before it goes.
        while (!m_stop) {
            pollfd fd = {m_listener, POLLIN, 0};
            if (::poll(&fd, 1, 5) > 0) {
                const int client = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
                if (client >= 0)
                    rfbNewClient(m_screen, client);
            }
            rfbProcessEvents(m_screen, 5000);
        }
    }

    static rfbBool enable(rfbClientPtr client, void **, int encoding)
    {
        if (encoding != partquery::pseudoEncoding)
            return FALSE;
        if (g_server->mode != Mode::Silent) {
            const std::vector<unsigned char> hello = partquery::encodeHello();
            rfbWriteExact(client, reinterpret_cast<const char *>(hello.data()), int(hello.size()));
        }
        return TRUE;
    }

    static rfbBool handle(rfbClientPtr client, void *, const rfbClientToServerMsg *message)
    {
        if (message->type != partquery::messageType)
            return FALSE;
        unsigned char bytes[partquery::querySize];
        if (rfbReadExact(client, reinterpret_cast<char *>(bytes), sizeof bytes) <= 0)
            return TRUE;
        const auto query = partquery::decodeQuery(bytes, sizeof bytes);
        if (!query) {
            rfbCloseClient(client);
            return TRUE;
        }
        {
            std::lock_guard<std::mutex> lock(g_server->mutex);
            g_server->queries.push_back(*query);
        }
        // The answer names the query by its first corner, so a reply to another is told apart.
        std::vector<std::string> names = {"Arm", QByteArray::number(query->x1).toStdString()};
        std::vector<unsigned char> reply = partquery::encodeReply(query->serial, names);
        switch (g_server->mode.load()) {
        case Mode::Late:
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            break;
        case Mode::Oversized:
            reply[10] = 0xFF; // a count far beyond the bound
            break;
        default:
            break;
        }
        rfbWriteExact(client, reinterpret_cast<const char *>(reply.data()), int(reply.size()));
        return TRUE;
    }

    rfbScreenInfoPtr m_screen = nullptr;
    std::vector<unsigned char> m_frame;
    int m_listener = -1;
    int m_port = 0;
    std::atomic<bool> m_stop {false};
    std::thread m_thread;
};

using Parts = std::map<std::string, std::vector<std::string>>;

} // namespace

class tst_remote_partquery : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void shouldAnswerFromTheServer();
    void shouldDropALateAnswer();
    void shouldAnswerNothingAtOnceWithoutTheExtension();
    void shouldCloseOnAnAnswerBeyondItsBounds();
    void shouldMapTheQueryOntoAFittedFramebuffer();

private:
    struct Client
    {
        std::shared_ptr<RfbBackend> backend;
        std::unique_ptr<KorvaneProxy> proxy;
        explicit Client(const QString &url)
            : backend(std::make_shared<RfbBackend>(url)),
              proxy(std::make_unique<KorvaneProxy>(backend))
        {
            backend->attach(proxy.get());
            backend->postResize(64, 48);
            backend->connectToServer();
        }
    };
};

void tst_remote_partquery::shouldAnswerFromTheServer()
{
    FakeServer server;
    Client client(server.url());
    QTRY_COMPARE_WITH_TIMEOUT(client.backend->state(), RfbBackend::State::Connected, 10000);
    // The Hello may still be on its way when the session starts: until then, nothing.
    QTRY_COMPARE_WITH_TIMEOUT(client.proxy->partsInsideRectangle(0.25f, 0.5f, 0.75f, 1.0f),
                              (Parts {{"parts", {"Arm", "0.25"}}}), 10000);
    const auto queries = server.received();
    QVERIFY(!queries.empty());
    const partquery::Query &last = queries.back();
    QCOMPARE(last.x1, 0.25f);
    QCOMPARE(last.y1, 0.5f);
    QCOMPARE(last.x2, 0.75f);
    QCOMPARE(last.y2, 1.0f);
}

void tst_remote_partquery::shouldDropALateAnswer()
{
    FakeServer server;
    Client client(server.url());
    QTRY_COMPARE_WITH_TIMEOUT(client.proxy->partsInsideRectangle(0.5f, 0.5f, 0.5f, 0.5f),
                              (Parts {{"parts", {"Arm", "0.5"}}}), 10000);

    server.mode = Mode::Late;
    QElapsedTimer clock;
    clock.start();
    QCOMPARE(client.proxy->partsInsideRectangle(0.125f, 0.5f, 0.5f, 0.5f), Parts());
    QVERIFY(clock.elapsed() >= 90); // it did wait for the answer, a while
    server.mode = Mode::Answer;
    // The late answer to the query before is read and dropped, not taken for this one's.
    QTRY_COMPARE_WITH_TIMEOUT(client.proxy->partsInsideRectangle(0.375f, 0.5f, 0.5f, 0.5f),
                              (Parts {{"parts", {"Arm", "0.375"}}}), 10000);
    QCOMPARE(client.backend->state(), RfbBackend::State::Connected);
}

void tst_remote_partquery::shouldAnswerNothingAtOnceWithoutTheExtension()
{
    FakeServer server;
    server.mode = Mode::Silent; // as any server that does not know the extension
    Client client(server.url());
    QTRY_COMPARE_WITH_TIMEOUT(client.backend->state(), RfbBackend::State::Connected, 10000);
    QTRY_VERIFY_WITH_TIMEOUT(client.backend->getCurrentImage().first, 10000);
    for (int i = 0; i < 5; ++i)
        QCOMPARE(client.proxy->partsInsideRectangle(0.0f, 0.0f, 1.0f, 1.0f), Parts());
    QVERIFY(server.received().empty());
}

void tst_remote_partquery::shouldCloseOnAnAnswerBeyondItsBounds()
{
    FakeServer server;
    Client client(server.url());
    QTRY_COMPARE_WITH_TIMEOUT(client.proxy->partsInsideRectangle(0.5f, 0.5f, 0.5f, 0.5f),
                              (Parts {{"parts", {"Arm", "0.5"}}}), 10000);
    // The state lasts only until the retry: every change is kept.
    QStringList closed;
    QObject::connect(client.backend.get(), &RfbBackend::stateChanged, client.backend.get(),
                     [&closed](RfbBackend::State state, const QString &reason) {
                         if (state == RfbBackend::State::ClosedByServer)
                             closed << reason;
                     });
    server.mode = Mode::Oversized;
    client.proxy->partsInsideRectangle(0.5f, 0.5f, 0.5f, 0.5f);
    QTRY_COMPARE_WITH_TIMEOUT(closed.size(), 1, 10000);
    QVERIFY2(closed.first().contains(QLatin1String("malformed")), qPrintable(closed.first()));
    server.mode = Mode::Answer;
    // It reconnects, and the query works again.
    QTRY_COMPARE_WITH_TIMEOUT(client.proxy->partsInsideRectangle(0.5f, 0.5f, 0.5f, 0.5f),
                              (Parts {{"parts", {"Arm", "0.5"}}}), 10000);
}

void tst_remote_partquery::shouldMapTheQueryOntoAFittedFramebuffer()
{
    FakeServer server; // 64x48, and it refuses to resize
    Client client(server.url());
    QTRY_COMPARE_WITH_TIMEOUT(client.proxy->partsInsideRectangle(0.5f, 0.5f, 0.5f, 0.5f),
                              (Parts {{"parts", {"Arm", "0.5"}}}), 10000);
    // A 128x48 view shows it at x 32..95, grey on either side.
    client.backend->postResize(128, 48);
    // The first frame may still be on its way: the query needs none.
    QTRY_VERIFY_WITH_TIMEOUT(client.backend->getCurrentImage().first
                                 && client.backend->getCurrentImage().first->width == 128,
                             10000);
    QTRY_COMPARE_WITH_TIMEOUT(client.proxy->partsInsideRectangle(0.375f, 0.25f, 0.625f, 0.75f),
                              (Parts {{"parts", {"Arm", "0.25"}}}), 10000);
    const partquery::Query last = server.received().back();
    QCOMPARE(last.x2, 0.75f);
    QCOMPARE(last.y1, 0.25f);
    QCOMPARE(last.y2, 0.75f);
    // Only grey: nothing, and the server is not asked.
    const std::size_t asked = server.received().size();
    QCOMPARE(client.proxy->partsInsideRectangle(0.0f, 0.0f, 0.2f, 1.0f), Parts());
    QCOMPARE(server.received().size(), asked);
    // Across the edge: clamped to the framebuffer.
    QTRY_COMPARE_WITH_TIMEOUT(client.proxy->partsInsideRectangle(0.0f, 0.0f, 0.5f, 1.0f),
                              (Parts {{"parts", {"Arm", "0"}}}), 10000);
}

QTEST_GUILESS_MAIN(tst_remote_partquery)
#include "tst_remote_partquery.moc"
