// SPDX-FileCopyrightText: 2026 The KorvaneGraphics authors
// SPDX-License-Identifier: BSD-3-Clause

#ifndef KORVANE_SERVER_RENDERSERVER_H
#define KORVANE_SERVER_RENDERSERVER_H

#include "Admission.h"
#include "FramePublisher.h"
#include "FrontDoor.h"
#include "ServerLog.h"
#include "ServerOptions.h"
#include "Session.h"
#include "SessionList.h"
#include "SharedUpdates.h"

#include <atomic>
#include <memory>
#include <string>

struct _rfbScreenInfo;
struct rfbCursor;

namespace korvane {

class ProxyBackend;

namespace server {

class TlsCredentials;
namespace web {
class WebAssets;
}

/**
 * @brief An RFB server over a proxy backend: its frames go to every client, every client's
 * input goes to it.
 *
 * The FrontDoor does every connection's handshake and authentication; libvncserver serves the
 * clients that it hands on, each in a Session, without a password of its own.
 *
 * The backend renders on its own. A backend that can say when it has a new frame calls
 * notifyFrame() (from its render thread, say); the server then takes the frame at once. For
 * any other backend the server polls getCurrentImage() for a new frame id every few
 * milliseconds. The frame is copied into the RFB framebuffer and what changed is marked. Any
 * number of clients (up to a bound) share the one view: every client's pointer and keys go to
 * the backend, a client's ExtendedDesktopSize request becomes postResize() and all clients
 * follow the new size once a frame of that size comes; while a client that cannot follow a
 * new size is connected, such requests are refused as prohibited. A client that announces the part
 * query's pseudo-encoding gets answers from partsInsideRectangle().
 *
 * @code
 * auto scene = std::make_shared<korvane::demo::SceneBackend>();
 * scene->start(&error);
 * korvane::server::RenderServer server(scene, options);
 * if (!server.listen(&error))
 *     return fail(error);
 * server.run(signalFd); // until signalFd becomes readable
 * @endcode
 */
class RenderServer
{
public:
    /// @p tls: VeNCrypt with these credentials; null offers no TLS.
    RenderServer(std::shared_ptr<ProxyBackend> backend, const ServerOptions &options,
                 std::shared_ptr<TlsCredentials> tls = nullptr);
    /// Ends the clients' connections in order and frees the server.
    ~RenderServer();

    RenderServer(const RenderServer &) = delete;
    RenderServer &operator=(const RenderServer &) = delete;

    /// Opens the listening socket. False, with the reason, when it cannot.
    bool listen(std::string *error);
    /// Serves the viewer page's @p assets on the same port, beside RFB; before run(). A
    /// server on a loopback address answers loopback host names only.
    void serveWebPage(std::shared_ptr<const web::WebAssets> assets);
    /// The address clients reach, with the real port: `127.0.0.1:5900`, `[::1]:5900` or
    /// `unix:PATH`.
    std::string address() const;

    /// Tells the server that the backend has a new frame; from any thread, never blocking.
    /// Once it has been called, the server relies on it and polls only as a fallback.
    void notifyFrame();

    /// Waits for the first frame, prints `listening on ADDR` and serves clients until
    /// @p stopFd becomes readable (or fails); then closes every connection, waits for the
    /// clients' threads and returns. False when no first frame came in time.
    bool run(int stopFd, std::string *error);

private:
    void admit(Connection connection);
    bool othersFollowResize(const Session *asking);
    void print(const std::string &line);

    // First in, last out: everything else prints through it.
    ServerLog m_log;
    std::shared_ptr<ProxyBackend> m_backend;
    ServerOptions m_options;
    _rfbScreenInfo *m_screen = nullptr;
    rfbCursor *m_cursor = nullptr;

    Admission m_admission;
    SessionList m_sessions;
    FramePublisher m_frames;
    SharedUpdates m_shared;
    SessionContext m_context;
    FrontDoor m_frontDoor;
    bool m_web = false;
    // The page comes over TLS: the server has a certificate, which a browser can check.
    bool m_https = false;
    // Readable while a notified frame waits to be published.
    int m_frameFd = -1;
    std::atomic<bool> m_notified {false};
};

} // namespace server
} // namespace korvane

#endif // KORVANE_SERVER_RENDERSERVER_H
