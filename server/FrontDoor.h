// SPDX-FileCopyrightText: 2026 The KorvaneGraphics authors
// SPDX-License-Identifier: BSD-3-Clause

#ifndef KORVANE_SERVER_FRONTDOOR_H
#define KORVANE_SERVER_FRONTDOOR_H

#include "AuthThrottle.h"
#include "ClientStream.h"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace korvane {
namespace server {

class Admission;
class TlsCredentials;

namespace web {
class WebAssets;
}

/**
 * @brief Owns every connection until it has authenticated: one thread, one poll() over all of
 * them, a state machine (RfbHandshake) and a deadline each.
 *
 * Connections still in their handshake never take a viewer's place: they have a pool of their
 * own, bounded in all and per address. A connection that comes when its address holds its
 * share already pushes out that address's oldest unfinished one; one that comes when the pool
 * is full pushes out the oldest of the address that holds the most. Nobody is refused for
 * want of room before it has said anything. Passwords are checked in the order they come, per
 * address, no sooner than the AuthThrottle allows; a connection that waits for its check
 * holds nothing but its place in this pool.
 *
 * With a web page to serve, a new connection's first bytes are looked at (left in the socket)
 * before anything is sent: an HTTP request goes to the web side (web::WebFront), which answers
 * it, or turns the connection into a WebSocket inside which the RFB handshake then runs as on
 * any connection; silence for a moment (RFB clients wait for the server to speak) means RFB.
 *
 * A connection that has finished its handshake (ClientInit included) waits in a queue that
 * the serving loop takes with takeReady(), with readyDescriptor() readable meanwhile.
 *
 * @code
 * FrontDoor door(admission, settings, FrontDoor::Limits(), print, [&] { return sessions.size(); });
 * door.start();
 * // when poll() reports door.readyDescriptor() readable:
 * door.takeReady([&](Connection connection) { sessions.add(Session::create(..., connection)); });
 * door.stop();
 * @endcode
 */
class FrontDoor
{
public:
    struct Limits
    {
        /// Connections in their handshake, in all and from one address (or IPv6 /64).
        std::size_t unfinished = 256;
        std::size_t unfinishedPerAddress = 32;
        /// Viewers served at once; further ones are refused after authenticating.
        std::size_t viewers = 64;
        /// From the connection's start: the version and the security type; the rest of
        /// the handshake (TLS, the password, ClientInit).
        std::chrono::milliseconds negotiationTime {5000};
        std::chrono::milliseconds authenticationTime {15000};
        /// The longest a password waits for its check behind its address's earlier failures.
        std::chrono::milliseconds checkWaitTime {30000};
        /// How long a refused connection has to take its reason before it is closed, and a
        /// web request its answer.
        std::chrono::milliseconds lingerTime {1000};
        std::chrono::milliseconds webLingerTime {10000};
        /// With a web page: how long a new connection may stay silent and still be HTTP.
        std::chrono::milliseconds sniffTime {150};
    };

    struct Settings
    {
        /// Empty: no password.
        std::string password;
        /// Plain types (None, VncAuth) also for peers that are not on this machine.
        bool allowUnencrypted = false;
        /// VeNCrypt with these credentials (X.509 or anonymous); null: no TLS.
        std::shared_ptr<TlsCredentials> tls;
        /// The web page's files; null: RFB only.
        std::shared_ptr<const web::WebAssets> web;
        /// Which Host names web requests may name (see web::WebFront); empty: any.
        std::function<bool(const std::string &host)> webHostAllowed;
    };

    /// @p print writes one line of the program's output; @p viewers tells how many viewers
    /// are served now. Both are called from the front door's thread.
    FrontDoor(Admission &admission, Settings settings, Limits limits,
              std::function<void(const std::string &)> print, std::function<std::size_t()> viewers);
    /// Stops the thread, if it runs.
    ~FrontDoor();

    FrontDoor(const FrontDoor &) = delete;
    FrontDoor &operator=(const FrontDoor &) = delete;

    /// Serves @p assets to web requests, whose Host names @p hostAllowed checks (empty: any);
    /// before start().
    void serveWeb(std::shared_ptr<const web::WebAssets> assets,
                  std::function<bool(const std::string &host)> hostAllowed);
    /// Starts accepting on the admission's listening socket, on a thread of its own.
    void start();
    /// Ends the thread and closes every unfinished connection; the ready ones stay queued.
    void stop();

    /// Readable while authenticated connections wait for takeReady().
    int readyDescriptor() const { return m_readyFd; }
    /// Calls @p admit with each authenticated connection, in order. While it runs, no other
    /// connection is admitted, so that the viewers' bound holds.
    void takeReady(const std::function<void(Connection)> &admit);

private:
    using Clock = std::chrono::steady_clock;
    struct Unfinished;

    void run();
    void acceptAll(Clock::time_point now);
    void take(Connection connection, Clock::time_point now);
    void evictOldest(const std::string &key, const std::string &reason);
    void service(Unfinished &client, short revents, Clock::time_point now);
    void readHandshake(Unfinished &client, Clock::time_point now);
    void stepTls(Unfinished &client, Clock::time_point now);
    Clock::time_point tlsDeadline(const Unfinished &client) const;
    void sniff(Unfinished &client, Clock::time_point now);
    void startWeb(Unfinished &client, Clock::time_point now, bool secure);
    void readWeb(Unfinished &client, Clock::time_point now);
    void startRfb(Unfinished &client, Clock::time_point now);
    void closeAfterOutput(Unfinished &client, Clock::time_point now,
                          std::chrono::milliseconds linger);
    void onStep(Unfinished &client, int step, Clock::time_point now);
    bool flush(Unfinished &client);
    void handOff(Unfinished &client);
    void checkPasswords(Clock::time_point now);
    void enforceDeadlines(Clock::time_point now);
    int pollTimeout(Clock::time_point now);
    void finish(Unfinished &client, const std::string &reason);
    void removeFinished();
    bool roomForViewer();

    Admission &m_admission;
    Settings m_settings;
    Limits m_limits;
    std::function<void(const std::string &)> m_print;
    std::function<std::size_t()> m_viewers;

    // The front door's thread only.
    std::vector<std::unique_ptr<Unfinished>> m_unfinished;
    std::map<std::string, std::size_t> m_perAddress;
    AuthThrottle m_throttle;
    Clock::time_point m_acceptPausedUntil;

    int m_wakeFd = -1;
    int m_readyFd = -1;
    std::mutex m_readyMutex;
    std::vector<Connection> m_ready;
    std::atomic<bool> m_stopping {false};
    std::thread m_thread;
};

} // namespace server
} // namespace korvane

#endif // KORVANE_SERVER_FRONTDOOR_H
