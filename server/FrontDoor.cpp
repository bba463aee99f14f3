// SPDX-FileCopyrightText: 2026 The KorvaneGraphics authors
// SPDX-License-Identifier: BSD-3-Clause

#include "FrontDoor.h"

#include "Admission.h"
#include "RfbHandshake.h"
#include "VncAuth.h"

#include <poll.h>
#include <sys/eventfd.h>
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

constexpr std::size_t acceptsPerRound = 64;
constexpr int maxPollMs = 1000;

void signal(int fd)
{
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = write(fd, &one, sizeof one);
}

void drain(int fd)
{
    std::uint64_t count;
    while (read(fd, &count, sizeof count) > 0) { }
}

int millisecondsUntil(std::chrono::steady_clock::time_point when,
                      std::chrono::steady_clock::time_point now)
{
    if (when <= now)
        return 0;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(when - now).count();
    return int(std::min<long long>(left + 1, maxPollMs));
}

std::string seconds(std::chrono::milliseconds time)
{
    return std::to_string(time.count() / 1000) + " s";
}

} // namespace

struct FrontDoor::Unfinished
{
    enum class Stage {
        Handshake,
        /// The password has come and waits for its check.
        CheckWait,
        /// Refused: the reason goes out, then the connection is closed.
        Closing,
    };

    Connection connection;
    Clock::time_point accepted;
    Stage stage = Stage::Handshake;
    std::unique_ptr<RfbHandshake> handshake;
    std::string output;
    Clock::time_point waitingSince;
    Clock::time_point closeBy;
    bool doneWhenFlushed = false;
    bool gone = false;
};

FrontDoor::FrontDoor(Admission &admission, Settings settings, Limits limits,
                     std::function<void(const std::string &)> print,
                     std::function<std::size_t()> viewers)
    : m_admission(admission),
      m_settings(std::move(settings)),
      m_limits(limits),
      m_print(std::move(print)),
      m_viewers(std::move(viewers))
{
    m_wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    m_readyFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
}

FrontDoor::~FrontDoor()
{
    stop();
    m_ready.clear();
    close(m_wakeFd);
    close(m_readyFd);
    explicit_bzero(&m_settings.password[0], m_settings.password.size());
}

void FrontDoor::start()
{
    m_thread = std::thread([this] { run(); });
}

void FrontDoor::stop()
{
    m_stopping = true;
    signal(m_wakeFd);
    if (m_thread.joinable())
        m_thread.join();
}

void FrontDoor::takeReady(const std::function<void(Connection)> &admit)
{
    std::lock_guard<std::mutex> lock(m_readyMutex);
    drain(m_readyFd);
    std::vector<Connection> ready;
    ready.swap(m_ready);
    for (Connection &connection : ready)
        admit(std::move(connection));
}

void FrontDoor::run()
{
    std::vector<pollfd> fds;
    std::vector<Unfinished *> polled;
    while (!m_stopping) {
        Clock::time_point now = Clock::now();
        fds.clear();
        polled.clear();
        fds.push_back({m_wakeFd, POLLIN, 0});
        const bool accepting = now >= m_acceptPausedUntil;
        fds.push_back({accepting ? m_admission.descriptor() : -1, POLLIN, 0});
        bool ready = false;
        for (const auto &client : m_unfinished) {
            short events = client->output.empty() ? 0 : POLLOUT;
            // Only a handshake reads; a refused client's further bytes are left unread.
            if (client->stage == Unfinished::Stage::Handshake && !client->doneWhenFlushed)
                events |= POLLIN;
            ready = ready || client->connection.stream->pending() > 0;
            fds.push_back({client->connection.stream->descriptor(), events, 0});
            polled.push_back(client.get());
        }
        const int timeout = ready ? 0 : pollTimeout(now);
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
        removeFinished();
        if (fds[1].revents & POLLIN)
            acceptAll(now);
        checkPasswords(now);
        enforceDeadlines(now);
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
    SecurityOffer offer;
    offer.password = !m_settings.password.empty();
    // Until TLS can be offered, the plain types are all there is, and the options allow
    // an address that is not a loopback one only with a password.
    offer.plain = true;
    client->handshake = std::make_unique<RfbHandshake>(offer, [this] { return roomForViewer(); });
    client->output = client->handshake->takeOutput();
    m_print("client " + client->connection.address + " connected");
    ++m_perAddress[key];
    Unfinished &added = *client;
    m_unfinished.push_back(std::move(client));
    if (!flush(added))
        finish(added, std::string());
}

void FrontDoor::evictOldest(const std::string &key, const std::string &reason)
{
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
    if (!flush(client)) {
        finish(client, std::string());
        return;
    }
    // A connection reset: nothing more will come or go.
    const bool broken = (revents & (POLLERR | POLLNVAL)) != 0;
    if (client.stage != Unfinished::Stage::Handshake || client.doneWhenFlushed) {
        if (broken || (client.stage == Unfinished::Stage::Closing && client.output.empty()))
            finish(client, std::string());
        else if (client.doneWhenFlushed && client.output.empty())
            handOff(client);
        return;
    }
    if (revents & (POLLIN | POLLHUP | POLLERR))
        readHandshake(client, now);
}

void FrontDoor::readHandshake(Unfinished &client, Clock::time_point now)
{
    // A few steps per round at most, so that one client cannot keep the loop to itself.
    for (int round = 0; round < 8 && !client.gone; ++round) {
        if (client.stage != Unfinished::Stage::Handshake || client.doneWhenFlushed)
            return;
        const std::size_t wanted = client.handshake->wanted();
        if (wanted == 0)
            return;
        char buffer[64];
        const ssize_t got = client.connection.stream->read(buffer, std::min(wanted, sizeof buffer));
        if (got == 0) {
            finish(client, std::string());
            return;
        }
        if (got < 0) {
            if (errno != EAGAIN && errno != EINTR)
                finish(client, std::string());
            return;
        }
        onStep(client, int(client.handshake->feed(buffer, std::size_t(got))), now);
    }
}

void FrontDoor::onStep(Unfinished &client, int step, Clock::time_point now)
{
    RfbHandshake &handshake = *client.handshake;
    client.output += handshake.takeOutput();
    switch (RfbHandshake::Step(step)) {
    case RfbHandshake::Step::NeedMore:
        break;
    case RfbHandshake::Step::CheckPassword:
        client.stage = Unfinished::Stage::CheckWait;
        client.waitingSince = now;
        break;
    case RfbHandshake::Step::StartTls:
        // Not offered yet: a client that gets here has broken the protocol.
        onStep(client, int(handshake.fail("TLS is not available")), now);
        return;
    case RfbHandshake::Step::Done:
        client.doneWhenFlushed = true;
        break;
    case RfbHandshake::Step::Failed:
        m_print("client " + client.connection.address + " refused: " + handshake.failure());
        client.stage = Unfinished::Stage::Closing;
        client.closeBy = now + m_limits.lingerTime;
        break;
    }
    if (!flush(client)) {
        finish(client, std::string());
        return;
    }
    if (client.stage == Unfinished::Stage::Closing && client.output.empty())
        finish(client, std::string());
    else if (client.doneWhenFlushed && client.output.empty())
        handOff(client);
}

bool FrontDoor::flush(Unfinished &client)
{
    while (!client.output.empty()) {
        const ssize_t sent
            = client.connection.stream->write(client.output.data(), client.output.size());
        if (sent < 0)
            return errno == EAGAIN || errno == EINTR;
        client.output.erase(0, std::size_t(sent));
    }
    return true;
}

void FrontDoor::handOff(Unfinished &client)
{
    --m_perAddress[client.connection.authKey];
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
        case Unfinished::Stage::Handshake: {
            const bool negotiating = client->handshake->phase() == RfbHandshake::Phase::Negotiation;
            const auto time = negotiating ? m_limits.negotiationTime : m_limits.authenticationTime;
            if (!client->doneWhenFlushed && now >= client->accepted + time)
                onStep(*client,
                       int(client->handshake->fail("no handshake within " + seconds(time))), now);
            else if (client->doneWhenFlushed && now >= client->accepted + time)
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

int FrontDoor::pollTimeout(Clock::time_point now)
{
    int timeout = maxPollMs;
    if (now < m_acceptPausedUntil)
        timeout = std::min(timeout, millisecondsUntil(m_acceptPausedUntil, now));
    for (const auto &client : m_unfinished) {
        Clock::time_point when;
        switch (client->stage) {
        case Unfinished::Stage::Handshake:
            when = client->accepted
                + (client->handshake->phase() == RfbHandshake::Phase::Negotiation
                       ? m_limits.negotiationTime
                       : m_limits.authenticationTime);
            break;
        case Unfinished::Stage::CheckWait:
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

void FrontDoor::finish(Unfinished &client, const std::string &reason)
{
    if (client.gone)
        return;
    client.gone = true;
    if (!reason.empty())
        m_print("client " + client.connection.address + " dropped: " + reason);
    client.connection.stream.reset();
    m_print("client " + client.connection.address + " left");
    --m_perAddress[client.connection.authKey];
}

void FrontDoor::removeFinished()
{
    m_unfinished.erase(std::remove_if(m_unfinished.begin(), m_unfinished.end(),
                                      [](const auto &client) { return client->gone; }),
                       m_unfinished.end());
    for (auto entry = m_perAddress.begin(); entry != m_perAddress.end();) {
        if (entry->second == 0)
            entry = m_perAddress.erase(entry);
        else
            ++entry;
    }
}

bool FrontDoor::roomForViewer()
{
    // The connections that have been told "in" already and only have ClientInit to send
    // count as viewers too.
    std::size_t promised = 0;
    for (const auto &client : m_unfinished) {
        if (!client->gone && client->handshake->admitted())
            ++promised;
    }
    std::lock_guard<std::mutex> lock(m_readyMutex);
    return m_viewers() + m_ready.size() + promised < m_limits.viewers;
}

} // namespace server
} // namespace korvane
