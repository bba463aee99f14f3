// SPDX-FileCopyrightText: 2026 The KorvaneGraphics authors
// SPDX-License-Identifier: BSD-3-Clause

#ifndef KORVANE_REMOTE_RFBCURSOR_H
#define KORVANE_REMOTE_RFBCURSOR_H

#include <QImage>
#include <QObject>
#include <QPoint>

#include <rfb/rfbclient.h>

#include <functional>

namespace korvane::remote {

/// The server's cursor shapes (XCursor and RichCursor), as images for the host. Network thread
/// only.
class CursorShapes
{
public:
    using Publish = std::function<void(const QImage &shape, const QPoint &hotspot)>;

    /// Takes @p client's cursor shapes for a session and hands each to @p publish, called on
    /// @p context's thread.
    void attach(rfbClient *client, QObject *context, Publish publish);
    /// Ends the session; a host that was given a shape is given the null image.
    void detach();

    /// The shape that libvncclient decoded into @p client's rcSource and rcMask, in its pixel
    /// format: opaque where the mask is set, transparent elsewhere. Null if it cannot be read.
    static QImage shapeOf(const rfbClient *client, int width, int height, int bytesPerPixel);

private:
    static void gotCursorShape(rfbClient *client, int xhot, int yhot, int width, int height,
                               int bytesPerPixel);

    void post(const QImage &shape, const QPoint &hotspot);

    QObject *m_context = nullptr; // outlives the network thread
    Publish m_publish;
    bool m_shown = false;
};

} // namespace korvane::remote

#endif // KORVANE_REMOTE_RFBCURSOR_H
