// SPDX-FileCopyrightText: 2026 The KorvaneGraphics authors
// SPDX-License-Identifier: BSD-3-Clause

#ifndef KORVANE_REMOTE_RFBCLIPBOARD_H
#define KORVANE_REMOTE_RFBCLIPBOARD_H

#include <QByteArray>
#include <QObject>
#include <QString>

#include <rfb/rfbclient.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>

namespace korvane::remote {

/// The clipboard shared with the server: classic cut text (Latin-1) and the extended clipboard
/// (UTF-8), which libvncclient 0.9.14 does not speak. The GUI thread turns it on and hands it
/// text; the network thread reads the server's cut text and sends the host's.
class ClipboardClient
{
public:
    enum class Read { NotCutText, Handled, Failed };
    using Deliver = std::function<void(const QString &text)>;

    /// Announces the extended clipboard with libvncclient's encodings; once per process.
    static void registerExtension();

    // GUI thread.
    void setEnabled(bool enabled);
    bool isEnabled() const { return m_enabled; }
    /// Keeps @p text for the network thread to send; the last one given wins.
    void post(const QString &text);

    // Network thread.
    /// Starts a session; the server's texts go to @p deliver, called on @p context's thread.
    void attach(QObject *context, Deliver deliver);
    void detach();
    /// If the server's next message is cut text, reads and handles it; otherwise leaves it
    /// unread for libvncclient, which would end the session on the extended clipboard's
    /// messages and on any text over 1 MB.
    Read readIfCutText(rfbClient *client);
    /// Sends what the host has posted, and a request the host's turning on owes.
    bool sendPending(rfbClient *client);

private:
    bool readClassic(rfbClient *client, std::uint32_t length);
    bool readExtended(rfbClient *client, std::uint32_t length);
    bool sendText(rfbClient *client, const QString &text);
    bool sendExtended(rfbClient *client, const QByteArray &payload);
    bool serverTakes(std::uint32_t action) const { return (m_serverFlags & action) != 0; }

    std::atomic<bool> m_enabled {false};
    // Under m_mutex.
    std::mutex m_mutex;
    QString m_outgoing;
    bool m_outgoingPending = false;
    bool m_requestOwed = false;

    void deliver(const QString &text);

    // Network thread only.
    QObject *m_context = nullptr; // outlives the network thread
    Deliver m_deliver;
    bool m_extended = false; // the server sent its capabilities
    std::uint32_t m_serverFlags = 0;
    std::uint32_t m_serverMaxText = 0;
    bool m_serverHasText = false; // it said so in a notify
    QByteArray m_localText; // the host's last text, as the extended clipboard sends it
};

} // namespace korvane::remote

#endif // KORVANE_REMOTE_RFBCLIPBOARD_H
