// SPDX-FileCopyrightText: 2026 The KorvaneGraphics authors
// SPDX-License-Identifier: BSD-3-Clause

#ifndef KORVANE_PIXELS_PIXELS_H
#define KORVANE_PIXELS_PIXELS_H

#include <cstddef>
#include <cstdint>
#include <vector>

// Pixel conversions of the project's libraries, on the fastest instruction set that the
// processor offers, chosen once per process. Private to the libraries: nothing here is
// exported or installed.
//
// On processors with AVX the upper halves of the vector registers may be left in use by code
// that ran before (Debian's Qt returns from its AVX2 fills without VZEROUPPER); SSE code that
// runs then pays a transition penalty on some processors, on every instruction. Every
// conversion here therefore starts with a clean upper state, and clearUpperState() gives the
// same to code of others, such as Qt's own conversions.
//
// Test hook: the environment variable KORVANE_PIXELS_PATH, read once, forces one path:
// "scalar", "ssse3", "avx2" or "qt" (the last leaves the widget's conversion to Qt). A path
// that the processor cannot run, or any other value, leaves the choice to the processor.

namespace korvane {
namespace pixels {

enum class Path { Qt, Scalar, Ssse3, Avx2 };

// The path chosen for this process: KORVANE_PIXELS_PATH if set and usable, otherwise Avx2
// where AVX2 is usable, Ssse3 where AVX is usable without AVX2, and Qt elsewhere (without AVX
// there is no penalty to avoid, and Qt's conversions are as fast as these).
Path selectedPath();

// Whether @p path can run on this processor and system (Qt and Scalar always can).
bool isSupported(Path path);

// The name of @p path as KORVANE_PIXELS_PATH spells it.
const char *pathName(Path path);

// Whether the processor and the system support AVX (the system saves the upper halves).
bool hasAvx();

// Marks the upper halves of the vector registers unused (VZEROUPPER) where the processor has
// AVX; does nothing elsewhere. Cheap enough to call before every conversion.
void clearUpperState();

// Converts a w×h rectangle of 24-bit pixels (bytes R, G, B) into 32-bit pixels 0xffRRGGBB in
// native byte order, as QImage::Format_RGB32 stores them. The strides are in bytes; no byte
// outside the rectangles is read or written. Runs on selectedPath(), or on the fastest path of
// the processor where that is Qt.
void rgb888ToRgb32(const std::uint8_t *source, std::size_t sourceStride, std::uint8_t *target,
                   std::size_t targetStride, int width, int height);

// Converts the rectangle (x, y, width, height) of a source of 32-bit pixels with bytes R, G, B
// and one unused byte in memory (as libvncclient delivers them for 8 bits per sample, 3
// samples and 4 bytes per pixel) into the same rectangle of a target of packed 24-bit pixels
// (bytes R, G, B). Strides are in bytes, and neither image is touched outside the rectangle.
// Runs on selectedPath(), or on the fastest path of the processor where that is Qt.
void rgbxToRgb888(const std::uint8_t *source, std::size_t sourceStride, std::uint8_t *target,
                  std::size_t targetStride, int x, int y, int width, int height);

// The same conversions on a path of the caller's choice, which must be supported; Qt is taken
// as Scalar. For tests and benchmarks.
void rgb888ToRgb32(Path path, const std::uint8_t *source, std::size_t sourceStride,
                   std::uint8_t *target, std::size_t targetStride, int width, int height);
void rgbxToRgb888(Path path, const std::uint8_t *source, std::size_t sourceStride,
                  std::uint8_t *target, std::size_t targetStride, int x, int y, int width,
                  int height);

// Resampling in the two passes of a separable filter with weights of 0 or more, on integers,
// so that every path gives the same bytes.
//
// filterRows: the weighted sum of @p taps rows of 32-bit pixels (bytes R, G, B, X), @p count
// pixels of each from rows[t] on, with weights[t] adding up to rowWeightOne, as @p count
// samples of four 16-bit values with 7 fractional bits (0 to 32640). With up to four taps
// each term is (value << 8) * weight >> 16, which loses at most 1/32 of a level in all; with
// more, the sum is exact and rounded once: (sum of value * weight + 128) >> 8.
constexpr int rowWeightOne = 32768;
void filterRows(const std::uint8_t *const *rows, const std::uint16_t *weights, int taps,
                std::uint16_t *samples, int count);

// filterColumns: a row of packed 24-bit R, G, B pixels from a row of such samples, through a
// ColumnFilter made once for all rows. Pixel i weighs the samples from column first[i] on with
// weights[i * taps ... i * taps + taps - 1], which add up to columnWeightOne. Taps are read
// in pairs, so the samples up to column first[i] + 2 * ((taps + 1) / 2) - 1 must exist (with
// an odd number of taps the last one weighs nothing).
constexpr int columnWeightOne = 16384;
struct ColumnFilter
{
    int count = 0;
    int pairs = 0; // of weights, a pixel
    std::vector<std::int32_t> first;
    // For sample pair j of pixel i, at 4 * (j * count + i), four times: the weight of the
    // first sample in the low 16 bits, of the second in the high ones.
    std::vector<std::int32_t> weightPairs;
};
void makeColumnFilter(ColumnFilter &filter, const std::int32_t *first, const std::int16_t *weights,
                      int taps, int count);
void filterColumns(const std::uint16_t *samples, const ColumnFilter &filter, std::uint8_t *target);

// The same on a path of the caller's choice, which must be supported; Qt is taken as Scalar.
void filterRows(Path path, const std::uint8_t *const *rows, const std::uint16_t *weights, int taps,
                std::uint16_t *samples, int count);
void filterColumns(Path path, const std::uint16_t *samples, const ColumnFilter &filter,
                   std::uint8_t *target);

// Test hooks on the state of the upper halves, read with XGETBV (ECX = 1, bit 2).
enum class UpperState { Unknown, Clean, Dirty };
// The state now; Unknown where it cannot be read.
UpperState upperState();
// While on, every conversion records the state that its loop starts in.
void setUpperStateProbe(bool on);
// What the last conversion recorded, and how many conversions ran, since the probe was set.
UpperState probedUpperState();
int probedConversions();

} // namespace pixels
} // namespace korvane

#endif // KORVANE_PIXELS_PIXELS_H
