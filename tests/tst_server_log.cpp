// SPDX-FileCopyrightText: 2026 The KorvaneGraphics authors
// SPDX-License-Identifier: BSD-3-Clause

// korvane-render-server's output: printing never waits for the reader; what does not fit is
// dropped and counted, and the count is told once there is room again.

#include "ServerLog.h"

#include <QtTest>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <memory>
#include <sstream>
#include <string>

using korvane::server::ServerLog;

namespace {

// A pipe of one page, its reading end non-blocking.
struct Pipe
{
    int fds[2] = {-1, -1};
    Pipe()
    {
        if (::pipe2(fds, O_CLOEXEC) == 0) {
            ::fcntl(fds[1], F_SETPIPE_SZ, 4096);
            ::fcntl(fds[0], F_SETFL, O_NONBLOCK);
        }
    }
    ~Pipe()
    {
        ::close(fds[0]);
        ::close(fds[1]);
    }
    // Everything that has come so far.
    std::string drain() const
    {
        std::string out;
        char buffer[4096];
        ssize_t got;
        while ((got = ::read(fds[0], buffer, sizeof buffer)) > 0)
            out.append(buffer, std::size_t(got));
        return out;
    }
};

} // namespace

class tst_ServerLog : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void linesComeOutInOrder();
    void aReaderThatReadsNothingStopsNobody();
    void droppedLinesAreCounted();
};

void tst_ServerLog::linesComeOutInOrder()
{
    Pipe out, err;
    {
        ServerLog log(out.fds[1], err.fds[1]);
        log.printNow("listening on 127.0.0.1:5900");
        // printNow() returns once the line is out.
        QCOMPARE(out.drain(), std::string("listening on 127.0.0.1:5900\n"));
        log.print("client a connected");
        log.error("korvane-render-server: something");
        log.print("client a left");
    }
    QCOMPARE(out.drain(), std::string("client a connected\nclient a left\n"));
    QCOMPARE(err.drain(), std::string("korvane-render-server: something\n"));
}

void tst_ServerLog::aReaderThatReadsNothingStopsNobody()
{
    Pipe out, err;
    auto log = std::make_unique<ServerLog>(out.fds[1], err.fds[1], 16 * 1024);
    // Far more than the pipe and the queue hold; none of the calls waits.
    const std::string line(60, 'x');
    for (int i = 0; i < 20000; ++i)
        log->print(line);
    qInfo("%llu of 20000 lines dropped", (unsigned long long)log->dropped());
    QVERIFY(log->dropped() > 10000);
    // Ending gives up on a reader that takes nothing, after a few seconds.
    log.reset();
    // What the pipe took, whole lines only.
    QVERIFY(out.drain().size() >= 4000);
}

void tst_ServerLog::droppedLinesAreCounted()
{
    Pipe out, err;
    ServerLog log(out.fds[1], err.fds[1], 8 * 1024);
    for (int i = 0; i < 2000; ++i)
        log.print("line " + std::to_string(i));
    const unsigned long long dropped = log.dropped();
    QVERIFY(dropped > 0);
    // The reader catches up (more than the pipe held: the queue has room again); the last
    // count comes before the next line.
    std::string seen;
    QTRY_VERIFY_WITH_TIMEOUT((seen += out.drain(), seen.size() > 4096 + 100), 20000);
    log.print("after");
    QTRY_VERIFY_WITH_TIMEOUT((seen += out.drain(), seen.find("after\n") != std::string::npos),
                             20000);
    QCOMPARE(log.dropped(), dropped);
    // Every line is there, in order, or counted among the dropped ones.
    std::istringstream lines(seen);
    std::string line;
    int next = 0;
    unsigned long long told = 0, shown = 0;
    while (std::getline(lines, line)) {
        if (line.compare(0, 5, "line ") == 0) {
            const int number = std::stoi(line.substr(5));
            QVERIFY(number >= next);
            next = number + 1;
            ++shown;
        } else if (line.size() > 14 && line.compare(line.size() - 14, 14, " lines dropped") == 0) {
            told += std::stoull(line);
        } else {
            QCOMPARE(line, std::string("after"));
        }
    }
    qInfo("%llu lines shown, %llu dropped and told", shown, told);
    QCOMPARE(told, dropped);
    QCOMPARE(shown + told, 2000ull);
}

QTEST_GUILESS_MAIN(tst_ServerLog)
#include "tst_server_log.moc"
