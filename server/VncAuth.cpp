// SPDX-FileCopyrightText: 2026 The KorvaneGraphics authors
// SPDX-License-Identifier: BSD-3-Clause

#include "VncAuth.h"

#include <nettle/des.h>

#include <sys/random.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace korvane {
namespace server {

namespace {

// Mirrors the bit order, so 0x61 (01100001) becomes 0x86 (10000110). VNC authentication keys DES
// with each password byte mirrored this way.
unsigned char reversedBits(unsigned char byte)
{
    unsigned char out = 0;
    for (int bit = 0; bit < 8; ++bit)
        out = static_cast<unsigned char>(out | (((byte >> bit) & 1) << (7 - bit)));
    return out;
}

} // namespace

VncAuth::Challenge VncAuth::makeChallenge()
{
    Challenge challenge {};
    std::size_t have = 0;
    // getrandom may return fewer bytes than asked or be interrupted by a signal, so the loop
    // continues from what it already has.
    while (have < challenge.size()) {
        const ssize_t got = getrandom(challenge.data() + have, challenge.size() - have, 0);
        if (got > 0)
            have += std::size_t(got);
        else if (got < 0 && errno != EINTR)
            // Never a predictable challenge: without randomness nobody gets in.
            std::abort();
    }
    return challenge;
}

VncAuth::Challenge VncAuth::response(const std::string &password, const Challenge &challenge)
{
    // Only the first eight password bytes count, and a shorter password leaves the rest of the key
    // zero.
    unsigned char key[DES_KEY_SIZE] = {};
    for (std::size_t i = 0; i < sizeof key && i < password.size(); ++i)
        key[i] = reversedBits(static_cast<unsigned char>(password[i]));
    des_ctx context;
    // A weak key is still a key: the result only says whether it is one.
    des_set_key(&context, key);
    Challenge out {};
    // Nettle encrypts each 8-byte block on its own, and the length must be a multiple of that.
    des_encrypt(&context, challenge.size(), out.data(), challenge.data());
    // A plain memset on locals about to go out of scope could be optimised away.
    explicit_bzero(key, sizeof key);
    explicit_bzero(&context, sizeof context);
    return out;
}

bool VncAuth::check(const std::string &password, const Challenge &challenge,
                    const Challenge &clientResponse)
{
    const Challenge expected = response(password, challenge);
    // Collects the differing bits of every byte without stopping early, so the loop's length does
    // not reveal where the first mismatch lies.
    unsigned char difference = 0;
    for (std::size_t i = 0; i < expected.size(); ++i)
        difference = static_cast<unsigned char>(difference | (expected[i] ^ clientResponse[i]));
    return difference == 0;
}

} // namespace server
} // namespace korvane
