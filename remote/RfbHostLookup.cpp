// SPDX-FileCopyrightText: 2026 The KorvaneGraphics authors
// SPDX-License-Identifier: BSD-3-Clause

#include "RfbHostLookup.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace korvane::remote {

namespace {

// Runs each lookup in a detached thread and lets the caller wait for it with a deadline and a
// wake-up. Caller and worker share a Job: the worker stores its answer under the job's mutex, then
// signals an eventfd that the caller polls beside its own. A caller that gives up keeps the Job,
// and a later call with the same question joins it if it is still running. The counter here spans
// all HostLookup objects in the process.
std::atomic<int> g_running {0};

} // namespace

// Shared by the worker and whoever waits for it; the last of them to go frees the result.
struct HostLookup::Job
{
    // The question is filled in before the worker starts and not changed afterwards, so it is read
    // without the mutex.
    std::string host, service;
    int family = 0, socktype = 0, protocol = 0, flags = 0;
    // Never read back, so once signalled it stays readable, also for a caller that begins to poll
    // late.
    int doneFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    std::mutex mutex;
    bool done = false; // under mutex, with what follows
    int error = 0;
    addrinfo *result = nullptr;

    // Runs when the last shared_ptr goes, so no lock is needed. A result still here is one that no
    // caller took.
    ~Job()
    {
        if (result)
            freeaddrinfo(result);
        if (doneFd >= 0)
            ::close(doneFd);
    }

    bool sameQuestion(const std::string &h, const std::string &s, const addrinfo &hints) const
    {
        return h == host && s == service && hints.ai_family == family
            && hints.ai_socktype == socktype && hints.ai_protocol == protocol
            && hints.ai_flags == flags;
    }

    bool finished()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return done;
    }
};

HostLookup::HostLookup(Resolver resolver) : m_resolver(std::move(resolver)) { }

// The abandoned lookup, if any, goes on without us and cleans up after itself.
HostLookup::~HostLookup() = default;

HostLookup::Resolver HostLookup::systemResolver()
{
    return [](const std::string &host, const std::string &service, const addrinfo &hints,
              addrinfo **result) {
        return ::getaddrinfo(host.c_str(), service.c_str(), &hints, result);
    };
}

int HostLookup::runningLookups()
{
    return g_running.load();
}

HostLookup::Result HostLookup::lookUp(const std::string &host, const std::string &service,
                                      const addrinfo &hints, int timeoutMs, int wakeFd,
                                      const std::function<bool()> &cancelled)
{
    Result out;
    std::shared_ptr<Job> job;
    // A finished job is not reused, as its answer may be old by now; letting go of it frees that
    // answer. One that finishes just after this check is still picked up by the loop below.
    if (m_abandoned && m_abandoned->sameQuestion(host, service, hints) && !m_abandoned->finished())
        job = m_abandoned; // still under way: its answer is as fresh as a new one's
    m_abandoned.reset();
    if (!job) {
        job = std::make_shared<Job>();
        if (job->doneFd < 0) {
            out.error = EAI_SYSTEM;
            return out;
        }
        job->host = host;
        job->service = service;
        job->family = hints.ai_family;
        job->socktype = hints.ai_socktype;
        job->protocol = hints.ai_protocol;
        job->flags = hints.ai_flags;
        // Only these four fields are carried over and the rest stay zero. The worker gets its own
        // copy, because the caller's hints may be gone before it ends.
        addrinfo question {};
        question.ai_family = hints.ai_family;
        question.ai_socktype = hints.ai_socktype;
        question.ai_protocol = hints.ai_protocol;
        question.ai_flags = hints.ai_flags;
        // Counted before the thread exists, so the worker's decrement cannot come first; the catch
        // takes it back if no thread could be started.
        ++g_running;
        try {
            // The resolver is copied in and this is not captured, so the worker can outlive the
            // HostLookup.
            std::thread([job, question, resolver = m_resolver] {
                addrinfo *result = nullptr;
                const int error = resolver(job->host, job->service, question, &result);
                {
                    std::lock_guard<std::mutex> lock(job->mutex);
                    job->done = true;
                    job->error = error;
                    job->result = result;
                }
                // Signalled only after the answer is stored, so a caller woken by it finds done
                // set.
                const std::uint64_t one = 1;
                const ssize_t written = ::write(job->doneFd, &one, sizeof one);
                (void)written;
                --g_running;
            }).detach();
        } catch (const std::system_error &) {
            --g_running;
            out.error = EAI_SYSTEM;
            return out;
        }
    }

    // The time counts from this call, also for a joined job. If a name takes 5 s and the first
    // call gave up after 3 s, a retry at once gets the answer about 2 s in.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        {
            std::lock_guard<std::mutex> lock(job->mutex);
            if (job->done) {
                if (job->error == 0 && job->result) {
                    out.status = Status::Found;
                    // Ownership moves to the caller; the null left behind keeps ~Job from freeing
                    // the list a second time.
                    out.addresses.reset(std::exchange(job->result, nullptr));
                } else {
                    // A resolver that reports success without a result counts as a name not found.
                    out.error = job->error != 0 ? job->error : EAI_NONAME;
                }
                return out;
            }
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              deadline - std::chrono::steady_clock::now())
                              .count();
        // Reached only after done was checked, so an answer that is already there wins over the
        // deadline, even with a timeout of 0.
        if (left <= 0 || cancelled()) {
            out.status = left <= 0 ? Status::TimedOut : Status::Cancelled;
            m_abandoned = job;
            return out;
        }
        pollfd fds[2] = {{job->doneFd, POLLIN, 0}, {wakeFd, POLLIN, 0}};
        const int count = wakeFd >= 0 ? 2 : 1;
        // Waits at most 100 ms at a time so that cancelled is asked regularly even without a
        // wake-up. The short sleep keeps a poll that fails at once from spinning.
        if (::poll(fds, nfds_t(count), int(std::min<long long>(left, 100))) < 0 && errno != EINTR)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        if (count == 2 && fds[1].revents) {
            // Reading resets the eventfd; left signalled, it would make each further poll return
            // immediately.
            std::uint64_t value;
            const ssize_t got = ::read(wakeFd, &value, sizeof value);
            (void)got;
        }
    }
}

} // namespace korvane::remote
