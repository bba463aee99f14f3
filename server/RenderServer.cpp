// SPDX-FileCopyrightText: 2026 The KorvaneGraphics authors
// SPDX-License-Identifier: BSD-3-Clause

#include "RenderServer.h"

#include <korvane/KorvaneProxy.h>

#include <rfb/rfb.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

// The pieces: Admission accepts connections (and delays failed authentications), each
// Session serves one client on a thread of its own over a Transport, and the FramePublisher
// brings new frames into the framebuffer that the sessions' encoders read. This file wires
// them to one libvncserver screen and runs the serving loop.

namespace korvane {
namespace server {

namespace {

constexpr int pollIntervalMs = 4;
constexpr std::chrono::seconds firstFrameTimeout(120);

// libvncserver's informational log goes nowhere; its errors go to standard error. Neither
// ever holds a password: libvncserver does not print one.
void quietLog(const char *, ...) { }

void errorLog(const char *format, ...)
{
    std::fputs("korvane-render-server: ", stderr);
    va_list arguments;
    va_start(arguments, format);
    std::vfprintf(stderr, format, arguments);
    va_end(arguments);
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

RenderServer::RenderServer(std::shared_ptr<ProxyBackend> backend, const ServerOptions &options)
    : m_backend(std::move(backend)),
      m_options(options),
      m_admission(options.listen),
      m_frames(*m_backend, m_sessions, options.width, options.height)
{
    static std::once_flag once;
    std::call_once(once, [] {
        rfbLog = quietLog;
        rfbErr = errorLog;
        Session::registerExtensions();
    });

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
    Session::installHooks(m_screen, !options.password.empty());
    // No cursor drawn into the framebuffer: libvncserver would draw it into the buffer that
    // the other clients' encoders are reading. Viewers that take cursor shapes get an arrow.
    m_screen->cursor = nullptr;
    m_cursor
        = rfbMakeXCursor(11, 16, const_cast<char *>(arrowShape), const_cast<char *>(arrowMask));
    rfbMakeRichCursorFromXCursor(m_screen, m_cursor);
    m_screen->getCursorPtr = [](rfbClientPtr client) {
        return static_cast<RenderServer *>(client->screen->screenData)->m_cursor;
    };
    if (!options.password.empty()) {
        m_password.assign(options.password.begin(), options.password.end());
        m_password.push_back('\0');
        m_passwordList[0] = m_password.data();
        m_screen->authPasswdData = m_passwordList;
    }
    rfbInitServer(m_screen);
    // libvncserver waits for other threads' references to a client before freeing it only in
    // its threaded mode. Our threads are its threads here; its own are never started
    // (neither rfbRunEventLoop nor rfbStartOnHoldClient is called).
    m_screen->backgroundLoop = TRUE;

    m_context.screen = m_screen;
    m_context.backend = m_backend.get();
    m_context.frames = &m_frames;
    m_context.admission = &m_admission;
    m_context.clientsMutex = &m_sessions.mutex();
    m_context.print = [this](const std::string &line) { print(line); };
}

RenderServer::~RenderServer()
{
    m_admission.stop();
    m_sessions.endAll();
    m_admission.close();
    m_screen->frameBuffer = nullptr;
    rfbScreenCleanup(m_screen);
    rfbFreeCursor(m_cursor);
    std::fill(m_password.begin(), m_password.end(), '\0');
}

bool RenderServer::listen(std::string *error)
{
    return m_admission.listen(error);
}

std::string RenderServer::address() const
{
    return m_admission.address();
}

void RenderServer::print(const std::string &line)
{
    std::lock_guard<std::mutex> lock(m_printMutex);
    std::fputs(line.c_str(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

bool RenderServer::run(int stopFd, std::string *error)
{
    m_backend->postResize(m_options.width, m_options.height);
    const auto startedAt = std::chrono::steady_clock::now();
    bool listening = false;
    for (;;) {
        if (!listening && m_frames.publish()) {
            listening = true;
            print("listening on " + m_admission.address());
        }
        if (!listening && std::chrono::steady_clock::now() - startedAt > firstFrameTimeout) {
            *error = "the renderer gave no first frame";
            return false;
        }
        pollfd fds[2] = {{stopFd, POLLIN, 0}, {m_admission.descriptor(), POLLIN, 0}};
        const int ready = poll(fds, listening ? 2 : 1, pollIntervalMs);
        if (ready < 0 && errno != EINTR) {
            *error = std::string("poll: ") + std::strerror(errno);
            break;
        }
        if (fds[0].revents)
            break;
        if (listening && (fds[1].revents & POLLIN))
            acceptClient();
        if (listening)
            m_frames.publish();
        m_sessions.reap();
    }
    // Ordered shutdown: no new connections; every client's thread sees its socket end, closes
    // the client itself and is joined. libvncserver's own shutdown is never called.
    m_admission.stopListening();
    m_admission.stop();
    m_sessions.endAll();
    return error->empty();
}

void RenderServer::acceptClient()
{
    std::optional<Connection> connection = m_admission.accept(m_sessions.size());
    if (!connection)
        return;
    std::unique_ptr<Session> session = Session::create(m_context, std::move(*connection));
    if (!session)
        return;
    print("client " + session->address() + " connected");
    m_sessions.add(std::move(session));
}

} // namespace server
} // namespace korvane
