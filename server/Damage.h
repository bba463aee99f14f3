// SPDX-FileCopyrightText: 2026 The KorvaneGraphics authors
// SPDX-License-Identifier: BSD-3-Clause

#ifndef KORVANE_SERVER_DAMAGE_H
#define KORVANE_SERVER_DAMAGE_H

#include <cstdint>
#include <vector>

namespace korvane {
namespace server {

/// A rectangle of the framebuffer, in pixels.
struct DamageRect
{
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;

    bool operator==(const DamageRect &other) const
    {
        return x == other.x && y == other.y && width == other.width && height == other.height;
    }
};

/**
 * @brief Where two frames of one size differ.
 *
 * Both frames are 32-bit pixels, rows of 4 × width bytes with no padding. The frame is
 * compared in blocks of @p grain × @p grain pixels (smaller at the right and bottom edges);
 * the blocks that differ in any byte are the damage. Neighbouring blocks of a row of blocks
 * make one rectangle, and a rectangle continues downwards while the next row of blocks has
 * one with the same columns. The rectangles do not overlap; they are ordered by their top
 * edge, then their left edge.
 *
 * @code
 * std::vector<DamageRect> damage = changedRects(next.data(), shown.data(), 960, 640, 16);
 * @endcode
 */
std::vector<DamageRect> changedRects(const std::uint8_t *next, const std::uint8_t *shown, int width,
                                     int height, int grain);

/**
 * The same for a new frame of 24 bits a pixel (@p rgb, rows of 3 × width bytes, red first),
 * which is copied into @p target as the server's 32-bit pixels (red, green, blue, 0) and
 * compared there with @p shown, in one pass. @p target and @p shown are distinct frames of
 * the same size.
 */
std::vector<DamageRect> copyChanges(const std::uint8_t *rgb, std::uint8_t *target,
                                    const std::uint8_t *shown, int width, int height, int grain);

/**
 * Fewer, larger rectangles over the same pixels, for encodings that pay for each rectangle
 * (a JPEG or a zlib flush each): the frame is cut into rows of @p tile × @p tile tiles, each
 * run of neighbouring tiles of a row that @p rects touch becomes one rectangle, shrunk to the
 * bounding box of what @p rects cover in it.
 */
std::vector<DamageRect> coarseRects(const std::vector<DamageRect> &rects, int tile);

/// The grain that the server compares its frames in.
constexpr int damageGrain = 16;

} // namespace server
} // namespace korvane

#endif // KORVANE_SERVER_DAMAGE_H
