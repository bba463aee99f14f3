// SPDX-FileCopyrightText: 2026 The KorvaneGraphics authors
// SPDX-License-Identifier: BSD-3-Clause

#include "Damage.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define KORVANE_DAMAGE_X86 1
#endif

// The compare runs band by band (one row of blocks), each row of the band once, left to
// right. Most of a frame is unchanged and has to be read whole however fine the blocks, so a
// grain of 16 costs little more than one of 64 and marks far less. copyChanges() compares
// while it converts: each 16 pixels of the new frame are widened to 32 bits in registers,
// stored into the target and compared with the frame shown, so the new frame is read once
// and nothing is read back.

namespace korvane {
namespace server {

namespace {

// Turns a band's changed blocks into rectangles, continuing the ones of the band above.
class RectMerger
{
public:
    RectMerger(int width, int grain) : m_width(width), m_grain(grain) { }

    void band(int top, int rows, const std::vector<char> &changed)
    {
        m_continued.clear();
        std::size_t above = 0;
        const int blocks = int(changed.size());
        for (int block = 0; block < blocks;) {
            if (!changed[std::size_t(block)]) {
                ++block;
                continue;
            }
            const int first = block;
            while (block < blocks && changed[std::size_t(block)])
                ++block;
            const int x = first * m_grain;
            const int runWidth = std::min(block * m_grain, m_width) - x;
            while (above < m_open.size() && m_open[above].x < x)
                m_done.push_back(m_open[above++]);
            if (above < m_open.size() && m_open[above].x == x && m_open[above].width == runWidth) {
                DamageRect grown = m_open[above++];
                grown.height += rows;
                m_continued.push_back(grown);
            } else {
                m_continued.push_back({x, top, runWidth, rows});
            }
        }
        m_done.insert(m_done.end(), m_open.begin() + std::ptrdiff_t(above), m_open.end());
        m_open.swap(m_continued);
    }

    std::vector<DamageRect> finish()
    {
        m_done.insert(m_done.end(), m_open.begin(), m_open.end());
        std::sort(m_done.begin(), m_done.end(), [](const DamageRect &a, const DamageRect &b) {
            return a.y != b.y ? a.y < b.y : a.x < b.x;
        });
        return std::move(m_done);
    }

private:
    int m_width, m_grain;
    // The rectangles that the band above ended, which this band may continue.
    std::vector<DamageRect> m_open, m_continued, m_done;
};

// One row: @p count pixels of 24 bits widened into @p target (red, green, blue, 0). True when
// the result differs from @p shown.
bool copyRowScalar(const std::uint8_t *rgb, std::uint8_t *target, const std::uint8_t *shown,
                   int count)
{
    for (int i = 0; i < count; ++i, rgb += 3, target += 4) {
        target[0] = rgb[0];
        target[1] = rgb[1];
        target[2] = rgb[2];
        target[3] = 0;
    }
    return std::memcmp(target - 4 * count, shown, std::size_t(4) * std::size_t(count)) != 0;
}

#ifdef KORVANE_DAMAGE_X86
// As copyRowScalar() for 16 pixels, 48 bytes in and 64 out.
__attribute__((target("ssse3"))) bool copy16Ssse3(const std::uint8_t *rgb, std::uint8_t *target,
                                                  const std::uint8_t *shown)
{
    const __m128i widen = _mm_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1);
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i *>(rgb));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i *>(rgb + 16));
    const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i *>(rgb + 32));
    const __m128i p0 = _mm_shuffle_epi8(a, widen);
    const __m128i p1 = _mm_shuffle_epi8(_mm_alignr_epi8(b, a, 12), widen);
    const __m128i p2 = _mm_shuffle_epi8(_mm_alignr_epi8(c, b, 8), widen);
    const __m128i p3 = _mm_shuffle_epi8(_mm_srli_si128(c, 4), widen);
    __m128i *out = reinterpret_cast<__m128i *>(target);
    _mm_storeu_si128(out, p0);
    _mm_storeu_si128(out + 1, p1);
    _mm_storeu_si128(out + 2, p2);
    _mm_storeu_si128(out + 3, p3);
    const __m128i *old = reinterpret_cast<const __m128i *>(shown);
    const __m128i differs = _mm_or_si128(_mm_or_si128(_mm_xor_si128(p0, _mm_loadu_si128(old)),
                                                      _mm_xor_si128(p1, _mm_loadu_si128(old + 1))),
                                         _mm_or_si128(_mm_xor_si128(p2, _mm_loadu_si128(old + 2)),
                                                      _mm_xor_si128(p3, _mm_loadu_si128(old + 3))));
    return _mm_movemask_epi8(_mm_cmpeq_epi8(differs, _mm_setzero_si128())) != 0xFFFF;
}

bool hasSsse3()
{
    static const bool has = __builtin_cpu_supports("ssse3");
    return has;
}
#endif

} // namespace

std::vector<DamageRect> changedRects(const std::uint8_t *next, const std::uint8_t *shown, int width,
                                     int height, int grain)
{
    if (width <= 0 || height <= 0 || grain <= 0)
        return {};
    const std::size_t stride = std::size_t(4) * std::size_t(width);
    const int blocksX = (width + grain - 1) / grain;
    std::vector<char> changed(std::size_t(blocksX), 0);
    RectMerger merger(width, grain);
    for (int top = 0; top < height; top += grain) {
        const int rows = std::min(grain, height - top);
        std::fill(changed.begin(), changed.end(), 0);
        int unchanged = blocksX;
        // A block that differs in one row needs no look at its other rows.
        for (int y = top; y < top + rows && unchanged > 0; ++y) {
            const std::size_t row = std::size_t(y) * stride;
            for (int block = 0; block < blocksX; ++block) {
                if (changed[std::size_t(block)])
                    continue;
                const int x = block * grain;
                const std::size_t at = row + std::size_t(4) * std::size_t(x);
                const std::size_t bytes = std::size_t(4) * std::size_t(std::min(grain, width - x));
                if (std::memcmp(next + at, shown + at, bytes) != 0) {
                    changed[std::size_t(block)] = 1;
                    --unchanged;
                }
            }
        }
        merger.band(top, rows, changed);
    }
    return merger.finish();
}

std::vector<DamageRect> copyChanges(const std::uint8_t *rgb, std::uint8_t *target,
                                    const std::uint8_t *shown, int width, int height, int grain)
{
    if (width <= 0 || height <= 0 || grain <= 0)
        return {};
    const std::size_t stride = std::size_t(4) * std::size_t(width);
    const std::size_t rgbStride = std::size_t(3) * std::size_t(width);
    const int blocksX = (width + grain - 1) / grain;
#ifdef KORVANE_DAMAGE_X86
    const bool wide = grain % 16 == 0 && hasSsse3();
#else
    const bool wide = false;
#endif
    std::vector<char> changed(std::size_t(blocksX), 0);
    RectMerger merger(width, grain);
    for (int top = 0; top < height; top += grain) {
        const int rows = std::min(grain, height - top);
        std::fill(changed.begin(), changed.end(), 0);
        for (int y = top; y < top + rows; ++y) {
            const std::uint8_t *from = rgb + std::size_t(y) * rgbStride;
            std::uint8_t *to = target + std::size_t(y) * stride;
            const std::uint8_t *old = shown + std::size_t(y) * stride;
            int x = 0;
#ifdef KORVANE_DAMAGE_X86
            // The last 16 pixels of a row are read as 48 bytes: within the row, so never past
            // the end of the frame.
            if (wide) {
                for (; x + 16 <= width; x += 16) {
                    if (copy16Ssse3(from + 3 * x, to + 4 * x, old + 4 * x))
                        changed[std::size_t(x / grain)] = 1;
                }
            }
#endif
            for (; x < width;) {
                const int count = std::min(grain - x % grain, width - x);
                if (copyRowScalar(from + 3 * x, to + 4 * x, old + 4 * x, count))
                    changed[std::size_t(x / grain)] = 1;
                x += count;
            }
        }
        merger.band(top, rows, changed);
    }
    return merger.finish();
}

std::vector<DamageRect> coarseRects(const std::vector<DamageRect> &rects, int tile)
{
    std::vector<DamageRect> coarse;
    if (rects.empty() || tile <= 0)
        return coarse;
    int right = 0, bottom = 0;
    for (const DamageRect &rect : rects) {
        right = std::max(right, rect.x + rect.width);
        bottom = std::max(bottom, rect.y + rect.height);
    }
    const int tilesX = (right + tile - 1) / tile;
    // Per tile of the row: the bounding box of what the rectangles cover in it (x2 == x1:
    // nothing).
    struct Box
    {
        int x1, y1, x2, y2;
    };
    std::vector<Box> boxes;
    for (int top = 0; top < bottom; top += tile) {
        boxes.assign(std::size_t(tilesX), Box {0, 0, 0, 0});
        bool any = false;
        for (const DamageRect &rect : rects) {
            const int y1 = std::max(rect.y, top), y2 = std::min(rect.y + rect.height, top + tile);
            if (y1 >= y2)
                continue;
            any = true;
            for (int t = rect.x / tile; t * tile < rect.x + rect.width; ++t) {
                const int x1 = std::max(rect.x, t * tile);
                const int x2 = std::min(rect.x + rect.width, (t + 1) * tile);
                Box &box = boxes[std::size_t(t)];
                if (box.x2 == box.x1)
                    box = {x1, y1, x2, y2};
                else
                    box = {std::min(box.x1, x1), std::min(box.y1, y1), std::max(box.x2, x2),
                           std::max(box.y2, y2)};
            }
        }
        if (!any)
            continue;
        for (int t = 0; t < tilesX;) {
            if (boxes[std::size_t(t)].x2 == boxes[std::size_t(t)].x1) {
                ++t;
                continue;
            }
            Box run = boxes[std::size_t(t)];
            // A run continues only into a tile whose box reaches the edge it shares.
            while (t + 1 < tilesX && boxes[std::size_t(t + 1)].x2 > boxes[std::size_t(t + 1)].x1
                   && run.x2 == (t + 1) * tile && boxes[std::size_t(t + 1)].x1 == (t + 1) * tile) {
                const Box &next = boxes[std::size_t(++t)];
                run = {run.x1, std::min(run.y1, next.y1), next.x2, std::max(run.y2, next.y2)};
            }
            ++t;
            coarse.push_back({run.x1, run.y1, run.x2 - run.x1, run.y2 - run.y1});
        }
    }
    return coarse;
}

} // namespace server
} // namespace korvane
