// SPDX-FileCopyrightText: 2026 The KorvaneGraphics authors
// SPDX-License-Identifier: BSD-3-Clause

#include "RfbFramePool.h"

#include <limits>

namespace korvane::remote {

namespace {

// Turns the framebuffer that libvncclient fills into frames at the view's size. The client's
// callbacks reach the pool through data stored on the client: allocation sizes the buffer and
// layout, each rectangle is recorded as it arrives, and the end of an update publishes. Publishing
// hands the recorded rectangles to the pooled frames, brings one that nobody else holds up to
// date, and passes it to the mutex-guarded PublishedFrame. When no frame is free the publish stays
// owed, and publishIfOwed() tries again.
constexpr int maxPooledFrames = 4;
constexpr int maxDirtyRects = 32;
constexpr int maxServerSide = 16384;

// The key under which each rfbClient carries its frames.
char clientDataTag;

} // namespace

// --- PublishedFrame --------------------------------------------------------------------------

std::pair<std::shared_ptr<PublishedFrame::Image>, int> PublishedFrame::current() const
{
    // Image and id are copied under one lock, so the id belongs to the image returned with it. The
    // shared_ptr copy also raises the use count that writableFrame() looks at.
    std::lock_guard<std::mutex> lock(m_mutex);
    return {m_image, m_id};
}

FitLayout PublishedFrame::layout() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_layout;
}

void PublishedFrame::publish(const std::shared_ptr<Image> &image)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_image = image;
    // The id runs from 1 to the largest int and then starts at 1 again, so 0 only ever means that
    // nothing has been published.
    m_id = m_id == std::numeric_limits<int>::max() ? 1 : m_id + 1;
}

void PublishedFrame::setLayout(const FitLayout &layout)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_layout = layout;
}

// --- FramePool -------------------------------------------------------------------------------

FramePool *FramePool::of(rfbClient *client)
{
    return static_cast<FramePool *>(rfbClientGetClientData(client, &clientDataTag));
}

void FramePool::attach(rfbClient *client, SessionFailure *failure)
{
    // The address of the tag is the key; its value is never used. The callbacks get only the
    // rfbClient, and of() finds the pool again from it.
    rfbClientSetClientData(client, &clientDataTag, this);
    client->MallocFrameBuffer = mallocFrameBuffer;
    client->GotFrameBufferUpdate = gotFrameBufferUpdate;
    client->FinishedFrameBufferUpdate = finishedFrameBufferUpdate;
    m_client = client;
    m_failure = failure;
    m_hasContent = false;
    // The view size is forgotten here, so setViewSize() has to be called after attach() to count
    // for the new session.
    m_viewWidth = m_viewHeight = 0;
    m_pool.clear();
    m_updateRects.clear();
}

void FramePool::detach()
{
    m_client = nullptr;
    m_frameBuffer.clear();
}

void FramePool::setViewSize(int width, int height)
{
    // An unchanged size must stop here, because updateLayout() makes every pooled frame be painted
    // whole again.
    if (width == m_viewWidth && height == m_viewHeight)
        return;
    m_viewWidth = width;
    m_viewHeight = height;
    updateLayout();
}

void FramePool::publishIfOwed()
{
    if (m_publishOwed)
        publishFrame();
}

rfbBool FramePool::mallocFrameBuffer(rfbClient *cl)
{
    FramePool *d = of(cl);
    if (!d)
        return FALSE;
    // Refused before anything is allocated: a server's word alone must not take gigabytes.
    if (cl->width <= 0 || cl->height <= 0 || cl->width > maxServerSide
        || cl->height > maxServerSide) {
        d->m_failure->reason = QStringLiteral("The server's framebuffer of %1\u00d7%2 pixels is "
                                              "outside what this client accepts (1 to %3 a side)")
                                   .arg(cl->width)
                                   .arg(cl->height)
                                   .arg(maxServerSide);
        d->m_failure->refuse(State::Refused, d->m_failure->reason);
        return FALSE;
    }
    // The assign may move the storage, so the client's pointer is set again after it. At the
    // largest accepted size, 16384 a side, this takes 1 GiB.
    d->m_frameBuffer.assign(std::size_t(cl->width) * std::size_t(cl->height) * 4, 0);
    cl->frameBuffer = d->m_frameBuffer.data();
    d->m_written.reset(cl->width, cl->height);
    d->m_hasContent = false;
    qCDebug(lcRemote, "framebuffer %dx%d", cl->width, cl->height);
    d->updateLayout();
    return TRUE;
}

void FramePool::gotFrameBufferUpdate(rfbClient *cl, int x, int y, int w, int h)
{
    FramePool *d = of(cl);
    if (!d)
        return;
    // Clipped so that what is recorded stays inside the framebuffer: at a width of 800, x 780 with
    // w 40 keeps 20 columns.
    const Rect rect = intersected({x, y, w, h}, {0, 0, cl->width, cl->height});
    if (rect.isEmpty())
        return;
    d->m_written.add(rect);
    // Keeps the list short at the price of painting more: when a 33rd rectangle comes, the 32 held
    // are united into one and the list goes on with two.
    if (int(d->m_updateRects.size()) >= maxDirtyRects) {
        Rect all;
        for (const Rect &r : d->m_updateRects)
            all = united(all, r);
        d->m_updateRects.assign(1, all);
    }
    d->m_updateRects.push_back(rect);
}

void FramePool::finishedFrameBufferUpdate(rfbClient *cl)
{
    if (FramePool *d = of(cl)) {
        // Decided only at the end of an update, so a framebuffer covered halfway through one is
        // not shown yet. Once true it stays so until a new framebuffer resets the coverage.
        d->m_hasContent = d->m_written.complete();
        d->publishFrame();
    }
}

void FramePool::updateLayout()
{
    if (!m_client)
        return;
    const int dstWidth = m_viewWidth > 0 ? m_viewWidth : m_client->width;
    const int dstHeight = m_viewHeight > 0 ? m_viewHeight : m_client->height;
    m_layout = makeFitLayout(m_client->width, m_client->height, dstWidth, dstHeight);
    // Pending rectangles are in the old layout's destination coordinates and mean nothing in the
    // new one, so each frame is painted whole instead.
    for (PooledFrame &frame : m_pool) {
        frame.whole = true;
        frame.pending.clear();
    }
    m_updateRects.clear();
    m_publishOwed = true;
    m_out.setLayout(m_layout);
}

FramePool::PooledFrame *FramePool::writableFrame()
{
    // A frame that nobody but the pool holds can be written; the published one never is.
    for (PooledFrame &frame : m_pool) {
        // Readers get a frame only through the published image, so one that is not published and
        // has a count of 1 cannot gain a new holder while it is written.
        if (frame.image != m_out.writerImage() && frame.image.use_count() == 1)
            return &frame;
    }
    if (int(m_pool.size()) >= maxPooledFrames)
        return nullptr;
    // A new frame starts with whole set, since its image has no pixels to build on.
    m_pool.push_back({std::make_shared<KorvaneProxy::Image>(), {}, true});
    return &m_pool.back();
}

void FramePool::publishFrame()
{
    // The view keeps what it shows (its message, or the last whole frame) until the server
    // has sent a whole update: a half-read one, or none yet, would show as black.
    if (!m_hasContent) {
        m_publishOwed = false; // the server's first update publishes
        return;
    }
    if (!m_client || m_frameBuffer.empty() || m_layout.dstWidth <= 0 || m_layout.dstHeight <= 0)
        return;
    // Every pooled frame is told of the change, even those the view holds, because each is behind
    // by a different amount. A frame last painted at update 1 and chosen at update 3 has the
    // rectangles of both 2 and 3 pending.
    for (const Rect &source : m_updateRects) {
        const Rect target = sourceToDestination(m_layout, source);
        if (target.isEmpty())
            continue;
        for (PooledFrame &frame : m_pool) {
            if (frame.whole)
                continue;
            if (int(frame.pending.size()) >= maxDirtyRects)
                frame.whole = true;
            else
                frame.pending.push_back(target);
        }
    }
    m_updateRects.clear();

    PooledFrame *target = writableFrame();
    if (!target) {
        // Nothing is lost by waiting: the rectangles have already moved into the frames' pending
        // lists.
        m_publishOwed = true; // the view still holds them all; try again soon
        return;
    }
    KorvaneProxy::Image &image = *target->image;
    const std::size_t bytes = std::size_t(3) * m_layout.dstWidth * m_layout.dstHeight;
    // True for a new image and after a change of the view's size. The old pixels are dropped, so
    // the pending rectangles alone would not fill it.
    if (image.width != m_layout.dstWidth || image.height != m_layout.dstHeight
        || image.data.size() != bytes) {
        image.data.assign(bytes, backgroundGrey);
        image.width = m_layout.dstWidth;
        image.height = m_layout.dstHeight;
        target->whole = true;
    }
    if (target->whole)
        renderRect(m_layout, m_frameBuffer.data(), image.data.data(),
                   {0, 0, m_layout.dstWidth, m_layout.dstHeight});
    else
        for (const Rect &rect : target->pending)
            renderRect(m_layout, m_frameBuffer.data(), image.data.data(), rect);
    target->pending.clear();
    target->whole = false;
    m_publishOwed = false;
    // Published only once fully written; from here the pool leaves this image alone until another
    // has replaced it and the view has let go.
    m_out.publish(target->image);
}

} // namespace korvane::remote
