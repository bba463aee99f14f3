// SPDX-FileCopyrightText: 2026 The KorvaneGraphics authors
// SPDX-License-Identifier: BSD-3-Clause

// The vector loops. Each function carries its own target, so that this file builds with the
// baseline instruction set like the rest, and Pixels.cpp calls a function only where the
// processor has what it needs. The loops load and store unaligned, and never touch a byte
// outside their rows: the scalar rows finish what does not fill a whole vector.

#include "PixelsKernels.h"

#ifdef KORVANE_PIXELS_X86

#include <immintrin.h>

#include <cstring>

namespace korvane {
namespace pixels {
namespace detail {

namespace {

// Bytes R, G, B of four pixels at 0..11 to 32-bit pixels B, G, R, 0xff in memory.
#define KORVANE_RGB888_TO_RGB32_MASK 2, 1, 0, -128, 5, 4, 3, -128, 8, 7, 6, -128, 11, 10, 9, -128

// Bytes R, G, B, X of four pixels to R, G, B at 0..11, and zeros at 12..15.
#define KORVANE_RGBX_TO_RGB888_MASK 0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -128, -128, -128, -128

__attribute__((target("avx2"))) inline __m256i rgb888ToRgb32Eight(const std::uint8_t *source,
                                                                  __m256i mask, __m256i alpha)
{
    // Pixels 0..3 into the low lane and 4..7 into the high one: the shuffle stays in its lane.
    const __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i *>(source));
    const __m128i high = _mm_loadu_si128(reinterpret_cast<const __m128i *>(source + 12));
    const __m256i both = _mm256_inserti128_si256(_mm256_castsi128_si256(low), high, 1);
    return _mm256_or_si256(_mm256_shuffle_epi8(both, mask), alpha);
}

__attribute__((target("avx2"))) inline __m256i rgbxToRgb888Eight(const std::uint8_t *source,
                                                                 __m256i mask, __m256i order)
{
    const __m256i pixels = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(source));
    // 12 bytes at the start of each lane, then the two runs joined into the low 24 bytes.
    return _mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(pixels, mask), order);
}

} // namespace

__attribute__((target("avx"))) void zeroUpperAvx()
{
    _mm256_zeroupper();
}

__attribute__((target("ssse3"))) void
rgb888ToRgb32Ssse3(const std::uint8_t *source, std::size_t sourceStride, std::uint8_t *target,
                   std::size_t targetStride, int width, int height)
{
    const __m128i mask = _mm_setr_epi8(KORVANE_RGB888_TO_RGB32_MASK);
    const __m128i alpha = _mm_set1_epi32(static_cast<int>(0xff000000u));
    for (int row = 0; row < height; ++row) {
        const std::uint8_t *from = source + std::size_t(row) * sourceStride;
        std::uint8_t *to = target + std::size_t(row) * targetStride;
        int x = 0;
        // Sixteen pixels are 48 bytes: three loads, realigned into four runs of four pixels.
        for (; x + 16 <= width; x += 16) {
            const __m128i a0 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(from));
            const __m128i a1 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(from + 16));
            const __m128i a2 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(from + 32));
            const __m128i p0 = a0;
            const __m128i p1 = _mm_alignr_epi8(a1, a0, 12);
            const __m128i p2 = _mm_alignr_epi8(a2, a1, 8);
            const __m128i p3 = _mm_srli_si128(a2, 4);
            __m128i *out = reinterpret_cast<__m128i *>(to);
            _mm_storeu_si128(out, _mm_or_si128(_mm_shuffle_epi8(p0, mask), alpha));
            _mm_storeu_si128(out + 1, _mm_or_si128(_mm_shuffle_epi8(p1, mask), alpha));
            _mm_storeu_si128(out + 2, _mm_or_si128(_mm_shuffle_epi8(p2, mask), alpha));
            _mm_storeu_si128(out + 3, _mm_or_si128(_mm_shuffle_epi8(p3, mask), alpha));
            from += 48;
            to += 64;
        }
        rgb888ToRgb32Row(from, to, width - x);
    }
}

__attribute__((target("avx2"))) void
rgb888ToRgb32Avx2(const std::uint8_t *source, std::size_t sourceStride, std::uint8_t *target,
                  std::size_t targetStride, int width, int height)
{
    const __m256i mask
        = _mm256_setr_epi8(KORVANE_RGB888_TO_RGB32_MASK, KORVANE_RGB888_TO_RGB32_MASK);
    const __m256i alpha = _mm256_set1_epi32(static_cast<int>(0xff000000u));
    for (int row = 0; row < height; ++row) {
        const std::uint8_t *from = source + std::size_t(row) * sourceStride;
        std::uint8_t *to = target + std::size_t(row) * targetStride;
        int x = 0;
        // Eight pixels take 24 bytes but their second load reads up to byte 28: a step may
        // start only where ten pixels are left.
        for (; x + 34 <= width; x += 32) {
            __m256i *out = reinterpret_cast<__m256i *>(to);
            _mm256_storeu_si256(out, rgb888ToRgb32Eight(from, mask, alpha));
            _mm256_storeu_si256(out + 1, rgb888ToRgb32Eight(from + 24, mask, alpha));
            _mm256_storeu_si256(out + 2, rgb888ToRgb32Eight(from + 48, mask, alpha));
            _mm256_storeu_si256(out + 3, rgb888ToRgb32Eight(from + 72, mask, alpha));
            from += 96;
            to += 128;
        }
        for (; x + 10 <= width; x += 8) {
            _mm256_storeu_si256(reinterpret_cast<__m256i *>(to),
                                rgb888ToRgb32Eight(from, mask, alpha));
            from += 24;
            to += 32;
        }
        rgb888ToRgb32Row(from, to, width - x);
    }
}

__attribute__((target("ssse3"))) void
rgbxToRgb888Ssse3(const std::uint8_t *source, std::size_t sourceStride, std::uint8_t *target,
                  std::size_t targetStride, int width, int height)
{
    const __m128i mask = _mm_setr_epi8(KORVANE_RGBX_TO_RGB888_MASK);
    for (int row = 0; row < height; ++row) {
        const std::uint8_t *from = source + std::size_t(row) * sourceStride;
        std::uint8_t *to = target + std::size_t(row) * targetStride;
        int x = 0;
        // Sixteen pixels: four loads of four, packed to 12 bytes each and joined into three.
        for (; x + 16 <= width; x += 16) {
            const __m128i *in = reinterpret_cast<const __m128i *>(from);
            const __m128i c0 = _mm_shuffle_epi8(_mm_loadu_si128(in), mask);
            const __m128i c1 = _mm_shuffle_epi8(_mm_loadu_si128(in + 1), mask);
            const __m128i c2 = _mm_shuffle_epi8(_mm_loadu_si128(in + 2), mask);
            const __m128i c3 = _mm_shuffle_epi8(_mm_loadu_si128(in + 3), mask);
            __m128i *out = reinterpret_cast<__m128i *>(to);
            _mm_storeu_si128(out, _mm_or_si128(c0, _mm_slli_si128(c1, 12)));
            _mm_storeu_si128(out + 1, _mm_or_si128(_mm_srli_si128(c1, 4), _mm_slli_si128(c2, 8)));
            _mm_storeu_si128(out + 2, _mm_or_si128(_mm_srli_si128(c2, 8), _mm_slli_si128(c3, 4)));
            from += 64;
            to += 48;
        }
        rgbxToRgb888Row(from, to, width - x);
    }
}

__attribute__((target("avx2"))) void
rgbxToRgb888Avx2(const std::uint8_t *source, std::size_t sourceStride, std::uint8_t *target,
                 std::size_t targetStride, int width, int height)
{
    const __m256i mask = _mm256_setr_epi8(KORVANE_RGBX_TO_RGB888_MASK, KORVANE_RGBX_TO_RGB888_MASK);
    const __m256i order = _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 3, 7);
    for (int row = 0; row < height; ++row) {
        const std::uint8_t *from = source + std::size_t(row) * sourceStride;
        std::uint8_t *to = target + std::size_t(row) * targetStride;
        int x = 0;
        // Each step stores 32 bytes of which 24 are pixels; the next step overwrites the rest,
        // so a step may start only where eleven pixels are left in the row.
        for (; x + 35 <= width; x += 32) {
            __m256i *out0 = reinterpret_cast<__m256i *>(to);
            _mm256_storeu_si256(out0, rgbxToRgb888Eight(from, mask, order));
            _mm256_storeu_si256(reinterpret_cast<__m256i *>(to + 24),
                                rgbxToRgb888Eight(from + 32, mask, order));
            _mm256_storeu_si256(reinterpret_cast<__m256i *>(to + 48),
                                rgbxToRgb888Eight(from + 64, mask, order));
            _mm256_storeu_si256(reinterpret_cast<__m256i *>(to + 72),
                                rgbxToRgb888Eight(from + 96, mask, order));
            from += 128;
            to += 96;
        }
        for (; x + 11 <= width; x += 8) {
            _mm256_storeu_si256(reinterpret_cast<__m256i *>(to),
                                rgbxToRgb888Eight(from, mask, order));
            from += 32;
            to += 24;
        }
        rgbxToRgb888Row(from, to, width - x);
    }
}

namespace {

// Up to four taps of filterRows over the channels that fill whole vectors; returns where the
// scalar row takes over.
template<int N>
__attribute__((target("ssse3"))) int filterRowsGroupSsse3(const std::uint8_t *const *rows,
                                                          const std::uint16_t *weights,
                                                          std::uint16_t *samples, int channels)
{
    const __m128i zero = _mm_setzero_si128();
    // Local copies: the stores below might otherwise be taken to change the caller's.
    const std::uint8_t *row[N];
    __m128i weight[N];
    for (int t = 0; t < N; ++t) {
        row[t] = rows[t];
        weight[t] = _mm_set1_epi16(static_cast<short>(weights[t]));
    }
    int c = 0;
    for (; c + 16 <= channels; c += 16) {
        __m128i *out = reinterpret_cast<__m128i *>(samples + c);
        __m128i low = zero, high = zero;
        for (int t = 0; t < N; ++t) {
            const __m128i p = _mm_loadu_si128(reinterpret_cast<const __m128i *>(row[t] + c));
            // Unpacked above zeros, each byte is already shifted left by 8.
            low = _mm_add_epi16(low, _mm_mulhi_epu16(_mm_unpacklo_epi8(zero, p), weight[t]));
            high = _mm_add_epi16(high, _mm_mulhi_epu16(_mm_unpackhi_epi8(zero, p), weight[t]));
        }
        _mm_storeu_si128(out, low);
        _mm_storeu_si128(out + 1, high);
    }
    return c;
}

template<int N>
__attribute__((target("avx2"))) int filterRowsGroupAvx2(const std::uint8_t *const *rows,
                                                        const std::uint16_t *weights,
                                                        std::uint16_t *samples, int channels)
{
    const __m256i zero = _mm256_setzero_si256();
    // Local copies: the stores below might otherwise be taken to change the caller's.
    const std::uint8_t *row[N];
    __m256i weight[N];
    for (int t = 0; t < N; ++t) {
        row[t] = rows[t];
        weight[t] = _mm256_set1_epi16(static_cast<short>(weights[t]));
    }
    int c = 0;
    for (; c + 32 <= channels; c += 32) {
        __m256i low = zero, high = zero;
        for (int t = 0; t < N; ++t) {
            const __m256i p = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(row[t] + c));
            low = _mm256_add_epi16(low,
                                   _mm256_mulhi_epu16(_mm256_unpacklo_epi8(zero, p), weight[t]));
            high = _mm256_add_epi16(high,
                                    _mm256_mulhi_epu16(_mm256_unpackhi_epi8(zero, p), weight[t]));
        }
        // The unpacking works per lane: low holds channels 0..7 and 16..23, high the others.
        const __m256i first = _mm256_permute2x128_si256(low, high, 0x20);
        const __m256i second = _mm256_permute2x128_si256(low, high, 0x31);
        __m256i *out = reinterpret_cast<__m256i *>(samples + c);
        _mm256_storeu_si256(out, first);
        _mm256_storeu_si256(out + 1, second);
    }
    return c;
}

// Samples of R, G, B, X of two neighbouring columns to the pairs (R0, R1), (G0, G1), (B0, B1),
// (X0, X1), for PMADDWD with a pair of weights.
#define KORVANE_SAMPLE_PAIRS_MASK 0, 1, 8, 9, 2, 3, 10, 11, 4, 5, 12, 13, 6, 7, 14, 15

__attribute__((target("ssse3"))) inline __m128i
filterColumnsOne(const std::uint16_t *samples, const std::int32_t *first,
                 const std::int32_t *weightPairs, int pairs, int count, int i, __m128i mask)
{
    const std::uint16_t *from = samples + 4 * std::size_t(first[i]);
    __m128i sum = _mm_setzero_si128();
    for (int j = 0; j < pairs; ++j) {
        const __m128i v = _mm_shuffle_epi8(
            _mm_loadu_si128(reinterpret_cast<const __m128i *>(from + 8 * j)), mask);
        const __m128i w = _mm_loadu_si128(reinterpret_cast<const __m128i *>(
            weightPairs + 4 * (std::size_t(j) * std::size_t(count) + std::size_t(i))));
        sum = _mm_add_epi32(sum, _mm_madd_epi16(v, w));
    }
    return _mm_srai_epi32(_mm_add_epi32(sum, _mm_set1_epi32(1 << 20)), 21);
}

// Pixels i and i + 1, one per lane.
__attribute__((target("avx2"))) inline __m256i
filterColumnsTwo(const std::uint16_t *samples, const std::int32_t *first,
                 const std::int32_t *weightPairs, int pairs, int count, int i, __m256i mask)
{
    const std::uint16_t *from0 = samples + 4 * std::size_t(first[i]);
    const std::uint16_t *from1 = samples + 4 * std::size_t(first[i + 1]);
    __m256i sum = _mm256_setzero_si256();
    for (int j = 0; j < pairs; ++j) {
        const __m256i v = _mm256_inserti128_si256(
            _mm256_castsi128_si256(
                _mm_loadu_si128(reinterpret_cast<const __m128i *>(from0 + 8 * j))),
            _mm_loadu_si128(reinterpret_cast<const __m128i *>(from1 + 8 * j)), 1);
        const __m256i w = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(
            weightPairs + 4 * (std::size_t(j) * std::size_t(count) + std::size_t(i))));
        sum = _mm256_add_epi32(sum, _mm256_madd_epi16(_mm256_shuffle_epi8(v, mask), w));
    }
    return _mm256_srai_epi32(_mm256_add_epi32(sum, _mm256_set1_epi32(1 << 20)), 21);
}

} // namespace

__attribute__((target("ssse3"))) void filterRowsSsse3(const std::uint8_t *const *rows,
                                                      const std::uint16_t *weights, int taps,
                                                      std::uint16_t *samples, int count)
{
    const int channels = 4 * count;
    int done = 0;
    switch (taps) {
    case 1:
        done = filterRowsGroupSsse3<1>(rows, weights, samples, channels);
        break;
    case 2:
        done = filterRowsGroupSsse3<2>(rows, weights, samples, channels);
        break;
    case 3:
        done = filterRowsGroupSsse3<3>(rows, weights, samples, channels);
        break;
    default:
        done = filterRowsGroupSsse3<4>(rows, weights, samples, channels);
        break;
    }
    filterRowsPart(rows, weights, taps, samples, done, channels);
}

__attribute__((target("avx2"))) void filterRowsAvx2(const std::uint8_t *const *rows,
                                                    const std::uint16_t *weights, int taps,
                                                    std::uint16_t *samples, int count)
{
    const int channels = 4 * count;
    int done = 0;
    switch (taps) {
    case 1:
        done = filterRowsGroupAvx2<1>(rows, weights, samples, channels);
        break;
    case 2:
        done = filterRowsGroupAvx2<2>(rows, weights, samples, channels);
        break;
    case 3:
        done = filterRowsGroupAvx2<3>(rows, weights, samples, channels);
        break;
    default:
        done = filterRowsGroupAvx2<4>(rows, weights, samples, channels);
        break;
    }
    filterRowsPart(rows, weights, taps, samples, done, channels);
}

namespace {

// P pairs of weights a pixel, or where P is 0, @p pairs: the common counts unroll.
template<int P>
__attribute__((target("ssse3"))) void
filterColumnsLoopSsse3(const std::uint16_t *samples, const std::int32_t *first,
                       const std::int32_t *weightPairs, int pairs, std::uint8_t *target, int count)
{
    const int n = P > 0 ? P : pairs;
    const __m128i mask = _mm_setr_epi8(KORVANE_SAMPLE_PAIRS_MASK);
    const __m128i rgb = _mm_setr_epi8(KORVANE_RGBX_TO_RGB888_MASK);
    int i = 0;
    // Four pixels: packed to R, G, B, X bytes, then to the 12 bytes that are theirs alone.
    for (; i + 4 <= count; i += 4) {
        const __m128i p0 = filterColumnsOne(samples, first, weightPairs, n, count, i, mask);
        const __m128i p1 = filterColumnsOne(samples, first, weightPairs, n, count, i + 1, mask);
        const __m128i p2 = filterColumnsOne(samples, first, weightPairs, n, count, i + 2, mask);
        const __m128i p3 = filterColumnsOne(samples, first, weightPairs, n, count, i + 3, mask);
        const __m128i bytes = _mm_shuffle_epi8(
            _mm_packus_epi16(_mm_packs_epi32(p0, p1), _mm_packs_epi32(p2, p3)), rgb);
        std::uint8_t *to = target + 3 * std::size_t(i);
        _mm_storel_epi64(reinterpret_cast<__m128i *>(to), bytes);
        const int last = _mm_cvtsi128_si32(_mm_srli_si128(bytes, 8));
        std::memcpy(to + 8, &last, 4);
    }
    for (; i < count; ++i)
        filterColumnsPixel(samples, first, weightPairs, n, target, count, i);
}

template<int P>
__attribute__((target("avx2"))) void
filterColumnsLoopAvx2(const std::uint16_t *samples, const std::int32_t *first,
                      const std::int32_t *weightPairs, int pairs, std::uint8_t *target, int count)
{
    const int n = P > 0 ? P : pairs;
    const __m256i mask = _mm256_setr_epi8(KORVANE_SAMPLE_PAIRS_MASK, KORVANE_SAMPLE_PAIRS_MASK);
    const __m256i rgb = _mm256_setr_epi8(KORVANE_RGBX_TO_RGB888_MASK, KORVANE_RGBX_TO_RGB888_MASK);
    // After packing, the lanes hold pixels 0, 2, 4, 6 and 1, 3, 5, 7.
    const __m256i natural = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
    const __m256i join = _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 3, 7);
    int i = 0;
    // Eight pixels, stored as exactly their 24 bytes: the bytes after them may be another
    // rectangle's.
    for (; i + 8 <= count; i += 8) {
        const __m256i p01 = filterColumnsTwo(samples, first, weightPairs, n, count, i, mask);
        const __m256i p23 = filterColumnsTwo(samples, first, weightPairs, n, count, i + 2, mask);
        const __m256i p45 = filterColumnsTwo(samples, first, weightPairs, n, count, i + 4, mask);
        const __m256i p67 = filterColumnsTwo(samples, first, weightPairs, n, count, i + 6, mask);
        const __m256i packed
            = _mm256_packus_epi16(_mm256_packs_epi32(p01, p23), _mm256_packs_epi32(p45, p67));
        const __m256i bytes = _mm256_permutevar8x32_epi32(
            _mm256_shuffle_epi8(_mm256_permutevar8x32_epi32(packed, natural), rgb), join);
        std::uint8_t *to = target + 3 * std::size_t(i);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(to), _mm256_castsi256_si128(bytes));
        _mm_storel_epi64(reinterpret_cast<__m128i *>(to + 16), _mm256_extracti128_si256(bytes, 1));
    }
    for (; i < count; ++i)
        filterColumnsPixel(samples, first, weightPairs, n, target, count, i);
}

} // namespace

__attribute__((target("ssse3"))) void filterColumnsSsse3(const std::uint16_t *samples,
                                                         const std::int32_t *first,
                                                         const std::int32_t *weightPairs, int pairs,
                                                         std::uint8_t *target, int count)
{
    if (pairs == 1)
        filterColumnsLoopSsse3<1>(samples, first, weightPairs, pairs, target, count);
    else if (pairs == 2)
        filterColumnsLoopSsse3<2>(samples, first, weightPairs, pairs, target, count);
    else
        filterColumnsLoopSsse3<0>(samples, first, weightPairs, pairs, target, count);
}

__attribute__((target("avx2"))) void filterColumnsAvx2(const std::uint16_t *samples,
                                                       const std::int32_t *first,
                                                       const std::int32_t *weightPairs, int pairs,
                                                       std::uint8_t *target, int count)
{
    if (pairs == 1)
        filterColumnsLoopAvx2<1>(samples, first, weightPairs, pairs, target, count);
    else if (pairs == 2)
        filterColumnsLoopAvx2<2>(samples, first, weightPairs, pairs, target, count);
    else
        filterColumnsLoopAvx2<0>(samples, first, weightPairs, pairs, target, count);
}

} // namespace detail
} // namespace pixels
} // namespace korvane

#endif // KORVANE_PIXELS_X86
