// SPDX-FileCopyrightText: 2026 The KorvaneGraphics authors
// SPDX-License-Identifier: BSD-3-Clause

#ifndef KORVANE_SERVER_SHAREDUPDATES_H
#define KORVANE_SERVER_SHAREDUPDATES_H

#include "Damage.h"

#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <tuple>
#include <vector>

namespace korvane {
namespace server {

/// An encoding whose bytes for a rectangle depend on the rectangle's pixels alone, never on
/// what the client was sent before: Raw in the server's pixel format, and Tight that sends
/// each rectangle as one colour, as a palette of few colours compressed by a zlib stream that
/// the rectangle resets first, or as a JPEG image.
struct SharedEncoding
{
    enum class Kind { Raw, TightJpeg };
    Kind kind = Kind::Raw;
    /// For TightJpeg: the JPEG quality, 1 to 100, and the chroma subsampling as libvncserver's
    /// own Tight numbers it (0: none, 1: 4:2:0, 2: 4:2:2, 3: grey), both as it derives them
    /// from the client's quality level.
    int quality = 0;
    int subsampling = 0;

    bool operator<(const SharedEncoding &other) const
    {
        return std::tie(kind, quality, subsampling)
            < std::tie(other.kind, other.quality, other.subsampling);
    }
};

/// The framebuffer as one encoding sees it: which frame it shows, where its pixels are (32 bits
/// a pixel, red first, rows of 4 × width bytes) and its size.
struct SharedFrame
{
    std::uint64_t serial = 0;
    const std::uint8_t *pixels = nullptr;
    int width = 0;
    int height = 0;

    bool operator==(const SharedFrame &other) const
    {
        return serial == other.serial && pixels == other.pixels && width == other.width
            && height == other.height;
    }
};

/// The rectangles that a Tight rectangle of at most this many pixels may have: wider ones are
/// refused by some viewers, and a JPEG image's length must fit Tight's 22 bits.
constexpr int sharedTightMaxWidth = 2048;
constexpr int sharedTightMaxHeight = 256;

/**
 * @brief Encodes each rectangle of the frame on show once, for every client that asks for it
 * in the same encoding.
 *
 * A client's thread asks with encode(), with its client's sendMutex held, so that the frame
 * cannot change meanwhile (the publisher swaps frames with every sendMutex held). Clients that
 * keep up ask for the same rectangles of the same frame: the first thread to come encodes a
 * rectangle and the others take its bytes; threads that come together share the work out, one
 * rectangle each at a time. What is kept belongs to one frame only, and goes when a thread
 * asks for another.
 *
 * @code
 * SharedUpdates shared;
 * // in a session, with its sendMutex held:
 * auto rects = shared.encode(frame, {SharedEncoding::Kind::Raw}, damage);
 * for (const auto &bytes : rects)
 *     write(*bytes); // each: the rectangle's header and data
 * @endcode
 */
class SharedUpdates
{
public:
    using Bytes = std::vector<std::uint8_t>;

    /// The rectangles of @p frame, each as its FramebufferUpdate rectangle (header and data) in
    /// @p encoding; empty when one of them could not be encoded.
    std::vector<std::shared_ptr<const Bytes>> encode(const SharedFrame &frame,
                                                     const SharedEncoding &encoding,
                                                     const std::vector<DamageRect> &rects);

    /// How many rectangles were encoded, and how many times one was taken as it was.
    std::uint64_t encoded() const;
    std::uint64_t reused() const;

    /// One rectangle, encoded by this thread.
    static Bytes encodeRect(const SharedFrame &frame, const SharedEncoding &encoding,
                            const DamageRect &rect);
    /// The rectangles cut so that none is larger than a shared Tight rectangle may be.
    static std::vector<DamageRect> tightPieces(const std::vector<DamageRect> &rects);

private:
    struct Entry
    {
        bool claimed = false;
        bool done = false;
        std::shared_ptr<const Bytes> bytes;
    };
    using Key = std::tuple<SharedEncoding, int, int, int, int>;

    mutable std::mutex m_mutex;
    std::condition_variable m_finished;
    SharedFrame m_frame;
    std::map<Key, std::shared_ptr<Entry>> m_entries;
    std::uint64_t m_encoded = 0;
    std::uint64_t m_reused = 0;
};

} // namespace server
} // namespace korvane

#endif // KORVANE_SERVER_SHAREDUPDATES_H
