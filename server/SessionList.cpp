// SPDX-FileCopyrightText: 2026 The KorvaneGraphics authors
// SPDX-License-Identifier: BSD-3-Clause

#include "SessionList.h"

#include "Session.h"

#include <algorithm>
#include <iterator>

namespace korvane {
namespace server {

// Sessions leave the list in two steps: moved to a local vector under the mutex, then destroyed
// after its release.
SessionList::SessionList() = default;

SessionList::~SessionList() = default;

std::size_t SessionList::size()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_sessions.size();
}

void SessionList::add(std::unique_ptr<Session> session)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Taken before the move, which leaves session null.
    Session *raw = session.get();
    m_sessions.push_back(std::move(session));
    // Still under the mutex, so reap() cannot meet a session that has not started.
    raw->start();
}

void SessionList::reap()
{
    std::vector<std::unique_ptr<Session>> finished;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Unfinished sessions keep their order in front: A, B (finished), C becomes A, C, B.
        // Unlike remove_if, this keeps the tail's pointers intact for the move below.
        auto done = std::stable_partition(m_sessions.begin(), m_sessions.end(),
                                          [](const auto &session) { return !session->finished(); });
        std::move(done, m_sessions.end(), std::back_inserter(finished));
        m_sessions.erase(done, m_sessions.end());
    }
    // Joined outside the lock: a thread that ends takes it once more.
    finished.clear();
}

void SessionList::endAll()
{
    std::vector<std::unique_ptr<Session>> finished;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // All are interrupted before the first is destroyed, so they wind down together.
        for (auto &session : m_sessions)
            session->interrupt();
        finished = std::move(m_sessions);
        m_sessions.clear();
    }
    finished.clear();
}

} // namespace server
} // namespace korvane
