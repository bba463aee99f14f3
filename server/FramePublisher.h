// SPDX-FileCopyrightText: 2026 The KorvaneGraphics authors
// SPDX-License-Identifier: BSD-3-Clause

#ifndef KORVANE_SERVER_FRAMEPUBLISHER_H
#define KORVANE_SERVER_FRAMEPUBLISHER_H

#include <atomic>
#include <vector>

struct _rfbScreenInfo;

namespace korvane {

class ProxyBackend;

namespace server {

class SessionList;

/**
 * @brief Brings the backend's newest frame to the clients: the RFB framebuffer, double
 * buffered, and what changed in it.
 *
 * publish() takes the backend's current image when its frame id is new, copies it into the
 * back buffer, compares it with the front one in small blocks (changedRects()), swaps the two
 * and marks the blocks that differ as modified for every client. A frame of another size becomes a
 * new framebuffer. Called by one thread only; width() and height() from any.
 *
 * @code
 * FramePublisher frames(backend, sessions, 960, 640);
 * frames.attach(screen);
 * if (frames.publish())
 *     ...; // the clients have the frame
 * @endcode
 */
class FramePublisher
{
public:
    FramePublisher(ProxyBackend &backend, SessionList &sessions, int width, int height);

    FramePublisher(const FramePublisher &) = delete;
    FramePublisher &operator=(const FramePublisher &) = delete;

    /// Gives @p screen the front buffer; the publisher swaps the screen's buffer from then on.
    void attach(_rfbScreenInfo *screen);
    /// Publishes the backend's frame. False when there is no frame yet, or no new one.
    bool publish();

    /// The framebuffer's size now.
    int width() const { return m_width; }
    int height() const { return m_height; }

private:
    void newFramebuffer(const std::vector<unsigned char> &rgb, int width, int height);
    void swapFrame(const std::vector<unsigned char> &rgb, int width, int height);

    ProxyBackend &m_backend;
    SessionList &m_sessions;
    _rfbScreenInfo *m_screen = nullptr;
    // The framebuffer the encoders read (m_front, which the screen points at) and the one
    // the next frame is copied into.
    std::vector<unsigned char> m_front;
    std::vector<unsigned char> m_back;
    std::atomic<int> m_width {0};
    std::atomic<int> m_height {0};
    int m_frameId = 0;
};

} // namespace server
} // namespace korvane

#endif // KORVANE_SERVER_FRAMEPUBLISHER_H
