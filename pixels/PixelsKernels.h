// SPDX-FileCopyrightText: 2026 The KorvaneGraphics authors
// SPDX-License-Identifier: BSD-3-Clause

#ifndef KORVANE_PIXELS_PIXELSKERNELS_H
#define KORVANE_PIXELS_PIXELSKERNELS_H

#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#define KORVANE_PIXELS_X86 1
#endif

// The loops behind Pixels.h, one row at a time. The scalar rows are the reference, and finish
// the rows of the vector loops.

namespace korvane {
namespace pixels {
namespace detail {

inline void rgb888ToRgb32Row(const std::uint8_t *source, std::uint8_t *target, int count)
{
    for (int i = 0; i < count; ++i) {
        const std::uint32_t pixel = 0xff000000u | (std::uint32_t(source[0]) << 16)
            | (std::uint32_t(source[1]) << 8) | std::uint32_t(source[2]);
        std::memcpy(target, &pixel, 4);
        source += 3;
        target += 4;
    }
}

inline void rgbxToRgb888Row(const std::uint8_t *source, std::uint8_t *target, int count)
{
    for (int i = 0; i < count; ++i) {
        target[0] = source[0];
        target[1] = source[1];
        target[2] = source[2];
        source += 4;
        target += 3;
    }
}

// Channels [from, channels) of filterRows with up to four taps, term by term as the vector
// loops sum them; the sum never exceeds 16 bits.
inline void filterRowsPart(const std::uint8_t *const *rows, const std::uint16_t *weights, int taps,
                           std::uint16_t *samples, int from, int channels)
{
    for (int c = from; c < channels; ++c) {
        std::uint32_t sum = 0;
        for (int t = 0; t < taps; ++t)
            sum += ((std::uint32_t(rows[t][c]) << 8) * weights[t]) >> 16;
        samples[c] = std::uint16_t(sum);
    }
}

// filterRows with more taps, on every path: each term would lose up to 1/128 of a level, so
// the sum is exact and rounded once. In blocks that the compiler can vectorise.
inline void filterRowsExact(const std::uint8_t *const *rows, const std::uint16_t *weights, int taps,
                            std::uint16_t *samples, int channels)
{
    constexpr int block = 64;
    for (int c = 0; c < channels; c += block) {
        const int n = channels - c < block ? channels - c : block;
        std::uint32_t sum[block] = {};
        for (int t = 0; t < taps; ++t) {
            const std::uint8_t *row = rows[t] + c;
            const std::uint32_t weight = weights[t];
            for (int i = 0; i < n; ++i)
                sum[i] += row[i] * weight;
        }
        for (int i = 0; i < n; ++i)
            samples[c + i] = std::uint16_t((sum[i] + 128) >> 8);
    }
}

// One output pixel of filterColumns.
inline void filterColumnsPixel(const std::uint16_t *samples, const std::int32_t *first,
                               const std::int32_t *weightPairs, int pairs, std::uint8_t *target,
                               int count, int i)
{
    const std::uint16_t *from = samples + 4 * std::size_t(first[i]);
    std::int32_t sum[3] = {0, 0, 0};
    for (int j = 0; j < pairs; ++j) {
        const std::int32_t pair = weightPairs[4 * (std::size_t(j) * std::size_t(count) + i)];
        const std::int32_t low = std::int16_t(pair & 0xffff), high = std::int16_t(pair >> 16);
        for (int c = 0; c < 3; ++c)
            sum[c]
                += std::int32_t(from[8 * j + c]) * low + std::int32_t(from[8 * j + 4 + c]) * high;
    }
    for (int c = 0; c < 3; ++c) {
        const std::int32_t value = (sum[c] + (1 << 20)) >> 21;
        target[3 * std::size_t(i) + c] = std::uint8_t(value < 0 ? 0 : value > 255 ? 255 : value);
    }
}

#ifdef KORVANE_PIXELS_X86
// Leave the upper halves clean on return, as the compiler's own epilogues do.
void zeroUpperAvx();

void rgb888ToRgb32Ssse3(const std::uint8_t *source, std::size_t sourceStride, std::uint8_t *target,
                        std::size_t targetStride, int width, int height);
void rgb888ToRgb32Avx2(const std::uint8_t *source, std::size_t sourceStride, std::uint8_t *target,
                       std::size_t targetStride, int width, int height);
void rgbxToRgb888Ssse3(const std::uint8_t *source, std::size_t sourceStride, std::uint8_t *target,
                       std::size_t targetStride, int width, int height);
void rgbxToRgb888Avx2(const std::uint8_t *source, std::size_t sourceStride, std::uint8_t *target,
                      std::size_t targetStride, int width, int height);
void filterRowsSsse3(const std::uint8_t *const *rows, const std::uint16_t *weights, int taps,
                     std::uint16_t *samples, int count);
void filterRowsAvx2(const std::uint8_t *const *rows, const std::uint16_t *weights, int taps,
                    std::uint16_t *samples, int count);
void filterColumnsSsse3(const std::uint16_t *samples, const std::int32_t *first,
                        const std::int32_t *weightPairs, int pairs, std::uint8_t *target,
                        int count);
void filterColumnsAvx2(const std::uint16_t *samples, const std::int32_t *first,
                       const std::int32_t *weightPairs, int pairs, std::uint8_t *target, int count);
#endif

} // namespace detail
} // namespace pixels
} // namespace korvane

#endif // KORVANE_PIXELS_PIXELSKERNELS_H
