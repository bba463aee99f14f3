// SPDX-FileCopyrightText: 2026 The KorvaneGraphics authors
// SPDX-License-Identifier: BSD-3-Clause

#ifndef KORVANE_REMOTE_RFBFRAMEPOOL_H
#define KORVANE_REMOTE_RFBFRAMEPOOL_H

#include "RfbFrame.h"
#include "RfbLog.h"

#include <korvane/KorvaneProxy.h>

#include <rfb/rfbclient.h>

#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace korvane::remote {

/// The frame the view is shown and the layout it was made with, shared with the GUI thread.
class PublishedFrame
{
public:
    using Image = KorvaneProxy::Image;

    std::pair<std::shared_ptr<Image>, int> current() const;
    FitLayout layout() const;

    // Network thread, the only writer.
    void publish(const std::shared_ptr<Image> &image);
    void setLayout(const FitLayout &layout);
    /// The frame last published; without a lock, as its writer reads it.
    const std::shared_ptr<Image> &writerImage() const { return m_image; }

private:
    mutable std::mutex m_mutex;
    std::shared_ptr<Image> m_image;
    int m_id = 0;
    FitLayout m_layout;
};

/// The server's framebuffer as libvncclient fills it, and the frames at the view's size made
/// from it, written again only where the server changed them. Network thread only.
class FramePool
{
public:
    explicit FramePool(PublishedFrame &out) : m_out(out) { }

    /// Takes over @p client's framebuffer for a new session; refusals go into @p failure.
    void attach(rfbClient *client, SessionFailure *failure);
    /// Lets go of the client and its framebuffer.
    void detach();

    /// The view's size, 0 × 0 for the server's own; a change lays the frames out again.
    void setViewSize(int width, int height);
    const FitLayout &layout() const { return m_layout; }
    /// Whether a frame is due that could not be made yet.
    bool publishOwed() const { return m_publishOwed; }
    /// Makes and publishes the frame that is due, if any.
    void publishIfOwed();

private:
    struct PooledFrame
    {
        std::shared_ptr<KorvaneProxy::Image> image;
        std::vector<Rect> pending; // destination rectangles not yet written into it
        bool whole = true;
    };

    static FramePool *of(rfbClient *client);
    static rfbBool mallocFrameBuffer(rfbClient *client);
    static void gotFrameBufferUpdate(rfbClient *client, int x, int y, int w, int h);
    static void finishedFrameBufferUpdate(rfbClient *client);
    void updateLayout();
    void publishFrame();
    PooledFrame *writableFrame();

    PublishedFrame &m_out;
    rfbClient *m_client = nullptr;
    SessionFailure *m_failure = nullptr;
    std::vector<unsigned char> m_frameBuffer;
    int m_viewWidth = 0, m_viewHeight = 0;
    FitLayout m_layout;
    std::vector<Rect> m_updateRects;
    std::vector<PooledFrame> m_pool;
    bool m_publishOwed = false;
    // What the server has written into the framebuffer since it was made. Until it has written
    // all of it and finished that update, the rest is black, and no frame is made of it: an
    // update may hold only a pseudo-rectangle (an answer to a resize, a cursor) or a part.
    Coverage m_written;
    bool m_hasContent = false;
};

} // namespace korvane::remote

#endif // KORVANE_REMOTE_RFBFRAMEPOOL_H
