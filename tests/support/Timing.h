// SPDX-FileCopyrightText: 2026 The KorvaneGraphics authors
// SPDX-License-Identifier: BSD-3-Clause

#ifndef KORVANE_TESTS_TIMING_H
#define KORVANE_TESTS_TIMING_H

#include <QString>
#include <QTest>
#include <QtGlobal>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace korvane {
namespace test {

// How long a test waits for something that a loaded machine, or a sanitizer, makes slow: a
// timer's effect, a frame, a process. Waits end as soon as the condition holds, so this costs
// nothing when the machine is quick.
constexpr int generousWaitMs = 30000;

// Speed goals are checked only where the run asks for it with KORVANE_TIMING_GOALS=1, as the
// *_timing entries that `make soak` runs do: on a busy machine a figure says more about the
// machine than about the code, so `make test` prints it and goes on.
inline bool timingGoalsChecked()
{
    return qEnvironmentVariableIntValue("KORVANE_TIMING_GOALS") == 1;
}

// Runs a rescue once, on a thread of its own, unless disarmed first. Where a test shows that
// the GUI thread never waits on a peer that never answers, the rescue (resuming or hanging up
// that peer) turns a wait for ever into a failure that the test can report, and gives the
// peer back.
class Watchdog
{
public:
    Watchdog(std::chrono::milliseconds after, std::function<void()> rescue)
        : m_thread([this, after, rescue = std::move(rescue)] {
              std::unique_lock<std::mutex> lock(m_mutex);
              if (m_cv.wait_for(lock, after, [this] { return m_disarmed; }))
                  return;
              m_fired = true;
              lock.unlock();
              rescue();
          })
    { }
    ~Watchdog() { disarm(); }
    Watchdog(const Watchdog &) = delete;
    Watchdog &operator=(const Watchdog &) = delete;

    // Returns once the rescue has either run or can no longer run.
    void disarm()
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_disarmed = true;
        }
        m_cv.notify_all();
        if (m_thread.joinable())
            m_thread.join();
    }

    bool fired()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_fired;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_disarmed = false;
    bool m_fired = false;
    std::thread m_thread; // last: it starts once the rest is made
};

} // namespace test
} // namespace korvane

// Prints what took how long against its goal, and fails the test on a missed goal only where
// korvane::test::timingGoalsChecked().
#define KORVANE_TIMING_GOAL(what, valueMs, goalMs)                                                 \
    do {                                                                                           \
        const double korvaneValueMs = double(valueMs);                                             \
        const double korvaneGoalMs = double(goalMs);                                               \
        qInfo("%s: %.1f ms (goal: under %.0f ms)", what, korvaneValueMs, korvaneGoalMs);           \
        if (korvane::test::timingGoalsChecked())                                                   \
            QVERIFY2(korvaneValueMs < korvaneGoalMs,                                               \
                     qPrintable(QStringLiteral("%1: %2 ms, the goal is under %3 ms")               \
                                    .arg(QLatin1String(what))                                      \
                                    .arg(korvaneValueMs)                                           \
                                    .arg(korvaneGoalMs)));                                         \
    } while (false)

#endif // KORVANE_TESTS_TIMING_H
