// SPDX-FileCopyrightText: 2026 The KorvaneGraphics authors
// SPDX-License-Identifier: BSD-3-Clause

#include "FrontDoor.h"

#include "Admission.h"
#include "FrontDoorClient.h"
#include "VncAuth.h"
#include "WebSocketClientStream.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

// Why the handshake is ours and not libvncserver's: libvncserver runs each client's handshake
// on the client's own thread, in a slot of the viewers' bound, with blocking reads; a client
// that stops half way holds both for as long as the read waits, and the delay after a failed
// password was waited out in the same slot. Here nothing of a viewer's is spent before the
// client has authenticated, and libvncserver never sees a connection that has not.

namespace korvane {
namespace server {

namespace {

// A cap on one round's accepts, so a burst of new connections cannot keep the thread from the
// clients it already has. Whatever is left in the backlog keeps the listening socket readable, and
// the next poll() returns at once for it.
constexpr std::size_t acceptsPerRound = 64;
constexpr int maxPollMs = 1000;

// Adds one to an eventfd's counter, which makes it readable. The result can be ignored: a
// non-blocking write fails for want of room only when the counter is almost full, and then the
// descriptor is readable anyway.
void signal(int fd)
{
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = write(fd, &one, sizeof one);
}

// Resets an eventfd. One read takes the whole count, however many signals it holds, and the next
// one fails with EAGAIN and ends the loop. This relies on EFD_NONBLOCK; a blocking descriptor
// would hang here.
void drain(int fd)
{
    std::uint64_t count;
    while (read(fd, &count, sizeof count) > 0) { }
}

// A poll() timeout that does not end before the moment it waits for. 0 means already due.
int millisecondsUntil(std::chrono::steady_clock::time_point when,
                      std::chrono::steady_clock::time_point now)
{
    if (when <= now)
        return 0;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(when - now).count();
    // The cast above cuts off fractions, so one is added: 99.6 ms left becomes 99, then 100.
    // Without it the last fraction of a millisecond would be spent in polls with a timeout of 0. 5
    // s left is capped to 1000.
    return int(std::min<long long>(left + 1, maxPollMs));
}

std::string seconds(std::chrono::milliseconds time)
{
    // Cuts to whole seconds: 5000 ms gives "5 s", 1500 ms gives "1 s".
    return std::to_string(time.count() / 1000) + " s";
}

} // namespace

FrontDoor::FrontDoor(Admission &admission, Settings settings, Limits limits,
                     std::function<void(const std::string &)> print,
                     std::function<std::size_t()> viewers)
    : m_admission(admission),
      m_settings(std::move(settings)),
      m_limits(limits),
      m_print(std::move(print)),
      m_viewers(std::move(viewers))
{
    // Both descriptors exist from construction on, so readyDescriptor() can be put in a poll set
    // before start().
    m_wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    m_readyFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
}

FrontDoor::~FrontDoor()
{
    // The thread uses both descriptors and the queue, so it has to end before any of them goes.
    // Connections nobody took with takeReady() are dropped with the queue.
    stop();
    m_ready.clear();
    close(m_wakeFd);
    close(m_readyFd);
    // explicit_bzero because a plain memset of memory that is about to be freed may be optimized
    // away. With an empty password the size is 0 and nothing is written.
    explicit_bzero(&m_settings.password[0], m_settings.password.size());
}

void FrontDoor::serveWeb(std::shared_ptr<const web::WebAssets> assets,
                         std::function<bool(const std::string &host)> hostAllowed)
{
    m_settings.web = std::move(assets);
    m_settings.webHostAllowed = std::move(hostAllowed);
}

void FrontDoor::start()
{
    m_thread = std::thread([this] { run(); });
}

void FrontDoor::stop()
{
    // The flag is set before the signal, so the thread that wakes up sees it. A second call, such
    // as the destructor's after an explicit stop(), finds nothing to join.
    m_stopping = true;
    signal(m_wakeFd);
    if (m_thread.joinable())
        m_thread.join();
}

void FrontDoor::takeReady(const std::function<void(Connection)> &admit)
{
    // Held until the last admit() returns. Between the swap and admit() a connection is neither in
    // m_ready nor among the viewers; roomForViewer() takes the same mutex and so cannot count in
    // that gap. For the same reason admit() must not call takeReady(), which would deadlock.
    std::lock_guard<std::mutex> lock(m_readyMutex);
    // Drained under the lock: handOff() signals after it has queued, so a connection queued later
    // makes the descriptor readable again. At worst a signal arrives for a connection already
    // taken, and the next call finds an empty queue.
    drain(m_readyFd);
    std::vector<Connection> ready;
    ready.swap(m_ready);
    for (Connection &connection : ready)
        admit(std::move(connection));
}

// The thread's loop. Each round builds the poll set from the clients' stages, serves those with
// events, accepts new ones, then runs the password checks and the deadlines. Clients that end
// during a round are only marked gone; removeFinished() erases them at points where no pointer to
// them is in use.
void FrontDoor::run()
{
    std::vector<pollfd> fds;
    std::vector<Unfinished *> polled;
    while (!m_stopping) {
        Clock::time_point now = Clock::now();
        fds.clear();
        polled.clear();
        // The order of the set is fixed: index 0 is the wake descriptor, 1 the listening socket,
        // and i + 2 belongs to polled[i].
        fds.push_back({m_wakeFd, POLLIN, 0});
        const bool accepting = now >= m_acceptPausedUntil;
        // poll() ignores a negative descriptor, so a pause in accepting keeps the slot and the
        // indices after it.
        fds.push_back({accepting ? m_admission.descriptor() : -1, POLLIN, 0});
        bool ready = false;
        for (const auto &client : m_unfinished) {
            const ClientStream &stream = *client->connection.stream;
            // POLLOUT is asked for only while output waits; a socket is writable most of the time,
            // and poll() would otherwise return at once every round.
            short events = client->output.empty() ? 0 : stream.pollEvents(POLLOUT);
            // Only a handshake reads; a refused client's further bytes are left unread.
            const bool reading = client->stage == Unfinished::Stage::Sniff
                || (client->stage == Unfinished::Stage::Web && !client->upgrade.stream)
                || (client->stage == Unfinished::Stage::Handshake && !client->doneWhenFlushed);
            if (reading)
                events |= stream.pollEvents(POLLIN);
            else if (client->stage == Unfinished::Stage::Tls && client->output.empty())
                events |= client->tlsEvents;
            else if (client->stage == Unfinished::Stage::CheckWait)
                events |= POLLRDHUP; // only to see it leave
            // Bytes the stream already holds do not make its descriptor readable. They turn the
            // timeout into 0 here and are added as POLLIN after the poll.
            ready = ready || client->connection.stream->pending() > 0;
            fds.push_back({client->connection.stream->descriptor(), events, 0});
            polled.push_back(client.get());
        }
        const int timeout = ready ? 0 : pollTimeout(now);
        // After EINTR the round goes on: revents are still the zeros set above, and the checks and
        // deadlines get their turn. Any other error ends the loop, and the clients are closed
        // below.
        if (poll(fds.data(), fds.size(), timeout) < 0 && errno != EINTR)
            break;
        now = Clock::now();
        if (fds[0].revents & POLLIN)
            drain(m_wakeFd);
        for (std::size_t i = 0; i < polled.size(); ++i) {
            Unfinished &client = *polled[i];
            short revents = fds[i + 2].revents;
            if (client.connection.stream->pending() > 0)
                revents |= POLLIN;
            if (revents != 0)
                service(client, revents, now);
        }
        // Not earlier, since polled holds plain pointers into m_unfinished; not later, so that
        // take() measures its limits without the clients that have just ended.
        removeFinished();
        if (fds[1].revents & POLLIN)
            acceptAll(now);
        checkPasswords(now);
        enforceDeadlines(now);
        // Needed before the next round: a client that is gone has no stream any more, and both the
        // poll set and pollTimeout() go through m_unfinished without looking at gone.
        removeFinished();
    }
    for (const auto &client : m_unfinished)
        finish(*client, std::string());
    m_unfinished.clear();
    m_perAddress.clear();
}

void FrontDoor::acceptAll(Clock::time_point now)
{
    for (std::size_t i = 0; i < acceptsPerRound; ++i) {
        // An empty result ends the round's accepting, whether the backlog is empty or accept
        // failed; errno tells which, so nothing may run between the call and the test below.
        std::optional<Connection> connection = m_admission.accept();
        if (!connection) {
            // Out of descriptors: the listening socket stays readable, so wait a little
            // rather than spin; the deadlines free descriptors meanwhile.
            if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM)
                m_acceptPausedUntil = now + std::chrono::milliseconds(100);
            return;
        }
        take(std::move(*connection), now);
    }
}

// Makes room first, then adds the client, so neither limit is exceeded. With 32 per address, the
// 33rd connection ends that address's oldest and the count stays at 32. The address's own limit is
// tested first, so an address at its share pushes out its own connection even when the pool is
// full too.
void FrontDoor::take(Connection connection, Clock::time_point now)
{
    const std::string key = connection.authKey;
    if (m_perAddress[key] >= m_limits.unfinishedPerAddress) {
        evictOldest(key, "too many unfinished connections from " + key);
    } else if (m_unfinished.size() >= m_limits.unfinished) {
        // The address that holds the most gives way, its oldest first.
        std::string fullest;
        std::size_t most = 0;
        for (const auto &entry : m_perAddress) {
            // Strictly greater: of several addresses with the same count, the first in the map's
            // order gives way.
            if (entry.second > most) {
                most = entry.second;
                fullest = entry.first;
            }
        }
        evictOldest(fullest, "too many unfinished connections");
    }
    removeFinished();

    auto client = std::make_unique<Unfinished>();
    client->connection = std::move(connection);
    client->accepted = now;
    ++m_perAddress[key];
    // Stays valid after the push_back: the vector holds pointers, and the object itself does not
    // move.
    Unfinished &added = *client;
    m_unfinished.push_back(std::move(client));
    // A browser speaks first, an RFB client waits for the server's version.
    if (m_settings.web)
        added.stage = Unfinished::Stage::Sniff;
    else
        startRfb(added, now);
}

void FrontDoor::evictOldest(const std::string &key, const std::string &reason)
{
    // New clients are appended and removeFinished() keeps the order, so the first match is the
    // oldest. It is only marked here, which leaves the iteration intact.
    for (const auto &client : m_unfinished) {
        if (!client->gone && client->connection.authKey == key) {
            finish(*client, reason);
            return;
        }
    }
}

void FrontDoor::service(Unfinished &client, short revents, Clock::time_point now)
{
    if (client.gone)
        return;
    // Waiting output goes first in every stage, because the branches below take an empty output as
    // the sign that the next step may begin.
    if (!flush(client)) {
        finish(client, std::string());
        return;
    }
    // A connection reset: nothing more will come or go.
    const bool broken = (revents & (POLLERR | POLLNVAL)) != 0;
    if (client.stage == Unfinished::Stage::Sniff) {
        if (broken)
            finish(client, std::string());
        else if (revents & (POLLIN | POLLHUP))
            sniff(client, now);
        return;
    }
    if (client.stage == Unfinished::Stage::Tls) {
        if (broken)
            finish(client, std::string());
        else if (client.output.empty())
            stepTls(client, now);
        return;
    }
    if (client.stage == Unfinished::Stage::Web) {
        if (broken) {
            finish(client, std::string());
        } else if (client.upgrade.stream) {
            // The answer that accepts the upgrade has to leave on the bare stream. Wrapped any
            // earlier, its remainder would go out through the WebSocket stream. Bytes read past
            // the request are passed on as leftover.
            if (client.output.empty()) {
                client.connection.stream = std::make_unique<WebSocketClientStream>(
                    std::move(client.connection.stream), std::move(client.upgrade.stream),
                    client.upgrade.leftover);
                client.upgrade = web::WebFront::Result();
                client.web.reset();
                startRfb(client, now);
            }
        } else if (revents & (POLLIN | POLLHUP | client.connection.stream->pollEvents(POLLIN))) {
            readWeb(client, now);
        }
        return;
    }
    if (client.stage == Unfinished::Stage::CheckWait) {
        // Gone before its turn: there is nobody to tell the result to, and its place in the
        // pool is free at once, not when its check falls due. Nothing is checked for it.
        if (broken || (revents & (POLLRDHUP | POLLHUP)))
            finish(client, std::string());
        return;
    }
    if (client.stage != Unfinished::Stage::Handshake || client.doneWhenFlushed) {
        if (broken || (client.stage == Unfinished::Stage::Closing && client.output.empty()))
            finish(client, std::string());
        else if (client.doneWhenFlushed && client.output.empty())
            handOff(client);
        return;
    }
    if (revents & (POLLIN | POLLHUP | POLLERR | client.connection.stream->pollEvents(POLLIN)))
        readHandshake(client, now);
}

bool FrontDoor::flush(Unfinished &client)
{
    while (!client.output.empty()) {
        const ssize_t sent
            = client.connection.stream->write(client.output.data(), client.output.size());
        // A full socket is no failure: the rest stays in output, and run() asks for POLLOUT. False
        // means the connection is lost.
        if (sent < 0)
            return errno == EAGAIN || errno == EINTR;
        client.output.erase(0, std::size_t(sent));
    }
    return true;
}

// Passes an authenticated connection to the serving loop. It marks the client gone itself instead
// of calling finish(), which would close the stream and print that the client left.
void FrontDoor::handOff(Unfinished &client)
{
    // Before the move below, which may leave authKey empty.
    --m_perAddress[client.connection.authKey];
    // The handshake has already read the ClientInit byte from the stream, so it travels with the
    // connection.
    client.connection.initialBytes.assign(1, client.handshake->clientInit());
    {
        std::lock_guard<std::mutex> lock(m_readyMutex);
        m_ready.push_back(std::move(client.connection));
    }
    signal(m_readyFd);
    client.gone = true;
}

void FrontDoor::checkPasswords(Clock::time_point now)
{
    std::vector<Unfinished *> waiting;
    for (const auto &client : m_unfinished) {
        if (!client->gone && client->stage == Unfinished::Stage::CheckWait)
            waiting.push_back(client.get());
    }
    // In the order the passwords came: after a failure, the address's next one waits.
    std::stable_sort(waiting.begin(), waiting.end(), [](const Unfinished *a, const Unfinished *b) {
        // The sort is stable, so equal times keep the order of arrival.
        return a->waitingSince < b->waitingSince;
    });
    for (Unfinished *client : waiting) {
        const std::string &key = client->connection.authKey;
        if (now < m_throttle.nextCheck(key, now))
            continue;
        RfbHandshake &handshake = *client->handshake;
        const bool ok
            = VncAuth::check(m_settings.password, handshake.challenge(), handshake.response());
        m_throttle.record(key, ok, now);
        if (!ok)
            m_print("client " + client->connection.address + " failed to authenticate");
        // Set before onStep(), which may choose another stage; afterwards it would overwrite that
        // choice.
        client->stage = Unfinished::Stage::Handshake;
        onStep(*client, int(handshake.passwordChecked(ok)), now);
    }
}

void FrontDoor::enforceDeadlines(Clock::time_point now)
{
    for (const auto &client : m_unfinished) {
        if (client->gone)
            continue;
        switch (client->stage) {
        case Unfinished::Stage::Sniff:
            if (now >= client->accepted + m_limits.sniffTime)
                startRfb(*client, now);
            break;
        case Unfinished::Stage::Web:
            // Counted from the accept, so the time spent on sniffing and on a TLS handshake before
            // the request is part of it.
            if (now >= client->accepted + web::WebFront::requestTime) {
                m_print("client " + client->connection.address + ": HTTP 408");
                client->output += client->web->timeoutResponse();
                client->upgrade = web::WebFront::Result();
                closeAfterOutput(*client, now, m_limits.lingerTime);
            }
            break;
        case Unfinished::Stage::Tls:
            if (now >= tlsDeadline(*client))
                finish(*client,
                       "no TLS handshake within "
                           + seconds(client->webOverTls
                                         ? std::chrono::milliseconds(web::WebFront::requestTime)
                                         : m_limits.authenticationTime));
            break;
        case Unfinished::Stage::Handshake: {
            const bool negotiating = client->handshake->phase() == RfbHandshake::Phase::Negotiation;
            // Both limits count from rfbStarted, not one after the other: with the defaults, a
            // client that is done negotiating after 4 s has 11 s left for the rest, not 15.
            const auto time = negotiating ? m_limits.negotiationTime : m_limits.authenticationTime;
            if (!client->doneWhenFlushed && now >= client->rfbStarted + time)
                onStep(*client,
                       int(client->handshake->fail("no handshake within " + seconds(time))), now);
            else if (client->doneWhenFlushed && now >= client->rfbStarted + time)
                finish(*client, "could not take its ServerInit in time");
            break;
        }
        case Unfinished::Stage::CheckWait:
            if (now >= client->waitingSince + m_limits.checkWaitTime)
                onStep(*client,
                       int(client->handshake->fail(
                           "too many failed authentications from this address; try later")),
                       now);
            break;
        case Unfinished::Stage::Closing:
            if (now >= client->closeBy)
                finish(*client, std::string());
            break;
        }
    }
}

// The time until the nearest deadline, at most maxPollMs. A stage that gets a deadline in
// enforceDeadlines() needs the same one here, or it is noticed up to a second late.
int FrontDoor::pollTimeout(Clock::time_point now)
{
    int timeout = maxPollMs;
    if (now < m_acceptPausedUntil)
        timeout = std::min(timeout, millisecondsUntil(m_acceptPausedUntil, now));
    for (const auto &client : m_unfinished) {
        Clock::time_point when;
        switch (client->stage) {
        case Unfinished::Stage::Sniff:
            when = client->accepted + m_limits.sniffTime;
            break;
        case Unfinished::Stage::Web:
            when = client->accepted + web::WebFront::requestTime;
            break;
        case Unfinished::Stage::Tls:
            when = tlsDeadline(*client);
            break;
        case Unfinished::Stage::Handshake:
            when = client->rfbStarted
                + (client->handshake->phase() == RfbHandshake::Phase::Negotiation
                       ? m_limits.negotiationTime
                       : m_limits.authenticationTime);
            break;
        case Unfinished::Stage::CheckWait:
            // Whichever comes first, the end of the wait or the address's next check. With 12 s of
            // waiting left and a check due in exactly 800 ms, the timeout is 801.
            when = std::min(client->waitingSince + m_limits.checkWaitTime,
                            m_throttle.nextCheck(client->connection.authKey, now));
            break;
        case Unfinished::Stage::Closing:
            when = client->closeBy;
            break;
        }
        timeout = std::min(timeout, millisecondsUntil(when, now));
    }
    return timeout;
}

// Ends a client: closes its stream, gives back its place in the address's count and prints why,
// unless the reason is empty. The test of gone makes a second call harmless; without it the
// unsigned count could go below zero.
void FrontDoor::finish(Unfinished &client, const std::string &reason)
{
    if (client.gone)
        return;
    client.gone = true;
    if (!reason.empty())
        m_print("client " + client.connection.address + " dropped: " + reason);
    client.connection.stream.reset();
    if (client.announced)
        m_print("client " + client.connection.address + " left");
    --m_perAddress[client.connection.authKey];
}

void FrontDoor::removeFinished()
{
    m_unfinished.erase(std::remove_if(m_unfinished.begin(), m_unfinished.end(),
                                      [](const auto &client) { return client->gone; }),
                       m_unfinished.end());
    // Addresses without connections are dropped, or the map would grow with each address ever
    // seen.
    for (auto entry = m_perAddress.begin(); entry != m_perAddress.end();) {
        if (entry->second == 0)
            entry = m_perAddress.erase(entry);
        else
            ++entry;
    }
}

FrontDoor::Clock::time_point FrontDoor::tlsDeadline(const Unfinished &client) const
{
    // https's handshake counts towards the time a web request has; VeNCrypt's towards the
    // RFB handshake's.
    return client.webOverTls ? client.accepted + web::WebFront::requestTime
                             : client.rfbStarted + m_limits.authenticationTime;
}

// Counts a connection at each step of its way: promised here, then in m_ready, then among the
// viewers. With a limit of 64, 60 viewers, 2 queued and 1 promised leave room for one more; a
// second promise makes 64, and there is none. Runs on the front door's thread, which owns
// m_unfinished.
bool FrontDoor::roomForViewer()
{
    // The connections that have been told "in" already and only have ClientInit to send
    // count as viewers too.
    std::size_t promised = 0;
    for (const auto &client : m_unfinished) {
        if (!client->gone && client->handshake && client->handshake->admitted())
            ++promised;
    }
    // Held across both counts, so that takeReady() cannot move a connection from one to the other
    // between them. m_viewers() is called with it held and must not take it.
    std::lock_guard<std::mutex> lock(m_readyMutex);
    return m_viewers() + m_ready.size() + promised < m_limits.viewers;
}

} // namespace server
} // namespace korvane
