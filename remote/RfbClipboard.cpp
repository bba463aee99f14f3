// SPDX-FileCopyrightText: 2026 The KorvaneGraphics authors
// SPDX-License-Identifier: BSD-3-Clause

#include "RfbClipboard.h"

#include "RfbClipboardCodec.h"
#include "RfbLog.h"

#include <korvane/RfbBackend.h>

#include <algorithm>
#include <vector>

namespace korvane::remote {

using namespace clipboard;

namespace {

constexpr int maxBytes = RfbBackend::maxClipboardBytes;

int clipboardEncodings[] = {static_cast<int>(static_cast<std::int32_t>(pseudoEncoding)), 0};

std::uint32_t get32(const char *in)
{
    const auto *p = reinterpret_cast<const unsigned char *>(in);
    return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3];
}

// The type of the server's next message, left unread; -1 when it cannot be read.
int peekMessageType(rfbClient *cl)
{
    char type;
    if (!ReadFromRFBServer(cl, &type, 1))
        return -1;
    // A read of one byte always goes through libvncclient's own buffer and leaves the byte
    // just before bufoutptr: stepping back over it leaves it unread.
    if (cl->bufoutptr <= cl->buf || cl->bufoutptr[-1] != type) {
        qCWarning(lcRemote, "the server's message cannot be looked at before it is read");
        return -1;
    }
    --cl->bufoutptr;
    ++cl->buffered;
    return static_cast<unsigned char>(type);
}

bool fitsLatin1(const QString &text)
{
    return std::all_of(text.begin(), text.end(), [](QChar ch) { return ch.unicode() <= 0xFF; });
}

// Reads and drops @p length bytes, in pieces, so that a large text takes no memory. A length
// beyond what any server sends (libvncserver's stop at 1 MB) ends the session instead, rather
// than have it read gigabytes of nothing.
bool skip(rfbClient *cl, std::uint32_t length)
{
    constexpr std::uint32_t maxSkipped = 64u << 20;
    if (length > maxSkipped) {
        rfbClientErr("clipboard text of %u bytes\n", length);
        return false;
    }
    std::vector<char> piece(std::min<std::uint32_t>(length, 64 * 1024));
    while (length > 0) {
        const auto n = std::min<std::uint32_t>(length, std::uint32_t(piece.size()));
        if (!ReadFromRFBServer(cl, piece.data(), n))
            return false;
        length -= n;
    }
    return true;
}

} // namespace

void ClipboardClient::registerExtension()
{
    // Always announced: every cut text is read here, so a session never meets the extended
    // form in libvncclient, and with the clipboard off its texts are dropped.
    static rfbClientProtocolExtension extension
        = {clipboardEncodings, nullptr, nullptr, nullptr, nullptr, nullptr};
    rfbClientRegisterExtension(&extension);
}

void ClipboardClient::setEnabled(bool enabled)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (enabled && !m_enabled)
        m_requestOwed = true;
    m_enabled = enabled;
    if (!enabled) {
        m_outgoing.clear();
        m_outgoingPending = false;
    }
}

void ClipboardClient::post(const QString &text)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_enabled)
        return;
    m_outgoing = text;
    m_outgoingPending = true;
}

void ClipboardClient::attach(QObject *context, Deliver deliver)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_outgoing.clear();
        m_outgoingPending = false;
        m_requestOwed = false;
    }
    m_context = context;
    m_deliver = std::move(deliver);
    m_extended = false;
    m_serverFlags = 0;
    m_serverMaxText = 0;
    m_serverHasText = false;
    m_localText.clear();
}

void ClipboardClient::detach()
{
    m_deliver = nullptr;
    m_localText.fill('\0');
    m_localText.clear();
}

void ClipboardClient::deliver(const QString &text)
{
    if (!m_context || !m_deliver)
        return;
    QMetaObject::invokeMethod(
        m_context, [deliver = m_deliver, text] { deliver(text); }, Qt::QueuedConnection);
}

ClipboardClient::Read ClipboardClient::readIfCutText(rfbClient *cl)
{
    const int type = peekMessageType(cl);
    if (type < 0)
        return Read::Failed;
    if (type != rfbServerCutText)
        return Read::NotCutText;
    char header[sz_rfbServerCutTextMsg];
    if (!ReadFromRFBServer(cl, header, sizeof header))
        return Read::Failed;
    const std::uint32_t length = get32(header + 4);
    // A negative length is the extended form, which only a client that announced it is sent.
    const bool ok = std::int32_t(length) < 0
        ? readExtended(cl, std::uint32_t(-std::int64_t(std::int32_t(length))))
        : readClassic(cl, length);
    return ok ? Read::Handled : Read::Failed;
}

bool ClipboardClient::readClassic(rfbClient *cl, std::uint32_t length)
{
    if (length > std::uint32_t(maxBytes)) {
        qCWarning(lcRemote,
                  "dropped the server's clipboard text of %u bytes: more than the %d "
                  "this client takes",
                  length, maxBytes);
        return skip(cl, length);
    }
    QByteArray bytes(int(length), '\0');
    if (length > 0 && !ReadFromRFBServer(cl, bytes.data(), length))
        return false;
    qCDebug(lcRemote, "the server's clipboard: %u bytes of Latin-1 text", length);
    if (m_enabled)
        deliver(fromLatin1CutText(bytes));
    bytes.fill('\0');
    return true;
}

bool ClipboardClient::readExtended(rfbClient *cl, std::uint32_t length)
{
    if (length > std::uint32_t(maxBytes)) {
        qCWarning(lcRemote,
                  "dropped the server's clipboard message of %u bytes: more than the "
                  "%d this client takes",
                  length, maxBytes);
        return skip(cl, length);
    }
    QByteArray payload(int(length), '\0');
    if (length > 0 && !ReadFromRFBServer(cl, payload.data(), length))
        return false;
    ExtendedMessage message;
    const bool read = readExtendedMessage(payload, maxBytes, &message);
    payload.fill('\0');
    if (!read) {
        // Its length kept the stream whole: the session goes on without it.
        qCWarning(lcRemote, "dropped a clipboard message from the server that cannot be read");
        return true;
    }
    switch (message.action()) {
    case actionCaps:
        m_extended = true;
        m_serverFlags = message.flags;
        m_serverMaxText = message.maxTextSize;
        qCDebug(lcRemote,
                "the server has the extended clipboard (flags 0x%08x, text up to %u "
                "bytes, 0 for no bound)",
                message.flags, message.maxTextSize);
        return sendExtended(cl,
                            capsPayload(actionRequest | actionPeek | actionNotify | actionProvide,
                                        std::uint32_t(maxBytes)));
    case actionNotify:
        m_serverHasText = (message.flags & formatText) != 0;
        if (m_serverHasText && m_enabled && serverTakes(actionRequest))
            return sendExtended(cl, actionPayload(actionRequest, formatText));
        return true;
    case actionRequest:
        if ((message.flags & formatText) && !m_localText.isEmpty() && serverTakes(actionProvide))
            return sendExtended(cl, providePayload(m_localText));
        return true;
    case actionPeek:
        if (serverTakes(actionNotify))
            return sendExtended(
                cl, actionPayload(actionNotify, m_localText.isEmpty() ? 0 : formatText));
        return true;
    case actionProvide:
        // Kept for a host that turns the clipboard on later, to ask for it again.
        m_serverHasText = message.text.has_value();
        if (message.textTooLarge) {
            qCWarning(lcRemote,
                      "dropped the server's clipboard text: more than the %d bytes "
                      "this client takes",
                      maxBytes);
        } else if (message.text) {
            qCDebug(lcRemote, "the server's clipboard: %d bytes of UTF-8 text",
                    int(message.text->size()));
            if (m_enabled)
                deliver(fromExtendedText(*message.text));
            message.text->fill('\0');
        }
        return true;
    default:
        return true;
    }
}

bool ClipboardClient::sendPending(rfbClient *cl)
{
    QString text;
    bool textPending, requestOwed;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        textPending = m_outgoingPending;
        requestOwed = m_requestOwed;
        text = std::move(m_outgoing);
        m_outgoing.clear();
        m_outgoingPending = false;
        m_requestOwed = false;
    }
    if (requestOwed && m_extended && m_serverHasText && serverTakes(actionRequest)
        && !sendExtended(cl, actionPayload(actionRequest, formatText)))
        return false;
    return !textPending || sendText(cl, text);
}

bool ClipboardClient::sendText(rfbClient *cl, const QString &text)
{
    // Classic cut text first, which every server takes: servers on libvncserver 0.9.14 (x11vnc)
    // offer the extended clipboard but drop the texts sent in it. Text that Latin-1 cannot carry
    // follows in the extended form where the server takes text in it, so that such a server
    // ends with the whole text.
    QByteArray bytes = toLatin1CutText(text);
    if (bytes.size() > maxBytes) {
        qCWarning(lcRemote,
                  "did not send the clipboard text of %d bytes: more than the %d this client "
                  "sends",
                  int(bytes.size()), maxBytes);
        bytes.fill('\0');
        return true;
    }
    qCDebug(lcRemote, "sending %d bytes of Latin-1 clipboard text", int(bytes.size()));
    QByteArray message = clientCutTextMessage(bytes, false);
    const bool sent = WriteToRFBServer(cl, message.constData(), unsigned(message.size()));
    bytes.fill('\0');
    message.fill('\0');
    m_localText.fill('\0');
    m_localText.clear();
    const bool extended = m_extended && (m_serverFlags & formatText)
        && (serverTakes(actionProvide) || serverTakes(actionNotify));
    if (!sent || !extended)
        return sent;
    // Kept, in the extended form, for the server to ask for.
    m_localText = toExtendedText(text);
    const std::uint32_t size = std::uint32_t(m_localText.size());
    // A size of 0 in the server's capabilities names no bound, as TigerVNC reads it.
    const std::uint32_t limit = m_serverMaxText > 0
        ? std::min(m_serverMaxText, std::uint32_t(maxBytes))
        : std::uint32_t(maxBytes);
    if (size > limit) {
        qCWarning(lcRemote,
                  "sent the clipboard text of %u bytes as Latin-1 only: more than the %u taken "
                  "as UTF-8",
                  size, limit);
        m_localText.fill('\0');
        m_localText.clear();
        return true;
    }
    if (fitsLatin1(text))
        return true;
    qCDebug(lcRemote, "sending %u bytes of UTF-8 clipboard text", size);
    // As TigerVNC's viewer does: provided at once to a server that names the size it takes,
    // announced for the server to ask for otherwise.
    if (serverTakes(actionProvide) && (m_serverMaxText > 0 || !serverTakes(actionNotify)))
        return sendExtended(cl, providePayload(m_localText));
    return sendExtended(cl, actionPayload(actionNotify, formatText));
}

bool ClipboardClient::sendExtended(rfbClient *cl, const QByteArray &payload)
{
    if (payload.isEmpty())
        return true;
    QByteArray message = clientCutTextMessage(payload, true);
    const bool sent = WriteToRFBServer(cl, message.constData(), unsigned(message.size()));
    message.fill('\0');
    return sent;
}

} // namespace korvane::remote
