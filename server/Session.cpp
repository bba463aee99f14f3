// SPDX-FileCopyrightText: 2026 The KorvaneGraphics authors
// SPDX-License-Identifier: BSD-3-Clause

#include "Session.h"

#include "FramePublisher.h"
#include "PartQueryCodec.h"
#include "RfbInput.h"
#include "ServerOptions.h"
#include "Transport.h"

#include <korvane/KorvaneProxy.h>

#include <rfb/rfb.h>
// Part of libvncserver's API, but a header without C++ guards, and not included by rfb.h.
extern "C" {
#include <rfb/rfbregion.h>
}

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <optional>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

// Why the client has a thread of ours, and not libvncserver's.
//
// libvncserver 0.9.14's threaded mode runs two threads per client, one reading messages and
// one encoding updates. Its SetEncodings handler resets the encoder's state without the send
// lock, so a viewer that changes encodings mid-stream (TigerVNC with AutoSelect does) gets a
// corrupt stream; and rfbShutdownServer crashes with clients connected. So each client gets
// one thread of ours instead, which reads and handles the client's messages and sends its
// updates in turn: SetEncodings can never run during that client's encoding, and a slow
// client only ever blocks its own thread.

namespace korvane {
namespace server {

namespace {

// The front door has done the client's handshake; what is left (the pump's own with
// libvncserver, ClientInit and ServerInit) takes moments.
constexpr std::chrono::seconds handshakeTime(30);

int pseudoEncodings[] = {partquery::pseudoEncoding, 0};

void drain(int fd)
{
    std::uint64_t count;
    while (read(fd, &count, sizeof count) > 0) { }
}

// Writes one message of ours between libvncserver's; a client that cannot take it is closed.
void sendMessage(rfbClientPtr client, const std::vector<unsigned char> &message)
{
    LOCK(client->sendMutex);
    const int written = rfbWriteExact(client, reinterpret_cast<const char *>(message.data()),
                                      static_cast<int>(message.size()));
    UNLOCK(client->sendMutex);
    if (written < 0)
        rfbCloseClient(client);
}

rfbProtocolExtension partQueryExtension();

} // namespace

// libvncserver's callbacks, which find their session through the client's data.
struct SessionHooks
{
    static Session *sessionOf(rfbClientPtr client)
    {
        return static_cast<Session *>(client->clientData);
    }

    static void pointer(int buttonMask, int x, int y, rfbClientPtr client)
    {
        Session *session = sessionOf(client);
        session->m_input->pointerEvent(buttonMask, x, y, session->m_context.frames->height());
    }

    static void key(rfbBool down, rfbKeySym keysym, rfbClientPtr client)
    {
        Session *session = sessionOf(client);
        session->m_input->keyEvent(down, keysym, session->m_context.frames->height());
    }

    static int desktopSize(int width, int height, int screens, rfbExtDesktopScreen *,
                           rfbClientPtr client)
    {
        if (screens < 1)
            return rfbExtDesktopSize_InvalidScreenLayout;
        if (width < minimumSide || height < minimumSide || width > maximumSide
            || height > maximumSide)
            return rfbExtDesktopSize_OutOfResources;
        const SessionContext &context = sessionOf(client)->m_context;
        // A viewer that cannot follow a new size would go on drawing the new framebuffer
        // into its old geometry: nobody gets another size while one such viewer watches.
        if (!context.othersFollowResize(sessionOf(client))) {
            context.print("client " + sessionOf(client)->m_address + " asked for "
                          + std::to_string(width) + "x" + std::to_string(height)
                          + ": refused, as a viewer cannot follow a new size");
            return rfbExtDesktopSize_ResizeProhibited;
        }
        if (width == context.frames->width() && height == context.frames->height()) {
            // No new framebuffer will come to carry the answer: send it with the next update.
            LOCK(client->updateMutex);
            client->newFBSizePending = TRUE;
            UNLOCK(client->updateMutex);
            return rfbExtDesktopSize_Success;
        }
        // The answer goes to every client with the framebuffer of the new size, once a frame
        // of that size has been rendered.
        context.backend->postResize(width, height);
        return rfbExtDesktopSize_Success;
    }

    static rfbBool enablePartQuery(rfbClientPtr client, void **data, int encoding)
    {
        if (encoding != partquery::pseudoEncoding)
            return FALSE;
        // The per-client record stays empty: libvncserver frees it with free(), and the
        // session keeps what the extension needs.
        (void)data;
        Session *session = sessionOf(client);
        if (session->m_helloSent)
            return TRUE;
        session->m_helloSent = true;
        sendMessage(client, partquery::encodeHello());
        return TRUE;
    }

    static rfbBool handlePartQuery(rfbClientPtr client, void *, const rfbClientToServerMsg *message)
    {
        if (message->type != partquery::messageType)
            return FALSE;
        unsigned char bytes[partquery::querySize];
        const int read = rfbReadExact(client, reinterpret_cast<char *>(bytes), sizeof bytes);
        if (read <= 0) {
            rfbCloseClient(client);
            return TRUE;
        }
        const std::optional<partquery::Query> query = partquery::decodeQuery(bytes, sizeof bytes);
        if (!query) {
            rfbErr("a malformed part query from %s; closing its connection\n", client->host);
            rfbCloseClient(client);
            return TRUE;
        }
        std::vector<std::string> names;
        const float xs[] = {query->x1, query->x2}, ys[] = {query->y1, query->y2};
        const auto outside = [](const float *pair) {
            return std::max(pair[0], pair[1]) < 0.0f || std::min(pair[0], pair[1]) > 1.0f;
        };
        // A corner that is not a finite number, or a rectangle off the framebuffer, names
        // nothing; the backend would clamp it onto the edge.
        const bool finite = std::isfinite(query->x1) && std::isfinite(query->y1)
            && std::isfinite(query->x2) && std::isfinite(query->y2);
        if (finite && !outside(xs) && !outside(ys))
            try {
                const auto parts = sessionOf(client)->m_context.backend->partsInsideRectangle(
                    query->x1, query->y1, query->x2, query->y2);
                for (const auto &entry : parts)
                    names.insert(names.end(), entry.second.begin(), entry.second.end());
            } catch (...) {
                // A backend that fails names nothing.
                names.clear();
            }
        sendMessage(client, partquery::encodeReply(query->serial, names));
        return TRUE;
    }
};

namespace {

rfbProtocolExtension partQueryExtension()
{
    rfbProtocolExtension extension;
    std::memset(&extension, 0, sizeof extension);
    extension.pseudoEncodings = pseudoEncodings;
    extension.enablePseudoEncoding = &SessionHooks::enablePartQuery;
    extension.handleMessage = &SessionHooks::handlePartQuery;
    return extension;
}

// libvncserver keeps a pointer to it for the whole process.
rfbProtocolExtension partQuery = partQueryExtension();

} // namespace

std::unique_ptr<Session> Session::create(const SessionContext &context, Connection connection)
{
    std::unique_ptr<Session> session(new Session(context, std::move(connection)));
    session->m_wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (session->m_wakeFd < 0)
        return nullptr;
    session->m_serverFd = session->m_transport->open();
    if (session->m_serverFd < 0)
        return nullptr;
    return session;
}

Session::Session(const SessionContext &context, Connection connection)
    : m_context(context),
      m_address(std::move(connection.address)),
      m_authKey(std::move(connection.authKey)),
      m_input(std::make_unique<RfbInput>(*context.backend)),
      m_accepted(std::chrono::steady_clock::now())
{
    const FramePublisher *frames = context.frames;
    m_transport = std::make_unique<Transport>(
        std::move(connection.stream),
        [frames] {
            return std::size_t(4) * std::size_t(frames->width()) * std::size_t(frames->height());
        },
        std::move(connection.initialBytes));
}

Session::~Session()
{
    if (m_thread.joinable())
        m_thread.join();
    else if (m_serverFd >= 0)
        close(m_serverFd);
    m_transport.reset();
    if (m_wakeFd >= 0)
        close(m_wakeFd);
}

void Session::installHooks(_rfbScreenInfo *screen)
{
    screen->ptrAddEvent = &SessionHooks::pointer;
    screen->kbdAddEvent = &SessionHooks::key;
    screen->setDesktopSizeHook = &SessionHooks::desktopSize;
}

void Session::registerExtensions()
{
    rfbRegisterProtocolExtension(&partQuery);
}

void Session::start()
{
    m_transport->start();
    const int fd = m_serverFd;
    m_serverFd = -1;
    m_thread = std::thread([this, fd] { serve(fd); });
}

void Session::wake()
{
    const std::uint64_t one = 1;
    // A full counter already means "wake up".
    [[maybe_unused]] const ssize_t written = write(m_wakeFd, &one, sizeof one);
}

void Session::interrupt()
{
    if (m_transport->interrupt())
        wake();
}

bool Session::finished() const
{
    return m_done && m_transport->finished();
}

void Session::serve(int fd)
{
    // On this thread, not the accepting one: libvncserver looks for a WebSocket or TLS
    // handshake first, and waits for the client's first bytes to do so.
    rfbClientPtr client = rfbNewClient(m_context.screen, fd);
    if (!client) {
        // libvncserver has closed its end of the pair; the pump sees it.
        m_context.print("client " + m_address + " left");
        m_done = true;
        return;
    }
    client->clientData = this;
    // libvncserver only sees the socket pair; its messages name the real peer.
    std::free(client->host);
    client->host = strdup(m_authKey.c_str());
    {
        std::lock_guard<std::mutex> lock(*m_context.clientsMutex);
        m_client = client;
    }
    // In threaded mode rfbCloseClient only shuts the socket down and marks the client; the
    // socket is closed when the client is released below.
    const auto open = [client] {
        return client->sock != RFB_INVALID_SOCKET && client->state != rfbClientRec::RFB_SHUTDOWN;
    };
    while (open()) {
        if (client->state != rfbClientRec::RFB_NORMAL
            && std::chrono::steady_clock::now() - m_accepted > handshakeTime) {
            rfbCloseClient(client);
            break;
        }
        pollfd fds[2] = {{client->sock, POLLIN, 0}, {m_wakeFd, POLLIN, 0}};
        if (poll(fds, 2, 250) < 0 && errno != EINTR) {
            rfbCloseClient(client);
            break;
        }
        if (fds[1].revents & POLLIN)
            drain(m_wakeFd);
        if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
            rfbProcessClientMessage(client);
            // Read here, on the client's own thread, for the other clients' resize requests.
            // A client says what it can take with SetEncodings (which sets its preferred
            // encoding); until then it is not counted either way.
            const bool cannot = client->state == rfbClientRec::RFB_NORMAL
                && client->preferredEncoding != -1 && !client->useNewFBSize
                && !client->useExtDesktopSize;
            if (cannot && !m_cannotFollowResize)
                m_context.print("client " + m_address
                                + " cannot follow a new size: no resizing until it leaves");
            m_cannotFollowResize = cannot;
        }
        if (!open())
            break;
        if (client->state == rfbClientRec::RFB_NORMAL)
            sendUpdate();
    }
    // Out of the publisher's reach first, then released: the publisher only touches the
    // sessions' clients, and the release waits for the references of libvncserver's iterators.
    {
        std::lock_guard<std::mutex> lock(*m_context.clientsMutex);
        m_client = nullptr;
    }
    // libvncserver 0.9.14 frees a client without the records of its extensions, and its
    // rfbDisableExtension does not free the record either: ours are unlinked and freed here.
    for (rfbExtensionData **link = &client->extensions; *link;) {
        rfbExtensionData *record = *link;
        if (record->extension == &partQuery) {
            *link = record->next;
            std::free(record);
        } else {
            link = &record->next;
        }
    }
    rfbClientConnectionGone(client);
    m_context.print("client " + m_address + " left");
    m_done = true;
}

} // namespace server
} // namespace korvane
