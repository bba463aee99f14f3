// SPDX-FileCopyrightText: 2026 The KorvaneGraphics authors
// SPDX-License-Identifier: BSD-3-Clause

#ifndef KORVANE_SERVER_WEB_WEBCRYPTO_H
#define KORVANE_SERVER_WEB_WEBCRYPTO_H

#include <string>

namespace korvane {
namespace server {
namespace web {

/// The 20 bytes of the SHA-1 of @p data (GnuTLS computes it).
std::string sha1(const std::string &data);
/// Base64 with padding (RFC 4648).
std::string base64Encode(const std::string &data);
/// Strict base64 with padding: false for any other character, a bad length or bad padding.
bool base64Decode(const std::string &text, std::string *out);
/// Lower-case hexadecimal.
std::string hex(const std::string &data);

} // namespace web
} // namespace server
} // namespace korvane

#endif // KORVANE_SERVER_WEB_WEBCRYPTO_H
