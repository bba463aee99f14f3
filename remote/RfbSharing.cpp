// SPDX-FileCopyrightText: 2026 The KorvaneGraphics authors
// SPDX-License-Identifier: BSD-3-Clause

#include "RfbBackendPrivate.h"

namespace korvane {

// --- Network thread --------------------------------------------------------------------------

void RfbBackend::Private::shareWithHost(int sessionGeneration)
{
    connection.setClipboard(&clipboard);
    const auto current = [this, sessionGeneration] { return sessionGeneration == guiGeneration; };
    // A session's last word, the null cursor, is passed on even after the host has ended it.
    cursor.attach(connection.client(), q, [this, current](const QImage &shape, const QPoint &spot) {
        if (shape.isNull() || current())
            Q_EMIT q->cursorChanged(shape, spot);
    });
    clipboard.attach(q, [this, current](const QString &text) {
        if (current() && clipboard.isEnabled())
            Q_EMIT q->serverCutText(text);
    });
}

// --- RfbBackend ------------------------------------------------------------------------------

void RfbBackend::setClipboardEnabled(bool enabled)
{
    d->clipboard.setEnabled(enabled);
    d->wake();
}

bool RfbBackend::isClipboardEnabled() const
{
    return d->clipboard.isEnabled();
}

void RfbBackend::sendClientCutText(const QString &text)
{
    if (d->state != State::Connected)
        return;
    d->clipboard.post(text);
    d->wake();
}

} // namespace korvane
