// SPDX-FileCopyrightText: 2026 The KorvaneGraphics authors
// SPDX-License-Identifier: BSD-3-Clause

#include "PartQueryCodec.h"

#include <cstring>

namespace korvane {
namespace partquery {

namespace {

// Turns the three messages of the part query into bytes and back, keeping no state between calls.
// The encoders write the type byte first, while the decoders start at the subtype byte, so a
// field's offset there is one less than in the encoded message. Each message decoder compares the
// size before it reads a field. A reply is decoded in two steps: decodeReplyHeader() bounds the
// count and the body's length, and decodeReplyBody() then splits the body by them.
void put16(std::vector<unsigned char> &out, std::uint16_t value)
{
    out.push_back(static_cast<unsigned char>(value >> 8));
    out.push_back(static_cast<unsigned char>(value));
}

void put32(std::vector<unsigned char> &out, std::uint32_t value)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<unsigned char>(value >> shift));
}

void putFloat(std::vector<unsigned char> &out, float value)
{
    std::uint32_t bits;
    static_assert(sizeof bits == sizeof value, "binary32 floats");
    // Copies the bit pattern, which a cast to an integer would not keep: 1.0f goes out as 3F 80 00
    // 00.
    std::memcpy(&bits, &value, sizeof bits);
    put32(out, bits);
}

std::uint16_t get16(const unsigned char *data)
{
    return static_cast<std::uint16_t>((data[0] << 8) | data[1]);
}

std::uint32_t get32(const unsigned char *data)
{
    // Widened before the shift, since a byte of 0x80 or more shifted by 24 would not fit a signed
    // int.
    return (std::uint32_t(data[0]) << 24) | (std::uint32_t(data[1]) << 16)
        | (std::uint32_t(data[2]) << 8) | std::uint32_t(data[3]);
}

float getFloat(const unsigned char *data)
{
    const std::uint32_t bits = get32(data);
    float value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

// The longest prefix of @p name of at most @p limit bytes that does not split a UTF-8
// sequence.
std::size_t utf8Prefix(const std::string &name, std::size_t limit)
{
    if (name.size() <= limit)
        return name.size();
    std::size_t end = limit;
    // name[end] is the first byte left out; while it continues a sequence, the cut lies inside a
    // character. For "aé" (61 C3 A9) and a limit of 2, end goes from 2 to 1 and "a" remains.
    while (end > 0 && (static_cast<unsigned char>(name[end]) & 0xC0) == 0x80)
        --end;
    return end;
}

} // namespace

std::vector<unsigned char> encodeHello(const Hello &hello)
{
    std::vector<unsigned char> out {messageType, static_cast<unsigned char>(Subtype::Hello)};
    put16(out, hello.version);
    put32(out, hello.maxNames);
    return out;
}

std::vector<unsigned char> encodeQuery(const Query &query)
{
    std::vector<unsigned char> out {messageType, static_cast<unsigned char>(Subtype::Query)};
    // Two filler bytes before the serial; decodeQuery() steps over them, reading the serial at
    // offset 3.
    put16(out, 0);
    put32(out, query.serial);
    putFloat(out, query.x1);
    putFloat(out, query.y1);
    putFloat(out, query.x2);
    putFloat(out, query.y2);
    return out;
}

std::vector<unsigned char> encodeReply(std::uint32_t serial, const std::vector<std::string> &names)
{
    // Built ahead of the header, which states the final count and length.
    std::vector<unsigned char> body;
    std::uint32_t count = 0;
    for (const std::string &name : names) {
        if (count == maxNames)
            break;
        const std::size_t length = utf8Prefix(name, maxNameBytes);
        // Stops at the first name that does not fit, even if a later one would, so the reply holds
        // an unbroken start of the list. Names of 1024 bytes take 1026 each: 63 fit in 65536
        // bytes, the 64th does not.
        if (body.size() + 2 + length > maxReplyBodyBytes)
            break;
        put16(body, static_cast<std::uint16_t>(length));
        body.insert(body.end(), name.begin(), name.begin() + static_cast<std::ptrdiff_t>(length));
        ++count;
    }
    std::vector<unsigned char> out {messageType, static_cast<unsigned char>(Subtype::Reply)};
    out.reserve(1 + replyHeaderSize + body.size());
    put16(out, 0);
    put32(out, serial);
    put32(out, count);
    put32(out, static_cast<std::uint32_t>(body.size()));
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

std::optional<Subtype> decodeSubtype(unsigned char byte)
{
    switch (byte) {
    case static_cast<unsigned char>(Subtype::Hello):
    case static_cast<unsigned char>(Subtype::Query):
    case static_cast<unsigned char>(Subtype::Reply):
        return static_cast<Subtype>(byte);
    default:
        return std::nullopt;
    }
}

std::optional<Hello> decodeHello(const unsigned char *data, std::size_t size)
{
    // The size is tested first, so data[0] is not read from an empty message. An unknown subtype
    // gives an empty optional, which also differs from Hello.
    if (size != helloSize || decodeSubtype(data[0]) != Subtype::Hello)
        return std::nullopt;
    Hello hello;
    hello.version = get16(data + 1);
    hello.maxNames = get32(data + 3);
    // Versions above our own are let through to the caller.
    if (hello.version < 1)
        return std::nullopt;
    return hello;
}

std::optional<Query> decodeQuery(const unsigned char *data, std::size_t size)
{
    if (size != querySize || decodeSubtype(data[0]) != Subtype::Query)
        return std::nullopt;
    Query query;
    query.serial = get32(data + 3);
    query.x1 = getFloat(data + 7);
    query.y1 = getFloat(data + 11);
    query.x2 = getFloat(data + 15);
    query.y2 = getFloat(data + 19);
    return query;
}

std::optional<ReplyHeader> decodeReplyHeader(const unsigned char *data, std::size_t size)
{
    if (size != replyHeaderSize || decodeSubtype(data[0]) != Subtype::Reply)
        return std::nullopt;
    ReplyHeader header;
    header.serial = get32(data + 3);
    header.count = get32(data + 7);
    header.bodyBytes = get32(data + 11);
    // Every name takes at least its two length bytes.
    if (header.count > maxNames || header.bodyBytes > maxReplyBodyBytes
        || std::uint64_t(header.count) * 2 > header.bodyBytes)
        return std::nullopt;
    return header;
}

std::optional<std::vector<std::string>> decodeReplyBody(const ReplyHeader &header,
                                                        const unsigned char *data, std::size_t size)
{
    if (size != header.bodyBytes)
        return std::nullopt;
    std::vector<std::string> names;
    // Relies on a header from decodeReplyHeader(), which holds the count to 256 and with it this
    // allocation.
    names.reserve(header.count);
    std::size_t at = 0;
    for (std::uint32_t i = 0; i < header.count; ++i) {
        // at never passes size, so the subtraction cannot wrap.
        if (size - at < 2)
            return std::nullopt;
        const std::size_t length = get16(data + at);
        at += 2;
        if (length > maxNameBytes || size - at < length)
            return std::nullopt;
        names.emplace_back(reinterpret_cast<const char *>(data + at), length);
        at += length;
    }
    // Bytes left after the last name refuse the whole body: with a count of 1, 00 01 41 00 ends at
    // 3 of 4. A count of 0 with no bytes gives an empty list, not a failure.
    if (at != size)
        return std::nullopt;
    return names;
}

} // namespace partquery
} // namespace korvane
