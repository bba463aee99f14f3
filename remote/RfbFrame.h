// SPDX-FileCopyrightText: 2026 The KorvaneGraphics authors
// SPDX-License-Identifier: BSD-3-Clause

#ifndef KORVANE_REMOTE_RFBFRAME_H
#define KORVANE_REMOTE_RFBFRAME_H

#include <cstddef>
#include <cstdint>
#include <vector>

namespace korvane::remote {

struct Rect
{
    int x = 0, y = 0, w = 0, h = 0;
    bool isEmpty() const { return w <= 0 || h <= 0; }
};

Rect united(const Rect &a, const Rect &b);
Rect intersected(const Rect &a, const Rect &b);

/// Which pixels of a framebuffer the server's rectangles have written since it was made, so
/// that no frame is made of it while any of it is still the zeros it started as. One bit a
/// pixel, set a 64-bit word at a time: a rectangle costs far less than painting it does.
class Coverage
{
public:
    /// Starts again, with nothing of a @p width × @p height framebuffer written.
    void reset(int width, int height);
    /// Marks @p rect, clipped to the framebuffer, as written.
    void add(const Rect &rect);
    bool complete() const { return m_missing == 0; }

private:
    int m_width = 0, m_height = 0;
    std::size_t m_wordsPerRow = 0;
    std::vector<std::uint64_t> m_bits; // let go once complete
    std::uint64_t m_missing = 0; // pixels not yet written
};

/// How a server's framebuffer (the source) is placed in a frame of the view's size (the
/// destination): pixel for pixel when the sizes agree, otherwise scaled with its aspect kept
/// and centred.
struct FitLayout
{
    int srcWidth = 0, srcHeight = 0;
    int dstWidth = 0, dstHeight = 0;
    // The scaled source's place in the destination.
    int fitX = 0, fitY = 0, fitWidth = 0, fitHeight = 0;
    bool isIdentity() const { return srcWidth == dstWidth && srcHeight == dstHeight; }
};

FitLayout makeFitLayout(int srcWidth, int srcHeight, int dstWidth, int dstHeight);

/// The source pixel shown at destination pixel (x, y), clamped into the source.
void mapToSource(const FitLayout &layout, int x, int y, int *sx, int *sy);

/// The destination pixels that show any of the source rectangle @p source: all those whose
/// filter reaches into it, so that repainting them leaves no seam.
Rect sourceToDestination(const FitLayout &layout, const Rect &source);

/// The grey that surrounds a fitted framebuffer.
constexpr unsigned char backgroundGrey = 0x40;

/// Converts @p pixels pixels of 32-bit R, G, B, X to packed 24-bit R, G, B.
void convertRgbxToRgb(const unsigned char *src, unsigned char *dst, std::size_t pixels);

/// Writes the destination rectangle @p rect of a 24-bit frame (3 × dstWidth bytes a row) from
/// a 32-bit source (4 × srcWidth bytes a row), through @p layout. A scaled source is filtered:
/// each destination pixel averages the source area it covers where the source is larger, and
/// interpolates linearly between the nearest source pixels where it is smaller. A pixel comes
/// out the same whatever rectangle it is written with.
void renderRect(const FitLayout &layout, const unsigned char *src, unsigned char *dst,
                const Rect &rect);

} // namespace korvane::remote

#endif // KORVANE_REMOTE_RFBFRAME_H
