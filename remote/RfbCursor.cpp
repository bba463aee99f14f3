// SPDX-FileCopyrightText: 2026 The KorvaneGraphics authors
// SPDX-License-Identifier: BSD-3-Clause

#include "RfbCursor.h"

#include "RfbLog.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace korvane::remote {

namespace {

// The key under which each rfbClient carries its cursor.
char clientDataTag;

// libvncclient refuses shapes of 1024 pixels a side or more before it allocates them.
constexpr int maxCursorSide = 1024;

unsigned channel(std::uint32_t pixel, int shift, int max)
{
    if (max <= 0)
        return 0;
    return unsigned((((pixel >> shift) & unsigned(max)) * 255u + unsigned(max) / 2)
                    / unsigned(max));
}

} // namespace

void CursorShapes::attach(rfbClient *client, QObject *context, Publish publish)
{
    rfbClientSetClientData(client, &clientDataTag, this);
    client->GotCursorShape = gotCursorShape;
    m_context = context;
    m_publish = std::move(publish);
    m_shown = false;
}

void CursorShapes::detach()
{
    if (m_shown)
        post(QImage(), QPoint());
    m_shown = false;
    m_publish = nullptr;
}

void CursorShapes::post(const QImage &shape, const QPoint &hotspot)
{
    if (!m_context || !m_publish)
        return;
    QMetaObject::invokeMethod(
        m_context, [publish = m_publish, shape, hotspot] { publish(shape, hotspot); },
        Qt::QueuedConnection);
}

QImage CursorShapes::shapeOf(const rfbClient *cl, int width, int height, int bytesPerPixel)
{
    if (!cl->rcSource || !cl->rcMask || width <= 0 || height <= 0 || width >= maxCursorSide
        || height >= maxCursorSide
        || (bytesPerPixel != 1 && bytesPerPixel != 2 && bytesPerPixel != 4))
        return QImage();
    QImage shape(width, height, QImage::Format_ARGB32_Premultiplied);
    if (shape.isNull())
        return shape;
    const rfbPixelFormat &format = cl->format;
    const unsigned char *source = cl->rcSource;
    const unsigned char *mask = cl->rcMask;
    for (int y = 0; y < height; ++y) {
        auto *line = reinterpret_cast<QRgb *>(shape.scanLine(y));
        for (int x = 0; x < width; ++x, source += bytesPerPixel, ++mask) {
            if (!*mask) {
                line[x] = 0; // transparent, and so premultiplied
                continue;
            }
            // The pixel in the client's own format, which libvncclient keeps in host order.
            std::uint32_t pixel = 0;
            if (bytesPerPixel == 1) {
                pixel = *source;
            } else if (bytesPerPixel == 2) {
                std::uint16_t value;
                std::memcpy(&value, source, sizeof value);
                pixel = value;
            } else {
                std::memcpy(&pixel, source, sizeof pixel);
            }
            line[x] = qRgb(int(channel(pixel, format.redShift, format.redMax)),
                           int(channel(pixel, format.greenShift, format.greenMax)),
                           int(channel(pixel, format.blueShift, format.blueMax)));
        }
    }
    return shape;
}

void CursorShapes::gotCursorShape(rfbClient *cl, int xhot, int yhot, int width, int height,
                                  int bytesPerPixel)
{
    auto *d = static_cast<CursorShapes *>(rfbClientGetClientData(cl, &clientDataTag));
    QImage shape = d && d->m_publish ? shapeOf(cl, width, height, bytesPerPixel) : QImage();
    // libvncclient 0.9.14 allocates the mask afresh for each shape without freeing the last one;
    // nothing of it draws the cursor, so both go as soon as the image holds the shape.
    std::free(cl->rcSource);
    std::free(cl->rcMask);
    cl->rcSource = nullptr;
    cl->rcMask = nullptr;
    if (!d || !d->m_publish)
        return;
    if (shape.isNull()) {
        qCWarning(lcRemote, "the server's cursor of %dx%d pixels cannot be shown", width, height);
        return;
    }
    // A hotspot outside the shape would put the click beside the cursor.
    const QPoint hotspot(std::clamp(xhot, 0, width - 1), std::clamp(yhot, 0, height - 1));
    qCDebug(lcRemote, "cursor %dx%d, hotspot %d,%d", width, height, hotspot.x(), hotspot.y());
    d->m_shown = true;
    d->post(shape, hotspot);
}

} // namespace korvane::remote
