// SPDX-FileCopyrightText: 2026 The KorvaneGraphics authors
// SPDX-License-Identifier: BSD-3-Clause

#ifndef KORVANE_SERVER_VNCAUTH_H
#define KORVANE_SERVER_VNCAUTH_H

#include <array>
#include <string>

namespace korvane {
namespace server {

/**
 * @brief VNC authentication: a random challenge of 16 bytes, which the client encrypts with
 * DES under its password.
 *
 * The key is the password's first 8 bytes, padded with zeros, each byte's bits in reverse
 * order, as every VNC viewer does it. Stateless and safe to use from any thread.
 *
 * @code
 * const VncAuth::Challenge challenge = VncAuth::makeChallenge();
 * send(challenge);
 * if (VncAuth::check(password, challenge, responseFromClient))
 *     ...; // authenticated
 * @endcode
 */
class VncAuth
{
public:
    using Challenge = std::array<unsigned char, 16>;

    /// 16 bytes from the kernel's random source.
    static Challenge makeChallenge();
    /// The response a client with @p password gives to @p challenge.
    static Challenge response(const std::string &password, const Challenge &challenge);
    /// Whether @p clientResponse is the right one, compared in constant time.
    static bool check(const std::string &password, const Challenge &challenge,
                      const Challenge &clientResponse);
};

} // namespace server
} // namespace korvane

#endif // KORVANE_SERVER_VNCAUTH_H
