// SPDX-FileCopyrightText: 2026 The KorvaneGraphics authors
// SPDX-License-Identifier: BSD-3-Clause

// How korvane-render-server finds what changed between two frames, and how it gathers the
// changed blocks into fewer rectangles.

#include "Damage.h"

#include <QRandomGenerator>
#include <QtTest>

#include <algorithm>
#include <cstdint>
#include <vector>

using korvane::server::changedRects;
using korvane::server::coarseRects;
using korvane::server::copyChanges;
using korvane::server::DamageRect;
using Rects = std::vector<DamageRect>;

// The row tables store Rects in typed columns, and QFETCH takes them out again through Qt's
// meta-type system, so the type has to be declared to it here, outside any namespace.
Q_DECLARE_METATYPE(Rects)

namespace {

// Gives the text that a failed QCOMPARE prints, such as "{16,0 16x48} " for one rectangle. The
// result comes from qstrdup() because QtTest takes ownership of it and frees it with delete[].
char *toString(const Rects &rects)
{
    QByteArray text;
    for (const DamageRect &r : rects)
        text += QByteArray("{") + QByteArray::number(r.x) + ',' + QByteArray::number(r.y) + ' '
            + QByteArray::number(r.width) + 'x' + QByteArray::number(r.height) + "} ";
    return qstrdup(text.constData());
}

// A frame of 24 bits a pixel, with a pattern that differs from pixel to pixel.
std::vector<std::uint8_t> patternRgb(int width, int height)
{
    std::vector<std::uint8_t> rgb(std::size_t(3) * std::size_t(width) * std::size_t(height));
    // Byte c of pixel p comes out as 22 * p + 7 * c modulo 256: pixel 0 is 0, 7, 14 and pixel 1 is
    // 22, 29, 36. A copy that slips by a pixel or swaps two channels therefore gives different
    // bytes.
    for (std::size_t i = 0; i < rgb.size(); ++i)
        rgb[i] = std::uint8_t(i * 7 + i / 3);
    return rgb;
}

// The server's 32-bit pixels of @p rgb: red, green, blue, 0.
std::vector<std::uint8_t> widened(const std::vector<std::uint8_t> &rgb)
{
    std::vector<std::uint8_t> out(rgb.size() / 3 * 4, 0);
    for (std::size_t p = 0; p < rgb.size() / 3; ++p)
        for (int c = 0; c < 3; ++c)
            out[4 * p + std::size_t(c)] = rgb[3 * p + std::size_t(c)];
    return out;
}

// The right and bottom edges are exclusive: {0, 0, 16, 16} covers x = 15 but not x = 16.
bool covers(const Rects &rects, int x, int y)
{
    for (const DamageRect &r : rects)
        if (x >= r.x && x < r.x + r.width && y >= r.y && y < r.y + r.height)
            return true;
    return false;
}

} // namespace

namespace QTest {
template<>
char *toString(const Rects &rects)
{
    // The leading :: picks the helper in the unnamed namespace. Without it, the name would resolve
    // to this specialisation, which would call itself without end.
    return ::toString(rects);
}
} // namespace QTest

class tst_ServerDamage : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void changedBlocksBecomeRectangles_data();
    void changedBlocksBecomeRectangles();
    void copyingFindsWhatAnyChangeOfAnyWidthChanged_data();
    void copyingFindsWhatAnyChangeOfAnyWidthChanged();
    void coarseRectanglesCoverTheSamePixels_data();
    void coarseRectanglesCoverTheSamePixels();
};

void tst_ServerDamage::changedBlocksBecomeRectangles_data()
{
    QTest::addColumn<QSize>("size"); // of both frames
    QTest::addColumn<QVector<QPoint>>("pixels"); // that differ
    QTest::addColumn<Rects>("expected"); // at a grain of 16

    QTest::newRow("nothing") << QSize(64, 48) << QVector<QPoint> {} << Rects {};
    QTest::newRow("the first pixel")
        << QSize(64, 48) << QVector<QPoint> {{0, 0}} << Rects {{0, 0, 16, 16}};
    QTest::newRow("the last pixel of a block")
        << QSize(64, 48) << QVector<QPoint> {{31, 31}} << Rects {{16, 16, 16, 16}};
    // The last block starts at 32,16, so only 37 - 32 = 5 columns and 21 - 16 = 5 lines of it lie
    // inside the frame. A full 16x16 here would reach past the buffers.
    QTest::newRow("the last pixel, edge blocks cut short")
        << QSize(37, 21) << QVector<QPoint> {{36, 20}} << Rects {{32, 16, 5, 5}};
    QTest::newRow("neighbours in a row: one run")
        << QSize(64, 48) << QVector<QPoint> {{15, 3}, {16, 3}, {40, 9}} << Rects {{0, 0, 48, 16}};
    QTest::newRow("a gap: two runs") << QSize(64, 48) << QVector<QPoint> {{1, 1}, {40, 1}}
                                     << Rects {{0, 0, 16, 16}, {32, 0, 16, 16}};
    QTest::newRow("the same columns below: one rectangle")
        << QSize(64, 48) << QVector<QPoint> {{20, 2}, {20, 20}, {20, 47}}
        << Rects {{16, 0, 16, 48}};
    // The upper row of blocks changed in columns 0 to 31 and the lower one in 0 to 15. A run grows
    // downwards only if the row below has the same start and the same width.
    QTest::newRow("an L: other columns below start a rectangle")
        << QSize(64, 48) << QVector<QPoint> {{0, 0}, {16, 0}, {0, 16}}
        << Rects {{0, 0, 32, 16}, {0, 16, 16, 16}};
    // The third row of blocks, y 32 to 47, is unchanged, so the block at y = 48 starts a new
    // rectangle although its columns match the first one. The order counts too, as the lists are
    // compared element by element: by top edge, then by left edge.
    QTest::newRow("a rectangle ends where its columns stop")
        << QSize(64, 64) << QVector<QPoint> {{0, 0}, {0, 16}, {40, 16}, {0, 56}}
        << Rects {{0, 0, 16, 32}, {32, 16, 16, 16}, {0, 48, 16, 16}};
}

void tst_ServerDamage::changedBlocksBecomeRectangles()
{
    QFETCH(QSize, size);
    QFETCH(QVector<QPoint>, pixels);
    QFETCH(Rects, expected);

    const std::vector<std::uint8_t> rgb = patternRgb(size.width(), size.height());
    std::vector<std::uint8_t> next = rgb;
    for (const QPoint &p : pixels)
        next[3 * std::size_t(p.y() * size.width() + p.x()) + 1] ^= 0x40;
    const std::vector<std::uint8_t> shown = widened(rgb);

    QCOMPARE(changedRects(widened(next).data(), shown.data(), size.width(), size.height(), 16),
             expected);
    // 0xEE can't pass for copied data: the fourth byte of a widened pixel is 0, so a pixel that
    // copyChanges() left out would show up in the comparison below, even in a block that did not
    // change.
    std::vector<std::uint8_t> target(shown.size(), 0xEE);
    QCOMPARE(copyChanges(next.data(), target.data(), shown.data(), size.width(), size.height(), 16),
             expected);
    QVERIFY(target == widened(next));
}

// Height 37 leaves 5 lines after two rows of 16-pixel blocks, and 70 leaves 6 after the rows of 32
// or 64, so the bottom blocks are cut short as well. Width 961 is one pixel more than 60 blocks of
// 16.
void tst_ServerDamage::copyingFindsWhatAnyChangeOfAnyWidthChanged_data()
{
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("height");
    QTest::addColumn<int>("grain");

    // Widths around the 16 pixels that the wide copy takes at once, and grains it cannot take.
    for (const int width : {1, 15, 16, 17, 47, 64, 100, 961})
        QTest::addRow("%d wide", width) << width << 37 << 16;
    QTest::newRow("grain 8") << 100 << 37 << 8;
    QTest::newRow("grain 32") << 100 << 70 << 32;
    QTest::newRow("grain 64") << 961 << 70 << 64;
}

void tst_ServerDamage::copyingFindsWhatAnyChangeOfAnyWidthChanged()
{
    QFETCH(int, width);
    QFETCH(int, height);
    QFETCH(int, grain);

    // The seed depends on the row's width and grain alone, so a failing row fails again with the
    // same pixels.
    QRandomGenerator random(0x4b47u + std::uint32_t(width * 131 + grain));
    const std::vector<std::uint8_t> before = patternRgb(width, height);
    const std::vector<std::uint8_t> shown = widened(before);
    for (int round = 0; round < 20; ++round) {
        std::vector<std::uint8_t> next = before;
        std::vector<QPoint> changed;
        // Draws 0 to 5 changes, so some rounds may compare two equal frames, for which no
        // rectangle may be reported.
        for (int i = int(random.bounded(6)); i > 0; --i) {
            const QPoint p(int(random.bounded(width)), int(random.bounded(height)));
            // Flipping the lowest bit of one channel is the smallest change there is; a comparison
            // that skipped a channel or ignored low bits would miss it.
            next[3 * std::size_t(p.y() * width + p.x()) + random.bounded(3)] ^= 1;
            changed.push_back(p);
        }
        std::vector<std::uint8_t> target(shown.size(), 0xEE);
        const Rects damage
            = copyChanges(next.data(), target.data(), shown.data(), width, height, grain);
        QVERIFY(target == widened(next));
        QCOMPARE(damage, changedRects(target.data(), shown.data(), width, height, grain));
        // Every change is covered, and every block marked holds one.
        for (const QPoint &p : changed)
            QVERIFY2(covers(damage, p.x(), p.y()),
                     qPrintable(QStringLiteral("%1,%2 missed").arg(p.x()).arg(p.y())));
        // Stepping by the grain from the rectangle's corner visits its blocks one by one, since
        // rectangles start on block boundaries. At the frame's edge bx + grain may lie outside the
        // frame, which does no harm as no changed pixel is there.
        for (const DamageRect &r : damage)
            for (int by = r.y; by < r.y + r.height; by += grain)
                for (int bx = r.x; bx < r.x + r.width; bx += grain) {
                    const bool holds = std::any_of(changed.begin(), changed.end(), [&](QPoint p) {
                        return p.x() >= bx && p.x() < bx + grain && p.y() >= by
                            && p.y() < by + grain;
                    });
                    QVERIFY2(
                        holds,
                        qPrintable(QStringLiteral("block %1,%2 marked unchanged").arg(bx).arg(by)));
                }
    }
}

void tst_ServerDamage::coarseRectanglesCoverTheSamePixels_data()
{
    QTest::addColumn<Rects>("fine");
    QTest::addColumn<Rects>("expected"); // in tiles of 64

    QTest::newRow("nothing") << Rects {} << Rects {};
    QTest::newRow("one block, kept as it is")
        << Rects {{16, 16, 16, 16}} << Rects {{16, 16, 16, 16}};
    QTest::newRow("two blocks of a tile: their bounding box")
        << Rects {{0, 0, 16, 16}, {32, 32, 16, 16}} << Rects {{0, 0, 48, 48}};
    QTest::newRow("a rectangle across tiles that meet: one")
        << Rects {{48, 0, 32, 16}} << Rects {{48, 0, 32, 16}};
    QTest::newRow("neighbouring tiles that do not meet at their edge: two")
        << Rects {{0, 0, 16, 16}, {96, 16, 16, 16}} << Rects {{0, 0, 16, 16}, {96, 16, 16, 16}};
    // The rectangle spans y 16 to 143 and is cut at 64 and 128, which leaves heights of 48, 64 and
    // 16. The pieces touch and share their columns, yet they are not joined again: joining works
    // along a row of tiles only.
    QTest::newRow("a tall rectangle: cut at each row of tiles")
        << Rects {{0, 16, 16, 128}} << Rects {{0, 16, 16, 48}, {0, 64, 16, 64}, {0, 128, 16, 16}};
    // The first box ends at x = 64, where the second begins, and that is enough to join them
    // although their lines differ. The union runs from x 32 to 128 and from y 0 to 48, more than
    // the two boxes held.
    QTest::newRow("a run of tiles: the union of their boxes")
        << Rects {{32, 0, 32, 16}, {64, 32, 64, 16}} << Rects {{32, 0, 96, 48}};
}

void tst_ServerDamage::coarseRectanglesCoverTheSamePixels()
{
    QFETCH(Rects, fine);
    QFETCH(Rects, expected);

    const Rects coarse = coarseRects(fine, 64);
    QCOMPARE(coarse, expected);
    // Checks one direction only: no fine pixel may be lost. Coarse rectangles may hold unchanged
    // pixels, as the 48x48 box made from two 16x16 blocks does.
    for (const DamageRect &r : fine)
        for (int y = r.y; y < r.y + r.height; ++y)
            for (int x = r.x; x < r.x + r.width; ++x)
                QVERIFY(covers(coarse, x, y));
}

// The functions under test work on plain memory, so no application object is created. The moc
// output is included below because the Q_OBJECT class is defined in this source file.
QTEST_APPLESS_MAIN(tst_ServerDamage)
#include "tst_server_damage.moc"
