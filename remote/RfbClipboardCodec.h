// SPDX-FileCopyrightText: 2026 The KorvaneGraphics authors
// SPDX-License-Identifier: BSD-3-Clause

#ifndef KORVANE_REMOTE_RFBCLIPBOARDCODEC_H
#define KORVANE_REMOTE_RFBCLIPBOARDCODEC_H

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <optional>

namespace korvane::remote::clipboard {

/// The extended clipboard's pseudo-encoding, which a client announces to say that it speaks it.
constexpr std::uint32_t pseudoEncoding = 0xC0A1E5CE;

// The flags word of an extended clipboard message: formats in the low bits, one action high.
constexpr std::uint32_t formatText = 1u << 0;
constexpr std::uint32_t formatMask = 0xFFFFu;
constexpr std::uint32_t actionCaps = 1u << 24;
constexpr std::uint32_t actionRequest = 1u << 25;
constexpr std::uint32_t actionPeek = 1u << 26;
constexpr std::uint32_t actionNotify = 1u << 27;
constexpr std::uint32_t actionProvide = 1u << 28;

/// Cut text as classic RFB carries it: Latin-1 with "\n" line ends, each character outside
/// Latin-1 as '?'.
QByteArray toLatin1CutText(const QString &text);
/// Classic cut text as the host takes it: Latin-1, line ends as "\n".
QString fromLatin1CutText(const QByteArray &bytes);

/// Text as the extended clipboard carries it: UTF-8 with "\r\n" line ends, ending in a null.
QByteArray toExtendedText(const QString &text);
/// The extended clipboard's text as the host takes it: up to the first null, line ends as "\n".
QString fromExtendedText(const QByteArray &bytes);

/// What an extended clipboard message says, read from its payload (after the length).
struct ExtendedMessage
{
    std::uint32_t flags = 0;
    /// Caps: the largest size the sender takes of each format it names, lowest bit first;
    /// 0 for formats it does not name.
    std::uint32_t maxTextSize = 0;
    /// Provide: the text, if the message carries text (as sent, before fromExtendedText()).
    std::optional<QByteArray> text;
    /// Provide: the text was larger than the bound it was read with, and is left out.
    bool textTooLarge = false;

    /// The action: caps, whose action bits name the actions its sender takes, or else the one
    /// action bit set (the lowest, should a sender set several).
    std::uint32_t action() const
    {
        if (flags & actionCaps)
            return actionCaps;
        const std::uint32_t actions = flags & 0xFF000000u;
        return actions & (~actions + 1);
    }
};

/// Reads an extended clipboard payload. A provided text longer than @p maxTextBytes is left
/// out (textTooLarge). False for a payload that cannot be read.
bool readExtendedMessage(const QByteArray &payload, int maxTextBytes, ExtendedMessage *message);

/// The payloads this client sends. Caps: the actions it takes and its largest text.
QByteArray capsPayload(std::uint32_t actions, std::uint32_t maxTextSize);
/// Request, Peek or Notify with @p formats.
QByteArray actionPayload(std::uint32_t action, std::uint32_t formats);
/// Provide of @p extendedText (as toExtendedText() makes it), compressed.
QByteArray providePayload(const QByteArray &extendedText);

/// A whole ClientCutText message around @p payload: the classic form when @p extended is false,
/// else the extended one (a negative length).
QByteArray clientCutTextMessage(const QByteArray &payload, bool extended);

} // namespace korvane::remote::clipboard

#endif // KORVANE_REMOTE_RFBCLIPBOARDCODEC_H
