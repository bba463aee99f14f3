// SPDX-FileCopyrightText: 2026 The KorvaneGraphics authors
// SPDX-License-Identifier: BSD-3-Clause

#ifndef KORVANE_REMOTE_RFBHOSTLOOKUP_H
#define KORVANE_REMOTE_RFBHOSTLOOKUP_H

#include <functional>
#include <memory>
#include <string>

#include <netdb.h>

namespace korvane::remote {

/**
 * Looks host names up off the calling thread, so that the caller can give up on a lookup that
 * hangs (a name server that never answers holds getaddrinfo() for as long as it likes).
 *
 * Each lookup runs in a detached worker of its own that holds nothing of the caller's: when
 * nobody waits for it any more, it frees its result as it ends. A caller that comes back for
 * the same name while an abandoned lookup still runs waits for that one rather than starting
 * another, so a name that never resolves ties up one worker, not one per attempt.
 */
class HostLookup
{
public:
    /// What resolves: getaddrinfo(), or a stand-in with its contract (the result is freed with
    /// freeaddrinfo()).
    using Resolver = std::function<int(const std::string &host, const std::string &service,
                                       const addrinfo &hints, addrinfo **result)>;

    enum class Status {
        Found, ///< addresses holds the result
        Failed, ///< error holds getaddrinfo()'s code
        TimedOut, ///< no answer within the time given
        Cancelled ///< given up on the caller's word
    };

    struct Result
    {
        Status status = Status::Failed;
        int error = 0;
        std::unique_ptr<addrinfo, void (*)(addrinfo *)> addresses {nullptr, freeaddrinfo};
    };

    explicit HostLookup(Resolver resolver = systemResolver());
    ~HostLookup();
    HostLookup(const HostLookup &) = delete;
    HostLookup &operator=(const HostLookup &) = delete;

    /**
     * Looks @p host and @p service up as @p hints ask, waiting up to @p timeoutMs. The wait
     * also ends when the eventfd @p wakeFd is signalled (it is then read) and @p cancelled
     * says true; @p cancelled is asked at least every 100 ms as well.
     */
    Result lookUp(const std::string &host, const std::string &service, const addrinfo &hints,
                  int timeoutMs, int wakeFd, const std::function<bool()> &cancelled);

    /// getaddrinfo() itself.
    static Resolver systemResolver();
    /// The lookups of every HostLookup in the process that are still running.
    static int runningLookups();

private:
    struct Job;
    Resolver m_resolver;
    std::shared_ptr<Job> m_abandoned; // the last lookup given up on, while it runs
};

} // namespace korvane::remote

#endif // KORVANE_REMOTE_RFBHOSTLOOKUP_H
