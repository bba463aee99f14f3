// SPDX-FileCopyrightText: 2026 The KorvaneGraphics authors
// SPDX-License-Identifier: BSD-3-Clause

#include "WebSocket.h"

#include "WebCrypto.h"

#include <algorithm>

namespace korvane {
namespace server {
namespace web {

namespace {

// Computes the handshake's accept value, builds WebSocket frames, and takes a client's frames
// apart as their bytes arrive. unwrap() collects a header, unmasks the payload into the caller's
// string or, for a control frame, into m_control, and passes a finished control frame to
// controlFrame(). Parsing state lives in the members, so a frame may be split at any byte between
// calls. Protocol errors go through fail(), which ends the stream. fail(), close() and
// controlFrame() share m_closeSent, so that between them they produce one Close at most.
const char webSocketGuid[] = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
constexpr std::size_t maxControlPayload = 125;

// Lengths up to 125 fit in the byte that also holds the mask bit; 126 and 127 there announce a
// 2-byte or 8-byte big-endian length. Unmasked, 125 gives 7D, 300 gives 7E 01 2C, and 65536 gives
// 7F and eight bytes.
void appendLength(std::string &out, bool masked, std::size_t size)
{
    const unsigned char maskBit = masked ? 0x80 : 0x00;
    if (size < 126) {
        out += static_cast<char>(maskBit | size);
    } else if (size <= 0xFFFF) {
        out += static_cast<char>(maskBit | 126);
        out += static_cast<char>((size >> 8) & 0xFF);
        out += static_cast<char>(size & 0xFF);
    } else {
        out += static_cast<char>(maskBit | 127);
        // The size is widened to 64 bits first, as a shift by 56 is undefined on a 32-bit
        // std::size_t.
        for (int shift = 56; shift >= 0; shift -= 8)
            out += static_cast<char>((static_cast<std::uint64_t>(size) >> shift) & 0xFF);
    }
}

bool isControl(WebSocketOpcode opcode)
{
    return (static_cast<std::uint8_t>(opcode) & 0x8) != 0;
}

// Close codes a peer may send (RFC 6455, 7.4): the defined ones less those that must never be
// sent, and the ranges for libraries and applications.
bool isSendableCloseCode(std::uint16_t code)
{
    if (code >= 3000 && code <= 4999)
        return true;
    switch (code) {
    case 1000:
    case 1001:
    case 1002:
    case 1003:
    case 1007:
    case 1008:
    case 1009:
    case 1010:
    case 1011:
        return true;
    // Codes such as 1005 and 1006 end here: they are reserved for local reporting and must not
    // appear in a frame.
    default:
        return false;
    }
}

// A Close's reason must be UTF-8; only well-formed sequences pass (no overlong forms, no
// surrogates, nothing past U+10FFFF).
bool isUtf8(const std::string &text)
{
    // The lead byte gives the length and the first bits of the code point. C0 and C1 could only
    // begin overlong forms and F5 upwards would pass U+10FFFF, so neither has a branch.
    std::size_t i = 0;
    while (i < text.size()) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        std::size_t length;
        std::uint32_t point;
        if (c < 0x80) {
            ++i;
            continue;
        } else if (c >= 0xC2 && c <= 0xDF) {
            length = 2;
            point = c & 0x1F;
        } else if (c >= 0xE0 && c <= 0xEF) {
            length = 3;
            point = c & 0x0F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            length = 4;
            point = c & 0x07;
        } else {
            return false;
        }
        if (i + length > text.size())
            return false;
        for (std::size_t k = 1; k < length; ++k) {
            const unsigned char next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80)
                return false;
            point = (point << 6) | (next & 0x3F);
        }
        // Needs the whole code point: E0 80 80 decodes to 0, an overlong form, and ED A0 80 to
        // 0xD800, a surrogate. Two-byte sequences need no such test, because a lead of C2 or more
        // already gives at least 0x80.
        if ((length == 3 && (point < 0x800 || (point >= 0xD800 && point <= 0xDFFF)))
            || (length == 4 && (point < 0x10000 || point > 0x10FFFF)))
            return false;
        i += length;
    }
    return true;
}

} // namespace

// The hash is over the key's base64 text as received, not its decoded bytes. The raw 20-byte
// digest is then encoded, giving 28 characters.
std::string webSocketAccept(const std::string &key)
{
    return base64Encode(sha1(key + webSocketGuid));
}

// 24 characters can decode to 16, 17 or 18 bytes, so the decoded size is checked as well as the
// text's.
bool isWebSocketKey(const std::string &key)
{
    std::string decoded;
    return key.size() == 24 && base64Decode(key, &decoded) && decoded.size() == 16;
}

// A null mask makes an unmasked frame, as a server sends; otherwise mask must point to four bytes,
// which are written after the length and XORed over the payload in turn. The 14 reserved bytes are
// the longest header: 2 + 8 + 4.
std::string encodeWebSocketFrame(WebSocketOpcode opcode, const char *payload, std::size_t size,
                                 bool fin, const unsigned char *mask)
{
    std::string out;
    out.reserve(size + 14);
    out += static_cast<char>((fin ? 0x80 : 0x00) | static_cast<std::uint8_t>(opcode));
    appendLength(out, mask != nullptr, size);
    if (!mask) {
        out.append(payload, size);
        return out;
    }
    out.append(reinterpret_cast<const char *>(mask), 4);
    for (std::size_t i = 0; i < size; ++i)
        out += static_cast<char>(payload[i] ^ static_cast<char>(mask[i % 4]));
    return out;
}

std::string encodeWebSocketClose(std::uint16_t code, const std::string &reason,
                                 const unsigned char *mask)
{
    std::string payload;
    payload += static_cast<char>(code >> 8);
    payload += static_cast<char>(code & 0xFF);
    // Cut at a character boundary, to fit the control frame.
    std::size_t keep = std::min(reason.size(), maxControlPayload - 2);
    // Steps back while the first byte cut off is a continuation byte. If bytes 122 and 123 of a
    // longer reason form one character, keep goes from 123 to 122 and the character is dropped
    // whole.
    while (keep > 0 && keep < reason.size()
           && (static_cast<unsigned char>(reason[keep]) & 0xC0) == 0x80)
        --keep;
    payload += reason.substr(0, keep);
    return encodeWebSocketFrame(WebSocketOpcode::Close, payload.data(), payload.size(), true, mask);
}

// Payload already unwrapped in the same call stays with the caller. The code is recorded even when
// an earlier Close means that nothing is sent.
WebSocketStream::Status WebSocketStream::fail(std::uint16_t code, const char *reason,
                                              std::string *reply)
{
    if (!m_closeSent) {
        *reply += encodeWebSocketClose(code, reason);
        m_closeSent = true;
    }
    m_closeCode = code;
    m_status = Status::Failed;
    return m_status;
}

// Leaves m_status at Open, so unwrap() goes on reading until the peer's own Close arrives. Returns
// an empty string when a Close was already sent or the stream has ended.
std::string WebSocketStream::close(std::uint16_t code, const std::string &reason)
{
    if (m_closeSent || m_status != Status::Open)
        return std::string();
    m_closeSent = true;
    return encodeWebSocketClose(code, reason);
}

// Appends one complete, unmasked Binary frame per call; empty input adds no frame.
void WebSocketStream::wrap(const char *data, std::size_t size, std::string *out) const
{
    if (size == 0)
        return;
    out->push_back(static_cast<char>(0x80 | static_cast<std::uint8_t>(WebSocketOpcode::Binary)));
    appendLength(*out, false, size);
    out->append(data, size);
}

WebSocketStream::Status WebSocketStream::controlFrame(std::string *reply)
{
    switch (m_opcode) {
    case WebSocketOpcode::Ping:
        // Not after our Close: nothing but a Close may follow one.
        if (!m_closeSent)
            *reply
                += encodeWebSocketFrame(WebSocketOpcode::Pong, m_control.data(), m_control.size());
        break;
    case WebSocketOpcode::Pong:
        break;
    case WebSocketOpcode::Close: {
        std::uint16_t code = closeCode::noStatus;
        if (m_control.size() == 1)
            return fail(closeCode::protocolError, "a close payload of one byte", reply);
        if (m_control.size() >= 2) {
            code = static_cast<std::uint16_t>((static_cast<unsigned char>(m_control[0]) << 8)
                                              | static_cast<unsigned char>(m_control[1]));
            if (!isSendableCloseCode(code))
                return fail(closeCode::protocolError, "a bad close code", reply);
            if (!isUtf8(m_control.substr(2)))
                return fail(1007, "a close reason that is not UTF-8", reply);
        }
        // When our Close went first, the peer's is the answer to it and gets no echo.
        if (!m_closeSent) {
            // The echo carries the code received, or none when there was none.
            *reply += code == closeCode::noStatus
                ? encodeWebSocketFrame(WebSocketOpcode::Close, nullptr, 0)
                : encodeWebSocketClose(code);
            m_closeSent = true;
        }
        m_closeCode = code;
        m_status = Status::Closed;
        break;
    }
    default:
        break;
    }
    return m_status;
}

// Appends to both strings and never clears them. Data of a fragmented message is passed on as it
// comes, without waiting for the final frame. Once the status is not Open, further input is
// ignored.
WebSocketStream::Status WebSocketStream::unwrap(const char *data, std::size_t size,
                                                std::string *payload, std::string *reply)
{
    std::size_t at = 0;
    while (m_status == Status::Open && at < size) {
        if (m_stage == Stage::Header) {
            m_header[m_headerHave++] = static_cast<unsigned char>(data[at++]);
            if (m_headerHave < 2)
                continue;
            const unsigned char lengthCode = m_header[1] & 0x7F;
            const std::size_t lengthBytes = lengthCode == 126 ? 2 : lengthCode == 127 ? 8 : 0;
            // The four mask bytes are always counted, since an unmasked frame fails before they
            // are awaited.
            const std::size_t headerSize = 2 + lengthBytes + 4;
            if (m_headerHave == 2) {
                // What the first two bytes tell is checked before anything else is read.
                m_fin = (m_header[0] & 0x80) != 0;
                m_opcode = static_cast<WebSocketOpcode>(m_header[0] & 0x0F);
                if (m_header[0] & 0x70)
                    return fail(closeCode::protocolError, "reserved bits set", reply);
                if (!(m_header[1] & 0x80))
                    return fail(closeCode::protocolError, "an unmasked client frame", reply);
                switch (m_opcode) {
                case WebSocketOpcode::Text:
                    return fail(closeCode::unsupportedData, "text frames are not taken", reply);
                case WebSocketOpcode::Binary:
                    if (m_inMessage)
                        return fail(closeCode::protocolError, "a new message inside a message",
                                    reply);
                    break;
                case WebSocketOpcode::Continuation:
                    if (!m_inMessage)
                        return fail(closeCode::protocolError, "a continuation of nothing", reply);
                    break;
                case WebSocketOpcode::Close:
                case WebSocketOpcode::Ping:
                case WebSocketOpcode::Pong:
                    // Length codes 126 and 127 both exceed the limit, so a control frame never
                    // uses an extended length.
                    if (!m_fin || lengthCode > maxControlPayload)
                        return fail(closeCode::protocolError, "a fragmented or long control frame",
                                    reply);
                    break;
                default:
                    return fail(closeCode::protocolError, "an unknown opcode", reply);
                }
            }
            if (m_headerHave < headerSize)
                continue;
            std::uint64_t length = lengthCode;
            if (lengthBytes > 0) {
                length = 0;
                for (std::size_t i = 0; i < lengthBytes; ++i)
                    length = (length << 8) | m_header[2 + i];
                // The shortest form only, and never the top bit of the 64-bit length.
                if ((lengthBytes == 2 && length < 126) || (lengthBytes == 8 && length <= 0xFFFF)
                    || (length >> 63) != 0)
                    return fail(closeCode::protocolError, "a badly encoded length", reply);
            }
            std::copy(m_header + 2 + lengthBytes, m_header + headerSize, m_mask);
            m_remaining = length;
            m_offset = 0;
            m_headerHave = 0;
            // Otherwise the payload of the previous control frame would be put before this one's.
            m_control.clear();
            m_stage = Stage::Payload;
        }
        // A plain if, not an else: a frame without payload must finish in the same pass as its
        // header, or an empty Ping at the end of a read would wait for more bytes.
        if (m_stage == Stage::Payload) {
            // The minimum is taken in 64 bits and is no more than the bytes at hand, so narrowing
            // it loses nothing.
            const std::size_t take
                = static_cast<std::size_t>(std::min<std::uint64_t>(m_remaining, size - at));
            std::string &target = isControl(m_opcode) ? m_control : *payload;
            const std::size_t base = target.size();
            target.append(data + at, take);
            // m_offset keeps the mask in step across reads: after a first piece of 5 bytes, the
            // next one starts with mask byte 5 % 4 = 1.
            for (std::size_t i = 0; i < take; ++i)
                target[base + i] = static_cast<char>(
                    target[base + i] ^ static_cast<char>(m_mask[(m_offset + i) % 4]));
            at += take;
            m_offset += take;
            m_remaining -= take;
            if (m_remaining > 0)
                break;
            m_stage = Stage::Header;
            if (isControl(m_opcode)) {
                if (controlFrame(reply) != Status::Open)
                    break;
            } else {
                // Only data frames change this, so a Ping between two fragments leaves the message
                // open.
                m_inMessage = !m_fin;
            }
        }
    }
    return m_status;
}

} // namespace web
} // namespace server
} // namespace korvane
