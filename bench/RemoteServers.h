// SPDX-FileCopyrightText: 2026 The KorvaneGraphics authors
// SPDX-License-Identifier: BSD-3-Clause

#ifndef KORVANE_BENCH_REMOTESERVERS_H
#define KORVANE_BENCH_REMOTESERVERS_H

// The RFB servers that the remote cases measure, each started for one case on loopback and
// stopped by its own PID: korvane-render-server, and the demo as an X client of TigerVNC's
// Xvnc, which is what a user without the render server would run. Beside them, what the
// client's side counts: the bytes that reach its socket.

#include <QProcess>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace korvane {
namespace bench {

/// A program installed beside korvane-bench, or else @p built (the build tree's); empty if
/// neither is there.
QString siblingProgram(const QString &name, const char *built);

/// A child process, stopped (SIGTERM, then SIGKILL) by its own PID when this goes.
class Child
{
public:
    Child();
    ~Child();
    Child(const Child &) = delete;
    Child &operator=(const Child &) = delete;

    QProcess &process() { return *m_process; }
    qint64 pid() const { return m_process->processId(); }
    bool running() const { return m_process->state() != QProcess::NotRunning; }
    void stop();

private:
    std::unique_ptr<QProcess> m_process;
};

/// Something an RFB client connects to: its loopback port and the processes whose CPU time
/// serving it costs.
class RemoteDesktop
{
public:
    virtual ~RemoteDesktop() = default;
    virtual QString url() const = 0;
    virtual int port() const = 0;
    virtual std::vector<qint64> pids() const = 0;
};

/// korvane-render-server on 127.0.0.1 at a free port, its framebuffer W×H.
class RenderServerDesktop final : public RemoteDesktop
{
public:
    bool start(const QString &program, int width, int height, std::string *error);
    QString url() const override { return QStringLiteral("vnc://127.0.0.1:%1").arg(m_port); }
    int port() const override { return m_port; }
    std::vector<qint64> pids() const override { return {m_server.pid()}; }

private:
    Child m_server;
    int m_port = -1;
};

/// Xvnc with its default settings (FrameRate 60 among them) on a display of its own, a W×H
/// screen and a loopback port, and `korvane-demo --bare` filling that screen.
class XvncDesktop final : public RemoteDesktop
{
public:
    bool start(const QString &demo, int width, int height, std::string *error);
    QString url() const override { return QStringLiteral("vnc://127.0.0.1:%1").arg(m_port); }
    int port() const override { return m_port; }
    std::vector<qint64> pids() const override { return {m_xvnc.pid(), m_demo.pid()}; }

private:
    bool startXvnc(int width, int height, std::string *error);

    Child m_demo; // stopped before its X server
    Child m_xvnc;
    int m_display = -1;
    int m_port = -1;
};

/// This process's TCP socket connected to 127.0.0.1:@p port, or -1 when there is none.
int socketConnectedTo(int port);
/// What the TCP socket @p fd has received so far (TCP_INFO), or -1.
std::int64_t bytesReceived(int fd);
/// The user and system time of the processes, in seconds.
double cpuSeconds(const std::vector<qint64> &pids);

} // namespace bench
} // namespace korvane

#endif // KORVANE_BENCH_REMOTESERVERS_H
