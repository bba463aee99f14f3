// SPDX-FileCopyrightText: 2026 The KorvaneGraphics authors
// SPDX-License-Identifier: BSD-3-Clause

#ifndef KORVANE_SERVER_ADMISSION_H
#define KORVANE_SERVER_ADMISSION_H

#include "ClientStream.h"
#include "ServerOptions.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace korvane {
namespace server {

/**
 * @brief Who gets in: the listening socket, the accepted connections up to the client bound,
 * and the delays after failed authentications, counted per address.
 *
 * Everything but the delays belongs to the serving loop's thread; authDelay(), recordAuth()
 * and waitUnlessStopping() are called from the clients' threads.
 *
 * @code
 * Admission admission(options.listen);
 * if (!admission.listen(&error))
 *     return fail(error);
 * // once poll() reports admission.descriptor() readable:
 * if (std::optional<Connection> connection = admission.accept(clients))
 *     serve(std::move(*connection));
 * @endcode
 */
class Admission
{
public:
    /// At most this many clients at once; the next connections are closed at once.
    static constexpr std::size_t maxClients = 16;

    explicit Admission(const ListenAddress &where);
    ~Admission();

    Admission(const Admission &) = delete;
    Admission &operator=(const Admission &) = delete;

    /// Opens the listening socket. False, with the reason, when it cannot.
    bool listen(std::string *error);
    /// The address clients reach, with the real port, once listening.
    const std::string &address() const { return m_address; }
    /// The listening socket, for poll(); -1 when not listening.
    int descriptor() const { return m_listenFd; }
    /// Takes the waiting connection. Nothing when there is none, or when @p clients are
    /// already served: that connection is closed.
    std::optional<Connection> accept(std::size_t clients);
    /// Closes the listening socket; connections accepted before stay.
    void stopListening();
    /// Stops listening and removes the socket file, if it is still ours.
    void close();

    /// How long the next authentication from @p key waits, after the failures before it.
    std::chrono::milliseconds authDelay(const std::string &key);
    /// Counts a failure from @p key; a success forgets its failures.
    void recordAuth(const std::string &key, bool ok);
    /// Waits @p delay; false when stop() came first.
    bool waitUnlessStopping(std::chrono::milliseconds delay);
    /// Ends every wait of waitUnlessStopping(), now and later.
    void stop();

private:
    struct AuthRecord
    {
        int failures = 0;
        std::chrono::steady_clock::time_point lastFailure;
    };

    bool listenUnix(std::string *error);
    bool listenTcp(std::string *error);

    ListenAddress m_where;
    int m_listenFd = -1;
    std::string m_address;
    // The socket file's identity, so that only our own socket is removed at the end.
    unsigned long m_socketInode = 0;
    unsigned long m_socketDevice = 0;

    std::mutex m_authMutex;
    std::condition_variable m_authWake;
    std::map<std::string, AuthRecord> m_authRecords;
    std::atomic<bool> m_stopping {false};
};

} // namespace server
} // namespace korvane

#endif // KORVANE_SERVER_ADMISSION_H
