// SPDX-FileCopyrightText: 2026 The KorvaneGraphics authors
// SPDX-License-Identifier: BSD-3-Clause

#include "RfbClipboardCodec.h"

#include <QVector>

#include <zlib.h>

#include <algorithm>

namespace korvane::remote::clipboard {

namespace {

constexpr unsigned char clientCutTextType = 6;

void put32(QByteArray *out, std::uint32_t value)
{
    const char bytes[4] = {char(value >> 24), char(value >> 16), char(value >> 8), char(value)};
    out->append(bytes, 4);
}

std::uint32_t get32(const char *in)
{
    const auto *p = reinterpret_cast<const unsigned char *>(in);
    return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3];
}

QString withNewlines(QString text)
{
    text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return text;
}

// Inflates the zlib stream @p in into at most @p limit + 1 bytes: the one more tells a stream
// that holds more than @p limit. TigerVNC ends its streams with a sync flush rather than their
// end, so a stream whose input is all taken counts as whole. False if it cannot be inflated.
bool inflateBounded(const QByteArray &in, int limit, QByteArray *out)
{
    z_stream stream {};
    if (inflateInit(&stream) != Z_OK)
        return false;
    out->resize(limit + 1);
    stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(in.constData()));
    stream.avail_in = uInt(in.size());
    stream.next_out = reinterpret_cast<Bytef *>(out->data());
    stream.avail_out = uInt(out->size());
    const int result = inflate(&stream, Z_SYNC_FLUSH);
    const int produced = int(stream.total_out);
    const bool allTaken = stream.avail_in == 0;
    inflateEnd(&stream);
    out->resize(produced);
    if (result == Z_STREAM_END || produced == limit + 1)
        return true;
    return (result == Z_OK || result == Z_BUF_ERROR) && allTaken;
}

} // namespace

QByteArray toLatin1CutText(const QString &text)
{
    // One '?' for each character Latin-1 has not, a pair of surrogates being one character.
    const auto characters = withNewlines(text).toUcs4();
    QByteArray bytes;
    bytes.reserve(characters.size());
    for (const uint ch : characters)
        bytes.append(ch <= 0xFF ? char(ch) : '?');
    return bytes;
}

QString fromLatin1CutText(const QByteArray &bytes)
{
    return withNewlines(QString::fromLatin1(bytes));
}

QByteArray toExtendedText(const QString &text)
{
    QString crlf = withNewlines(text);
    crlf.replace(QLatin1Char('\n'), QLatin1String("\r\n"));
    QByteArray bytes = crlf.toUtf8();
    bytes.append('\0');
    return bytes;
}

QString fromExtendedText(const QByteArray &bytes)
{
    const int end = bytes.indexOf('\0');
    return withNewlines(QString::fromUtf8(end < 0 ? bytes : bytes.left(end)));
}

bool readExtendedMessage(const QByteArray &payload, int maxTextBytes, ExtendedMessage *message)
{
    *message = ExtendedMessage();
    if (payload.size() < 4)
        return false;
    message->flags = get32(payload.constData());
    const std::uint32_t formats = message->flags & formatMask;
    if (message->action() == actionCaps) {
        // One size for each format named, lowest bit first.
        int offset = 4;
        for (int bit = 0; bit < 16; ++bit) {
            if (!(formats & (1u << bit)))
                continue;
            if (payload.size() < offset + 4)
                return false;
            if (bit == 0)
                message->maxTextSize = get32(payload.constData() + offset);
            offset += 4;
        }
        return true;
    }
    if (message->action() != actionProvide)
        return true;
    // Provide: one zlib stream of a size and the data for each format named. Only text is
    // wanted, and text is the lowest bit, so it comes first.
    if (!(formats & formatText))
        return true;
    QByteArray inflated;
    // The size word before the text, and room to tell a text that is too long.
    if (!inflateBounded(payload.mid(4), maxTextBytes + 4, &inflated) || inflated.size() < 4)
        return false;
    const std::uint32_t size = get32(inflated.constData());
    if (size > std::uint32_t(maxTextBytes)) {
        message->textTooLarge = true;
        return true;
    }
    if (inflated.size() < 4 + int(size))
        return false;
    message->text = inflated.mid(4, int(size));
    return true;
}

QByteArray capsPayload(std::uint32_t actions, std::uint32_t maxTextSize)
{
    QByteArray out;
    put32(&out, actionCaps | actions | formatText);
    put32(&out, maxTextSize);
    return out;
}

QByteArray actionPayload(std::uint32_t action, std::uint32_t formats)
{
    QByteArray out;
    put32(&out, action | (formats & formatMask));
    return out;
}

QByteArray providePayload(const QByteArray &extendedText)
{
    QByteArray raw;
    put32(&raw, std::uint32_t(extendedText.size()));
    raw.append(extendedText);
    // Flushed, not finished, as TigerVNC's viewer sends it: libvncserver's reader, in some
    // versions, takes the end of the stream for an error and drops the client.
    z_stream stream {};
    if (deflateInit(&stream, Z_DEFAULT_COMPRESSION) != Z_OK)
        return QByteArray();
    QByteArray compressed(int(deflateBound(&stream, uLong(raw.size())) + 16), '\0');
    stream.next_in = reinterpret_cast<Bytef *>(raw.data());
    stream.avail_in = uInt(raw.size());
    stream.next_out = reinterpret_cast<Bytef *>(compressed.data());
    stream.avail_out = uInt(compressed.size());
    const int result = deflate(&stream, Z_SYNC_FLUSH);
    const int produced = int(stream.total_out);
    const bool allTaken = stream.avail_in == 0;
    deflateEnd(&stream);
    raw.fill('\0');
    if (result != Z_OK || !allTaken)
        return QByteArray();
    compressed.resize(produced);
    QByteArray out;
    put32(&out, actionProvide | formatText);
    out.append(compressed);
    compressed.fill('\0');
    return out;
}

QByteArray clientCutTextMessage(const QByteArray &payload, bool extended)
{
    QByteArray out(4, '\0');
    out[0] = char(clientCutTextType);
    const std::int64_t length = extended ? -std::int64_t(payload.size()) : payload.size();
    put32(&out, std::uint32_t(std::int32_t(length)));
    out.append(payload);
    return out;
}

} // namespace korvane::remote::clipboard
