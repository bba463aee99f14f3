// SPDX-FileCopyrightText: 2026 The KorvaneGraphics authors
// SPDX-License-Identifier: BSD-3-Clause

#ifndef KORVANE_TESTS_PHOTOFRAME_H
#define KORVANE_TESTS_PHOTOFRAME_H

#include <QImage>
#include <QRect>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

namespace korvane {
namespace test {

// A framebuffer that scales like a photograph, the same for the same size: smooth gradients
// over the whole, fine texture, a disc and a bright panel with hard edges, and thin dark lines.
// Bytes R, G, B, X, as libvncclient delivers 32-bit pixels. Pure noise would judge a filter
// by what no eye can see; flat colour would not judge it at all.
inline QImage photoFramebuffer(int width, int height)
{
    QImage image(width, height, QImage::Format_RGBX8888);
    const auto texture = [](int x, int y) {
        std::uint32_t h = std::uint32_t(x) * 0x9e3779b1u ^ std::uint32_t(y) * 0x85ebca77u;
        h ^= h >> 15;
        h *= 0x2c1b3c6du;
        h ^= h >> 12;
        return int(h & 31) - 16;
    };
    const auto clamp = [](double v) {
        return static_cast<unsigned char>(std::lround(std::clamp(v, 0.0, 255.0)));
    };
    for (int y = 0; y < height; ++y) {
        unsigned char *row = image.scanLine(y);
        const double v = (y + 0.5) / height;
        for (int x = 0; x < width; ++x) {
            const double u = (x + 0.5) / width;
            const int n = texture(x, y);
            double r = 120 + 80 * std::sin(u * 5 + v * 2) + 30 * std::cos(v * 9) + n;
            double g = 110 + 70 * std::sin(v * 4 - u * 3) + 0.8 * n;
            double b = 100 + 90 * std::cos(u * 7 * v + 1) + 0.6 * n;
            const double dx = u - 0.6, dy = v - 0.4;
            if (dx * dx + dy * dy < 0.04) {
                r = 230;
                g = 200;
                b = 40 + n;
            }
            if (u > 0.1 && u < 0.3 && v > 0.6 && v < 0.9)
                r = g = b = 250 - n;
            if (x % 97 < 3)
                r = g = b = 20;
            row[4 * x] = clamp(r);
            row[4 * x + 1] = clamp(g);
            row[4 * x + 2] = clamp(b);
            row[4 * x + 3] = 0xff;
        }
    }
    return image;
}

// Peak signal to noise ratio in dB of R, G and B of @p image against @p reference, pixel
// (x, y) of the first against (x - rect.x, y - rect.y) of the second over @p rect; infinity
// where they agree.
inline double psnr(const QImage &image, const QImage &reference, const QRect &rect)
{
    const QImage a = image.convertToFormat(QImage::Format_RGB32);
    const QImage b = reference.convertToFormat(QImage::Format_RGB32);
    double squares = 0;
    for (int y = rect.top(); y <= rect.bottom(); ++y) {
        for (int x = rect.left(); x <= rect.right(); ++x) {
            const QRgb p = a.pixel(x, y), q = b.pixel(x - rect.x(), y - rect.y());
            const int d[3] = {qRed(p) - qRed(q), qGreen(p) - qGreen(q), qBlue(p) - qBlue(q)};
            squares += d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
        }
    }
    if (squares == 0)
        return std::numeric_limits<double>::infinity();
    const double mean = squares / (3.0 * rect.width() * rect.height());
    return 10 * std::log10(255.0 * 255.0 / mean);
}

} // namespace test
} // namespace korvane

#endif // KORVANE_TESTS_PHOTOFRAME_H
