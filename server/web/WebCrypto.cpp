// SPDX-FileCopyrightText: 2026 The KorvaneGraphics authors
// SPDX-License-Identifier: BSD-3-Clause

#include "WebCrypto.h"

#include <gnutls/crypto.h>
#include <gnutls/gnutls.h>

#include <stdexcept>

namespace korvane {
namespace server {
namespace web {

namespace {

// Turns bytes into base64 and hexadecimal text, decodes base64 back, and gets SHA-1 digests from
// GnuTLS. The functions hold no state and pass raw bytes in std::string, so a digest can go
// straight into either encoder. The order of this table is the encoding itself: a character's
// index is its six-bit value, and valueOf() computes the inverse by ranges, so the two must change
// together.
const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Gives -1 for '=' too, so the decoder has to deal with padding before it calls this.
int valueOf(char c)
{
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '+')
        return 62;
    if (c == '/')
        return 63;
    return -1;
}

} // namespace

std::string sha1(const std::string &data)
{
    unsigned char digest[20];
    if (gnutls_hash_fast(GNUTLS_DIG_SHA1, data.data(), data.size(), digest) != 0)
        throw std::runtime_error("SHA-1 is not available");
    return std::string(reinterpret_cast<const char *>(digest), sizeof digest);
}

std::string base64Encode(const std::string &data)
{
    std::string out;
    // Rounds up to whole groups of three: 4 bytes give (4 + 2) / 3 * 4 = 8 characters.
    out.reserve((data.size() + 2) / 3 * 4);
    std::size_t i = 0;
    // Written as i + 2 < size because size - 2 would wrap around for inputs shorter than two
    // bytes.
    for (; i + 2 < data.size(); i += 3) {
        const unsigned v = (static_cast<unsigned char>(data[i]) << 16)
            | (static_cast<unsigned char>(data[i + 1]) << 8)
            | static_cast<unsigned char>(data[i + 2]);
        out += alphabet[(v >> 18) & 63];
        out += alphabet[(v >> 12) & 63];
        out += alphabet[(v >> 6) & 63];
        out += alphabet[v & 63];
    }
    // One byte left fills two characters, the low four bits of the second being zero: "M" (0x4D)
    // becomes "TQ==".
    if (i + 1 == data.size()) {
        const unsigned v = static_cast<unsigned char>(data[i]) << 16;
        out += alphabet[(v >> 18) & 63];
        out += alphabet[(v >> 12) & 63];
        out += "==";
    } else if (i + 2 == data.size()) {
        const unsigned v = (static_cast<unsigned char>(data[i]) << 16)
            | (static_cast<unsigned char>(data[i + 1]) << 8);
        out += alphabet[(v >> 18) & 63];
        out += alphabet[(v >> 12) & 63];
        out += alphabet[(v >> 6) & 63];
        out += '=';
    }
    return out;
}

// Empty text decodes to an empty result and true. On failure *out keeps its old value, since it is
// assigned only after the last group has passed.
bool base64Decode(const std::string &text, std::string *out)
{
    if (text.size() % 4 != 0)
        return false;
    std::string result;
    for (std::size_t i = 0; i < text.size(); i += 4) {
        const bool last = i + 4 == text.size();
        int v[4];
        int padding = 0;
        for (int k = 0; k < 4; ++k) {
            const char c = text[i + static_cast<std::size_t>(k)];
            // A '=' anywhere but in the last two places of the last group falls through to
            // valueOf() and is refused there.
            if (c == '=' && last && k >= 2) {
                v[k] = 0;
                ++padding;
                continue;
            }
            // No character after padding.
            if (padding > 0)
                return false;
            v[k] = valueOf(c);
            if (v[k] < 0)
                return false;
        }
        // For "TQ==" the bits are 0x4D0000 and pass; "TR==" gives 0x4D1000, whose leftover bits
        // are not zero, and is refused.
        const unsigned bits = (unsigned(v[0]) << 18) | (unsigned(v[1]) << 12)
            | (unsigned(v[2]) << 6) | unsigned(v[3]);
        // The bits that padding leaves over must be zero: one encoding per value.
        if ((padding == 1 && (bits & 0xFF)) || (padding == 2 && (bits & 0xFFFF)))
            return false;
        result += static_cast<char>((bits >> 16) & 0xFF);
        if (padding < 2)
            result += static_cast<char>((bits >> 8) & 0xFF);
        if (padding < 1)
            result += static_cast<char>(bits & 0xFF);
    }
    *out = result;
    return true;
}

std::string hex(const std::string &data)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (const char c : data) {
        out += digits[(static_cast<unsigned char>(c) >> 4) & 15];
        out += digits[static_cast<unsigned char>(c) & 15];
    }
    return out;
}

} // namespace web
} // namespace server
} // namespace korvane
