// SPDX-FileCopyrightText: 2026 The KorvaneGraphics authors
// SPDX-License-Identifier: BSD-3-Clause

#ifndef KORVANE_SERVER_SESSIONLIST_H
#define KORVANE_SERVER_SESSIONLIST_H

#include <cstddef>
#include <memory>
#include <mutex>
#include <vector>

namespace korvane {
namespace server {

class Session;

/**
 * @brief The sessions being served, and the mutex that guards them and their clients.
 *
 * Sessions are added and removed by the serving loop's thread only; the publisher reaches
 * their clients through withSessions().
 */
class SessionList
{
public:
    SessionList();
    /// The sessions must have been ended (endAll()) before.
    ~SessionList();

    SessionList(const SessionList &) = delete;
    SessionList &operator=(const SessionList &) = delete;

    /// The mutex that also guards each session's client.
    std::mutex &mutex() { return m_mutex; }
    /// How many sessions there are, finished ones not yet removed included.
    std::size_t size();
    /// Adds @p session and starts it.
    void add(std::unique_ptr<Session> session);
    /// Removes the sessions that have finished.
    void reap();
    /// Ends every connection and waits for every session's threads.
    void endAll();

    /// Calls @p function with the sessions, the mutex held.
    template<typename Function>
    void withSessions(Function &&function)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        function(const_cast<const std::vector<std::unique_ptr<Session>> &>(m_sessions));
    }

private:
    std::mutex m_mutex;
    std::vector<std::unique_ptr<Session>> m_sessions;
};

} // namespace server
} // namespace korvane

#endif // KORVANE_SERVER_SESSIONLIST_H
