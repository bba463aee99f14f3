// SPDX-FileCopyrightText: 2026 The KorvaneGraphics authors
// SPDX-License-Identifier: BSD-3-Clause

#ifndef KORVANE_TESTS_SERVERPROCESS_H
#define KORVANE_TESTS_SERVERPROCESS_H

// korvane-render-server run by a test: started with its arguments, ready once it has printed
// its "listening on" line, stopped by its own PID with SIGTERM.

#include <QElapsedTimer>
#include <QProcess>
#include <QRegularExpression>
#include <QStringList>
#include <QTest>

namespace korvane {
namespace test {

class ServerProcess
{
public:
    static constexpr int startTimeoutMs = 60000;

    ~ServerProcess()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(10000);
        }
    }

    // Starts the server and waits for its "listening on" line. A @p launcher runs it (its
    // first word the program, e.g. `ip netns exec NAME`), and must exec it in its own process.
    bool start(const QStringList &arguments, const QStringList &launcher = {})
    {
        if (launcher.isEmpty()) {
            m_process.setProgram(QStringLiteral(KORVANE_SERVER_PATH));
            m_process.setArguments(arguments);
        } else {
            m_process.setProgram(launcher.first());
            m_process.setArguments(launcher.mid(1)
                                   << QStringLiteral(KORVANE_SERVER_PATH) << arguments);
        }
        m_process.setProcessChannelMode(QProcess::SeparateChannels);
        m_process.start();
        if (!m_process.waitForStarted(startTimeoutMs))
            return false;
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < startTimeoutMs) {
            readOutput();
            for (const QString &line : m_lines) {
                if (line.startsWith(QLatin1String("listening on "))) {
                    address = line.mid(13);
                    const QRegularExpressionMatch match
                        = QRegularExpression(QStringLiteral(":([0-9]+)$")).match(address);
                    port = match.hasMatch() ? match.captured(1).toInt() : -1;
                    return true;
                }
            }
            if (m_process.state() == QProcess::NotRunning)
                return false;
            m_process.waitForReadyRead(100);
        }
        return false;
    }

    // Every line of standard output so far.
    QStringList lines()
    {
        readOutput();
        return m_lines;
    }

    // Waits until a line of standard output matches @p pattern.
    bool waitForLine(const QRegularExpression &pattern, int timeoutMs = 20000)
    {
        QElapsedTimer timer;
        timer.start();
        do {
            readOutput();
            for (const QString &line : m_lines) {
                if (pattern.match(line).hasMatch())
                    return true;
            }
            m_process.waitForReadyRead(50);
        } while (timer.elapsed() < timeoutMs);
        return false;
    }

    int count(const QRegularExpression &pattern)
    {
        readOutput();
        int n = 0;
        for (const QString &line : m_lines)
            n += pattern.match(line).hasMatch() ? 1 : 0;
        return n;
    }

    // SIGTERM, then the exit status; -1 when it did not end normally in time.
    int stop()
    {
        m_process.terminate();
        if (!m_process.waitForFinished(30000) || m_process.exitStatus() != QProcess::NormalExit)
            return -1;
        readOutput();
        if (m_process.exitCode() != 0)
            qWarning("korvane-render-server: %s", m_process.readAllStandardError().constData());
        return m_process.exitCode();
    }

    qint64 pid() const { return m_process.processId(); }
    QString errors() { return QString::fromLocal8Bit(m_process.readAllStandardError()); }

    QString address;
    int port = -1;

private:
    void readOutput()
    {
        // Takes in what the pipe holds now, outside an event loop too.
        if (m_process.state() == QProcess::Running)
            m_process.waitForReadyRead(0);
        m_buffer += QString::fromLocal8Bit(m_process.readAllStandardOutput());
        int end;
        while ((end = m_buffer.indexOf(QLatin1Char('\n'))) >= 0) {
            m_lines << m_buffer.left(end);
            m_buffer.remove(0, end + 1);
        }
    }

    QProcess m_process;
    QString m_buffer;
    QStringList m_lines;
};

} // namespace test
} // namespace korvane

#endif // KORVANE_TESTS_SERVERPROCESS_H
