// SPDX-FileCopyrightText: 2026 The KorvaneGraphics authors
// SPDX-License-Identifier: BSD-3-Clause

// Host names are looked up off the network thread: a lookup that hangs holds up neither the
// host's disconnecting nor the backend's destruction. The lookup itself with a resolver that
// blocks until the test lets it go; then the backend, in network and mount namespaces of the
// test's own (run-netns.sh), against a name server on loopback that never answers.

#include "RfbHostLookup.h"

#include <korvane/RfbBackend.h>

#include <QTest>

#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>

using korvane::RfbBackend;
using korvane::remote::HostLookup;

namespace {

// A resolver that answers only once the test opens its gate (a minute at most), then as
// getaddrinfo() does for a numeric address.
struct Gate
{
    std::mutex mutex;
    std::condition_variable condition;
    bool open = false;
    std::atomic<int> calls {0};
    int error = 0; // what it answers, 0 for the address

    void release()
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            open = true;
        }
        condition.notify_all();
    }

    static HostLookup::Resolver resolver(const std::shared_ptr<Gate> &gate)
    {
        return [gate](const std::string &, const std::string &service, const addrinfo &hints,
                      addrinfo **result) {
            ++gate->calls;
            std::unique_lock<std::mutex> lock(gate->mutex);
            gate->condition.wait_for(lock, std::chrono::minutes(1), [&gate] { return gate->open; });
            if (gate->error != 0)
                return gate->error;
            addrinfo numeric = hints;
            numeric.ai_flags |= AI_NUMERICHOST;
            return ::getaddrinfo("127.0.0.1", service.c_str(), &numeric, result);
        };
    }
};

addrinfo streamHints()
{
    addrinfo hints {};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    return hints;
}

struct EventFd
{
    int fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    ~EventFd() { ::close(fd); }
    void signal() const
    {
        const std::uint64_t one = 1;
        QCOMPARE(::write(fd, &one, sizeof one), ssize_t(sizeof one));
    }
};

bool insideOwnNamespaces()
{
    return qEnvironmentVariable("KORVANE_TEST_NETNS") == QLatin1String("1");
}

// The loopback interface of a fresh network namespace is down.
bool bringLoopbackUp()
{
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ifreq request {};
    std::strcpy(request.ifr_name, "lo");
    bool up = fd >= 0 && ::ioctl(fd, SIOCGIFFLAGS, &request) == 0;
    request.ifr_flags |= IFF_UP;
    up = up && ::ioctl(fd, SIOCSIFFLAGS, &request) == 0;
    if (fd >= 0)
        ::close(fd);
    return up;
}

// The queries that have come to the silent name server so far.
int takeQueries(int fd)
{
    int count = 0;
    char packet[512];
    while (::recv(fd, packet, sizeof packet, MSG_DONTWAIT) > 0)
        ++count;
    return count;
}

} // namespace

class tst_remote_lookup : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void shouldGiveUpOnALookupThatHangs_data();
    void shouldGiveUpOnALookupThatHangs();
    void shouldJoinALookupStillUnderWay();
    void shouldLookUpAfreshOnceAnAbandonedLookupHasEnded();
    void shouldSayWhyANameCannotBeFound();
    void shouldLetGoOfANameServerThatNeverAnswers();
};

void tst_remote_lookup::shouldGiveUpOnALookupThatHangs_data()
{
    QTest::addColumn<bool>("cancel"); // else the time runs out
    QTest::addColumn<bool>("destroy"); // the lookup goes before its worker ends
    QTest::newRow("cancelled") << true << false;
    QTest::newRow("timed out") << false << false;
    QTest::newRow("cancelled, and the lookup destroyed") << true << true;
}

// The lookup returns while the resolver still hangs; the resolver ends later, on its own.
void tst_remote_lookup::shouldGiveUpOnALookupThatHangs()
{
    QFETCH(bool, cancel);
    QFETCH(bool, destroy);
    const auto gate = std::make_shared<Gate>();
    auto lookup = std::make_unique<HostLookup>(Gate::resolver(gate));
    const EventFd wake;
    if (cancel)
        wake.signal();
    const HostLookup::Result result
        = lookup->lookUp("gpu7.example", "5900", streamHints(), cancel ? 60000 : 200, wake.fd,
                         [cancel] { return cancel; });
    QCOMPARE(result.status, cancel ? HostLookup::Status::Cancelled : HostLookup::Status::TimedOut);
    QVERIFY(!result.addresses);
    QTRY_COMPARE_WITH_TIMEOUT(gate->calls.load(), 1, 10000);
    QCOMPARE(HostLookup::runningLookups(), 1);
    if (destroy)
        lookup.reset();
    gate->release();
    // Its answer, which nobody waits for, is freed as it ends (LeakSanitizer checks).
    QTRY_COMPARE_WITH_TIMEOUT(HostLookup::runningLookups(), 0, 10000);
}

// A name asked for again while the lookup given up on still runs: that one is waited for, not
// a second one started.
void tst_remote_lookup::shouldJoinALookupStillUnderWay()
{
    const auto gate = std::make_shared<Gate>();
    HostLookup lookup(Gate::resolver(gate));
    const auto never = [] { return false; };
    QCOMPARE(lookup.lookUp("gpu7.example", "5900", streamHints(), 100, -1, never).status,
             HostLookup::Status::TimedOut);
    // Once the second lookup waits, the gate opens: from its first look at cancellation.
    bool opened = false;
    const HostLookup::Result result
        = lookup.lookUp("gpu7.example", "5900", streamHints(), 60000, -1, [&gate, &opened] {
              if (!opened)
                  gate->release();
              opened = true;
              return false;
          });
    QCOMPARE(result.status, HostLookup::Status::Found);
    QVERIFY(result.addresses);
    QCOMPARE(gate->calls.load(), 1);
    QTRY_COMPARE_WITH_TIMEOUT(HostLookup::runningLookups(), 0, 10000);
}

// An answer that came while nobody waited is stale: the next question is asked again.
void tst_remote_lookup::shouldLookUpAfreshOnceAnAbandonedLookupHasEnded()
{
    const auto gate = std::make_shared<Gate>();
    HostLookup lookup(Gate::resolver(gate));
    const auto never = [] { return false; };
    QCOMPARE(lookup.lookUp("gpu7.example", "5900", streamHints(), 100, -1, never).status,
             HostLookup::Status::TimedOut);
    gate->release();
    QTRY_COMPARE_WITH_TIMEOUT(HostLookup::runningLookups(), 0, 10000);
    const HostLookup::Result result
        = lookup.lookUp("gpu7.example", "5900", streamHints(), 60000, -1, never);
    QCOMPARE(result.status, HostLookup::Status::Found);
    QCOMPARE(gate->calls.load(), 2);
    // Another name is never given the answer for the one still under way.
    const auto slow = std::make_shared<Gate>();
    HostLookup other(Gate::resolver(slow));
    QCOMPARE(other.lookUp("a.example", "5900", streamHints(), 100, -1, never).status,
             HostLookup::Status::TimedOut);
    slow->release();
    QCOMPARE(other.lookUp("b.example", "5900", streamHints(), 60000, -1, never).status,
             HostLookup::Status::Found);
    QCOMPARE(slow->calls.load(), 2);
    QTRY_COMPARE_WITH_TIMEOUT(HostLookup::runningLookups(), 0, 10000);
}

void tst_remote_lookup::shouldSayWhyANameCannotBeFound()
{
    const auto gate = std::make_shared<Gate>();
    gate->error = EAI_NONAME;
    gate->release();
    HostLookup lookup(Gate::resolver(gate));
    const HostLookup::Result result
        = lookup.lookUp("nowhere.example", "5900", streamHints(), 60000, -1, [] { return false; });
    QCOMPARE(result.status, HostLookup::Status::Failed);
    QCOMPARE(result.error, EAI_NONAME);
    // And the system's resolver, for a name that needs no name server.
    HostLookup system;
    const HostLookup::Result local
        = system.lookUp("127.0.0.1", "5900", streamHints(), 60000, -1, [] { return false; });
    QCOMPARE(local.status, HostLookup::Status::Found);
    QCOMPARE(local.addresses->ai_family, AF_INET);
}

// The backend against a real lookup that hangs: the system's resolver asks a name server on
// loopback that reads each query and never answers, and would ask again only after 30 s.
void tst_remote_lookup::shouldLetGoOfANameServerThatNeverAnswers()
{
    if (!insideOwnNamespaces())
        QSKIP("needs namespaces of its own, where /etc/resolv.conf names 127.0.0.1: run it "
              "through tests/run-netns.sh (as CTest does)");
    QVERIFY(bringLoopbackUp());
    const int nameServer = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    QVERIFY(nameServer >= 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons(53);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    QCOMPARE(::bind(nameServer, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);

    auto backend = std::make_shared<RfbBackend>(QStringLiteral("vnc://gpu7.korvane.test:5901"));
    int queries = 0;
    backend->connectToServer();
    QTRY_VERIFY_WITH_TIMEOUT((queries += takeQueries(nameServer)) > 0, 10000);
    // Disconnecting, new settings and connecting again: the lookup under way is not waited for,
    // nor asked again.
    backend->disconnectFromServer();
    QCOMPARE(backend->state(), RfbBackend::State::Disconnected);
    RfbBackend::Settings settings;
    settings.connectTimeoutMs = 60000;
    backend->setSettings(settings);
    backend->connectToServer();
    QCOMPARE(backend->state(), RfbBackend::State::Connecting);
    // Going away, while the lookup still waits for its first answer: had the destructor waited
    // for it, the resolver would have asked again, 30 s on, by the time it returned.
    backend.reset();
    queries += takeQueries(nameServer);
    qInfo("the name server had %d queries (A and AAAA) when the backend was gone", queries);
    QVERIFY2(queries <= 2, qPrintable(QString::number(queries)));
    ::close(nameServer);
}

QTEST_GUILESS_MAIN(tst_remote_lookup)
#include "tst_remote_lookup.moc"
