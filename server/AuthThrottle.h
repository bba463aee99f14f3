// SPDX-FileCopyrightText: 2026 The KorvaneGraphics authors
// SPDX-License-Identifier: BSD-3-Clause

#ifndef KORVANE_SERVER_AUTHTHROTTLE_H
#define KORVANE_SERVER_AUTHTHROTTLE_H

#include <chrono>
#include <cstddef>
#include <map>
#include <string>

namespace korvane {
namespace server {

/**
 * @brief When the next password from an address may be checked, after its failures.
 *
 * Counted per address over all of its connections: after a failure, the address's next check
 * waits 0.5 s, each further failure doubling the wait up to 16 s, until the address has had no
 * failure for 10 minutes. A success forgets the failures. One thread uses it.
 *
 * @code
 * if (now >= throttle.nextCheck(key, now)) {
 *     const bool ok = VncAuth::check(password, challenge, response);
 *     throttle.record(key, ok, now);
 * }
 * @endcode
 */
class AuthThrottle
{
public:
    using Clock = std::chrono::steady_clock;

    static constexpr std::chrono::milliseconds firstDelay {500};
    static constexpr std::chrono::milliseconds maxDelay {16000};
    static constexpr std::chrono::minutes memory {10};
    /// Addresses remembered at most; the one whose last failure is oldest goes first.
    static constexpr std::size_t maxRecords = 4096;

    /// The earliest time at which a password from @p key may be checked; @p now or earlier
    /// when at once.
    Clock::time_point nextCheck(const std::string &key, Clock::time_point now);
    /// Counts a check's outcome.
    void record(const std::string &key, bool ok, Clock::time_point now);
    /// How many addresses have failures on record.
    std::size_t size() const { return m_records.size(); }

private:
    struct Record
    {
        int failures = 0;
        Clock::time_point lastFailure;
    };

    std::map<std::string, Record> m_records;
};

} // namespace server
} // namespace korvane

#endif // KORVANE_SERVER_AUTHTHROTTLE_H
