// SPDX-FileCopyrightText: 2026 The KorvaneGraphics authors
// SPDX-License-Identifier: BSD-3-Clause

#ifndef KORVANE_REMOTE_PARTQUERYCODEC_H
#define KORVANE_REMOTE_PARTQUERYCODEC_H

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace korvane {
namespace partquery {

/**
 * The private RFB extension that carries the part query between an RfbBackend and
 * korvane-render-server; docs/remote-protocol.md gives every message byte by byte.
 *
 * A client announces the extension by listing pseudoEncoding in its SetEncodings. The server
 * answers such a client, and no other, with one Hello; only after the Hello does the client
 * send Query messages, and the server answers each with a Reply carrying the same serial.
 * All three messages share the RFB message type messageType, told apart by the subtype byte
 * that follows it. Every integer is big-endian, as everywhere in RFB; coordinates are IEEE-754
 * binary32, big-endian.
 *
 * Both libvncclient and libvncserver hand an extension a message after reading its type byte
 * only; the sizes below count the bytes that follow that byte.
 */
constexpr std::int32_t pseudoEncoding = 0x4B4F5201;
constexpr std::uint8_t messageType = 0xE4;
constexpr std::uint16_t version = 1;

enum class Subtype : std::uint8_t { Hello = 1, Query = 2, Reply = 3 };

// Bounds of a reply: a server never sends more, a client refuses more.
constexpr std::uint32_t maxNames = 256;
constexpr std::uint32_t maxNameBytes = 1024;
constexpr std::uint32_t maxReplyBodyBytes = 65536;

// Bytes after the type byte, the subtype byte included.
constexpr std::size_t helloSize = 7;
constexpr std::size_t querySize = 23;
// The fixed part of a Reply; replyBodyBytes more follow it.
constexpr std::size_t replyHeaderSize = 15;

struct Hello
{
    std::uint16_t version = partquery::version;
    std::uint32_t maxNames = partquery::maxNames;
};

struct Query
{
    std::uint32_t serial = 0;
    float x1 = 0, y1 = 0, x2 = 0, y2 = 0;
};

struct ReplyHeader
{
    std::uint32_t serial = 0;
    std::uint32_t count = 0;
    std::uint32_t bodyBytes = 0;
};

// Whole messages, the type byte included, ready to send.
std::vector<unsigned char> encodeHello(const Hello &hello = Hello());
std::vector<unsigned char> encodeQuery(const Query &query);
/// Keeps the bounds: names beyond maxNames are left out, each name is cut to maxNameBytes at a
/// UTF-8 character boundary, and names that would take the body past maxReplyBodyBytes are
/// left out.
std::vector<unsigned char> encodeReply(std::uint32_t serial, const std::vector<std::string> &names);

// Decoding takes exactly the bytes after the type byte. Each returns nothing for a message
// that is malformed or outside the bounds; the connection should then be closed.
std::optional<Subtype> decodeSubtype(unsigned char byte);
std::optional<Hello> decodeHello(const unsigned char *data, std::size_t size);
std::optional<Query> decodeQuery(const unsigned char *data, std::size_t size);
/// Checks the count and the body's length against the bounds before any body is read.
std::optional<ReplyHeader> decodeReplyHeader(const unsigned char *data, std::size_t size);
/// The names of a body whose header was accepted: exactly header.count names that fill
/// exactly header.bodyBytes bytes, or nothing.
std::optional<std::vector<std::string>>
decodeReplyBody(const ReplyHeader &header, const unsigned char *data, std::size_t size);

} // namespace partquery
} // namespace korvane

#endif // KORVANE_REMOTE_PARTQUERYCODEC_H
