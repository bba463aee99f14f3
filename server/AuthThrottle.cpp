// SPDX-FileCopyrightText: 2026 The KorvaneGraphics authors
// SPDX-License-Identifier: BSD-3-Clause

#include "AuthThrottle.h"

#include <algorithm>

namespace korvane {
namespace server {

// Definitions outside the class give the constants storage, which C++ before 17 needs when they
// are passed by reference, as to std::min.
constexpr std::chrono::milliseconds AuthThrottle::firstDelay;
constexpr std::chrono::milliseconds AuthThrottle::maxDelay;
constexpr std::chrono::minutes AuthThrottle::memory;

AuthThrottle::Clock::time_point AuthThrottle::nextCheck(const std::string &key,
                                                        Clock::time_point now)
{
    const auto found = m_records.find(key);
    if (found == m_records.end())
        return now;
    // Dropping the expired record also restarts the count, so the next failure waits 0.5 s again.
    if (now - found->second.lastFailure > memory) {
        m_records.erase(found);
        return now;
    }
    // A record has at least one failure, so the shift is never negative, and 15 bounds it. Three
    // failures give 500 ms × 4 = 2 s; six reach 16 s, where maxDelay holds.
    const int doublings = std::min(found->second.failures - 1, 15);
    const auto delay = std::min<std::chrono::milliseconds>(maxDelay, firstDelay * (1 << doublings));
    return found->second.lastFailure + delay;
}

void AuthThrottle::record(const std::string &key, bool ok, Clock::time_point now)
{
    if (ok) {
        m_records.erase(key);
        return;
    }
    // Creates a record with zero failures for a new key.
    Record &record = m_records[key];
    ++record.failures;
    record.lastFailure = now;
    // Runs after the insertion, scanning all records for each one removed.
    while (m_records.size() > maxRecords) {
        const auto oldest = std::min_element(m_records.begin(), m_records.end(),
                                             [](const auto &a, const auto &b) {
                                                 return a.second.lastFailure < b.second.lastFailure;
                                             });
        m_records.erase(oldest);
    }
}

} // namespace server
} // namespace korvane
