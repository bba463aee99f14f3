// SPDX-FileCopyrightText: 2026 The KorvaneGraphics authors
// SPDX-License-Identifier: BSD-3-Clause

#ifndef KORVANE_SERVER_SESSION_H
#define KORVANE_SERVER_SESSION_H

#include "ClientStream.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

struct _rfbClientRec;
struct _rfbScreenInfo;

namespace korvane {

class ProxyBackend;

namespace server {

class FramePublisher;
class Session;
class RfbInput;
class Transport;

/// What every session shares; it outlives them all.
struct SessionContext
{
    _rfbScreenInfo *screen = nullptr;
    ProxyBackend *backend = nullptr;
    const FramePublisher *frames = nullptr;
    /// Whether every client but @p asking can follow a change of the framebuffer's size.
    std::function<bool(const Session *asking)> othersFollowResize;
    /// Guards every session's client(): the publisher reaches the clients under it.
    std::mutex *clientsMutex = nullptr;
    /// Prints one line of the program's output.
    std::function<void(const std::string &)> print;
};

/**
 * @brief One client: its libvncserver client record, the thread that reads its messages and
 * sends its updates, and its transport.
 *
 * The thread handles one message or sends one update at a time, so that libvncserver never
 * encodes for a client while it handles the same client's SetEncodings. Messages to the
 * client are written under its sendMutex, updates and the part query's replies alike.
 *
 * @code
 * std::unique_ptr<Session> session = Session::create(context, std::move(connection));
 * session->start();
 * // ... later, with *context.clientsMutex held:
 * session->interrupt();
 * @endcode
 */
class Session
{
public:
    /// A session for @p connection, not started; null when its resources cannot be made.
    static std::unique_ptr<Session> create(const SessionContext &context, Connection connection);
    /// Waits for the session's threads.
    ~Session();

    Session(const Session &) = delete;
    Session &operator=(const Session &) = delete;

    /// Points libvncserver's input and resizing hooks of @p screen at the sessions. The
    /// clients have authenticated before they reach libvncserver: it has no password hook.
    static void installHooks(_rfbScreenInfo *screen);
    /// Registers the part query's extension with libvncserver; once per process.
    static void registerExtensions();

    /// The peer's address, as printed.
    const std::string &address() const { return m_address; }
    /// Starts the transport and the client's thread.
    void start();
    /// The client once its thread has it, until the thread lets it go; null otherwise. Read
    /// with the clients' mutex held.
    _rfbClientRec *client() const { return m_client; }
    /// Whether the client has said which encodings it takes, and neither DesktopSize nor
    /// ExtendedDesktopSize is among them: it cannot be sent a new framebuffer size.
    bool cannotFollowResize() const { return m_cannotFollowResize; }
    /// Has the thread look for an update to send.
    void wake();
    /// Ends the connection; the threads see it and finish.
    void interrupt();
    /// True once both threads are done with the connection.
    bool finished() const;

private:
    friend struct SessionHooks;

    Session(const SessionContext &context, Connection connection);
    void serve(int fd);
    void sendUpdate();
    static void sendRegion(_rfbClientRec *client);

    const SessionContext &m_context;
    std::string m_address;
    // The peer without its port, as libvncserver's messages name it.
    std::string m_authKey;
    std::unique_ptr<RfbInput> m_input;
    std::unique_ptr<Transport> m_transport;
    // libvncserver's end of the transport's socket pair, until the thread takes it.
    int m_serverFd = -1;
    int m_wakeFd = -1;
    std::chrono::steady_clock::time_point m_accepted;
    // Guarded by the context's clientsMutex.
    _rfbClientRec *m_client = nullptr;
    std::thread m_thread;
    std::atomic<bool> m_done {false};
    std::atomic<bool> m_cannotFollowResize {false};
    bool m_helloSent = false;
};

} // namespace server
} // namespace korvane

#endif // KORVANE_SERVER_SESSION_H
