// SPDX-FileCopyrightText: 2026 The KorvaneGraphics authors
// SPDX-License-Identifier: BSD-3-Clause

#ifndef KORVANE_DEMO_REMOTESHARING_H
#define KORVANE_DEMO_REMOTESHARING_H

#include <QObject>
#include <QPointer>
#include <QString>

class QClipboard;
class QWidget;

namespace korvane {

class RfbBackend;

namespace demo {

/**
 * @brief What a remote session shares with the host beside the frames: the server's cursor, set
 * on the view, and, when the user wants it, the clipboard in both directions.
 *
 * Whenever a session starts with the clipboard shared, the host's text goes to the server; from
 * then on each side's new text goes to the other. A text that has just come from one side is
 * not sent back to it.
 *
 * @code
 * auto *sharing = new korvane::demo::RemoteSharing(backend, view, QGuiApplication::clipboard(),
 *                                                  host);
 * QObject::connect(shareAction, &QAction::toggled, sharing,
 *                  &korvane::demo::RemoteSharing::setClipboardShared);
 * @endcode
 */
class RemoteSharing : public QObject
{
    Q_OBJECT

public:
    RemoteSharing(RfbBackend *backend, QWidget *view, QClipboard *clipboard,
                  QObject *parent = nullptr);
    ~RemoteSharing() override;

    bool isClipboardShared() const;

public Q_SLOTS:
    /// Starts or stops the clipboard following the server's; it starts stopped.
    void setClipboardShared(bool shared);

private:
    void takeServerText(const QString &text);
    void sendHostText();

    QPointer<RfbBackend> m_backend;
    QPointer<QWidget> m_view;
    QPointer<QClipboard> m_clipboard;
    QString m_lastShared; // the last text that went either way
};

} // namespace demo
} // namespace korvane

#endif // KORVANE_DEMO_REMOTESHARING_H
