// SPDX-FileCopyrightText: 2026 The KorvaneGraphics authors
// SPDX-License-Identifier: BSD-3-Clause

#include "RenderServer.h"

#include "TlsStream.h"

#include <korvane/KorvaneProxy.h>

#include <rfb/rfb.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

// The pieces: the FrontDoor takes every connection from Admission's listening socket through
// its handshake and authentication, each Session then serves one client on a thread of its
// own over a Transport, and the FramePublisher brings new frames into the framebuffer that
// the sessions' encoders read. This file wires them to one libvncserver screen and runs the
// serving loop. Everything is printed through the ServerLog, which never waits for a reader.

namespace korvane {
namespace server {

namespace {

// For a backend that says nothing of its frames. One that notifies is still looked at now
// and then, in case it publishes a frame without a word.
constexpr int pollIntervalMs = 4;
constexpr int fallbackPollMs = 100;
constexpr std::chrono::seconds firstFrameTimeout(120);

// libvncserver's informational log goes nowhere; its errors go to standard error through the
// server's log. Neither ever holds a password: libvncserver has none.
void quietLog(const char *, ...) { }

std::atomic<ServerLog *> errorLogTarget {nullptr};

void errorLog(const char *format, ...)
{
    char text[1024];
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(text, sizeof text, format, arguments);
    va_end(arguments);
    std::string line(text);
    while (!line.empty() && line.back() == '\n')
        line.pop_back();
    // libvncserver sets TCP_NODELAY on every client's socket, which here is the local socket
    // pair: the real connection has it set by Admission, so the complaint says nothing.
    static const std::string noDelay = "setsockopt failed: can't set TCP_NODELAY flag";
    if (line.empty() || line.compare(0, noDelay.size(), noDelay) == 0)
        return;
    if (ServerLog *log = errorLogTarget.load())
        log->error("korvane-render-server: " + line);
}

// A small arrow, for the viewers that draw the server's cursor themselves.
const char arrowShape[] = "X          "
                          "XX         "
                          "X.X        "
                          "X..X       "
                          "X...X      "
                          "X....X     "
                          "X.....X    "
                          "X......X   "
                          "X.......X  "
                          "X....XXXXX "
                          "X..X..X    "
                          "X.X X..X   "
                          "XX  X..X   "
                          "X    X..X  "
                          "     X..X  "
                          "      XX   ";
const char arrowMask[] = "X          "
                         "XX         "
                         "XXX        "
                         "XXXX       "
                         "XXXXX      "
                         "XXXXXX     "
                         "XXXXXXX    "
                         "XXXXXXXX   "
                         "XXXXXXXXX  "
                         "XXXXXXXXXX "
                         "XXXXXXX    "
                         "XXX XXXX   "
                         "XX  XXXX   "
                         "X    XXXX  "
                         "     XXXX  "
                         "      XX   ";

} // namespace

namespace {

FrontDoor::Settings frontDoorSettings(const ServerOptions &options,
                                      std::shared_ptr<TlsCredentials> tls)
{
    FrontDoor::Settings settings;
    settings.password = options.password;
    // Loopback and Unix-socket peers get the plain types anyway.
    settings.allowUnencrypted = options.offerPlain;
    settings.tls = std::move(tls);
    return settings;
}

} // namespace

RenderServer::RenderServer(std::shared_ptr<ProxyBackend> backend, const ServerOptions &options,
                           std::shared_ptr<TlsCredentials> tls)
    : m_backend(std::move(backend)),
      m_options(options),
      m_admission(options.listen),
      m_frames(*m_backend, m_sessions, options.width, options.height),
      m_frontDoor(
          m_admission, frontDoorSettings(options, tls), FrontDoor::Limits(),
          [this](const std::string &line) { print(line); }, [this] { return m_sessions.size(); })
{
    static std::once_flag once;
    std::call_once(once, [] {
        rfbLog = quietLog;
        rfbErr = errorLog;
        Session::registerExtensions();
    });
    errorLogTarget = &m_log;
    m_https = tls && tls->isX509();
    // Only the front door needs the password.
    std::fill(m_options.password.begin(), m_options.password.end(), '\0');
    m_options.password.clear();

    int argc = 1;
    char name[] = "korvane-render-server";
    char *argv[] = {name, nullptr};
    m_screen = rfbGetScreen(&argc, argv, options.width, options.height, 8, 3, 4);
    m_screen->screenData = this;
    m_frames.attach(m_screen);
    m_screen->desktopName = "korvane-render-server";
    // Every client shares the one view; a client asking for exclusive use would otherwise
    // have libvncserver close the others from its thread.
    m_screen->alwaysShared = TRUE;
    // We accept connections ourselves: libvncserver opens no listener with both ports 0.
    m_screen->autoPort = FALSE;
    m_screen->port = 0;
    m_screen->ipv6port = 0;
    m_screen->httpPort = 0;
    m_screen->listenInterface = htonl(INADDR_LOOPBACK);
    m_screen->deferUpdateTime = 0;
    m_screen->deferPtrUpdateTime = 0;
    // libvncserver sends the bounding box instead of an update of more rectangles than this
    // (50 by default): half the frame for a model turning in its middle.
    m_screen->maxRectsPerUpdate = 100000;
    Session::installHooks(m_screen);
    // No cursor drawn into the framebuffer: libvncserver would draw it into the buffer that
    // the other clients' encoders are reading. Viewers that take cursor shapes get an arrow.
    m_screen->cursor = nullptr;
    m_cursor
        = rfbMakeXCursor(11, 16, const_cast<char *>(arrowShape), const_cast<char *>(arrowMask));
    rfbMakeRichCursorFromXCursor(m_screen, m_cursor);
    m_screen->getCursorPtr = [](rfbClientPtr client) {
        return static_cast<RenderServer *>(client->screen->screenData)->m_cursor;
    };
    // No password and no security hook of libvncserver's: it offers None, on the socket pair
    // that only an authenticated client's transport reaches.
    m_screen->authPasswdData = nullptr;
    m_screen->passwordCheck = nullptr;
    rfbInitServer(m_screen);
    // libvncserver waits for other threads' references to a client before freeing it only in
    // its threaded mode. Our threads are its threads here; its own are never started
    // (neither rfbRunEventLoop nor rfbStartOnHoldClient is called).
    m_screen->backgroundLoop = TRUE;

    m_context.screen = m_screen;
    m_context.backend = m_backend.get();
    m_context.frames = &m_frames;
    // KORVANE_SHARED_UPDATES=0 has every client's updates encoded for it alone, as libvncserver
    // does: for measuring what sharing saves.
    const char *shared = std::getenv("KORVANE_SHARED_UPDATES");
    if (!shared || std::strcmp(shared, "0") != 0)
        m_context.shared = &m_shared;
    m_context.othersFollowResize
        = [this](const Session *asking) { return othersFollowResize(asking); };
    m_context.clientsMutex = &m_sessions.mutex();
    m_context.print = [this](const std::string &line) { print(line); };
    m_frameFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
}

RenderServer::~RenderServer()
{
    m_frontDoor.stop();
    m_sessions.endAll();
    m_admission.close();
    m_screen->frameBuffer = nullptr;
    rfbScreenCleanup(m_screen);
    rfbFreeCursor(m_cursor);
    errorLogTarget = nullptr;
    if (m_frameFd >= 0)
        close(m_frameFd);
}

void RenderServer::notifyFrame()
{
    m_notified.store(true, std::memory_order_relaxed);
    const std::uint64_t one = 1;
    // A full counter is as good as one more.
    [[maybe_unused]] const ssize_t written = write(m_frameFd, &one, sizeof one);
}

bool RenderServer::listen(std::string *error)
{
    return m_admission.listen(error);
}

void RenderServer::serveWebPage(std::shared_ptr<const web::WebAssets> assets)
{
    if (m_options.listen.unixSocket || !assets)
        return;
    std::function<bool(const std::string &)> hostAllowed;
    // A page of another site whose name has been pointed at 127.0.0.1 must reach nothing.
    if (isLoopbackHost(m_options.listen.host))
        hostAllowed = [](const std::string &host) { return isLoopbackHost(host); };
    m_frontDoor.serveWeb(std::move(assets), std::move(hostAllowed));
    m_web = true;
}

std::string RenderServer::address() const
{
    return m_admission.address();
}

void RenderServer::print(const std::string &line)
{
    m_log.print(line);
}

bool RenderServer::run(int stopFd, std::string *error)
{
    m_backend->postResize(m_options.width, m_options.height);
    const auto startedAt = std::chrono::steady_clock::now();
    bool listening = false;
    for (;;) {
        if (!listening && m_frames.publish()) {
            listening = true;
            m_log.printNow("listening on " + m_admission.address());
            if (m_web)
                m_log.printNow(std::string(m_https ? "open https://" : "open http://")
                               + m_admission.address() + "/ in a browser");
            m_frontDoor.start();
        }
        if (!listening && std::chrono::steady_clock::now() - startedAt > firstFrameTimeout) {
            *error = "the renderer gave no first frame";
            return false;
        }
        pollfd fds[3] = {{stopFd, POLLIN, 0},
                         {m_frameFd, POLLIN, 0},
                         {m_frontDoor.readyDescriptor(), POLLIN, 0}};
        const bool notified = m_frameFd >= 0 && m_notified.load(std::memory_order_relaxed);
        const int ready = poll(fds, listening ? 3 : 2, notified ? fallbackPollMs : pollIntervalMs);
        if (ready < 0 && errno != EINTR) {
            *error = std::string("poll: ") + std::strerror(errno);
            break;
        }
        if (fds[0].revents)
            break;
        if (fds[1].revents & POLLIN) {
            // Cleared before the frame is taken: a frame notified meanwhile wakes us again.
            std::uint64_t count;
            [[maybe_unused]] const ssize_t got = read(m_frameFd, &count, sizeof count);
        }
        if (listening && (fds[2].revents & POLLIN))
            m_frontDoor.takeReady([this](Connection connection) { admit(std::move(connection)); });
        if (listening)
            m_frames.publish();
        m_sessions.reap();
    }
    // Ordered shutdown: no new connections, the unfinished ones closed; every client's thread
    // sees its socket end, closes the client itself and is joined. libvncserver's own shutdown
    // is never called.
    m_frontDoor.stop();
    m_admission.stopListening();
    m_frontDoor.takeReady([this](Connection connection) {
        connection.stream.reset();
        print("client " + connection.address + " left");
    });
    m_sessions.endAll();
    return error->empty();
}

void RenderServer::admit(Connection connection)
{
    const std::string address = connection.address;
    std::unique_ptr<Session> session = Session::create(m_context, std::move(connection));
    if (!session) {
        print("client " + address + " left");
        return;
    }
    m_sessions.add(std::move(session));
}

bool RenderServer::othersFollowResize(const Session *asking)
{
    bool all = true;
    m_sessions.withSessions([&](const std::vector<std::unique_ptr<Session>> &sessions) {
        for (const auto &session : sessions) {
            if (session.get() != asking && !session->finished() && session->cannotFollowResize())
                all = false;
        }
    });
    return all;
}

} // namespace server
} // namespace korvane
