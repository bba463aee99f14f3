// SPDX-FileCopyrightText: 2026 The KorvaneGraphics authors
// SPDX-License-Identifier: BSD-3-Clause

#include "FramePublisher.h"

#include "Damage.h"
#include "DamageRegion.h"
#include "Session.h"
#include "SessionList.h"

#include <korvane/KorvaneProxy.h>

#include <algorithm>
#include <cstring>
#include <memory>

// How frames reach the encoders.
//
// The framebuffer is double buffered. The encoders read only the front buffer, always under
// their client's sendMutex. A new frame is copied into the back buffer, which no encoder
// reads, compared with the front one in small blocks (Damage.h), and then the two are swapped: the
// screen's pointer changes while every client's sendMutex is held, which takes as long as
// the pointer assignment plus the end of any update in progress (an update never mixes two
// frames). Only then are the changed blocks marked, so no update can send them from the old
// frame and clear them. A frame of another size goes through rfbNewFramebuffer, which takes
// every sendMutex itself. The render thread never waits for any of this: it renders into
// frames of its own and the server takes the newest one. A slow client cannot hold a lock
// for long either: libvncserver writes into a local socket pair, and a pump thread per client
// queues the bytes for the network (see Transport), so an update takes as long as its
// encoding, whatever the client's connection.

namespace korvane {
namespace server {

namespace {

void copyFrame(const std::vector<unsigned char> &rgb, int width, int height,
               std::vector<unsigned char> &target)
{
    const std::size_t pixels = std::size_t(width) * std::size_t(height);
    target.resize(4 * pixels);
    const unsigned char *from = rgb.data();
    unsigned char *to = target.data();
    // The server's pixel format: 32 bits, red in the lowest byte.
    for (std::size_t i = 0; i < pixels; ++i, from += 3, to += 4) {
        to[0] = from[0];
        to[1] = from[1];
        to[2] = from[2];
        to[3] = 0;
    }
}

} // namespace

FramePublisher::FramePublisher(ProxyBackend &backend, SessionList &sessions, int width, int height)
    : m_backend(backend), m_sessions(sessions), m_width(width), m_height(height)
{
    m_front.assign(std::size_t(4) * std::size_t(width) * std::size_t(height), 0);
    m_back = m_front;
}

void FramePublisher::attach(_rfbScreenInfo *screen)
{
    m_screen = screen;
    m_screen->frameBuffer = reinterpret_cast<char *>(m_front.data());
}

bool FramePublisher::publish()
{
    std::pair<std::shared_ptr<KorvaneProxy::Image>, int> current = m_backend.getCurrentImage();
    const std::shared_ptr<KorvaneProxy::Image> &image = current.first;
    if (!image || current.second == m_frameId || image->width <= 0 || image->height <= 0
        || image->data.size()
            < std::size_t(3) * std::size_t(image->width) * std::size_t(image->height))
        return false;
    m_frameId = current.second;
    const int width = image->width, height = image->height;
    if (width != m_width || height != m_height)
        newFramebuffer(image->data, width, height);
    else
        swapFrame(image->data, width, height);
    return true;
}

void FramePublisher::newFramebuffer(const std::vector<unsigned char> &rgb, int width, int height)
{
    std::vector<unsigned char> front, back;
    copyFrame(rgb, width, height, front);
    back.resize(front.size());
    m_sessions.withSessions([&](const auto &sessions) {
        // libvncserver 0.9.14 takes every client's sendMutex itself for the change, marks
        // everything modified and tells the clients that take it of the new size.
        rfbNewFramebuffer(m_screen, reinterpret_cast<char *>(front.data()), width, height, 8, 3, 4);
        m_serial.fetch_add(1, std::memory_order_relaxed);
        m_width = width;
        m_height = height;
        m_front.swap(front);
        m_back.swap(back);
        for (const auto &session : sessions) {
            if (session->client())
                session->wake();
        }
    });
}

void FramePublisher::swapFrame(const std::vector<unsigned char> &rgb, int width, int height)
{
    m_back.resize(m_front.size());
    sraRegionPtr changed = regionOf(
        copyChanges(rgb.data(), m_back.data(), m_front.data(), width, height, damageGrain));
    if (sraRgnEmpty(changed)) {
        sraRgnDestroy(changed);
        return;
    }
    m_sessions.withSessions([&](const auto &sessions) {
        for (const auto &session : sessions) {
            if (rfbClientPtr client = session->client())
                LOCK(client->sendMutex);
        }
        m_screen->frameBuffer = reinterpret_cast<char *>(m_back.data());
        m_serial.fetch_add(1, std::memory_order_relaxed);
        for (const auto &session : sessions) {
            if (rfbClientPtr client = session->client())
                UNLOCK(client->sendMutex);
        }
        m_front.swap(m_back);
        for (const auto &session : sessions) {
            rfbClientPtr client = session->client();
            if (!client)
                continue;
            LOCK(client->updateMutex);
            sraRgnOr(client->modifiedRegion, changed);
            UNLOCK(client->updateMutex);
            session->wake();
        }
    });
    sraRgnDestroy(changed);
}

} // namespace server
} // namespace korvane
